// ZelbrinFacts: what the build knows of the parameters and the shifter's
// geometry, printed for the scripts and metadata that must agree with it.
//
// It is internal to the build and the tests; its usage is in main().

#include "processor/Parameters.h"
#include "processor/PitchShifter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Makes a JSON string literal: a"b comes out as "a\"b". Only quotes and backslashes are escaped
// and other bytes are copied as they are, so the text must hold no control characters.
std::string quoted (const char* text)
{
    std::string out = "\"";

    for (const char* c = text; *c != 0; ++c)
    {
        if (*c == '"' || *c == '\\')
            out += '\\';

        out += *c;
    }

    return out + "\"";
}

// Prints as it goes, so a refused rate returns 2 with half a document already on stdout; callers
// must check the exit status before parsing. With no rates, the shifter object is empty.
int printJson (int numRates, char** rates)
{
    std::printf ("{\n  \"parameters\": [\n");

    for (size_t i = 0; i < Parameters::all.size(); ++i)
    {
        const auto& p = *Parameters::all[i];
        // The strings quoted() returns live until the whole printf call ends, which keeps their
        // c_str() pointers valid.
        std::printf ("    {\"id\": %s, \"name\": %s, \"minimum\": %.7g, \"maximum\": %.7g, \"step\": %.7g, \"default\": %.7g, "
                     "\"label\": %s, \"lv2Unit\": %s, \"option\": %s}%s\n",
                     quoted (p.id).c_str(),
                     quoted (p.name).c_str(),
                     static_cast<double> (p.minimum),
                     static_cast<double> (p.maximum),
                     static_cast<double> (p.step),
                     static_cast<double> (p.defaultValue),
                     quoted (p.label).c_str(),
                     quoted (p.lv2Unit).c_str(),
                     quoted (p.option).c_str(),
                     i + 1 < Parameters::all.size() ? "," : "");
    }

    std::printf ("  ],\n  \"shifter\": {");

    for (int i = 0; i < numRates; ++i)
    {
        // atof gives 0 for text that doesn't start with a number, so the check below refuses that
        // too.
        const auto rate = std::atof (rates[i]);

        if (rate <= 0.0)
        {
            std::fprintf (stderr, "not a sample rate: %s\n", rates[i]);
            return 2;
        }

        // The key is the argument as typed, so 48000 and 48000.0 make two entries.
        std::printf ("%s\n    \"%s\": {\"windowLength\": %d, \"restingDelay\": %.1f}",
                     i == 0 ? "" : ",",
                     rates[i],
                     PitchShifter::windowLengthFor (rate),
                     PitchShifter::restingDelayFor (rate));
    }

    std::printf ("\n  }\n}\n");
    return 0;
}

int printLv2Metadata (const char* uri)
{
    std::printf ("@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n");

    // Parameters with an empty lv2Unit get no line.
    for (const auto* p : Parameters::all)
        if (*p->lv2Unit != 0)
            std::printf ("<%s:%s> units:unit units:%s .\n", uri, p->id, p->lv2Unit);

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    // A match means argc is at least 2, so the count of rates is never negative.
    if (command == "json")
        return printJson (argc - 2, argv + 2);

    if (command == "lv2-metadata" && argc == 3)
        return printLv2Metadata (argv[2]);

    const auto* usage = "usage: ZelbrinFacts json [RATE ...] | lv2-metadata URI | --help\n"
                        "  json [RATE ...]    the parameters, and the shifter's geometry at each sample rate\n"
                        "  lv2-metadata URI   the parameters' units, as Turtle for the LV2 bundle\n";

    if (command == "--help")
    {
        std::fputs (usage, stdout);
        return 0;
    }

    // Missing or unknown commands, and lv2-metadata without exactly one URI, end here, with stdout
    // left empty.
    std::fputs (usage, stderr);
    return 1;
}
