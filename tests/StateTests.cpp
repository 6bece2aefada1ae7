/*
 * Saves and loads the processor's state as a blob: an eight-byte header, XML text and a zero byte.
 * Good blobs come from the processor itself, damaged ones from makeBlob, which writes whatever
 * header it is told to. Tests load a blob with setStateInformation and read the five parameters
 * back: unchanged values mean the blob was refused whole, defaults that it was accepted without
 * those parameters. The value arrays are paired with the IDs by index, so their order must agree.
 * StateBlobGate is also called directly, to parse saved blobs and to compare its reasons for a
 * refusal.
 */
#include "processor/StateBlobGate.h"
#include "processor/ZelbrinAudioProcessor.h"
#include "support/Processing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace
{
// Saved states name the parameters by these IDs, so they are written out here
// rather than taken from the parameter table.
constexpr std::array<const char*, 5> parameterIds { "bend", "range", "fine", "mix", "smooth" };

using Values = std::array<float, 5>;

// In the order of parameterIds: range 2, mix 100 and smooth 8, the others 0. Tests compare these
// exactly with a new processor, so a changed default must be changed here too.
constexpr Values defaults { 0.0f, 2.0f, 0.0f, 100.0f, 8.0f };

// Every parameter away from its default, so a blob that is ignored shows.
constexpr Values previous { 0.5f, 7.0f, -20.0f, 50.0f, 30.0f };

// Stored low byte first this gives 56 43 32 21 in hexadecimal, the characters "VC2!".
constexpr std::uint32_t magic = 0x21324356;

// Takes values as the user sees them, such as 13 for the range, not 0…1. A parameter may round
// what it is given, so tests read the result back with getValues before they compare exactly.
void setValues (ZelbrinAudioProcessor& processor, const Values& values)
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
        testsupport::setParameter (processor.apvts, parameterIds[i], values[i]);
}

Values getValues (ZelbrinAudioProcessor& processor)
{
    Values values {};

    for (size_t i = 0; i < parameterIds.size(); ++i)
        values[i] = testsupport::parameterValue (processor.apvts, parameterIds[i]);

    return values;
}

// For failure messages. Six decimals are printed, so two values that differ by less look alike
// here though the comparison failed.
std::string describe (const Values& values)
{
    std::string text;

    for (size_t i = 0; i < values.size(); ++i)
        text += std::string (parameterIds[i]) + "=" + std::to_string (values[i]) + " ";

    return text;
}

juce::MemoryBlock save (ZelbrinAudioProcessor& processor) { return testsupport::saveState (processor); }

// Gives the same number on any host, whatever its byte order. The caller must make sure that four
// bytes follow the offset.
std::uint32_t readLittleEndian (const juce::MemoryBlock& blob, size_t offset)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + offset);
}

/** A blob with the given header fields and text; the length field is the
    text's length plus one unless given, and the terminating zero is
    optional. */
std::string makeBlob (const std::string& text,
                      std::optional<std::int32_t> length = {},
                      std::uint32_t magicNumber = magic,
                      bool terminated = true)
{
    // Room for the header: the magic number in bytes 0 to 3, the length in bytes 4 to 7.
    std::string blob (8, '\0');
    // A given length is not compared with the text, so a blob can claim too much or too little. A
    // negative one keeps its bit pattern: -5 is stored as 0xfffffffb.
    const auto lengthField = static_cast<std::uint32_t> (length.value_or (static_cast<std::int32_t> (text.size() + 1)));

    for (int i = 0; i < 4; ++i)
    {
        // Shifting by 8 * i takes the lowest byte first, so byte 0 of the usual magic number is
        // 0x56, the letter V.
        blob[static_cast<size_t> (i)] = static_cast<char> ((magicNumber >> (8 * i)) & 0xff);
        blob[static_cast<size_t> (4 + i)] = static_cast<char> ((lengthField >> (8 * i)) & 0xff);
    }

    blob += text;

    if (terminated)
        blob.push_back ('\0');

    return blob;
}

// Must stay above the other strings that are built from it, as objects at namespace scope are
// initialised in the order of their definitions. It is 38 characters long, which the column
// numbers in the gate's messages depend on.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The range value goes in unescaped, so a row can place an entity, broken UTF-8 or a word there
// while the other four parameters stay good.
std::string stateXml (const std::string& rangeValue = "9.0", const std::string& root = "STATE")
{
    return declaration + "<" + root + R"(><PARAM id="bend" value="-0.25"/><PARAM id="range" value=")" + rangeValue
           + R"("/><PARAM id="fine" value="12.5"/><PARAM id="mix" value="75.0"/><PARAM id="smooth" value="0.0"/></)"
           + root + ">";
}

// Must match the numbers written in stateXml. Each differs from both the default and the previous
// value of its parameter, so a result shows which of the three outcomes took place.
constexpr Values stateXmlValues { -0.25f, 9.0f, 12.5f, 75.0f, 0.0f };

// Index 1 is "range" in parameterIds. The array is taken by value, so the constants passed in stay
// as they are.
Values withRange (Values values, float range)
{
    values[1] = range;
    return values;
}
} // namespace

//==============================================================================
TEST (StateBlob, LayoutIsMagicLengthOneLineOfXmlAndZero)
{
    ZelbrinAudioProcessor processor;
    const Values set { -0.3127f, 13.0f, 37.3f, 12.9f, 93.7f };
    setValues (processor, set);

    const auto blob = save (processor);
    // Header and closing zero make nine bytes. Without this assertion the unsigned subtractions
    // below would wrap round on a shorter blob.
    ASSERT_GT (blob.getSize(), 9u);

    EXPECT_EQ (readLittleEndian (blob, 0), magic);
    EXPECT_EQ (std::memcmp (blob.getData(), "VC2!", 4), 0);
    // The processor's length field leaves out the closing zero, while makeBlob counts it by
    // default. Both forms have to load.
    EXPECT_EQ (readLittleEndian (blob, 4), blob.getSize() - 9);
    EXPECT_EQ (blob[blob.getSize() - 1], 0);

    const std::string text (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find_first_of ("\r\n"), std::string::npos) << text;
    // A search backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the declaration.
    EXPECT_EQ (text.rfind (declaration, 0), 0u) << text;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("STATE"));
    EXPECT_EQ (xml->getNumChildElements(), 5);

    // Read back from the processor, to keep two errors apart: the XML must agree with the
    // parameter within 1e-6, the parameter with the number set within 1e-4.
    const auto actual = getValues (processor);

    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        const auto* param = xml->getChildByAttribute ("id", parameterIds[i]);
        ASSERT_NE (param, nullptr) << parameterIds[i];
        EXPECT_TRUE (param->hasTagName ("PARAM"));
        ASSERT_TRUE (param->hasAttribute ("value"));
        // Unnormalised: the value as the user sees it, not 0…1.
        EXPECT_NEAR (param->getDoubleAttribute ("value"), actual[i], 1.0e-6) << parameterIds[i];
        EXPECT_NEAR (actual[i], set[i], 1.0e-4) << parameterIds[i];
    }
}

//==============================================================================
struct RoundTrip
{
    const char* name;
    // Without a value the source keeps the state it was constructed with.
    std::optional<Values> set;
};

// GoogleTest finds this through the argument's type, so it belongs in the same namespace as
// RoundTrip. A failing row is then shown by its name instead of its raw bytes.
void PrintTo (const RoundTrip& row, std::ostream* os);
void PrintTo (const RoundTrip& row, std::ostream* os)
{
    *os << row.name;
}

class StateRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P (StateRoundTrip, RestoresEveryValueExactly)
{
    ZelbrinAudioProcessor source;

    // The source is left alone for the fresh row, so that a state saved before any change is
    // covered too.
    if (GetParam().set)
        setValues (source, *GetParam().set);

    const auto blob = save (source);

    ZelbrinAudioProcessor restored;
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

    // Taken from the source and not from the row, since setting a value may round it. What was
    // really saved must come back to the last bit, hence the exact comparison.
    const auto expected = getValues (source);
    const auto actual = getValues (restored);

    for (size_t i = 0; i < parameterIds.size(); ++i)
        EXPECT_EQ (actual[i], expected[i]) << parameterIds[i];

    // Saved again, the state is the same bytes.
    EXPECT_EQ (save (restored), blob);
}

// The function at the end makes the row's name part of the test's name, so names must be unique
// and hold only letters and digits. The two rows of extremes put the range at 24 and 1, the ends
// to which the clamping rows further down are held.
INSTANTIATE_TEST_SUITE_P (State,
                          StateRoundTrip,
                          ::testing::Values (RoundTrip { "FreshToFresh", std::nullopt },
                                             RoundTrip { "Range7Mix50", Values { 0.0f, 7.0f, 0.0f, 50.0f, 8.0f } },
                                             RoundTrip { "OddValues", Values { -0.3127f, 13.0f, 37.3f, 12.9f, 93.7f } },
                                             RoundTrip { "Extremes", Values { -1.0f, 24.0f, 100.0f, 0.0f, 0.0f } },
                                             RoundTrip { "OtherExtremes", Values { 1.0f, 1.0f, -100.0f, 0.1f, 100.0f } }),
                          [] (const auto& row)
                          { return std::string (row.param.name); });

TEST (StateRoundTrip, FreshRestoreGivesDefaultsAndRange7Mix50Survives)
{
    ZelbrinAudioProcessor fresh;
    // Written numbers are needed here: the round trip above compares two processors with each
    // other and would still pass if both were wrong in the same way, for instance if setting a
    // value did nothing.
    EXPECT_EQ (getValues (fresh), defaults) << describe (getValues (fresh));

    ZelbrinAudioProcessor source;
    setValues (source, { 0.0f, 7.0f, 0.0f, 50.0f, 8.0f });
    const auto blob = save (source);

    ZelbrinAudioProcessor restored;
    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    EXPECT_EQ (getValues (restored), (Values { 0.0f, 7.0f, 0.0f, 50.0f, 8.0f })) << describe (getValues (restored));
}

//==============================================================================
struct BadBlob
{
    const char* name;
    // A string with its own length, as blobs hold zero bytes and bytes that are not text.
    std::string bytes;
    // The values before the load if the blob is refused whole; otherwise those in the blob, with
    // defaults for parameters it lacks or gives no usable number for.
    Values expected;
};

// Prints the name alone; some of these blobs run to hundreds of thousands of bytes.
void PrintTo (const BadBlob& row, std::ostream* os);
void PrintTo (const BadBlob& row, std::ostream* os)
{
    *os << row.name;
}

class StateBadBlob : public ::testing::TestWithParam<BadBlob>
{
};

TEST_P (StateBadBlob, LeavesTheDocumentedStateAndSavesCleanly)
{
    ZelbrinAudioProcessor processor;
    // Must come before the load: a refusal can be told from a load of defaults only because these
    // values differ from the defaults.
    setValues (processor, previous);

    const auto& row = GetParam();

    // An exact-size heap copy, so the sanitizers see any read past its end.
    const juce::HeapBlock<char> data (row.bytes.size());
    std::memcpy (data.get(), row.bytes.data(), row.bytes.size());
    // The empty row passes a null pointer with size zero, so that combination has to be accepted
    // and ignored.
    processor.setStateInformation (row.bytes.empty() ? nullptr : data.get(), static_cast<int> (row.bytes.size()));

    const auto actual = getValues (processor);
    EXPECT_EQ (actual, row.expected) << "got " << describe (actual) << "\nwanted " << describe (row.expected);

    // Whatever came in, the next save holds five finite values that restore
    // to the same state.
    const auto blob = save (processor);
    juce::String problem;
    // The saved blob goes through the gate itself, so a save that the processor would later refuse
    // fails here with the reason.
    const auto xml = StateBlobGate::parse (blob.getData(), static_cast<int> (blob.getSize()), &problem);
    ASSERT_NE (xml, nullptr) << problem;

    for (const auto* id : parameterIds)
    {
        const auto* param = xml->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id << " missing from " << xml->toString().toStdString();
        ASSERT_TRUE (param->hasAttribute ("value")) << id;
        EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value"))) << id;
    }

    // A second processor, because the first already holds the values and would hide a load that
    // did nothing.
    ZelbrinAudioProcessor reloaded;
    reloaded.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    EXPECT_EQ (getValues (reloaded), actual);
}

namespace
{
std::string withInvalidUtf8Ending()
{
    // The length field runs to the last byte, which starts a four-byte
    // UTF-8 sequence that never ends.
    auto text = stateXml();
    text += "\xf0";
    return makeBlob (text, static_cast<std::int32_t> (text.size() + 1), magic, false);
}

std::string binaryNoise()
{
    std::string noise;
    // The fixed seed gives the same 300 bytes in each run, so a failure can be repeated. The
    // header is correct, which takes the noise as far as the XML parser.
    juce::Random random (4);

    for (int i = 0; i < 300; ++i)
        noise.push_back (static_cast<char> (random.nextInt (256)));

    return makeBlob (noise);
}

// There is no STATE root, so the outermost <a> is level 1 and the depth given is the exact number
// of levels. When accepted, such a blob holds no parameters and leaves the defaults.
std::string nested (int depth)
{
    std::string text = declaration;

    for (int i = 0; i < depth; ++i)
        text += "<a>";

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return makeBlob (text);
}

/** Elements nested `depth` deep inside a STATE root, each opened by `open`
    and closed by "</a>": text like "/>" in attribute values, CDATA or
    comments hides the nesting from anything that only counts characters. */
std::string nestedBehind (const std::string& open, int depth)
{
    // The STATE root adds one level to the depth given.
    std::string text = declaration + "<STATE>";

    for (int i = 0; i < depth; ++i)
        text += open;

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return makeBlob (text + "</STATE>");
}

/** The state's text, a zero byte and then garbage, all within the length
    field: the text ends at the zero byte, as it does for the framework. */
std::string withGarbageAfterAZeroByte()
{
    // The count of 7 covers the zero, the five characters after it and the literal's own closing
    // zero. That last one ends the blob, so makeBlob is told to add none and the length is the
    // plain size.
    const auto text = stateXml() + std::string ("\0<a><b", 7);
    return makeBlob (text, static_cast<std::int32_t> (text.size()), magic, false);
}

/** The state with `count` foreign attributes on its root. */
std::string withRootAttributes (int count)
{
    std::string attributes;

    // The number in each name keeps the names distinct; otherwise the blob would be refused for a
    // repeated attribute and not for their count.
    for (int i = 0; i < count; ++i)
        attributes += " a" + std::to_string (i) + "=\"1\"";

    auto text = stateXml();
    // "<STATE" is six characters long, so the insertion lands between the tag's name and its
    // bracket. The root has no attributes of its own, so count is its total.
    text.insert (text.find ("<STATE") + 6, attributes);
    return makeBlob (text);
}

/** The state with foreign elements after its parameters, `count` elements
    in all (the root and its five parameters among them). */
std::string withElements (int count)
{
    std::string foreign;

    // Starts at 6 for the root and its five parameters: a count of 8 adds two elements, a count of
    // 6 or less adds none.
    for (int i = 6; i < count; ++i)
        foreign += "<a/>";

    auto text = stateXml();
    // Placed before the last closing tag, so the foreign elements are children of the root and the
    // parameters keep their places.
    text.insert (text.rfind ("</STATE>"), foreign);
    return makeBlob (text);
}

// Attributes named "base64:…" become binary properties of the tree.
const std::string base64Bytes = juce::MemoryBlock ("abc", 3).toBase64Encoding().toStdString();

// The other four parameters are absent, so a load has to return them to their defaults.
const std::string oneParam = declaration + R"(<STATE><PARAM id="range" value="9.0"/></STATE>)";
} // namespace

// Errors in structure or encoding refuse the blob whole and expect previous; a bad number costs
// just that parameter, which goes to its default. So "nan" and 1e39, too large for a float, give
// range 2, while 99 is clamped to 24, -3 to 1, and 2.6 snaps to 3. The padded exponent is valid:
// 9e+1 is 90, clamped to 24. A length field beyond the data is tolerated, but one of 60 cuts the
// text short and is refused. The limit rows come in pairs, at the limit and one beyond.
INSTANTIATE_TEST_SUITE_P (
    State,
    StateBadBlob,
    ::testing::Values (
        BadBlob { "Empty", "", previous },
        BadBlob { "EightBytes", makeBlob ("", 20, magic, false), previous },
        BadBlob { "WrongMagic", makeBlob (stateXml(), {}, 0x21324357), previous },
        BadBlob { "ZeroLength", makeBlob (stateXml(), 0), previous },
        BadBlob { "NegativeLength", makeBlob (stateXml(), -5), previous },
        BadBlob { "LengthLargerThanData", makeBlob (stateXml(), 100000), stateXmlValues },
        BadBlob { "LengthLargestPositive", makeBlob (stateXml(), 0x7fffffff, magic, false), stateXmlValues },
        BadBlob { "LengthShorterThanText", makeBlob (stateXml(), 60), previous },
        BadBlob { "TruncatedXml", makeBlob (stateXml().substr (0, stateXml().size() - 30)), previous },
        BadBlob { "NotWellFormed", makeBlob (declaration + R"(<STATE><PARAM id="range" value="9.0"></STATE>)"), previous },
        BadBlob { "BinaryNoiseAfterHeader", binaryNoise(), previous },
        BadBlob { "UnfinishedUtf8AtTheLastByte", withInvalidUtf8Ending(), previous },
        BadBlob { "InvalidUtf8InAValue", makeBlob (stateXml ("9\xff\xff\xff\xff\xff\xff")), previous },
        BadBlob { "OverlongUtf8", makeBlob (stateXml ("\xc0\xb9")), previous },
        BadBlob { "RepeatedAttribute",
                  makeBlob (declaration + R"(<STATE><PARAM id="mix" value="50.0" id="range" value="7.0"/></STATE>)"),
                  previous },
        BadBlob { "RepeatedAttributeThroughBase64Name",
                  makeBlob (declaration + R"(<STATE><PARAM id="mix" value="50.0" base64:value=")" + base64Bytes + R"("/></STATE>)"),
                  previous },
        BadBlob { "Base64NameBesideItsPlainNameWithTextThatDoesNotDecode",
                  makeBlob (declaration + R"(<STATE><PARAM id="mix" base64:value="AAAA"/><PARAM id="range" value="9.0"/></STATE>)"),
                  withRange (defaults, 9.0f) },
        BadBlob { "BinaryValueOfNegativeSize", makeBlob (declaration + R"(<STATE><PARAM id="mix" base64:value="-1.AAAA"/></STATE>)"), previous },
        BadBlob { "BinaryValueClaimingGigabytes", makeBlob (declaration + R"(<STATE><PARAM id="mix" base64:value="1500000000.AAAA"/></STATE>)"), previous },
        BadBlob { "ValueAsBinaryData",
                  makeBlob (declaration + R"(<STATE><PARAM id="mix" base64:value=")" + base64Bytes + R"("/></STATE>)"),
                  defaults },
        BadBlob { "NestedAHundredThousandDeep", nested (100000), previous },
        BadBlob { "NestedAHundredDeep", nested (100), defaults },
        BadBlob { "NestedToTheDepthLimit", nested (StateBlobGate::maximumDepth), defaults },
        BadBlob { "NestedOneBeyondTheDepthLimit", nested (StateBlobGate::maximumDepth + 1), previous },
        BadBlob { "ElementsToTheLimit", withElements (StateBlobGate::maximumElements), stateXmlValues },
        BadBlob { "ElementsOneBeyondTheLimit", withElements (StateBlobGate::maximumElements + 1), previous },
        BadBlob { "AttributesToTheLimit", withRootAttributes (StateBlobGate::maximumAttributesPerElement), stateXmlValues },
        BadBlob { "AttributesOneBeyondTheLimit", withRootAttributes (StateBlobGate::maximumAttributesPerElement + 1), previous },
        BadBlob { "EightyThousandAttributes", withRootAttributes (80000), previous },
        BadBlob { "NestedDeepBehindSlashesInAttributeValues", nestedBehind (R"(<a v="/>">)", 50000), previous },
        BadBlob { "NestedDeepBehindSlashesInCdata", nestedBehind ("<a><![CDATA[/>]]>", 50000), previous },
        BadBlob { "NestedDeepBehindSlashesInComments", nestedBehind ("<a><!-- /> -->", 50000), previous },
        BadBlob { "DocumentTypeDeclaration",
                  makeBlob (declaration + R"(<!DOCTYPE STATE [<!ENTITY r "9.0">]><STATE><PARAM id="range" value="&r;"/></STATE>)"),
                  previous },
        BadBlob { "UndefinedEntity", makeBlob (stateXml ("&nine;")), previous },
        BadBlob { "ByteOrderMark", makeBlob ("\xef\xbb\xbf" + stateXml()), previous },
        BadBlob { "DeclaredLatin1IsStillReadAsUtf8", makeBlob (R"(<?xml version="1.0" encoding="ISO-8859-1"?>)" + stateXml ("9\xe9").substr (declaration.size())), previous },
        BadBlob { "DeclaredUtf16IsStillReadAsUtf8", makeBlob (R"(<?xml version="1.0" encoding="UTF-16"?>)" + stateXml().substr (declaration.size())), stateXmlValues },
        BadBlob { "TextAfterTheRoot", makeBlob (stateXml() + "<PARAM id=\"range\" value=\"3\"/>"), previous },
        BadBlob { "GarbageAfterAZeroByte", withGarbageAfterAZeroByte(), stateXmlValues },
        BadBlob { "ProcessingInstructionBeforeTheRoot", makeBlob (declaration + "<?note text?>" + stateXml().substr (declaration.size())), stateXmlValues },
        BadBlob { "ProcessingInstructionInsideAnElement",
                  makeBlob (declaration + R"(<STATE><?note?>text<PARAM id="range" value="9.0"/></STATE>)"),
                  previous },
        BadBlob { "ValidUtf8InAForeignAttribute", makeBlob (declaration + "<STATE note=\"Kl\xc3\xa4nge \xe2\x99\xab \xf0\x9f\x8e\xb8\"/>"), defaults },
        BadBlob { "ForeignRootTag", makeBlob (stateXml ("9.0", "SOMETHING")), stateXmlValues },
        BadBlob { "MissingParamsGoToDefaults", makeBlob (oneParam), withRange (defaults, 9.0f) },
        BadBlob { "RootWithoutParams", makeBlob (declaration + "<OTHER/>"), defaults },
        BadBlob { "ValueAttributeMissing", makeBlob (declaration + R"(<STATE><PARAM id="range"/></STATE>)"), defaults },
        BadBlob { "ValueNan", makeBlob (stateXml ("nan")), withRange (stateXmlValues, 2.0f) },
        BadBlob { "ValueInf", makeBlob (stateXml ("inf")), withRange (stateXmlValues, 2.0f) },
        BadBlob { "ValueMinusInf", makeBlob (stateXml ("-inf")), withRange (stateXmlValues, 2.0f) },
        BadBlob { "ValueEmpty", makeBlob (stateXml ("")), withRange (stateXmlValues, 2.0f) },
        BadBlob { "ValueNotANumber", makeBlob (stateXml ("seven")), withRange (stateXmlValues, 2.0f) },
        BadBlob { "ValueBeyondFloat", makeBlob (stateXml ("1e39")), withRange (stateXmlValues, 2.0f) },
        BadBlob { "ValueWithAnEndlessExponent", makeBlob (stateXml ("3.9e3900000000")), withRange (stateXmlValues, 2.0f) },
        BadBlob { "ValueWithALongZeroPaddedExponent", makeBlob (stateXml ("9e+0000000000001")), withRange (stateXmlValues, 24.0f) },
        BadBlob { "ValueAboveRangeIsClamped", makeBlob (stateXml ("99")), withRange (stateXmlValues, 24.0f) },
        BadBlob { "ValueBelowRangeIsClamped", makeBlob (stateXml ("-3")), withRange (stateXmlValues, 1.0f) },
        BadBlob { "ValueOffStepIsSnapped", makeBlob (stateXml (" 2.6 ")), withRange (stateXmlValues, 3.0f) }),
    [] (const auto& row)
    { return std::string (row.param.name); });

TEST (StateBadBlob, ParamsMissingFromABlobAreSavedWithTheirValues)
{
    // A processor already at its defaults, which has saved once.
    ZelbrinAudioProcessor processor;
    // The result is not needed; the call is here for what saving may leave behind in the
    // processor.
    save (processor);

    const auto blob = makeBlob (oneParam);
    processor.setStateInformation (blob.data(), static_cast<int> (blob.size()));
    // Range moves from 2 to 9, while the other four already stand at the values the load gives
    // them. Nothing changes for those, and the next save must still write them.
    EXPECT_EQ (getValues (processor), withRange (defaults, 9.0f)) << describe (getValues (processor));

    const auto saved = save (processor);
    const auto xml = StateBlobGate::parse (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);

    for (const auto* id : parameterIds)
    {
        const auto* param = xml->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id;
        // The element alone is not enough: without its value attribute, a later load would have to
        // fall back on the default.
        EXPECT_TRUE (param->hasAttribute ("value")) << id << " in " << xml->toString().toStdString();
    }
}

//==============================================================================
TEST (StateLoad, AnLv2HostHearsEveryValueAtStartAndAfterEachLoad)
{
    // An LV2 host learns values only from what the processor's listeners
    // hear (the wrapper turns that into patch messages), so it must hear all
    // five, changed or not; other formats read the values themselves.
    struct Heard : juce::AudioProcessorListener
    {
        // Stores the normalised value, 0…1, under the parameter's index. A repeated notification
        // overwrites the earlier one, so the map's size counts the parameters heard and not the
        // calls.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> values;
    };

    const auto blob = makeBlob (oneParam);

    for (const auto type : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (type));
        // Has to come before the constructor, which is where a processor takes its wrapper type
        // from.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        ZelbrinAudioProcessor processor;
        // Put back at once, or processors made by later tests in the same run would take the type
        // as well.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        Heard heard;
        processor.addListener (&heard);
        // Covers the start: for LV2 the call announces all five values though none has changed,
        // for VST3 it announces nothing.
        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (heard.values.size(), type == juce::AudioProcessor::wrapperType_LV2 ? 5u : 0u);

        // Forgets what was heard at the start, so that the counts below come from the load alone.
        heard.values.clear();
        processor.setStateInformation (blob.data(), static_cast<int> (blob.size()));

        if (type == juce::AudioProcessor::wrapperType_LV2)
        {
            ASSERT_EQ (heard.values.size(), 5u);

            // Hearing five notifications does not prove that they are right, so each is compared
            // with what the processor now holds.
            for (auto [index, value] : heard.values)
                EXPECT_EQ (value, processor.getParameters()[index]->getValue()) << index;
        }
        else
        {
            EXPECT_EQ (heard.values.size(), 1u); // Range, the one that changed
        }

        // The listener was created after the processor and is destroyed before it, so it must be
        // removed first or the processor would keep a dangling pointer.
        processor.removeListener (&heard);
    }
}

// What the gate says when it refuses a blob: the renderer prints it.
TEST (StateBlobGate, NamesWhatItRefusesInOneLine)
{
    struct Row
    {
        const char* name;
        std::string blob;
        const char* reason;
    };

    // Columns count from 1 behind the declaration's 38 characters. The root's tag therefore starts
    // at column 39. The second id stands at 62, after <STATE>, <PARAM, the first id and two
    // spaces. With 256 openings of three characters the last allowed one ends at 806, so the one
    // too many is at 807. The length of 60 cuts the text inside the quotes of id="bend", hence the
    // unclosed token. In "99.AAAA" four characters hold three bytes, not 99.
    const Row rows[] = {
        { "too short", "VC2!", "too short to be a state" },
        { "wrong magic", makeBlob (stateXml(), {}, 0x21324357), "does not start as a state does" },
        { "not positive length", makeBlob (stateXml(), -1), "length field is not positive" },
        { "cut short", makeBlob (stateXml(), 60), "not well-formed XML (unclosed token) at line 1, column" },
        { "repeated attribute", makeBlob (declaration + R"(<STATE><PARAM id="mix" id="range"/></STATE>)"), "(duplicate attribute) at line 1, column 62" },
        { "one property twice", makeBlob (declaration + R"(<STATE><PARAM value="1" base64:value="3.AAAA"/></STATE>)"), "holds both \"value\" and \"base64:value\"" },
        { "binary value too large", makeBlob (declaration + R"(<STATE><PARAM base64:value="99.AAAA"/></STATE>)"), "the binary value of \"base64:value\" claims more bytes than it holds" },
        { "invalid UTF-8", makeBlob (stateXml ("9\xff")), "not well-formed XML" },
        { "too deep", nested (StateBlobGate::maximumDepth + 1), "nested more than 256 levels deep at line 1, column 807" },
        { "too many elements", withElements (StateBlobGate::maximumElements + 1), "it holds more than 65536 elements at line 1, column" },
        { "too many attributes", withRootAttributes (StateBlobGate::maximumAttributesPerElement + 1), "an element holds more than 64 attributes at line 1, column 39" },
        { "hang", makeBlob (declaration + "<STATE><?note?>text</STATE>"), "processing instruction inside an element" },
        { "doctype", makeBlob (declaration + "<!DOCTYPE STATE><STATE/>"), "document type declaration" },
        { "byte-order mark", makeBlob ("\xef\xbb\xbf" + stateXml()), "byte-order mark" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A new string for each row, so a reason from the row before cannot pass for this one's.
        juce::String problem;
        EXPECT_EQ (StateBlobGate::parse (row.blob.data(), static_cast<int> (row.blob.size()), &problem), nullptr);
        // Looks for part of the message, which lets some rows leave out the column or the wording
        // around the reason.
        EXPECT_TRUE (problem.contains (row.reason)) << problem;
        EXPECT_FALSE (problem.containsAnyOf ("\r\n")) << problem;
    }

    // The counterpart to the rows: a good blob returns its root and leaves the problem empty, so a
    // caller does not find a reason where nothing was refused.
    const auto good = makeBlob (stateXml());
    juce::String problem;
    const auto xml = StateBlobGate::parse (good.data(), static_cast<int> (good.size()), &problem);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("STATE"));
    EXPECT_TRUE (problem.isEmpty());
}
