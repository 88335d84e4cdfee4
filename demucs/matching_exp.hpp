// e^-x for a whole array, bit for bit what the C library's expf returns for each element, but four
// at a time where the processor allows. The gated linear unit's sigmoid must equal the plain
// library form exactly, and calling expf once per element was a large share of its time.
// Any thread; no state.
#pragma once

namespace rerevurid {

// out[t] = std::exp(-in[t]) for t in [0, n); in and out may be the same array.
void exp_of_negated(const float* in, float* out, long n);

} // namespace rerevurid
