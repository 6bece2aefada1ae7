# libFuzzer targets need clang. The whole tree is built with coverage
# instrumentation for the fuzzer, so it also explores the framework's XML
# parser and value tree that our state code hands its input to.
option(ZELBRIN_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(ZELBRIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ZELBRIN_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
    # In a Debug build every failed assertion of the framework asks the
    # system whether a debugger is attached (reading /proc), and corrupt
    # input fails thousands of them: one input could take half a minute.
    # They only log and never stop a run, so the fuzzers lose nothing.
    add_compile_definitions(JUCE_DISABLE_ASSERTIONS=1)
endif()
