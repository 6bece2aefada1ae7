#pragma once

/** The parameters' IDs: hosts and saved states know the parameters by these. */
namespace ParameterIDs
{
inline constexpr auto bend = "bend";
inline constexpr auto range = "range";
inline constexpr auto fine = "fine";
inline constexpr auto mix = "mix";
inline constexpr auto smooth = "smooth";
} // namespace ParameterIDs
