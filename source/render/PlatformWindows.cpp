#include "Platform.h"

#ifndef NOMINMAX
    #define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
    #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <optional>

namespace
{
std::atomic<bool>* stopFlag = nullptr;
std::atomic<const char*> partialFile { nullptr };

BOOL WINAPI onConsoleEvent (DWORD event)
{
    const auto stoppedBefore = stopFlag->exchange (true);

    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    {
        if (! stoppedBefore)
            return TRUE;

        // A second Ctrl+C: the loop has not got there, so the partial
        // output goes now and Windows ends the program as it does by default.
        if (const auto* path = partialFile.load())
            ::DeleteFileW (juce::String::fromUTF8 (path).toWideCharPointer());

        return FALSE;
    }

    // The console is closing or the session ends: Windows ends the process
    // when this returns, so it waits while the render loop removes its
    // partial file and main returns, which ends the process anyway.
    ::Sleep (INFINITE);
    return TRUE;
}

juce::String describeLastError()
{
    wchar_t* text = nullptr;
    const auto length = ::FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr,
                                          ::GetLastError(),
                                          0,
                                          reinterpret_cast<wchar_t*> (&text),
                                          0,
                                          nullptr);
    const auto message = length > 0 ? juce::String (text, length).trim() : juce::String ("unknown error");
    ::LocalFree (text);
    return message;
}

struct FileIdentity
{
    DWORD volume, indexHigh, indexLow;
};

/** Opened for no access at all, which works on folders and on files that
    others hold open. */
HANDLE openForNoAccess (const juce::File& file)
{
    return ::CreateFileW (file.getFullPathName().toWideCharPointer(),
                          0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr,
                          OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr);
}

std::optional<FileIdentity> identify (const juce::File& file)
{
    const auto handle = openForNoAccess (file);

    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;

    BY_HANDLE_FILE_INFORMATION info {};
    const auto known = ::GetFileInformationByHandle (handle, &info) != 0;
    ::CloseHandle (handle);

    if (! known)
        return std::nullopt;

    return FileIdentity { info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow };
}
} // namespace

namespace RenderPlatform
{
juce::StringArray getArguments (int, char*[])
{
    // argv holds the arguments in the system's ANSI code page, which cannot
    // spell every file name; the wide command line can.
    juce::StringArray arguments;
    int count = 0;

    if (auto** wide = ::CommandLineToArgvW (::GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.add (juce::String (wide[i]));

        ::LocalFree (wide);
    }

    return arguments;
}

void stopOnRequest (std::atomic<bool>& stopRequested)
{
    stopFlag = &stopRequested;
    ::SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}

void setPartialFile (const char* path)
{
    partialFile = path;
}

bool isRegularFile (const juce::File& file)
{
    const auto handle = openForNoAccess (file);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    // Devices (CON, NUL) and pipes are not disk files; folders are, but say so.
    BY_HANDLE_FILE_INFORMATION info {};
    const auto regular = ::GetFileType (handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle (handle, &info) != 0
                         && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    ::CloseHandle (handle);
    return regular;
}

juce::Result createFileInUse (const juce::File& file)
{
    // While the render writes it, its own handle (shared for reading only)
    // keeps it from being deleted; until then the age rule does.
    const auto handle = ::CreateFileW (file.getFullPathName().toWideCharPointer(),
                                       GENERIC_WRITE,
                                       FILE_SHARE_READ,
                                       nullptr,
                                       CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL,
                                       nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return juce::Result::fail (describeLastError());

    ::CloseHandle (handle);
    return juce::Result::ok();
}

bool removeIfAbandoned (const juce::File& file, juce::RelativeTime unchangedFor)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};

    if (::GetFileAttributesExW (file.getFullPathName().toWideCharPointer(), GetFileExInfoStandard, &data) == 0
        || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
        return false;

    FILETIME now {};
    ::GetSystemTimeAsFileTime (&now);
    const auto ticks = [] (const FILETIME& t)
    { return static_cast<double> ((static_cast<ULONGLONG> (t.dwHighDateTime) << 32) | t.dwLowDateTime); };

    // File times count 100 ns; a file another program holds open cannot be deleted.
    return (ticks (now) - ticks (data.ftLastWriteTime)) / 1.0e7 >= unchangedFor.inSeconds()
           && ::DeleteFileW (file.getFullPathName().toWideCharPointer()) != 0;
}

bool isStandardErrorATerminal()
{
    // The C run-time's isatty answers for any character device (the NUL
    // device too) and with a non-zero value other than 1 for a console; the
    // console's own call fails for anything else.
    DWORD mode = 0;
    return ::GetConsoleMode (::GetStdHandle (STD_ERROR_HANDLE), &mode) != 0;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    const auto ia = identify (a);
    const auto ib = identify (b);
    return ia.has_value() && ib.has_value() && ia->volume == ib->volume
           && ia->indexHigh == ib->indexHigh && ia->indexLow == ib->indexLow;
}

juce::Result replaceFile (const juce::File& source, const juce::File& target)
{
    if (::MoveFileExW (source.getFullPathName().toWideCharPointer(),
                       target.getFullPathName().toWideCharPointer(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        == 0)
        return juce::Result::fail (describeLastError());

    return juce::Result::ok();
}
} // namespace RenderPlatform
