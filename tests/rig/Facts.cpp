// ZelbrinFacts: what the build knows of the parameters and the shifter's
// geometry, printed for the scripts and metadata that must agree with it.
//
// It is internal to the build and the tests; its usage is in main().

#include "processor/Parameters.h"
#include "engine/PitchShifter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace
{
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

int printJson (int numRates, char** rates)
{
    std::printf ("{\n  \"parameters\": [\n");

    for (size_t i = 0; i < Parameters::all.size(); ++i)
    {
        const auto& p = *Parameters::all[i];
        std::printf ("    {\"id\": %s, \"name\": %s, \"minimum\": %.7g, \"maximum\": %.7g, \"step\": %.7g, \"default\": %.7g, "
                     "\"label\": %s, \"lv2Unit\": %s}%s\n",
                     quoted (p.id).c_str(),
                     quoted (p.name).c_str(),
                     static_cast<double> (p.minimum),
                     static_cast<double> (p.maximum),
                     static_cast<double> (p.step),
                     static_cast<double> (p.defaultValue),
                     quoted (p.label).c_str(),
                     quoted (p.lv2Unit).c_str(),
                     i + 1 < Parameters::all.size() ? "," : "");
    }

    std::printf ("  ],\n  \"shifter\": {");

    for (int i = 0; i < numRates; ++i)
    {
        const auto rate = std::atof (rates[i]);

        if (rate <= 0.0)
        {
            std::fprintf (stderr, "not a sample rate: %s\n", rates[i]);
            return 2;
        }

        std::printf ("%s\n    \"%s\": {\"windowLength\": %d, \"restingDelay\": %.1f, \"alignedLatency\": %d, \"trackingAlignedLatency\": %d}",
                     i == 0 ? "" : ",",
                     rates[i],
                     PitchShifter::windowLengthFor (rate),
                     PitchShifter::restingDelayFor (rate),
                     PitchShifter::alignedLatencyFor (rate, PitchShifter::Mode::classic),
                     PitchShifter::alignedLatencyFor (rate, PitchShifter::Mode::tracking));
    }

    std::printf ("\n  }\n}\n");
    return 0;
}

int printWholeNumberParameters()
{
    for (const auto* p : Parameters::all)
        if (takesWholeNumbers (*p))
            std::printf ("%s\n", p->id);

    return 0;
}

/** How an LV2 host shows a unit. */
struct UnitDescription
{
    const char* name;
    bool ours;
    const char* label;
    const char* symbol;
    const char* render;
};

// The vocabulary's units are described word for word as LV2's units
// vocabulary describes them: hosts know them only when the LV2 specification's
// bundles are installed (Debian ships them with its LV2 development package),
// so without this they would show bare numbers. Bend's unit is our own.
constexpr UnitDescription unitDescriptions[] = {
    { "semitone12TET", false, "semitones", "semi", "%f semi" },
    { "cent", false, "cents", "ct", "%f ct" },
    { "pc", false, "percent", "%", "%f%%" },
    { "ms", false, "milliseconds", "ms", "%f ms" },
    { "rangeFraction", true, "fraction of Range", "\u00d7 Range", "%f \u00d7 Range" },
};

const UnitDescription* findUnit (const char* name)
{
    for (const auto& unit : unitDescriptions)
        if (std::string (unit.name) == name)
            return &unit;

    return nullptr;
}

std::string unitReference (const char* uri, const UnitDescription& unit)
{
    std::string reference = unit.ours ? "<" : "units:";
    reference.append (unit.ours ? uri : "").append (unit.ours ? ":" : "").append (unit.name).append (unit.ours ? ">" : "");
    return reference;
}

int printLv2Metadata (const char* uri)
{
    std::printf ("@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                 "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                 "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                 "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n");

    std::set<std::string> describedUnits;

    for (const auto* p : Parameters::all)
    {
        const auto* unit = findUnit (p->lv2Unit);

        if (unit == nullptr)
        {
            std::fprintf (stderr, "%s: no description of the unit '%s'\n", p->id, p->lv2Unit);
            return 1;
        }

        if (describedUnits.insert (unit->name).second)
        {
            std::printf ("%s\n\ta units:Unit ;\n\trdfs:label %s ;\n\tunits:symbol %s ;\n\tunits:render %s .\n\n",
                         unitReference (uri, *unit).c_str(),
                         quoted (unit->label).c_str(),
                         quoted (unit->symbol).c_str(),
                         quoted (unit->render).c_str());
        }

        // A symbol of its own (simple hosts make one up from the URI
        // otherwise), the unit, the number of values the step allows, and
        // whole numbers marked as such.
        const auto steps = std::lround ((p->maximum - p->minimum) / p->step) + 1;

        std::printf ("<%s:%s>\n\tlv2:symbol %s ;\n\tunits:unit %s ;\n%s\tpprop:rangeSteps %ld .\n\n",
                     uri,
                     p->id,
                     quoted (p->id).c_str(),
                     unitReference (uri, *unit).c_str(),
                     takesWholeNumbers (*p) ? "\tlv2:portProperty lv2:integer ;\n" : "",
                     steps);
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "json")
        return printJson (argc - 2, argv + 2);

    if (command == "lv2-metadata" && argc == 3)
        return printLv2Metadata (argv[2]);

    if (command == "whole-numbers")
        return printWholeNumberParameters();

    const auto* usage = "usage: ZelbrinFacts json [RATE ...] | lv2-metadata URI | whole-numbers | --help\n"
                        "  json [RATE ...]    the parameters, and the shifter's geometry and latencies at each sample rate\n"
                        "  lv2-metadata URI   the parameters' symbols, units and steps, as Turtle for the LV2 bundle\n"
                        "  whole-numbers      the IDs of the parameters that only take whole numbers, one a line\n";

    if (command == "--help")
    {
        std::fputs (usage, stdout);
        return 0;
    }

    std::fputs (usage, stderr);
    return 1;
}
