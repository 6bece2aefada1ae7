#pragma once

#include <string>
#include <vector>

namespace zelbrin::tools
{

/** A whole audio file in memory, one vector of samples a channel. */
struct Audio
{
    double rate = 0;
    std::vector<std::vector<float>> channels;

    long frames() const { return channels.empty() ? 0 : static_cast<long> (channels.front().size()); }
};

/** Reads any file libsndfile knows (WAV, AIFF, FLAC...); throws with the reason when it cannot. */
Audio readAudio (const std::string& path);

/** Writes 32-bit floating-point WAV, so every sample arrives as it was made;
    throws when the file cannot be written whole. */
void writeWav (const std::string& path, const Audio& audio);

} // namespace zelbrin::tools
