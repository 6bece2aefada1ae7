/*
 * Turns command-line text into checked values and reports bad input by throwing std::runtime_error
 * with the offending text in the message. OptionTable ties option names to handlers: they are
 * registered with `on`, then `read` walks the arguments once, runs the handler of each known
 * option and returns the remaining words in order.
 */
#include "Arguments.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace zelbrin::tools
{

std::vector<std::uint8_t> parseHex (const std::string& text)
{
    if (text.empty() || text.size() % 2 != 0)
        throw std::runtime_error ("MIDI bytes must be given as pairs of hex digits: " + text);

    std::vector<std::uint8_t> bytes;

    for (size_t i = 0; i < text.size(); i += 2)
    {
        const auto pair = text.substr (i, 2);
        char* end = nullptr;
        const auto value = std::strtoul (pair.c_str(), &end, 16);

        // The end pointer must pass both characters, so "4G" is refused instead of being read as
        // 4.
        if (end != pair.c_str() + 2)
            throw std::runtime_error ("not a hex byte: " + pair);

        bytes.push_back (static_cast<std::uint8_t> (value));
    }

    return bytes;
}

double parseNumber (const std::string& text)
{
    char* end = nullptr;
    const auto value = std::strtod (text.c_str(), &end);

    if (text.empty() || *end != '\0' || ! std::isfinite (value))
        throw std::runtime_error ("not a number: " + text);

    return value;
}

int parsePositive (const std::string& text)
{
    const auto value = parseNumber (text);

    // The upper limit of 1048576 also makes the cast to int below lossless.
    if (value < 1 || value > 1 << 20 || value != std::floor (value))
        throw std::runtime_error ("not a positive whole number: " + text);

    return static_cast<int> (value);
}

std::pair<std::string, std::string> parseAssignment (const std::string& option, const std::string& text)
{
    const auto equals = text.find ('=');

    // Only the first '=' splits, so "a=b=c" gives "a" and "b=c". An empty value is accepted, an
    // empty name isn't.
    if (equals == std::string::npos || equals == 0)
        throw std::runtime_error (option + " needs NAME=VALUE: " + text);

    return { text.substr (0, equals), text.substr (equals + 1) };
}

OptionTable& OptionTable::on (const std::string& name, std::function<void (const NextValue&)> handler)
{
    handlers[name] = std::move (handler);
    return *this;
}

std::vector<std::string> OptionTable::read (int argc, char** argv, int first) const
{
    std::vector<std::string> positional;

    for (int i = first; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto handler = handlers.find (arg);

        if (handler != handlers.end())
        {
            // Calling the passed function moves `i` on, so the value isn't read again as an
            // argument. A handler that doesn't call it acts as a plain flag.
            handler->second ([&]
                             {
                                 if (i + 1 >= argc)
                                     throw std::runtime_error (arg + " needs a value");
                                 return std::string (argv[++i]);
                             });
        }
        else if (arg.rfind ("--", 0) == 0)
        {
            throw std::runtime_error ("unknown option " + arg);
        }
        else
        {
            positional.push_back (arg);
        }
    }

    return positional;
}

} // namespace zelbrin::tools
