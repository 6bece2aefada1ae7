#pragma once

#include "Plugin.h"

#include <string>
#include <vector>

namespace zelbrin::vst3
{

/** The block sizes a signal is played in: each entry plays its count of
    blocks of its size, one entry after the other, from the first again after
    the last. The last block of a signal may be shorter. */
struct BlockPattern
{
    struct Entry
    {
        int size = 512;
        int count = 1;
    };

    std::vector<Entry> entries { Entry {} };

    /** "512", or a list such as "1x2205,32x172,8" (SIZExCOUNT, COUNT 1 when left out). */
    static BlockPattern parse (const std::string& text);

    int largest() const;
};

/** A parameter change at a frame of a signal. */
struct Change
{
    long frame = 0;
    Steinberg::Vst::ParamID id = 0;
    double value = 0.0;
};

/** What came out of a signal: how many blocks it took, how many output
    samples were not finite or were denormal, and the time spent inside the
    plug-in's process calls. */
struct PlayReport
{
    long frames = 0, blocks = 0, nonFinite = 0, denormal = 0;
    double processSeconds = 0.0;
};

/** Plays whole signals through an active plug-in, the way a host's audio
    thread does: block by block, every change delivered in the block that
    holds its frame, at its offset there. Room for everything is made at the
    start, so the blocks themselves allocate nothing. */
class Player
{
public:
    Player (Plugin& plugin, int maxBlockSize);

    /** Replaces the signal (the plug-in's channel count of equal lengths) by the output. */
    PlayReport play (std::vector<std::vector<float>>& signal, const BlockPattern& pattern, std::vector<Change> changes);

private:
    Plugin& plugin;
    int maxBlock;
    ParameterChanges changesOfBlock;
    std::vector<std::vector<float>> outputs;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

} // namespace zelbrin::vst3
