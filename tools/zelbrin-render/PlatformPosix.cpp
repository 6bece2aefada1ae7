#include "Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{
std::atomic<bool>* stopFlag = nullptr;

extern "C" void requestStop (int)
{
    *stopFlag = true;
}
} // namespace

namespace RenderPlatform
{
juce::StringArray getArguments (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    return arguments;
}

void stopOnRequest (std::atomic<bool>& stopRequested)
{
    stopFlag = &stopRequested;
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
    std::signal (SIGHUP, requestStop);

    // Past a file-size limit a write then fails and is reported, instead of
    // the signal killing the program with its partial file left behind.
    std::signal (SIGXFSZ, SIG_IGN);
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat sa = {};
    struct stat sb = {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0
           && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::Result replaceFile (const juce::File& source, const juce::File& target)
{
    if (std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail (std::strerror (errno));

    return juce::Result::ok();
}
} // namespace RenderPlatform
