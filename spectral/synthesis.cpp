#include "spectral/synthesis.h"

namespace quendrel {

void getifft(double&, const double*, const double*, const double*, int&, double*) {}

}  // namespace quendrel
