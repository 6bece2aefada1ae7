// The two modes a user switches from the editor, "Align with other tracks"
// and "Track pitch (in tune)", kept on the state's root: written only while
// on, restored by any host, and no other meaning of the state changed.

#include "support/Processing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace testsupport;

namespace
{
struct Mode
{
    const char* name;
    const char* attribute;
    std::function<void (ZelbrinAudioProcessor&, bool)> set;
    std::function<bool (const ZelbrinAudioProcessor&)> isOn;

    /** What a processor prepared at 48 kHz reports with only this mode on. */
    int latencyWhenOn;
};

const Mode modes[] = {
    { "AlignWithTracks", ZelbrinAudioProcessor::alignWithTracksAttribute, [] (auto& p, bool on) { p.setAlignWithTracks (on); }, [] (const auto& p) { return p.isAlignedWithTracks(); }, 3244 },
    { "TrackPitch", ZelbrinAudioProcessor::trackPitchAttribute, [] (auto& p, bool on) { p.setTrackPitch (on); }, [] (const auto& p) { return p.isTrackingPitch(); }, 0 },
};

void PrintTo (const Mode& mode, std::ostream* os) { *os << mode.name; }

struct ModeInState : ::testing::TestWithParam<Mode>
{
};
} // namespace

TEST (ModeInState, TheAttributesAreNamedAsSavedStatesKnowThem)
{
    EXPECT_STREQ (ZelbrinAudioProcessor::alignWithTracksAttribute, "alignWithTracks");
    EXPECT_STREQ (ZelbrinAudioProcessor::trackPitchAttribute, "trackPitch");
}

TEST_P (ModeInState, IsSavedOnTheRootOnlyWhenOnAndRestored)
{
    const auto& mode = GetParam();
    ZelbrinAudioProcessor source;
    const auto offBlob = saveState (source);
    EXPECT_FALSE (xmlOfState (offBlob)->hasAttribute (mode.attribute));
    mode.set (source, true);
    setParameter (source.apvts, "range", 7.0f);
    const auto onBlob = saveState (source);

    const auto xml = xmlOfState (onBlob);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute (mode.attribute), "1");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getNumChildElements(), 5);

    ZelbrinAudioProcessor restored;
    restored.setStateInformation (onBlob.getData(), static_cast<int> (onBlob.getSize()));
    prepare (restored, 48000.0, 512);
    EXPECT_TRUE (mode.isOn (restored));
    EXPECT_EQ (restored.getLatencySamples(), mode.latencyWhenOn);
    EXPECT_EQ (parameterValue (restored.apvts, "range"), 7.0f);
    EXPECT_EQ (saveState (restored), onBlob);

    // Switched off, the state is again what it was before the mode existed.
    mode.set (restored, false);
    setParameter (restored.apvts, "range", 2.0f);
    EXPECT_EQ (saveState (restored), offBlob);

    // A state saved with it off switches it off (a state from before the mode existed, too).
    ZelbrinAudioProcessor on;
    mode.set (on, true);
    prepare (on, 48000.0, 512);
    on.setStateInformation (offBlob.getData(), static_cast<int> (offBlob.getSize()));
    EXPECT_FALSE (mode.isOn (on));
    EXPECT_EQ (on.getLatencySamples(), 0);
}

TEST_P (ModeInState, AnyValueButOneMeansOffAndChangesNothingElse)
{
    const auto& mode = GetParam();

    struct Row
    {
        const char* value;
        bool on;
    };

    const Row rows[] = { { "1", true }, { "0", false }, { "", false }, { "true", false }, { "yes", false }, { "1.0", false }, { " 1", false }, { "2", false }, { "-1", false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string ("\"") + row.value + "\"");
        auto xml = juce::parseXML (R"(<STATE><PARAM id="range" value="9.0"/><PARAM id="mix" value="40.0"/></STATE>)");
        xml->setAttribute (mode.attribute, row.value);

        ZelbrinAudioProcessor processor;
        mode.set (processor, ! row.on);
        loadState (processor, *xml);

        EXPECT_EQ (mode.isOn (processor), row.on);
        EXPECT_EQ (parameterValue (processor.apvts, "range"), 9.0f);
        EXPECT_EQ (parameterValue (processor.apvts, "mix"), 40.0f);
        EXPECT_EQ (parameterValue (processor.apvts, "smooth"), 8.0f);
        EXPECT_EQ (xmlOfState (saveState (processor))->hasAttribute (mode.attribute), row.on);
    }

    // Only the root counts, and a blob that is ignored leaves the mode as it was.
    ZelbrinAudioProcessor processor;
    auto child = juce::parseXML (R"(<STATE><PARAM id="range" value="9.0"/></STATE>)");
    child->getChildElement (0)->setAttribute (mode.attribute, "1");
    loadState (processor, *child);
    EXPECT_FALSE (mode.isOn (processor));

    mode.set (processor, true);
    ZelbrinAudioProcessor off;
    auto wrongMagic = saveState (off);
    wrongMagic[0] = 'X';
    processor.setStateInformation (wrongMagic.getData(), static_cast<int> (wrongMagic.getSize()));
    EXPECT_TRUE (mode.isOn (processor));
}

INSTANTIATE_TEST_SUITE_P (Modes, ModeInState, ::testing::ValuesIn (modes), [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ModeInState, BothModesTravelTogetherAndEachAloneLeavesTheOther)
{
    ZelbrinAudioProcessor source;
    source.setAlignWithTracks (true);
    source.setTrackPitch (true);
    const auto both = saveState (source);
    const auto xml = xmlOfState (both);
    EXPECT_EQ (xml->getStringAttribute ("alignWithTracks"), "1");
    EXPECT_EQ (xml->getStringAttribute ("trackPitch"), "1");

    ZelbrinAudioProcessor restored;
    restored.setStateInformation (both.getData(), static_cast<int> (both.getSize()));
    prepare (restored, 48000.0, 512);
    EXPECT_TRUE (restored.isAlignedWithTracks());
    EXPECT_TRUE (restored.isTrackingPitch());
    EXPECT_EQ (restored.getLatencySamples(), 1354);
    EXPECT_EQ (saveState (restored), both);

    // A state with only one of them on switches the other off.
    auto onlyTracking = juce::parseXML (R"(<STATE trackPitch="1"><PARAM id="range" value="9.0"/></STATE>)");
    loadState (restored, *onlyTracking);
    EXPECT_FALSE (restored.isAlignedWithTracks());
    EXPECT_TRUE (restored.isTrackingPitch());
    EXPECT_EQ (restored.getLatencySamples(), 0);
}
