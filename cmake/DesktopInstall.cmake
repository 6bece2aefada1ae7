# Installs the standalone app with its desktop entry and icons, so desktop
# menus and docks on Linux show it as "Zelbrin" with its own icon:
#   cmake --install build --prefix ~/.local      (or /usr/local, as root)
if(TARGET Zelbrin_Standalone AND UNIX AND NOT APPLE)
    include(GNUInstallDirs)

    install(TARGETS Zelbrin_Standalone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES resources/zelbrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

    foreach(size IN ITEMS 16 32 48 256)
        install(FILES resources/zelbrin-icon-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME zelbrin.png)
    endforeach()
endif()
