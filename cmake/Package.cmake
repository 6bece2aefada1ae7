# The Debian package, made from a configured and built tree with
#   cpack -G DEB --config <build>/CPackConfig.cmake
# It holds what cmake/Install.cmake installs, under /usr, stripped, and
# declares the libraries the binaries link as found by dpkg-shlibdeps.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelbrin)
set(CPACK_PACKAGE_VENDOR "${zelbrin_company}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# zelbrin_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELBRIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
get_target_property(CPACK_DEBIAN_PACKAGE_HOMEPAGE Zelbrin JUCE_COMPANY_WEBSITE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The framework opens the X11 libraries (for every window, also the plug-ins'
# editors) and JACK itself at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack-0.125, libxss1, fonts-dejavu-core | fonts-freefont-ttf")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2, a2jmidid")

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time pitch-bend effect for live audio")
set(CPACK_PACKAGE_DESCRIPTION [[
Zelbrin moves the pitch of its input by Bend × Range semitones plus a Fine
offset in cents, blends the shifted signal with the dry input (Mix), glides
Bend changes (Smoothing) and lets the 14-bit pitch wheel of a MIDI keyboard
drive Bend.

This package holds the standalone app, the LV2 and VST3 plug-ins, and
zelbrin-render, which runs the same effect over audio files.]])

include(CPack)
