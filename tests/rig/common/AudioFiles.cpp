#include "AudioFiles.h"

#include <sndfile.h>

#include <stdexcept>

namespace zelbrin::tools
{

Audio readAudio (const std::string& path)
{
    SF_INFO info {};
    auto* file = sf_open (path.c_str(), SFM_READ, &info);

    if (file == nullptr)
        throw std::runtime_error ("cannot read audio from " + path + ": " + sf_strerror (nullptr));

    std::vector<float> interleaved (static_cast<size_t> (info.frames * info.channels));
    const auto frames = sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);

    Audio audio;
    audio.rate = info.samplerate;
    audio.channels.assign (static_cast<size_t> (info.channels), std::vector<float> (static_cast<size_t> (frames)));

    for (sf_count_t i = 0; i < frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            audio.channels[static_cast<size_t> (c)][static_cast<size_t> (i)] = interleaved[static_cast<size_t> (i * info.channels + c)];

    return audio;
}

void writeWav (const std::string& path, const Audio& audio)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (audio.rate);
    info.channels = static_cast<int> (audio.channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);

    if (file == nullptr)
        throw std::runtime_error ("cannot write audio to " + path + ": " + sf_strerror (nullptr));

    const auto frames = static_cast<size_t> (audio.frames());
    std::vector<float> interleaved (frames * audio.channels.size());

    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < audio.channels.size(); ++c)
            interleaved[i * audio.channels.size() + c] = audio.channels[c][i];

    const auto written = sf_writef_float (file, interleaved.data(), static_cast<sf_count_t> (frames));
    sf_close (file);

    if (written != static_cast<sf_count_t> (frames))
        throw std::runtime_error ("could not write all of " + path);
}

} // namespace zelbrin::tools
