# What differs between the Linux build and the Windows x64 build (cross-built
# with cmake/MinGW64Toolchain.cmake and scripts/build-windows.sh).
if(WIN32)
    # No LV2 on Windows; the VST3 bundle's folder icon would need Windows'
    # own attrib tool at build time, so the app's icon comes from our .rc.
    set(ZELBRIN_FORMATS Standalone VST3)
    set(ZELBRIN_ICON_OPTIONS)
    # The app needs PNG for its logo (the framework's image code also links
    # JPEG), the renderer FLAC; Ogg Vorbis, which nothing of ours reads or
    # writes, is left out.
    set(ZELBRIN_CODEC_MODULES flac libpng libjpeg zlib)
    # expat is linked statically.
    set(ZELBRIN_PLATFORM_DEFINITIONS JUCE_USE_OGGVORBIS=0 XML_STATIC)
    set(ZELBRIN_STANDALONE_PLATFORM_SOURCES source/app/StandaloneShutdownWindows.cpp source/app/StandaloneRepaintsWindows.cpp
                                            source/app/StandaloneDisplayWindows.cpp source/app/StandaloneJackMidiWindows.cpp)
    set(ZELBRIN_RENDER_PLATFORM_SOURCES ${PROJECT_SOURCE_DIR}/source/render/PlatformWindows.cpp)
else()
    set(ZELBRIN_FORMATS Standalone VST3 LV2)
    set(ZELBRIN_ICON_OPTIONS ICON_BIG resources/zelbrin-icon-256.png ICON_SMALL resources/zelbrin-icon-32.png)
    set(ZELBRIN_CODEC_MODULES flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
    set(ZELBRIN_PLATFORM_DEFINITIONS JUCE_JACK=1 JUCE_ALSA=1)
    set(ZELBRIN_STANDALONE_PLATFORM_SOURCES source/app/StandaloneShutdownLinux.cpp source/app/StandaloneRepaintsLinux.cpp
                                            source/app/StandaloneDisplayLinux.cpp source/app/StandaloneJackMidiLinux.cpp
                                            source/app/MidiEventQueue.cpp)
    set(ZELBRIN_RENDER_PLATFORM_SOURCES ${PROJECT_SOURCE_DIR}/source/render/PlatformPosix.cpp)
endif()
