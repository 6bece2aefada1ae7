# Everything Zelbrin installs, for `cmake --install` and the Debian package
# (cmake/Package.cmake) alike: the standalone app with its desktop entry, icons
# and man page, zelbrin-render with its man page, the LV2 and VST3 bundles
# where Linux hosts look for them, and the package's copyright and changelog.
#   cmake --install build-release                 (to /usr/local, as root)
# The LV2 and VST3 search paths are lib/lv2 and lib/vst3 below a prefix, not
# the multiarch library folder. Only the Linux build installs anything.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

include(GNUInstallDirs)

# The same modes whatever the umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(zelbrin_plugin_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

get_target_property(zelbrin_product Zelbrin JUCE_PRODUCT_NAME)

install(TARGETS Zelbrin_Standalone zelbrin-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS Zelbrin_LV2 LIBRARY DESTINATION lib/lv2/${zelbrin_product}.lv2 PERMISSIONS ${zelbrin_plugin_permissions})
install(DIRECTORY $<TARGET_FILE_DIR:Zelbrin_LV2>/ DESTINATION lib/lv2/${zelbrin_product}.lv2
        FILES_MATCHING PATTERN "*.ttl")

install(TARGETS Zelbrin_VST3
        LIBRARY DESTINATION lib/vst3/${zelbrin_product}.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux
        PERMISSIONS ${zelbrin_plugin_permissions})

install(FILES resources/zelbrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(size IN ITEMS 16 32 48 256)
    install(FILES resources/zelbrin-icon-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME zelbrin.png)
endforeach()

# Man pages, compressed as Debian wants them. zelbrin-render's is made from
# its own --help at build time, so the two cannot disagree; the app takes no
# options and has a short page of its own.
set(zelbrin_man ${PROJECT_BINARY_DIR}/man)
configure_file(resources/package/Zelbrin.1.in ${zelbrin_man}/Zelbrin.1 @ONLY)

add_custom_command(OUTPUT ${zelbrin_man}/zelbrin-render.1.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:zelbrin-render>
            "-DDESCRIPTION=apply the Zelbrin pitch-bend effect to audio files"
            -DINCLUDE=${PROJECT_SOURCE_DIR}/resources/package/zelbrin-render.h2m
            -DOUTPUT=${zelbrin_man}/zelbrin-render.1.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS zelbrin-render ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
            ${PROJECT_SOURCE_DIR}/resources/package/zelbrin-render.h2m
    VERBATIM)

add_custom_command(OUTPUT ${zelbrin_man}/Zelbrin.1.gz
    COMMAND gzip -9nkf ${zelbrin_man}/Zelbrin.1
    DEPENDS ${zelbrin_man}/Zelbrin.1
    VERBATIM)

add_custom_target(ZelbrinManPages ALL DEPENDS ${zelbrin_man}/zelbrin-render.1.gz ${zelbrin_man}/Zelbrin.1.gz)
install(FILES ${zelbrin_man}/Zelbrin.1.gz ${zelbrin_man}/zelbrin-render.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's documents (Debian keeps them in share/doc/<package>), signed
# by the company the plug-in names.
get_target_property(zelbrin_company Zelbrin JUCE_COMPANY_NAME)
get_target_property(zelbrin_email Zelbrin JUCE_COMPANY_EMAIL)
string(REGEX REPLACE "^mailto:" "" zelbrin_email "${zelbrin_email}")
set(ZELBRIN_MAINTAINER "${zelbrin_company} <${zelbrin_email}>")

configure_file(resources/package/changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
    COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/package/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/package/changelog
    VERBATIM)
add_custom_target(ZelbrinChangelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.gz)
install(FILES resources/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelbrin)

