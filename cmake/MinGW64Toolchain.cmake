# Cross-builds for Windows x64 with Debian's mingw-w64 (gcc, posix threads).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW64Toolchain.cmake \
#         -DZELBRIN_WINDOWS_DEPS=<prefix>
#
# ZELBRIN_WINDOWS_DEPS is the prefix into which scripts/build-windows.sh installs
# the libraries it cross-builds from Debian's source packages (libpng,
# libjpeg-turbo, FLAC, expat, Highway, GoogleTest). Their pkg-config files and
# CMake packages are found there exactly as the Linux build finds the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELBRIN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELBRIN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELBRIN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELBRIN_MINGW_TRIPLET}-windres)

set(ZELBRIN_WINDOWS_DEPS "" CACHE PATH "Prefix of the libraries cross-built for Windows")
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELBRIN_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELBRIN_MINGW_TRIPLET})
if(ZELBRIN_WINDOWS_DEPS)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${ZELBRIN_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the cross-built libraries, all static, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ZELBRIN_WINDOWS_DEPS}/lib/pkgconfig:/usr/${ZELBRIN_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# The framework's CMake package is architecture-independent but lives in the
# host's library folder, outside the target's search roots.
if(NOT JUCE_DIR)
    file(GLOB ZELBRIN_HOST_JUCE_DIRS /usr/lib/*-linux-gnu/cmake/JUCE-*)
    if(ZELBRIN_HOST_JUCE_DIRS)
        list(GET ZELBRIN_HOST_JUCE_DIRS 0 JUCE_DIR)
    endif()
endif()

# The programs and the plug-in carry their C and C++ run-time libraries, so
# they need no DLLs beside them.
set(ZELBRIN_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${ZELBRIN_STATIC_RUNTIME})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${ZELBRIN_STATIC_RUNTIME})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${ZELBRIN_STATIC_RUNTIME})
