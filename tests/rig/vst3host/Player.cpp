/*
 * Runs a whole signal through a plug-in in blocks of a chosen pattern and reports on what came
 * out. A pattern is parsed from text into sizes and counts; play walks it, hands over each block
 * with the changes that fall in it, checks the output and copies it back over the input. The
 * player has to be made for the plug-in's current channel count and a block size that no pattern
 * exceeds, as play throws otherwise.
 */
#include "Player.h"

#include "Arguments.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace zelbrin::vst3
{

BlockPattern BlockPattern::parse (const std::string& text)
{
    BlockPattern pattern;
    // A new pattern starts with one default entry, which would otherwise be played ahead of the
    // parsed ones.
    pattern.entries.clear();
    std::istringstream list (text);

    for (std::string item; std::getline (list, item, ',');)
    {
        // Without an x the whole item is the size. The list "1x2205,32x172,8" becomes {1, 2205},
        // {32, 172} and {8, 1}.
        const auto times = item.find ('x');
        pattern.entries.push_back ({ tools::parsePositive (item.substr (0, times)),
                                     times == std::string::npos ? 1 : tools::parsePositive (item.substr (times + 1)) });
    }

    if (pattern.entries.empty())
        throw std::runtime_error ("no block sizes in '" + text + "'");

    return pattern;
}

// Needs at least one entry, since the end iterator would be dereferenced otherwise; parse refuses
// an empty list.
int BlockPattern::largest() const
{
    return std::max_element (entries.begin(), entries.end(), [] (const auto& a, const auto& b)
                             { return a.size < b.size; })
        ->size;
}

//==============================================================================
Player::Player (Plugin& pluginToPlay, int maxBlockSize)
    : plugin (pluginToPlay)
    , maxBlock (maxBlockSize)
{
    const auto channels = static_cast<size_t> (plugin.getChannels());
    outputs.assign (channels, std::vector<float> (static_cast<size_t> (maxBlock)));
    inputPointers.resize (channels);
    outputPointers.resize (channels);
}

PlayReport Player::play (std::vector<std::vector<float>>& signal, const BlockPattern& pattern, std::vector<Change> changes)
{
    if (signal.size() != outputs.size())
        throw std::runtime_error ("the signal has " + std::to_string (signal.size()) + " channels, the plug-in was set up for " + std::to_string (outputs.size()));

    if (pattern.largest() > maxBlock)
        throw std::runtime_error ("a block is longer than the plug-in was told to expect");

    // A stable sort keeps changes at the same frame in the order given, so the last one given is
    // the one that stays in the queue.
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b)
                      { return a.frame < b.frame; });

    // Room for every parameter the changes touch, with a point at every offset of a block.
    std::vector<Steinberg::Vst::ParamID> touched;

    for (const auto& change : changes)
        if (std::find (touched.begin(), touched.end(), change.id) == touched.end())
            touched.push_back (change.id);

    changesOfBlock.prepare (static_cast<int> (touched.size()), maxBlock);

    PlayReport report;
    report.frames = signal.empty() ? 0 : static_cast<long> (signal.front().size());
    auto nextChange = changes.begin();
    size_t entry = 0;
    int blocksOfEntry = 0;

    for (long start = 0; start < report.frames;)
    {
        // The pattern moves on once an entry has played its count: "1x2,8" gives blocks of 1, 1,
        // 8, 1, 1, 8 and so on.
        if (blocksOfEntry == pattern.entries[entry].count)
        {
            entry = (entry + 1) % pattern.entries.size();
            blocksOfEntry = 0;
        }

        ++blocksOfEntry;
        // The end of the signal cuts the last block: 1000 frames in blocks of 512 play as 512 and
        // 488.
        const auto size = static_cast<int> (std::min<long> (pattern.entries[entry].size, report.frames - start));

        changesOfBlock.clear();

        // The sorted changes are consumed once across the blocks. In a block from 512 to 1023,
        // frame 600 gets offset 88. A frame before the signal lands at offset 0, and one past its
        // end is not delivered.
        for (; nextChange != changes.end() && nextChange->frame < start + size; ++nextChange)
            changesOfBlock.add (nextChange->id, static_cast<int> (std::max (0L, nextChange->frame - start)), nextChange->value);

        for (size_t c = 0; c < signal.size(); ++c)
        {
            inputPointers[c] = signal[c].data() + start;
            outputPointers[c] = outputs[c].data();
        }

        const auto processStart = std::chrono::steady_clock::now();
        plugin.process (inputPointers.data(), outputPointers.data(), size, changesOfBlock);
        report.processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - processStart).count();

        for (size_t c = 0; c < signal.size(); ++c)
        {
            for (int i = 0; i < size; ++i)
            {
                // By the bits, so a flush-to-zero mode left on cannot hide one.
                std::uint32_t bits;
                std::memcpy (&bits, &outputs[c][static_cast<size_t> (i)], sizeof bits);
                // An exponent of all ones means infinity or NaN. An exponent of zero means a
                // denormal unless the mantissa is zero too, which is plain zero and not counted.
                const auto exponent = bits & 0x7f800000u, mantissa = bits & 0x007fffffu;
                report.nonFinite += exponent == 0x7f800000u ? 1 : 0;
                report.denormal += exponent == 0 && mantissa != 0 ? 1 : 0;
            }

            // The plug-in writes to separate buffers, so the input stays whole while it is being
            // read and is replaced only here.
            std::copy_n (outputs[c].begin(), size, signal[c].begin() + start);
        }

        ++report.blocks;
        start += size;
    }

    return report;
}

} // namespace zelbrin::vst3
