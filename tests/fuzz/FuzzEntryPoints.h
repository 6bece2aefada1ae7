#pragma once

#include <cstddef>
#include <cstdint>

// libFuzzer's entry points, which a fuzz target defines (the test and, where
// it needs them, the set-up and a mutator of its own) or calls (libFuzzer's
// own mutator). Declared here once, so that every definition has its
// prototype, as the warnings ask of functions with external linkage.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" std::size_t LLVMFuzzerMutate (std::uint8_t* data, std::size_t size, std::size_t maxSize);
extern "C" std::size_t LLVMFuzzerCustomMutator (std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
