#include "spectral/fft.h"

namespace quendrel {

void fft(double*, int, int, int) {}

}  // namespace quendrel
