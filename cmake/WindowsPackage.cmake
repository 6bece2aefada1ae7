# The Windows build's own resources and what a Windows user gets.
#
# Each shipped binary carries a version block (1.2.0.0, with the operating
# system and the file type set); the app and the renderer also carry the icon
# of resources/zelbrin.ico (16, 32, 48 and 256 px, each drawn for its size)
# and an application manifest.
get_target_property(ZELBRIN_COMPANY Zelbrin JUCE_COMPANY_NAME)
get_target_property(ZELBRIN_PRODUCT Zelbrin JUCE_PRODUCT_NAME)
set(ZELBRIN_ICON_FILE ${PROJECT_SOURCE_DIR}/resources/zelbrin.ico)
set(ZELBRIN_RC_VERSION ${PROJECT_VERSION})
set(ZELBRIN_RC_VERSION_NUMBER "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(ZELBRIN_RC_COMPANY ${ZELBRIN_COMPANY})
set(ZELBRIN_RC_PRODUCT ${ZELBRIN_PRODUCT})
get_target_property(ZELBRIN_WEBSITE Zelbrin JUCE_COMPANY_WEBSITE)
set(ZELBRIN_RC_COPYRIGHT "${ZELBRIN_COMPANY}, GNU General Public License version 3")

# zelbrin_windows_resources(target file-name description APP|DLL|CONSOLE)
function(zelbrin_windows_resources target file_name description kind)
    set(ZELBRIN_RC_FILE_NAME ${file_name})
    set(ZELBRIN_RC_DESCRIPTION ${description})
    get_filename_component(ZELBRIN_RC_INTERNAL_NAME ${file_name} NAME_WE)
    set(ZELBRIN_RC_PROGRAM_RESOURCES "")
    set(depends ${PROJECT_SOURCE_DIR}/resources/windows/zelbrin.rc.in)

    if(kind STREQUAL "DLL")
        set(ZELBRIN_RC_FILE_TYPE VFT_DLL)
    else()
        set(ZELBRIN_RC_FILE_TYPE VFT_APP)
        set(ZELBRIN_MANIFEST_NAME "${ZELBRIN_COMPANY}.${ZELBRIN_RC_INTERNAL_NAME}")
        set(ZELBRIN_MANIFEST_DPI "")
        if(kind STREQUAL "APP")
            string(CONCAT ZELBRIN_MANIFEST_DPI
                "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>\n"
                "      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>")
        endif()
        set(manifest ${CMAKE_CURRENT_BINARY_DIR}/windows-resources/${target}.manifest)
        configure_file(${PROJECT_SOURCE_DIR}/resources/windows/zelbrin.manifest.in ${manifest} @ONLY)
        # The first icon group is the one Windows shows for the file (and the
        # framework puts on the app's window); 1 and 24 are the manifest's
        # resource number and type, which Windows reads at start.
        set(ZELBRIN_RC_PROGRAM_RESOURCES "IDI_ICON1 ICON \"${ZELBRIN_ICON_FILE}\"\n1 24 \"${manifest}\"")
        list(APPEND depends ${ZELBRIN_ICON_FILE} ${manifest})
    endif()

    set(rc ${CMAKE_CURRENT_BINARY_DIR}/windows-resources/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/resources/windows/zelbrin.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()

zelbrin_windows_resources(Zelbrin_Standalone Zelbrin.exe "${ZELBRIN_PRODUCT}" APP)
zelbrin_windows_resources(Zelbrin_VST3 Zelbrin.vst3 "${ZELBRIN_PRODUCT} VST3 plug-in" DLL)
zelbrin_windows_resources(zelbrin-render zelbrin-render.exe "${ZELBRIN_PRODUCT} renderer" CONSOLE)

# The framework's own resource script for the app holds a version block
# without the product version, operating system and file type; ours replaces it.
get_target_property(juce_generated Zelbrin JUCE_GENERATED_SOURCES_DIRECTORY)
set_source_files_properties(${juce_generated}/resources.rc PROPERTIES HEADER_FILE_ONLY TRUE)

# What ships, staged in one folder: the app, the renderer, the VST3 bundle
# (the binaries stripped of their symbol tables; the build tree keeps them),
# a short README for Windows users and the licences of the program and of
# the libraries built into it. The zip is that folder; the installer
# installs it.
set(ZELBRIN_PACKAGE_NAME ${ZELBRIN_PRODUCT}-${PROJECT_VERSION}-windows-x64)
set(ZELBRIN_PACKAGE_FOLDER ${CMAKE_CURRENT_BINARY_DIR}/package/${ZELBRIN_PACKAGE_NAME})
set(ZELBRIN_PACKAGE_ZIP ${CMAKE_CURRENT_BINARY_DIR}/${ZELBRIN_PACKAGE_NAME}.zip)
set(ZELBRIN_INSTALLER ${CMAKE_CURRENT_BINARY_DIR}/${ZELBRIN_PRODUCT}-${PROJECT_VERSION}-windows-x64-setup.exe)
set(package_stamp ${CMAKE_CURRENT_BINARY_DIR}/package/staged.stamp)
set(vst3_binary Zelbrin.vst3/Contents/x86_64-win/Zelbrin.vst3)

configure_file(${PROJECT_SOURCE_DIR}/resources/windows/README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)

add_custom_command(OUTPUT ${package_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELBRIN_PACKAGE_FOLDER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELBRIN_PACKAGE_FOLDER}/licences
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Zelbrin_Standalone> $<TARGET_FILE:zelbrin-render>
            ${CMAKE_CURRENT_BINARY_DIR}/package/README.txt ${ZELBRIN_PACKAGE_FOLDER}
    COMMAND ${CMAKE_COMMAND} -E copy_directory $<TARGET_FILE_DIR:Zelbrin_VST3>/../.. ${ZELBRIN_PACKAGE_FOLDER}/Zelbrin.vst3
    COMMAND ${CMAKE_STRIP} --strip-all ${ZELBRIN_PACKAGE_FOLDER}/$<TARGET_FILE_NAME:Zelbrin_Standalone>
            ${ZELBRIN_PACKAGE_FOLDER}/$<TARGET_FILE_NAME:zelbrin-render> ${ZELBRIN_PACKAGE_FOLDER}/${vst3_binary}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${ZELBRIN_PACKAGE_FOLDER}/licences/Zelbrin.txt
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZELBRIN_WINDOWS_DEPS}/share/licences ${ZELBRIN_PACKAGE_FOLDER}/licences
    COMMAND ${CMAKE_COMMAND} -E touch ${package_stamp}
    DEPENDS Zelbrin_Standalone Zelbrin_VST3 zelbrin-render ${PROJECT_SOURCE_DIR}/LICENSE
            ${CMAKE_CURRENT_BINARY_DIR}/package/README.txt
    VERBATIM)

add_custom_command(OUTPUT ${ZELBRIN_PACKAGE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${ZELBRIN_PACKAGE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${ZELBRIN_PACKAGE_ZIP} --format=zip ${ZELBRIN_PACKAGE_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package
    DEPENDS ${package_stamp}
    VERBATIM)

# The installer, made with NSIS from the same folder.
find_program(ZELBRIN_MAKENSIS makensis REQUIRED)
set(installer_script ${PROJECT_SOURCE_DIR}/resources/windows/zelbrin-installer.nsi)
add_custom_command(OUTPUT ${ZELBRIN_INSTALLER}
    COMMAND ${ZELBRIN_MAKENSIS} -V2 -NOCD
            -DPRODUCT=${ZELBRIN_PRODUCT} -DCOMPANY=${ZELBRIN_COMPANY} -DVERSION=${PROJECT_VERSION}
            -DVERSION_NUMBER=${PROJECT_VERSION}.0 -DWEBSITE=${ZELBRIN_WEBSITE}
            -DSTAGE=${ZELBRIN_PACKAGE_FOLDER} -DICON=${ZELBRIN_ICON_FILE} -DLICENCE=${PROJECT_SOURCE_DIR}/LICENSE
            -DOUTFILE=${ZELBRIN_INSTALLER} ${installer_script}
    DEPENDS ${package_stamp} ${installer_script} ${ZELBRIN_ICON_FILE}
    VERBATIM)

add_custom_target(ZelbrinWindowsPackage ALL DEPENDS ${ZELBRIN_PACKAGE_ZIP} ${ZELBRIN_INSTALLER})
