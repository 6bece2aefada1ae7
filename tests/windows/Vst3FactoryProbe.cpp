// Loads a VST3 plug-in binary as a Windows host does and lists what its
// factory offers, one class a line:
//
//   vendor <name>
//   class <category> | <name>
//
// Usage: Vst3FactoryProbe <path to the .vst3 binary>

#include <pluginterfaces/base/ipluginbase.h>

#ifndef NOMINMAX
    #define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
    #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
using GetFactory = Steinberg::IPluginFactory*(PLUGIN_API*) ();
using ModuleEntry = bool (PLUGIN_API*)();

template <typename Function>
Function find (HMODULE module, const char* name)
{
    return reinterpret_cast<Function> (reinterpret_cast<void*> (::GetProcAddress (module, name)));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: Vst3FactoryProbe <plugin.vst3>\n", stderr);
        return 2;
    }

    std::string path (argv[1]);

    for (auto& c : path)
        if (c == '/')
            c = '\\';

    const auto module = ::LoadLibraryA (path.c_str());

    if (module == nullptr)
    {
        std::fprintf (stderr, "cannot load %s (error %lu)\n", path.c_str(), ::GetLastError());
        return 1;
    }

    // A host calls the module's entry before anything else, and its exit last.
    if (const auto initialise = find<ModuleEntry> (module, "InitDll"); initialise != nullptr && ! initialise())
    {
        std::fputs ("InitDll failed\n", stderr);
        return 1;
    }

    const auto getFactory = find<GetFactory> (module, "GetPluginFactory");
    auto* factory = getFactory != nullptr ? getFactory() : nullptr;

    if (factory == nullptr)
    {
        std::fputs ("no plug-in factory\n", stderr);
        return 1;
    }

    Steinberg::PFactoryInfo info;

    if (factory->getFactoryInfo (&info) == Steinberg::kResultOk)
        std::printf ("vendor %s\n", info.vendor);

    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo classInfo;

        if (factory->getClassInfo (i, &classInfo) == Steinberg::kResultOk)
            std::printf ("class %s | %s\n", classInfo.category, classInfo.name);
    }

    factory->release();

    if (const auto finish = find<ModuleEntry> (module, "ExitDll"))
        finish();

    ::FreeLibrary (module);
    return 0;
}
