#include "spectral/fft.h"

#include <cmath>
#include <utility>

namespace quendrel {

namespace {

constexpr double pi = 3.141592653589793;

// The twiddle factors U_0 ... U_{half-1} of one stage as (re, im) pairs,
// produced by the same running product as in the strided sweep, so every
// butterfly sees the same U bit for bit. The last stage is a single block and
// needs no table, so a quarter of the longest length is enough.
constexpr int twiddle_capacity = max_fft_length / 4;
double twiddle[2 * twiddle_capacity];

// x[p] = x[i] - T and x[i] = x[i] + T with T = x[p] * U, in the real
// arithmetic that fixes the rounding.
inline void butterfly(double* xi, double* xp, double ur, double ui) {
  const double tr = xp[0] * ur - xp[1] * ui;
  const double ti = xp[0] * ui + xp[1] * ur;
  xp[0] = xi[0] - tr;
  xp[1] = xi[1] - ti;
  xi[0] = xi[0] + tr;
  xi[1] = xi[1] + ti;
}

// U = U * W: the recurrence that replaces a cosine and sine per factor.
inline void rotate(double& ur, double& ui, double wr, double wi) {
  const double next_re = wr * ur - wi * ui;
  ui = wi * ur + wr * ui;
  ur = next_re;
}

// Division rather than a product with 1/n, as the scaling is defined.
void scale_down(double* x, int n) {
  const double dn = n;
  for (int k = 0; k < 2 * n; ++k) x[k] = x[k] / dn;
}

// The counting form of the bit-reversal permutation; element n-1 stays put.
void bit_reverse(double* x, int n) {
  int j = 0;
  for (int i = 0; i < n - 1; ++i) {
    if (i < j) {
      std::swap(x[2 * i], x[2 * j]);
      std::swap(x[2 * i + 1], x[2 * j + 1]);
    }
    int k = n / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

// One stage, factor by factor: for each j all blocks at stride le. Used for a
// stage that is a single block (then it already runs through memory in
// order) and for stages longer than the twiddle table.
void stage_strided(double* x, int n, int le, double wr, double wi) {
  const int half = le / 2;
  double ur = 1.0;
  double ui = 0.0;
  for (int j = 0; j < half; ++j) {
    for (int i = j; i < n; i += le) butterfly(x + 2 * i, x + 2 * (i + half), ur, ui);
    rotate(ur, ui, wr, wi);
  }
}

// One stage, block by block. Each butterfly touches its own pair (i, i+half)
// and no other butterfly of the stage touches that pair, so sweeping the
// blocks in memory order gives the same values as the strided order.
void stage_blocked(double* x, int n, int le, double wr, double wi) {
  const int half = le / 2;
  double ur = 1.0;
  double ui = 0.0;
  for (int j = 0; j < half; ++j) {
    twiddle[2 * j] = ur;
    twiddle[2 * j + 1] = ui;
    rotate(ur, ui, wr, wi);
  }
  for (int start = 0; start < n; start += le) {
    double* lo = x + 2 * start;
    double* hi = lo + 2 * half;
    for (int j = 0; j < half; ++j) {
      butterfly(lo + 2 * j, hi + 2 * j, twiddle[2 * j], twiddle[2 * j + 1]);
    }
  }
}

}  // namespace

void fft(double* x, int m, int n, int direction) {
  const bool forward = direction == 1;
  if (forward) scale_down(x, n);
  bit_reverse(x, n);
  for (int l = 1; l <= m; ++l) {
    const int le = 1 << l;
    const int half = le / 2;
    const double angle = pi / static_cast<double>(half);
    const double wr = std::cos(angle);
    const double wi = forward ? -std::sin(angle) : std::sin(angle);
    if (le < n && half <= twiddle_capacity) {
      stage_blocked(x, n, le, wr, wi);
    } else {
      stage_strided(x, n, le, wr, wi);
    }
  }
}

}  // namespace quendrel
