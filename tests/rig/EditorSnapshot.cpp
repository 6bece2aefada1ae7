// Draws the editor of a fresh processor, or of one restored from a state
// blob, as it looks once its readout has ticked, into a PNG at scale 1: the
// reference the standalone app's window is compared with. The processor has
// played a little silence first, as in an app whose audio runs, so the
// readout shows the state's shift.
//
// Usage: ZelbrinEditorSnapshot <output.png> [state-blob]
// Prints the readout's text.

#include "processor/ZelbrinAudioProcessor.h"
#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::cerr << "usage: ZelbrinEditorSnapshot <output.png> [state-blob]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;

    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    int status = 1;

    {
        ZelbrinAudioProcessor processor;

        if (argc == 3)
        {
            juce::MemoryBlock blob;

            if (! juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).loadFileAsData (blob))
            {
                std::cerr << "cannot read " << argv[2] << "\n";
                return 1;
            }

            processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        }

        {
            // Longer than any glide, so the shift has settled.
            constexpr double rate = 48000.0;
            constexpr int blockSize = 512, blocks = 20;
            processor.prepareToPlay (rate, blockSize);
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;

            for (int i = 0; i < blocks; ++i)
            {
                buffer.clear();
                processor.processBlock (buffer, midi);
            }

            processor.releaseResources();
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

        juce::Label* readout = nullptr;

        for (auto* child : editor->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                readout = label;

        // The first tick can take long where the machine is busy, or under
        // Wine while it sets itself up: a generous deadline, not a tuned one.
        if (readout != nullptr && testsupport::runMessageLoopUntil ([readout] { return readout->getText().isNotEmpty(); }, 120000))
        {
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            output.deleteFile();
            juce::FileOutputStream stream (output);
            juce::PNGImageFormat png;

            if (stream.openedOk() && png.writeImageToStream (image, stream))
            {
                std::cout << readout->getText() << std::endl;
                status = 0;
            }
            else
                std::cerr << "cannot write " << output.getFullPathName() << "\n";
        }
        else
        {
            std::cerr << "the readout never showed a value\n";
        }
    }

    return status;
}
