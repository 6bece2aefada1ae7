// Writes and reads Zelbrin's state the way the app does, for the end-to-end
// tests of the standalone app:
//
//   ZelbrinStateTool encode FILE [id=value ...]     state blob of a processor set to these values
//   ZelbrinStateTool decode FILE                    the values a blob holds, one id=value per line
//   ZelbrinStateTool settings-write SETTINGS --blob FILE | --text TEXT
//                                                   a settings file whose "filterState" holds the blob
//                                                   (in the memory-block text encoding) or raw text
//   ZelbrinStateTool settings-read SETTINGS         the values of the blob in "filterState"
//
// decode and settings-read fail (exit code 2) unless the blob is a valid state
// naming all five parameters with a value each.

#include "processor/StateBlobGate.h"
#include "processor/ZelbrinAudioProcessor.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: ZelbrinStateTool encode FILE [id=value ...] | decode FILE |\n"
                 "       settings-write SETTINGS (--blob FILE | --text TEXT) | settings-read SETTINGS\n";
    return 1;
}

juce::PropertiesFile::Options settingsOptions()
{
    // As the standalone app keeps its settings.
    juce::PropertiesFile::Options options;
    options.applicationName = "Zelbrin";
    options.filenameSuffix = ".settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

int printValues (const juce::MemoryBlock& blob)
{
    juce::String problem;
    const auto xml = StateBlobGate::parse (blob.getData(), static_cast<int> (blob.getSize()), &problem);

    if (xml == nullptr)
    {
        std::cerr << "not a state blob: " << problem << "\n";
        return 2;
    }

    for (const auto* info : Parameters::all)
    {
        const auto* id = info->id;
        const auto* param = xml->getChildByAttribute ("id", id);

        if (param == nullptr || ! param->hasAttribute ("value"))
        {
            std::cerr << "no value for " << id << " in " << xml->toString().toStdString() << "\n";
            return 2;
        }

        std::cout << id << "=" << param->getStringAttribute ("value") << "\n";
    }

    return 0;
}

int encode (const juce::File& file, const juce::StringArray& assignments)
{
    ZelbrinAudioProcessor processor;

    for (const auto& assignment : assignments)
    {
        auto* parameter = processor.apvts.getParameter (assignment.upToFirstOccurrenceOf ("=", false, false));

        if (parameter == nullptr)
        {
            std::cerr << "unknown parameter in " << assignment << "\n";
            return 1;
        }

        const auto value = assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return file.replaceWithData (blob.getData(), blob.getSize()) ? 0 : 1;
}

int writeSettings (const juce::File& settingsFile, const juce::String& kind, const juce::String& argument)
{
    juce::String filterState;

    if (kind == "--blob")
    {
        juce::MemoryBlock blob;

        if (! juce::File (argument).loadFileAsData (blob))
            return 1;

        filterState = blob.toBase64Encoding();
    }
    else if (kind == "--text")
    {
        filterState = argument;
    }
    else
    {
        return usage();
    }

    settingsFile.getParentDirectory().createDirectory();
    juce::PropertiesFile settings (settingsFile, settingsOptions());
    settings.setValue ("filterState", filterState);
    return settings.save() ? 0 : 1;
}

int readSettings (const juce::File& settingsFile)
{
    if (! settingsFile.existsAsFile())
    {
        std::cerr << "no settings file " << settingsFile.getFullPathName() << "\n";
        return 2;
    }

    juce::PropertiesFile settings (settingsFile, settingsOptions());
    juce::MemoryBlock blob;

    if (! blob.fromBase64Encoding (settings.getValue ("filterState")) || blob.isEmpty())
    {
        std::cerr << "no state in " << settingsFile.getFullPathName() << "\n";
        return 2;
    }

    return printValues (blob);
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    if (args.size() < 2)
        return usage();

    const auto command = args[0];
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));

    if (command == "encode")
        return encode (file, juce::StringArray (args.begin() + 2, args.size() - 2));

    if (command == "decode")
    {
        juce::MemoryBlock blob;
        return file.loadFileAsData (blob) ? printValues (blob) : 2;
    }

    if (command == "settings-write" && args.size() == 4)
        return writeSettings (file, args[2], args[3]);

    if (command == "settings-read")
        return readSettings (file);

    return usage();
}
