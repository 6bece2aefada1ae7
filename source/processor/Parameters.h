#pragma once

#include <array>

/** Everything known of one parameter. The processor's layout, the editor's
    knobs, zelbrin-render's options and the plug-in metadata are all made from
    these rows, so a parameter is described once. */
struct ParameterInfo
{
    /** Hosts and saved states know the parameter by this: it never changes. */
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue;

    /** Shown by hosts after the value, e.g. " st"; the value text itself is the bare number. */
    const char* label;

    /** The unit LV2 hosts show: a name in LV2's units vocabulary, e.g.
        "semitone12TET", or one the bundle defines itself ("rangeFraction"). */
    const char* lv2Unit;

    /** zelbrin-render's option is "--" and the ID; the name of its value and what it sets. */
    const char* optionValue;
    const char* meaning;
};

/** Whether a parameter only takes whole numbers: hosts show it as a stepped control. */
constexpr bool takesWholeNumbers (const ParameterInfo& info)
{
    return info.step == 1.0f && info.minimum == static_cast<float> (static_cast<long> (info.minimum));
}

namespace Parameters
{
inline constexpr ParameterInfo bend { "bend", "Bend", -1.0f, 1.0f, 0.0001f, 0.0f, "", "rangeFraction", "B", "Bend, a fraction of Range" };
inline constexpr ParameterInfo range { "range", "Range", 1.0f, 24.0f, 1.0f, 2.0f, " st", "semitone12TET", "R", "Range in semitones" };
inline constexpr ParameterInfo fine { "fine", "Fine", -100.0f, 100.0f, 0.1f, 0.0f, " cents", "cent", "C", "Fine offset in cents" };
inline constexpr ParameterInfo mix { "mix", "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%", "pc", "M", "wet share in percent" };
inline constexpr ParameterInfo smooth { "smooth", "Smoothing", 0.0f, 100.0f, 0.1f, 8.0f, " ms", "ms", "MS", "Bend glide (Smoothing) in ms" };

/** In the order hosts list them and the editor shows them. */
inline constexpr std::array<const ParameterInfo*, 5> all { &bend, &range, &fine, &mix, &smooth };
} // namespace Parameters
