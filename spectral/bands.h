// SPDX-License-Identifier: Apache-2.0
// The band split: 32 quarter-octave bands of |omega|, band 1 the highest.
//
// Band b (1 ... 32) covers lo <= |omega| <= hi with lo = pi / r^(b-22) and
// hi = pi * r / r^(b-22), r the double nearest 2^(1/4): band 22 starts at
// pi rad/s (0.5 Hz), band 1 ends near 22.6 Hz, band 32 starts near 0.088 Hz.
// Lines outside all bands (the zero frequency among them) and lines whose
// omega is NaN belong to no band.
#pragma once

namespace quendrel {

// Bands 1 ... 32; arrays of bands are indexed by b - 1.
inline constexpr int nbands = 32;

struct band_edges {
  double lo;  // rad/s, included
  double hi;  // rad/s, included
};

// The edges as the running power of r in a 64-bit-mantissa register gives
// them, not as plain double arithmetic would. Neighbouring edges are not
// forced equal: at 18 of the 31 shared edges lo_b == hi_(b+1); at 10 lo_b is
// one unit in the last place below (a line on that edge lands in both bands),
// at 3 one unit above (no double lies in between, so no line is lost).
// Row b - 1 is band b.
inline constexpr band_edges band_edge[nbands] = {
    {119.55213875485626, 142.1722540210676},   // 1
    {100.53096491487331, 119.55213875485626},  // 2
    {84.53612801891391, 100.53096491487331},   // 3
    {71.08612701053381, 84.53612801891393},    // 4
    {59.776069377428136, 71.08612701053381},   // 5
    {50.26548245743667, 59.77606937742814},    // 6
    {42.268064009456964, 50.26548245743666},   // 7
    {35.54306350526691, 42.268064009456964},   // 8
    {29.88803468871407, 35.54306350526691},    // 9
    {25.132741228718334, 29.88803468871407},   // 10
    {21.134032004728486, 25.132741228718334},  // 11
    {17.771531752633457, 21.134032004728486},  // 12
    {14.944017344357038, 17.771531752633457},  // 13
    {12.566370614359169, 14.94401734435704},   // 14
    {10.567016002364245, 12.56637061435917},   // 15
    {8.88576587631673, 10.567016002364245},    // 16
    {7.47200867217852, 8.88576587631673},      // 17
    {6.2831853071795845, 7.47200867217852},    // 18
    {5.283508001182122, 6.283185307179585},    // 19
    {4.442882938158366, 5.283508001182123},    // 20
    {3.7360043360892603, 4.442882938158365},   // 21
    {3.141592653589793, 3.7360043360892607},   // 22
    {2.6417540005910616, 3.141592653589793},   // 23
    {2.221441469079183, 2.641754000591062},    // 24
    {1.8680021680446304, 2.221441469079183},   // 25
    {1.5707963267948968, 1.8680021680446306},  // 26
    {1.320877000295531, 1.5707963267948968},   // 27
    {1.1107207345395917, 1.320877000295531},   // 28
    {0.9340010840223154, 1.1107207345395917},  // 29
    {0.7853981633974485, 0.9340010840223154},  // 30
    {0.6604385001477655, 0.7853981633974484},  // 31
    {0.555360367269796, 0.6604385001477656},   // 32
};

// A run of consecutive centred entries, first ... first + count - 1.
struct line_run {
  int first = 0;
  int count = 0;
};

// The lines of one band. |omega| grows away from the zero line (entry nfft/2)
// on both sides of the centred axis, so a band's lines are one run below the
// zero line and one above it, whatever the sign of the time step.
struct band_lines {
  line_run below;
  line_run above;
};

// A band table kept by its runs rather than as 32 columns of nfft + 1
// entries: column b (0-based) holds values[m] at the entries of lines[b] and
// 0.0 at every other entry. values is the centred spectrum array the lines
// were taken from, which stays as it is for the rest of the run.
struct band_table {
  const double* values = nullptr;
  band_lines lines[nbands];
};

// Records in band_amplitude and band_phase which lines of the centred spectrum
// (entries 0 ... nfft) lie within each band's edges, both included. omega must
// be the axis the forward spectrum lays out, (m - nfft/2) * dw for any dw,
// NaN and infinities included: the search for the runs relies on |omega|
// growing away from the zero line.
void fft_decom(const double* amplitude, const double* phase, const double* omega, const int& nfft,
               band_table& band_amplitude, band_table& band_phase);

}  // namespace quendrel
