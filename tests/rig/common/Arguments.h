#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** What the command-line host tools read from their arguments, each refused
    with a message naming the text at fault. */
namespace zelbrin::tools
{

/** MIDI bytes as pairs of hex digits, e.g. "E07F7F". */
std::vector<std::uint8_t> parseHex (const std::string& text);

/** A whole finite number: "2x", "" and "nan" are refused. */
double parseNumber (const std::string& text);

/** A whole number from 1 to 2^20. */
int parsePositive (const std::string& text);

/** NAME=VALUE, split at the first '='. */
std::pair<std::string, std::string> parseAssignment (const std::string& option, const std::string& text);

} // namespace zelbrin::tools
