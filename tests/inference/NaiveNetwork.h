/*
 * Each layer function takes an activation grid and returns a new one, so a test rebuilds a network
 * by passing one result on to the next. Values lie in a flat vector with the channel varying
 * fastest, then the frequency, then the row. The layers keep the row count and change only
 * frequencies, channels or values. Sizes are taken on trust from the arguments, so weight vectors
 * must match the dimensions passed with them.
 */
#pragma once
// A deliberately plain re-statement of each layer (nested loops over [time][freq][channel]),
// used as the reference the Eigen runtime must agree with.
#include <cmath>
#include <functional>
#include <vector>

namespace naive {

struct Act {
    int rows, freq, channels;
    std::vector<float> v;
    float& at(int t, int f, int c) { return v[(size_t(t) * freq + f) * channels + c]; }
    float at(int t, int f, int c) const { return v[(size_t(t) * freq + f) * channels + c]; }
    static Act zeros(int rows, int freq, int channels) { return {rows, freq, channels, std::vector<float>(size_t(rows) * freq * channels)}; }
};

inline Act filterbank(const Act& a, int bands, const std::vector<float>& m)
{
    Act o = Act::zeros(a.rows, bands, 1);
    for (int t = 0; t < a.rows; ++t)
        for (int b = 0; b < bands; ++b)
            for (int f = 0; f < a.freq; ++f)
                o.at(t, b, 0) += a.at(t, f, 0) * m[size_t(f) * bands + b];
    return o;
}

inline Act map(Act a, const std::function<float(float)>& fn)
{
    for (auto& x : a.v)
        x = fn(x);
    return a;
}

inline Act conv(const Act& a, int outC, int kT, int kF, int dT, int dF, bool same, const std::vector<float>& w,
                const std::vector<float>& bias)
{
    // Without padding the dilated kernel must fit inside the frequency axis: 10 frequencies with
    // kF 3 and dF 2 leave 10 - 4 = 6.
    const int outF = same ? a.freq : a.freq - (kF - 1) * dF;
    const int padF = same ? (kF - 1) / 2 * dF : 0;
    Act o = Act::zeros(a.rows, outF, outC);
    for (int t = 0; t < a.rows; ++t)
        for (int f = 0; f < outF; ++f)
            for (int oc = 0; oc < outC; ++oc) {
                double sum = bias[oc];
                for (int ic = 0; ic < a.channels; ++ic)
                    for (int i = 0; i < kT; ++i)
                        for (int j = 0; j < kF; ++j) {
                            // Time is centred whatever `same` says: kT 3 and dT 2 read rows t-2, t
                            // and t+2. Positions outside the grid are skipped below, which equals
                            // padding with zeros.
                            const int st = t + (i - (kT - 1) / 2) * dT;
                            const int sf = f + j * dF - padF;
                            if (st >= 0 && st < a.rows && sf >= 0 && sf < a.freq)
                                sum += double(w[((size_t(oc) * a.channels + ic) * kT + i) * kF + j]) * a.at(st, sf, ic);
                        }
                o.at(t, f, oc) = float(sum);
            }
    return o;
}

inline Act maxPoolFreq(const Act& a, int size)
{
    // The division drops an incomplete last group: 7 frequencies pooled by 2 give 3, and frequency
    // 6 is not read.
    Act o = Act::zeros(a.rows, a.freq / size, a.channels);
    for (int t = 0; t < a.rows; ++t)
        for (int f = 0; f < o.freq; ++f)
            for (int c = 0; c < a.channels; ++c) {
                float m = -INFINITY;
                for (int j = 0; j < size; ++j)
                    m = std::max(m, a.at(t, f * size + j, c));
                o.at(t, f, c) = m;
            }
    return o;
}

}  // namespace naive
