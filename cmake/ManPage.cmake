# Run at build time: writes a program's man page from its own --help and
# --version with help2man, so the page says what the program says, and
# compresses it without a name or time stamp inside (gzip -9n), as Debian
# wants.
#   cmake -DPROGRAM=<exe> -DDESCRIPTION=<one line> -DINCLUDE=<file.h2m> -DOUTPUT=<page.1.gz> -P ManPage.cmake
execute_process(COMMAND help2man --no-info --section=1 "--name=${DESCRIPTION}" "--include=${INCLUDE}" "${PROGRAM}"
                OUTPUT_VARIABLE page RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "help2man could not make a man page of ${PROGRAM}")
endif()

# help2man sets anything that starts with a dash in bold, as an option, also
# the negative numbers of a parameter's range; and the columns --help lines up
# with spaces would show as gaps in man's filled text.
string(REGEX REPLACE "\\\\fB(\\\\-[0-9][0-9.]*)\\\\fR" "\\1" page "${page}")
string(REGEX REPLACE "([^ \n])  +" "\\1 " page "${page}")

get_filename_component(folder "${OUTPUT}" DIRECTORY)
get_filename_component(name "${OUTPUT}" NAME_WLE)
file(WRITE "${folder}/${name}" "${page}")
execute_process(COMMAND gzip -9nkf "${folder}/${name}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "gzip failed on ${folder}/${name}")
endif()
