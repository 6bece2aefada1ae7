#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

/** A command line's options, each read by the handler given for its name;
    whatever does not start with "--" is positional. An unknown option, or
    one whose value is missing, is refused. */
class OptionTable
{
public:
    /** Hands out the argument after the option (and after that, the next). */
    using NextValue = std::function<std::string()>;

    /** The handler of an option: it takes as many values as the option has. */
    OptionTable& on (const std::string& name, std::function<void (const NextValue&)> handler);

    /** Reads the arguments from index first on; returns the positional ones. */
    std::vector<std::string> read (int argc, char** argv, int first) const;

private:
    std::map<std::string, std::function<void (const NextValue&)>> handlers;
};

} // namespace zelbrin::tools
