# Everything Zelbrin installs, for `cmake --install` and the Debian package
# (cmake/Package.cmake) alike: the standalone app with its desktop entry, icons
# and man page, zelbrin-render with its man page, the LV2 and VST3 bundles
# where Linux hosts look for them, and the package's copyright and changelog.
#   cmake --install build-release                 (to /usr/local, as root)
#   cmake --build build-release --target uninstall    (takes it away again)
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

# Every folder a file goes into, for the install record below.
set(zelbrin_lv2_folder lib/lv2/${zelbrin_product}.lv2)
set(zelbrin_vst3_folder lib/vst3/${zelbrin_product}.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux)
set(zelbrin_icon_sizes 16 32 48 256)
set(zelbrin_install_folders ${CMAKE_INSTALL_BINDIR} ${zelbrin_lv2_folder} ${zelbrin_vst3_folder}
    ${CMAKE_INSTALL_DATADIR}/applications ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/doc/zelbrin)
foreach(size IN LISTS zelbrin_icon_sizes)
    list(APPEND zelbrin_install_folders ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# What `cmake --install` puts where, so that the uninstall target can take
# away exactly that: the files it writes and the folders it makes, for every
# prefix installed to from this tree. It is kept apart from CMake's own
# install_manifest.txt, which making the package with cpack overwrites. A
# staged install (DESTDIR set, as cpack does) is a package's, not recorded.
set(zelbrin_install_record ${PROJECT_BINARY_DIR}/zelbrin-installed.txt)
install(CODE "set(zelbrin_install_folders \"${zelbrin_install_folders}\")
set(zelbrin_install_record \"${zelbrin_install_record}\")")
install(CODE [[
    # The folders (and their parents below the prefix) that do not exist yet.
    set(zelbrin_new_folders "")
    foreach(folder IN LISTS zelbrin_install_folders)
        while(NOT folder STREQUAL "" AND NOT folder STREQUAL ".")
            if(NOT IS_DIRECTORY "${CMAKE_INSTALL_PREFIX}/${folder}")
                list(APPEND zelbrin_new_folders "${CMAKE_INSTALL_PREFIX}/${folder}")
            endif()
            get_filename_component(folder "${folder}" DIRECTORY)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES zelbrin_new_folders)]])

install(TARGETS Zelbrin_Standalone zelbrin-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS Zelbrin_LV2 LIBRARY DESTINATION ${zelbrin_lv2_folder} PERMISSIONS ${zelbrin_plugin_permissions})
install(DIRECTORY $<TARGET_FILE_DIR:Zelbrin_LV2>/ DESTINATION ${zelbrin_lv2_folder}
        FILES_MATCHING PATTERN "*.ttl")

install(TARGETS Zelbrin_VST3 LIBRARY DESTINATION ${zelbrin_vst3_folder} PERMISSIONS ${zelbrin_plugin_permissions})

install(FILES resources/zelbrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(size IN LISTS zelbrin_icon_sizes)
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

# The record, once everything is in place (these are the last install rules).
install(CODE "set(zelbrin_record_step write)
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallRecord.cmake\")")

add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -Dzelbrin_record_step=remove -Dzelbrin_install_record=${zelbrin_install_record}
            -P ${PROJECT_SOURCE_DIR}/cmake/InstallRecord.cmake
    VERBATIM)
