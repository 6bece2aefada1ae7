# The framework as the product compiles it: Debian's JUCE module tree, copied
# into the build tree with the project's own patches (patches/juce/*.patch, in
# the order of their names) applied. Each patch mends one fault that outside
# input reaches; its first line says which.
#
# The patches are pinned to the package version below: a different version,
# or a patch that no longer applies cleanly, stops the configure. The copy is
# made again only when the package or the patches change; files keep their
# times otherwise, so a re-configure compiles nothing anew.
#
# Included before find_package(JUCE): it points JUCE_DIR at a copy of the
# package's CMake config whose modules are the patched copy, so every target
# that compiles the framework (and JUCE_MODULES_DIR) uses it. The Windows
# cross-build includes it the same way.
set(ZELBRIN_JUCE_VERSION 7.0.5)
set(ZELBRIN_JUCE_PACKAGE_VERSION 7.0.5+ds-1)
# The module tree, and the CMake config with the helper programs.
set(ZELBRIN_JUCE_PACKAGES juce-modules-source-data juce-modules-source)

set(patched_modules "${CMAKE_BINARY_DIR}/juce-modules")
set(patched_config "${CMAKE_BINARY_DIR}/juce-config")
set(patches_stamp "${CMAKE_BINARY_DIR}/juce-modules.stamp")

function(zelbrin_juce_stop)
    string(JOIN "" what ${ARGV})
    message(FATAL_ERROR "The framework's patches (patches/juce): ${what}")
endfunction()

# The package's own config. The cross-build's toolchain names it in JUCE_DIR;
# a later configure finds our copy there, so the package's folder is looked
# up by version, where Debian installs it.
file(GLOB package_configs "/usr/lib/*-linux-gnu/cmake/JUCE-${ZELBRIN_JUCE_VERSION}/JUCEConfig.cmake")

if(NOT package_configs)
    zelbrin_juce_stop("no JUCE ${ZELBRIN_JUCE_VERSION} CMake config under /usr/lib/*-linux-gnu/cmake (install juce-modules-source)")
endif()

list(GET package_configs 0 package_config)
get_filename_component(package_config_dir "${package_config}" DIRECTORY)
file(READ "${package_config}" config_text)

if(NOT config_text MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    zelbrin_juce_stop("${package_config} does not say where the modules are")
endif()

set(package_modules "${CMAKE_MATCH_1}")

# The pin: the installed packages, and the version the module tree declares.
foreach(package IN LISTS ZELBRIN_JUCE_PACKAGES)
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                    OUTPUT_VARIABLE installed RESULT_VARIABLE queried ERROR_QUIET)

    if(NOT queried EQUAL 0 OR NOT installed STREQUAL ZELBRIN_JUCE_PACKAGE_VERSION)
        if(NOT queried EQUAL 0)
            set(installed "not installed")
        endif()

        zelbrin_juce_stop("they are made for ${package} ${ZELBRIN_JUCE_PACKAGE_VERSION}, but the installed version is "
                          "${installed}. Check that each patch still applies and is still needed, then change "
                          "ZELBRIN_JUCE_PACKAGE_VERSION in cmake/PatchedJuce.cmake.")
    endif()
endforeach()

file(STRINGS "${package_modules}/juce_core/juce_core.h" declared REGEX "^ *version: ")
string(REGEX REPLACE "^ *version: *" "" declared "${declared}")

if(NOT declared STREQUAL ZELBRIN_JUCE_VERSION)
    zelbrin_juce_stop("${package_modules} declares JUCE version '${declared}', not ${ZELBRIN_JUCE_VERSION}")
endif()

# What the copy is made of: the package and each patch's name and contents.
file(GLOB patches "${PROJECT_SOURCE_DIR}/patches/juce/*.patch")
list(SORT patches)
set(recipe "${ZELBRIN_JUCE_PACKAGE_VERSION} ${package_modules}\n")

foreach(patch IN LISTS patches)
    file(SHA256 "${patch}" digest)
    get_filename_component(name "${patch}" NAME)
    string(APPEND recipe "${name} ${digest}\n")
endforeach()

# Re-read when a patch changes, or one is added or removed.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches} "${PROJECT_SOURCE_DIR}/patches/juce")

set(previous_recipe "")
set(previously_patched "")

if(EXISTS "${patches_stamp}" AND IS_DIRECTORY "${patched_modules}")
    file(STRINGS "${patches_stamp}" stamp_lines)
    foreach(line IN LISTS stamp_lines)
        if(line MATCHES "^patched (.*)$")
            list(APPEND previously_patched "${CMAKE_MATCH_1}")
        else()
            string(APPEND previous_recipe "${line}\n")
        endif()
    endforeach()
endif()

if(NOT previous_recipe STREQUAL recipe)
    find_program(ZELBRIN_PATCH patch)

    if(NOT ZELBRIN_PATCH)
        zelbrin_juce_stop("the patch program is missing (install Debian's package patch)")
    endif()

    message(STATUS "Copying the framework's modules to ${patched_modules} and applying the project's patches")
    set(staging "${patched_modules}.new")
    file(REMOVE_RECURSE "${staging}")
    # The copy keeps the package's file times.
    file(COPY "${package_modules}/" DESTINATION "${staging}")

    set(patched_files "")

    foreach(patch IN LISTS patches)
        get_filename_component(name "${patch}" NAME)
        # Whole or not at all: checked first, then applied, exactly (no fuzz).
        set(patch_command "${ZELBRIN_PATCH}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -d "${staging}" -i "${patch}")

        execute_process(COMMAND ${patch_command} --dry-run OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE checked)

        if(NOT checked EQUAL 0)
            zelbrin_juce_stop("${name} does not apply to ${package_modules}:\n${output}")
        endif()

        execute_process(COMMAND ${patch_command} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE applied)

        if(NOT applied EQUAL 0)
            zelbrin_juce_stop("${name} failed to apply:\n${output}")
        endif()

        file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")
        foreach(target IN LISTS targets)
            string(REGEX REPLACE "^\\+\\+\\+ [^/]*/([^\t]*).*$" "\\1" target "${target}")
            list(APPEND patched_files "${target}")
        endforeach()
    endforeach()

    # A file a patch touched before and no longer does is back at the
    # package's time, older than what was compiled from it: every file
    # patched then or now is stamped with the current time.
    list(APPEND previously_patched ${patched_files})
    list(REMOVE_DUPLICATES previously_patched)
    foreach(file IN LISTS previously_patched)
        if(EXISTS "${staging}/${file}")
            file(TOUCH "${staging}/${file}")
        endif()
    endforeach()

    file(REMOVE_RECURSE "${patched_modules}")
    file(RENAME "${staging}" "${patched_modules}")

    list(REMOVE_DUPLICATES patched_files)
    set(stamp "${recipe}")
    foreach(file IN LISTS patched_files)
        string(APPEND stamp "patched ${file}\n")
    endforeach()
    file(WRITE "${patches_stamp}" "${stamp}")
endif()

# The package's config, with the patched modules in place of its own.
string(REPLACE "\"${package_modules}" "\"${patched_modules}" patched_config_text "${config_text}")
string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}/LV2_HELPER.cmake" "${package_config_dir}/LV2_HELPER.cmake"
               patched_config_text "${patched_config_text}")
string(FIND "${patched_config_text}" "${package_modules}" package_path_left)
string(FIND "${patched_config_text}" "CMAKE_CURRENT_LIST_DIR}/LV2" helper_path_left)
string(FIND "${patched_config_text}" "juce_add_module(\"${patched_modules}/" modules_replaced)

if(NOT package_path_left EQUAL -1 OR NOT helper_path_left EQUAL -1 OR modules_replaced EQUAL -1)
    zelbrin_juce_stop("${package_config} has a form the patched copy of it does not expect")
endif()

# Written only when it changes, so that it never looks newer than the build.
set(written_config_text "")
if(EXISTS "${patched_config}/JUCEConfig.cmake")
    file(READ "${patched_config}/JUCEConfig.cmake" written_config_text)
endif()
if(NOT written_config_text STREQUAL patched_config_text)
    file(WRITE "${patched_config}/JUCEConfig.cmake" "${patched_config_text}")
endif()
configure_file("${package_config_dir}/JUCEConfigVersion.cmake" "${patched_config}/JUCEConfigVersion.cmake" COPYONLY)

set(JUCE_DIR "${patched_config}" CACHE PATH "The framework's CMake config (the patched copy of Debian's)" FORCE)
# The toolchain file of the cross-build sets it too, before the cache is read.
set(JUCE_DIR "${patched_config}")
