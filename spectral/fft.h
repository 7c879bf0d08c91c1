// In-place radix-2 decimation-in-time transform of n = 2^m complex values.
#pragma once

namespace quendrel {

// x holds n complex values as (re, im) pairs, 2n doubles. Direction 1 is the
// forward transform, scaled by 1/n; any other value the unscaled inverse:
//   forward: X[k] = (1/n) sum_j x[j] e^(-2 pi i jk/n)
//   inverse: X[k] =       sum_j x[j] e^(+2 pi i jk/n)
// The caller guarantees n == 2^m.
void fft(double* x, int m, int n, int direction);

}  // namespace quendrel
