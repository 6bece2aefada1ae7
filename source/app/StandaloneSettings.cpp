#include "StandaloneSettings.h"

#include "processor/StateBlobGate.h"

#include <string>
#include <string_view>

namespace StandaloneSettings
{
namespace
{
    // The framework's properties file keeps each value as a "VALUE" element
    // under a "PROPERTIES" root: in its "val" attribute, or as its first
    // child element when the value is XML.
    constexpr auto rootTag = "PROPERTIES";
    constexpr auto valueTag = "VALUE";

    // The standalone wrapper's keys whose values must be what it expects.
    constexpr auto stateKey = "filterState";
    constexpr auto deviceSetupKey = "audioSetup";

    // A value that is XML is written back as a child element two levels
    // below the root, and must still pass at the next start.
    constexpr int valueDepthLimit = StateBlobGate::maximumDepth - 2;

    /** True when an element follows text inside this one, at any depth. The
        framework reads a value kept as an element by writing that element
        on one line, and its writer then reads a null line break for such an
        element (it crashes when the element has children or long
        attributes). Settings hold no mixed text and elements. */
    bool hasElementAfterText (const juce::XmlElement& element)
    {
        auto afterText = false;

        for (const auto* child : element.getChildIterator())
        {
            if (child->isTextElement())
                afterText = true;
            else if (afterText || hasElementAfterText (*child))
                return true;
        }

        return false;
    }

    constexpr auto mixedContent = "mixes text and elements in a way Zelbrin cannot read";

    juce::Result vetValue (const juce::String& key, const juce::String& value)
    {
        // The framework parses every value that starts with '<' when it
        // saves the file, to write it as an element, and the device set-up
        // whenever it opens the devices.
        if (value.trimStart().startsWithChar ('<') || (key == deviceSetupKey && value.isNotEmpty()))
        {
            if (const auto verdict = StateBlobGate::checkXml (value.toStdString(), valueDepthLimit); verdict.failed())
                return juce::Result::fail ("is not XML Zelbrin can read: " + verdict.getErrorMessage());

            if (const auto xml = juce::parseXML (value); xml != nullptr && hasElementAfterText (*xml))
                return juce::Result::fail (mixedContent);
        }

        if (key == stateKey && value.isNotEmpty())
        {
            const auto block = StateBlobGate::decodeMemoryBlock (value.toStdString());

            if (! block.has_value())
                return juce::Result::fail ("is not a block of data as Zelbrin stores one (\"size.data\")");

            juce::String problem;

            if (! block->isEmpty() && StateBlobGate::parse (block->getData(), static_cast<int> (block->getSize()), &problem) == nullptr)
                return juce::Result::fail ("holds no state Zelbrin can read: " + problem);
        }

        return juce::Result::ok();
    }

    juce::File besideWithTime (const juce::File& file)
    {
        const auto stem = file.getFullPathName() + "." + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");

        for (int attempt = 1;; ++attempt)
        {
            const juce::File candidate (stem + (attempt > 1 ? "-" + juce::String (attempt) : juce::String()) + ".damaged");

            if (! candidate.exists())
                return candidate;
        }
    }

    juce::Result readAndVet (const juce::File& file)
    {
        if (file.isDirectory())
            return juce::Result::fail ("it is a folder");

        if (file.getSize() > static_cast<juce::int64> (maximumSize))
            return juce::Result::fail ("it is larger than " + juce::String (maximumSize / 1024) + " KiB");

        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes))
            return juce::Result::fail ("it cannot be opened");

        return vet (bytes.getData(), bytes.getSize());
    }
} // namespace

juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#endif
    return options;
}

juce::Result vet (const void* data, size_t size)
{
    if (size > maximumSize)
        return juce::Result::fail ("it is larger than " + juce::String (maximumSize / 1024) + " KiB");

    std::string_view text (static_cast<const char*> (data), size);

    // The framework skips a UTF-8 byte-order mark when it reads a file.
    if (text.substr (0, 3) == "\xef\xbb\xbf")
        text.remove_prefix (3);

    if (const auto verdict = StateBlobGate::checkXml (text); verdict.failed())
        return verdict;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));

    if (xml == nullptr || ! xml->hasTagName (rootTag))
        return juce::Result::fail (juce::String ("it has no \"") + rootTag + "\" element at its root");

    for (const auto* element : xml->getChildWithTagNameIterator (valueTag))
    {
        // Read as the framework reads them.
        const auto key = element->getStringAttribute ("name");

        if (key.isEmpty())
            continue;

        const auto* child = element->getFirstChildElement();

        if (child != nullptr && hasElementAfterText (*child))
            return juce::Result::fail ("its value \"" + key + "\" " + juce::String (mixedContent));

        const auto value = child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                            : element->getStringAttribute ("val");

        if (const auto verdict = vetValue (key, value); verdict.failed())
            return juce::Result::fail ("its value \"" + key + "\" " + verdict.getErrorMessage());
    }

    return juce::Result::ok();
}

juce::String SetAside::describe() const
{
    const auto start = "The settings file could not be read (" + problem + "), so Zelbrin started with its default settings.";

    if (moved)
        return start + " The old file was kept as " + keptAs.getFullPathName() + ".";

    return start + " The old file could not be moved aside, so it stays at " + keptAs.getFullPathName()
           + " and the settings of this session will not be saved.";
}

std::optional<SetAside> setAsideIfDamaged (const juce::File& settingsFile)
{
    if (! settingsFile.exists())
        return {};

    const auto verdict = readAndVet (settingsFile);

    if (verdict.wasOk())
        return {};

    const auto keptAs = besideWithTime (settingsFile);

    if (settingsFile.moveFileTo (keptAs))
        return SetAside { verdict.getErrorMessage(), keptAs, true };

    return SetAside { verdict.getErrorMessage(), settingsFile, false };
}
} // namespace StandaloneSettings
