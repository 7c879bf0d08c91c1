#include "spectral/bands.h"

namespace quendrel {

void fft_decom(const double*, const double*, const double*, int&, double (*)[spectrum_size],
               double (*)[spectrum_size]) {}

}  // namespace quendrel
