// The 14-character field of the decomposition table.
#pragma once

namespace quendrel {

inline constexpr int field_width = 14;

// Writes exactly field_width bytes for x into out: "   0.12346E+03",
// "  -0.10000E-01", "   0.10000+100", "           NaN", "      Infinity",
// "     -Infinity". Five significant digits, correctly rounded from the exact
// binary value, ties to even.
void format_field(double x, char* out);

}  // namespace quendrel
