# The install record of cmake/Install.cmake: one line for each file an install
# wrote ("file PATH") and each folder it made ("folder PATH"), for every
# prefix installed to from the build tree.
#   zelbrin_record_step=write   at the end of `cmake --install` (from its own
#                               variables: the prefix, the files installed and
#                               the folders that were new)
#   zelbrin_record_step=remove  the uninstall target: removes the recorded
#                               files, then the recorded folders left empty
#                               (deepest first), then the record

function(zelbrin_read_record lines)
    set(result "")
    if(EXISTS "${zelbrin_install_record}")
        file(STRINGS "${zelbrin_install_record}" result)
    endif()
    set(${lines} "${result}" PARENT_SCOPE)
endfunction()

if(zelbrin_record_step STREQUAL "write")
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
        return()
    endif()

    # An install over an earlier one keeps the folders the earlier one made.
    zelbrin_read_record(lines)
    set(files ${CMAKE_INSTALL_MANIFEST_FILES})
    set(folders ${zelbrin_new_folders})

    foreach(line IN LISTS lines)
        if(line MATCHES "^file (.*)$")
            list(APPEND files "${CMAKE_MATCH_1}")
        endif()
        if(line MATCHES "^folder (.*)$")
            list(APPEND folders "${CMAKE_MATCH_1}")
        endif()
    endforeach()

    list(REMOVE_DUPLICATES files)
    list(REMOVE_DUPLICATES folders)
    # Deepest first, so that a folder is empty by the time it comes.
    list(SORT folders ORDER DESCENDING)

    set(content "")
    foreach(path IN LISTS files)
        string(APPEND content "file ${path}\n")
    endforeach()
    foreach(path IN LISTS folders)
        string(APPEND content "folder ${path}\n")
    endforeach()
    file(WRITE "${zelbrin_install_record}" "${content}")

elseif(zelbrin_record_step STREQUAL "remove")
    zelbrin_read_record(lines)

    if(lines STREQUAL "")
        message(STATUS "Nothing to uninstall: no install from this tree is recorded (${zelbrin_install_record})")
        return()
    endif()

    # (A condition's variables are read before it runs, so each match is
    # taken out on a line of its own.)
    foreach(line IN LISTS lines)
        if(line MATCHES "^file (.*)$")
            set(path "${CMAKE_MATCH_1}")
            if(EXISTS "${path}" OR IS_SYMLINK "${path}")
                message(STATUS "Removing: ${path}")
                file(REMOVE "${path}")
            endif()
        endif()
    endforeach()

    # A folder that holds anything else now (files of another program, or of
    # the user) stays.
    foreach(line IN LISTS lines)
        if(line MATCHES "^folder (.*)$")
            set(path "${CMAKE_MATCH_1}")
            if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
                file(GLOB left LIST_DIRECTORIES true "${path}/*" "${path}/.*")
                if(left STREQUAL "")
                    message(STATUS "Removing: ${path}/")
                    file(REMOVE_RECURSE "${path}")
                else()
                    message(STATUS "Keeping: ${path}/ (not empty)")
                endif()
            endif()
        endif()
    endforeach()

    file(REMOVE "${zelbrin_install_record}")
endif()
