# The Windows build's own resources and what a Windows user copies.
#
# The framework's generated resource script carries the version resource
# (1.2.0, product name Zelbrin); the icon comes from resources/zelbrin.ico,
# whose 16, 32, 48 and 256 px images are drawn for their sizes.
set(ZELBRIN_ICON_FILE ${PROJECT_SOURCE_DIR}/resources/zelbrin.ico)
configure_file(resources/windows/zelbrin-icon.rc.in zelbrin-icon.rc @ONLY)
target_sources(Zelbrin_Standalone PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zelbrin-icon.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/zelbrin-icon.rc PROPERTIES OBJECT_DEPENDS ${ZELBRIN_ICON_FILE})

# One folder, zipped: the app, the renderer, the VST3 bundle, and the licences
# of the program and of the libraries built into it.
set(ZELBRIN_PACKAGE_NAME Zelbrin-${PROJECT_VERSION}-windows-x64)
set(ZELBRIN_PACKAGE_ZIP ${CMAKE_CURRENT_BINARY_DIR}/${ZELBRIN_PACKAGE_NAME}.zip)
set(package_folder ${CMAKE_CURRENT_BINARY_DIR}/package/${ZELBRIN_PACKAGE_NAME})
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)

add_custom_command(OUTPUT ${ZELBRIN_PACKAGE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_folder}/licences
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Zelbrin_Standalone> $<TARGET_FILE:zelbrin-render> ${package_folder}
    COMMAND ${CMAKE_COMMAND} -E copy_directory $<TARGET_FILE_DIR:Zelbrin_VST3>/../.. ${package_folder}/Zelbrin.vst3
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${package_folder}/licences/Zelbrin.txt
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZELBRIN_WINDOWS_DEPS}/share/licences ${package_folder}/licences
    COMMAND ${CMAKE_COMMAND} -E tar cf ${ZELBRIN_PACKAGE_ZIP} --format=zip ${ZELBRIN_PACKAGE_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package
    DEPENDS Zelbrin_Standalone Zelbrin_VST3 zelbrin-render ${PROJECT_SOURCE_DIR}/LICENSE
    VERBATIM)
add_custom_target(ZelbrinWindowsPackage ALL DEPENDS ${ZELBRIN_PACKAGE_ZIP})
