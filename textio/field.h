// The 14-character field of the decomposition table.
//
// Shapes, by value:
//   finite, sign bit clear   "   0.ddddd" + exponent part   "   0.12346E+03"
//   finite, sign bit set     "  -0.ddddd" + exponent part   "  -0.10000E-01"
//   NaN (any sign, payload)  "           NaN"
//   +infinity / -infinity    "      Infinity" / "     -Infinity"
// The value is 0.ddddd x 10^q: five significant digits, d1 != 0, rounded to
// nearest from the exact binary value, a tie going to an even d5; a carry out
// of the digits raises q (9.99996 gives 0.10000E+02). Zeros give "00000" and
// q = 0, keeping the sign (-0.0 gives "  -0.00000E+00").
// Exponent part, always four characters: "E+qq" / "E-qq" for |q| <= 99, and
// "+qqq" / "-qqq" without the letter for |q| >= 100 (finite doubles have
// -323 <= q <= 309, so a field never overflows).
// The decimal mark is always '.': nothing here depends on the locale.
#pragma once

namespace quendrel {

inline constexpr int field_width = 14;

// Writes exactly field_width bytes for x into out, never more; total over all
// doubles. Decides the digits with plain double arithmetic when that is
// provably exact for x and hands everything else to format_field_general.
void format_field(double x, char* out);

// The same contract, the digits always from std::to_chars (shortest code,
// about 60 ns a value). The reference the fast path is checked against.
void format_field_general(double x, char* out);

}  // namespace quendrel
