/*
 * Feeds settings files to StandaloneSettings and holds its answer against an expected one. Small
 * helpers glue the XML together as plain strings, so a test can plant damage at an exact place,
 * while one file comes from the framework's own writer and must pass. The bytes go to vet in
 * memory first; a second test puts files on disk and follows a damaged one to its new name. The
 * last two tests leave the settings file behind: one decodes the text form of memory blocks, the
 * other writes XML with mixed text and elements on one line.
 */
#include "app/StandaloneSettings.h"
#include "processor/StateBlobGate.h"
#include "processor/ZelbrinAudioProcessor.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <string>

// The standalone app's settings file, vetted before the framework reads it
// (the app itself, started with damaged files, is tested in tests/app).

namespace
{
// A count of zero or less gives an empty string, since the loop then never runs.
std::string repeat (const std::string& text, int times)
{
    std::string result;

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

// The values go in as they are, without escaping or parsing, so a caller can pass VALUE lines,
// elements of its own or bytes that are not UTF-8.
std::string settingsFile (const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// Neither argument is escaped. A caller that wants XML inside the value writes &lt; and &gt;
// itself; the file's parser turns them back into brackets, and the value's text is then XML in its
// own right.
std::string value (const std::string& key, const std::string& text)
{
    return "  <VALUE name=\"" + key + "\" val=\"" + text + "\"/>\n";
}

/** XML nested this many levels deep, escaped for an attribute value. */
std::string escapedNesting (int depth)
{
    // A depth of 2 reads, once unescaped, as <a><a></a></a>: the openings come first, then as many
    // closings.
    return repeat ("&lt;a&gt;", depth) + repeat ("&lt;/a&gt;", depth);
}

/** A state the processor saves, as the app keeps it in "filterState". */
std::string savedState()
{
    // A new processor each time, so that two calls give the same text. The settings test needs
    // this: it looks for the result of one call in a file written from another.
    ZelbrinAudioProcessor processor;
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    // JUCE's own text form, not standard Base64: the byte count in decimal, a dot, then the data
    // at six bits a character.
    return blob.toBase64Encoding().toStdString();
}

/** The settings file the framework writes for what the app keeps: the
    state, a device set-up with a MIDI input, the window, and a state file
    whose name holds characters that XML escapes. */
std::string writtenByTheFramework (const testsupport::ScratchFolder& folder)
{
    const auto file = folder.file ("written.settings");
    {
        // The inner scope matters: the destructor of PropertiesFile writes changes that are still
        // pending, so the file is complete on disk only after the closing brace.
        juce::PropertiesFile settings (file, StandaloneSettings::options());
        settings.setValue ("filterState", juce::String (savedState()));
        // The value is stored as text, so the temporary element need only live until the end of
        // this statement. Its MIDI name holds escaped brackets, which are escaped a second time
        // when the whole text becomes a value in the file.
        settings.setValue ("audioSetup", juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioDeviceRate=\"48000.0\">"
                                                         "<MIDIINPUT name=\"Keys &lt;1&gt;\" identifier=\"hw:1,0\"/></DEVICESETUP>")
                                             .get());
        settings.setValue ("shouldMuteInput", false);
        settings.setValue ("windowX", 120);
        settings.setValue ("windowY", -40);
        // Given raw, unlike the strings passed to value(), because here the framework does the
        // escaping.
        settings.setValue ("lastStateFile", "/home/someone/<loud> & \"bright\".state");
    }
    // Read back after the scope above has closed; any earlier, the file might not be there yet.
    return file.loadFileAsString().toStdString();
}

// An empty refusal asks for a pass and takes its own branch, as a search for an empty string would
// prove nothing. Otherwise the refusal need only be part of the message. A file that passes by
// mistake fails there too, because its message is empty.
void expectVerdict (const std::string& name, const std::string& bytes, const std::string& refusal)
{
    const auto verdict = StandaloneSettings::vet (bytes.data(), bytes.size());

    if (refusal.empty())
        EXPECT_TRUE (verdict.wasOk()) << name << ": " << verdict.getErrorMessage();
    else
        EXPECT_TRUE (verdict.getErrorMessage().contains (refusal)) << name << ": refused with \"" << verdict.getErrorMessage() << "\", not for \"" << refusal << "\"";
}
} // namespace

TEST (Settings, WhatTheFrameworkWritesPassesAndDamageIsNamed)
{
    const testsupport::ScratchFolder folder;
    const auto written = writtenByTheFramework (folder);
    const auto state = savedState();
    // The 18 characters leave out the closing zero. The text decodes properly as a block of data,
    // so the refusal has to come from the later step that looks for a state in it.
    const auto notAState = juce::MemoryBlock ("not a state at all", 18).toBase64Encoding().toStdString();

    struct Row
    {
        const char* name;
        std::string bytes;
        // Empty where the file passes; else words of the reason given.
        std::string refusal;
    };

    // The nesting rows sit on both sides of a limit. A value's XML stands below PROPERTIES and
    // VALUE, two levels, so 254 levels of its own make 256 and pass, while 255 make 257 and are
    // refused. The same sum holds for the row that writes 255 levels as real elements. In the size
    // row the value alone is as long as the limit, so the markup around it takes the file over.
    const Row rows[] {
        { "written by the framework", written, "" },
        { "with a byte-order mark, which the framework skips", "\xef\xbb\xbf" + written, "" },
        { "no values", "<PROPERTIES/>", "" },
        { "empty state and device set-up", settingsFile (value ("filterState", "") + value ("audioSetup", "")), "" },
        { "a value with '<' after its start", settingsFile (value ("lastStateFile", "a&lt;b")), "" },
        { "a value's XML nested 254 deep", settingsFile (value ("other", escapedNesting (254))), "" },

        { "empty file", "", "not well-formed" },
        { "cut short", written.substr (0, written.size() / 2), "not well-formed" },
        { "not UTF-8", settingsFile (value ("windowX", "\xff\xfe")), "not well-formed" },
        { "another root", "<SETTINGS/>", "no \"PROPERTIES\" element" },
        { "the framework's compressed binary form", std::string ("CPRP\x1f\x8b\x08", 7), "not well-formed" },
        { "larger than the limit", settingsFile (value ("other", std::string (StandaloneSettings::maximumSize, 'x'))), "larger than 256 KiB" },
        { "elements nested 30 000 deep", "<PROPERTIES>" + repeat ("<a>", 30000) + repeat ("</a>", 30000) + "</PROPERTIES>", "nested more than 256" },
        { "processing instruction inside the root", "<PROPERTIES><?x y?>text</PROPERTIES>", "processing instruction" },
        { "document type declaration", "<!DOCTYPE PROPERTIES [<!ENTITY e \"" + std::string (1024, 'x') + "\">]>" + settingsFile (value ("other", repeat ("&e;", 100))), "document type declaration" },

        { "state size negative", settingsFile (value ("filterState", "-1.AAAA")), "\"filterState\" is not a block of data" },
        { "state size beyond its text", settingsFile (value ("filterState", "123.SomeOtherPluginsStateNotOurs")), "\"filterState\" is not a block of data" },
        { "state without a size", settingsFile (value ("filterState", "garbage, not a state")), "\"filterState\" is not a block of data" },
        { "state that is not one", settingsFile (value ("filterState", notAState)), "\"filterState\" holds no state" },
        { "state nested too deep", settingsFile (value ("filterState", [] {
              // With its root this is 301 levels deep. The nesting is hidden inside the encoded
              // blob, where a look at the settings file's own elements cannot find it.
              const auto xml = "<STATE>" + repeat ("<a>", 300) + repeat ("</a>", 300) + "</STATE>";
              juce::MemoryBlock blob;
              // This writes a proper header and length in front of the XML, which leaves the depth
              // as the reason to refuse.
              juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), blob);
              return blob.toBase64Encoding().toStdString();
          }())),
          "\"filterState\" holds no state Zelbrin can read: its elements are nested more than 256" },

        { "device set-up with a processing instruction", settingsFile (value ("audioSetup", "&lt;DEVICESETUP&gt;&lt;?x?&gt;t&lt;/DEVICESETUP&gt;")), "\"audioSetup\" is not XML" },
        { "device set-up nested too deep", settingsFile (value ("audioSetup", escapedNesting (300))), "\"audioSetup\" is not XML Zelbrin can read: its elements are nested more than 254" },
        { "device set-up that is not XML", settingsFile (value ("audioSetup", "JACK, system")), "\"audioSetup\" is not XML" },
        { "another key holding XML nested too deep", settingsFile (value ("somethingElse", escapedNesting (255))), "\"somethingElse\" is not XML Zelbrin can read: its elements are nested more than 254" },
        { "another key holding XML as an element, too deep", settingsFile ("<VALUE name=\"x\">" + repeat ("<a>", 255) + repeat ("</a>", 255) + "</VALUE>"), "nested more than 256" },
        { "another key starting as XML that is not", settingsFile (value ("other", "  &lt;unfinished")), "\"other\" is not XML" },
        // The framework's one-line writer crashes on an element with children after text.
        { "a value's element after text", settingsFile ("<VALUE name=\"x\"><a>text<b><c/></b></a></VALUE>"), "\"x\" mixes text and elements" },
        { "the same escaped, written as an element at exit", settingsFile (value ("x", "&lt;a&gt;t&lt;b&gt;&lt;c/&gt;&lt;/b&gt;&lt;/a&gt;")), "\"x\" mixes text and elements" },
        { "text after an element", settingsFile ("<VALUE name=\"x\"><a><b><c/></b>text</a></VALUE>"), "" },
    };

    // The expectations do not stop the loop, so one run reports all failing rows, told apart by
    // name.
    for (const auto& row : rows)
        expectVerdict (row.name, row.bytes, row.refusal);

    // The state in a file the framework wrote is the processor's own.
    EXPECT_NE (written.find (state), std::string::npos);
}

TEST (Settings, ADamagedFileIsMovedAsideWithItsBytes)
{
    const testsupport::ScratchFolder folder;
    const auto file = folder.file ("Zelbrin.settings");

    // No file, or a sound one: nothing to do.
    EXPECT_FALSE (StandaloneSettings::setAsideIfDamaged (file).has_value());
    const auto sound = settingsFile (value ("windowX", "10"));
    // An assertion, because a failed write would leave no file, and the next expectation would
    // then hold for the wrong reason.
    ASSERT_TRUE (file.replaceWithData (sound.data(), sound.size()));
    EXPECT_FALSE (StandaloneSettings::setAsideIfDamaged (file).has_value());
    // A sound file stays in place with its contents unchanged.
    EXPECT_EQ (file.loadFileAsString().toStdString(), sound);

    // Two damaged files within a second are both kept.
    const std::string damaged[] { settingsFile (value ("filterState", "-1.AAAA")), "<PROPERTIES><?x y?>text</PROPERTIES>" };
    // Gathers the names from earlier rounds, so the second file is seen to get a name of its own
    // and not to replace the first.
    juce::Array<juce::File> kept;

    for (const auto& bytes : damaged)
    {
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto setAside = StandaloneSettings::setAsideIfDamaged (file);
        ASSERT_TRUE (setAside.has_value());
        EXPECT_TRUE (setAside->moved);
        // The old name must be free again: the next round writes its file there.
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (setAside->keptAs.getParentDirectory(), folder.get());
        EXPECT_TRUE (setAside->keptAs.getFileName().startsWith ("Zelbrin.settings.")) << setAside->keptAs.getFileName();
        EXPECT_TRUE (setAside->keptAs.getFileName().endsWith (".damaged")) << setAside->keptAs.getFileName();
        EXPECT_EQ (setAside->keptAs.loadFileAsString().toStdString(), bytes);
        // The text for the user has to give the full path, or they could not find the old file.
        EXPECT_TRUE (setAside->describe().contains (setAside->keptAs.getFullPathName())) << setAside->describe();
        EXPECT_FALSE (kept.contains (setAside->keptAs));
        kept.add (setAside->keptAs);
    }
}

TEST (Settings, MemoryBlocksDecodeOnlyWithinTheirText)
{
    // The length is given because the block holds a zero byte, at which a plain C string would
    // end. The 0xff shows that bytes above 127 survive as well.
    juce::MemoryBlock block ("\x01\x02\x03\xff\x00\x7f", 6);

    const auto decoded = StateBlobGate::decodeMemoryBlock (block.toBase64Encoding().toStdString());
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (*decoded, block);
    // A size of zero with nothing after the dot is an empty block, which is not the same as a
    // refusal: that gives no value at all.
    EXPECT_TRUE (StateBlobGate::decodeMemoryBlock ("0.")->isEmpty());

    // In "6.AAA" three characters carry 18 bits, two whole bytes, where six are claimed.
    // 4294967296 is 2 to the power 32, which would wrap to 0 in 32 bits and then look like a small
    // size. The rest lack a dot, a size or a leading digit.
    for (const auto* text : { "-1.AAAA", "6.AAA", "4294967296.A", " 1.AAAA", "1", "", "x.AAAA" })
        EXPECT_FALSE (StateBlobGate::decodeMemoryBlock (text).has_value()) << text;
}

// The framework writes a settings value that holds XML on one line; an
// element after text there used to write a null line break and crash. The
// vetting refuses such values anyway; the framework itself must not fall over.
TEST (Settings, AnElementAfterTextIsWrittenOnOneLine)
{
    // Has text before an element and again between two elements, with a child inside the first, so
    // the writer meets each change between text and element.
    const auto xml = juce::parseXML ("<a>text<b><c/></b>more<d/></a>");
    ASSERT_NE (xml, nullptr);

    const auto oneLine = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    EXPECT_EQ (oneLine, "<a>text<b><c/></b>more<d/></a>");

    juce::PropertySet properties;
    // The property set takes the element as text through its own call, so this path is compared
    // with the direct one above.
    properties.setValue ("x", xml.get());
    EXPECT_EQ (properties.getValue ("x"), oneLine);
}
