#include "spectral/spectrum.h"

namespace quendrel {

void getfft(const double*, double&, int& count, double*, double*, double*, int& nfft) {
  ++count;
  nfft = 16384;
}

}  // namespace quendrel
