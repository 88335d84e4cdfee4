// A loop marked for per-processor versions, built with ThreadSanitizer. The version is picked by a
// resolver that runs while the program loads, before the sanitizer's runtime is up; an instrumented
// resolver crashes there, so under the sanitizer the loop must have one version only.
#include "demucs/fast_math.hpp"

#include <cmath>
#include <cstdio>

namespace {

RIMSHADE_VECTOR_CLONES void exp_run(const float* in, float* out, long n)
{
    for (long i = 0; i < n; ++i)
        out[i] = rerevurid::exp_approx(in[i]);
}

}  // namespace

int main()
{
    float in[16];
    float out[16];
    for (int i = 0; i < 16; ++i)
        in[i] = float(i) - 8.0f;
    exp_run(in, out, 16);
    for (int i = 0; i < 16; ++i)
        if (std::fabs(out[i] - std::exp(in[i])) > 1e-6f * std::exp(in[i])) {
            std::printf("exp(%g): %g\n", in[i], out[i]);
            return 1;
        }
    return 0;
}
