// Checks shared by the weights loaders' tests: a load run with its console output and descriptor
// count captured, and a comparison of every loaded value with the one the test writer wrote.
#pragma once

#include "demucs/model_load.hpp"
#include "tests/engine/support/weights_writer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace rimshade::testing {

// The folder of this test process for the weights files its tests write; removed with everything
// in it when the process ends.
std::filesystem::path scratchDir();

struct LoadRun {
    bool ok = false;
    std::string out;
    std::string err;
    std::size_t leakedDescriptors = 0;
};

// Runs load() with standard output and error captured, counting the descriptors it left open.
LoadRun captureLoad(const std::function<bool()>& load);

// Checks of a load that must fail: false, exactly these outputs, no descriptor left open.
void expectFailedLoad(const LoadRun& run, const std::string& expectedOut, const std::string& expectedErr);

// expectedErr with every "@PATH" replaced by path.
std::string withPath(std::string text, const std::string& path);

// A parameterised case's name from its meaning: letters and digits kept, anything else '_'.
std::string caseName(const std::string& meaning);

// Every value of every record compared at the member position of its index tuple (under
// AddressSanitizer only the first and last thousand of each record, to keep the run short); every
// member's extents must equal its record's. Failures are reported through gtest.
void expectEveryValueAsWritten(const std::vector<rerevurid::weight_slot>& slots,
                               const std::vector<TestWeightRecord>& records, std::uint32_t seed);

} // namespace rimshade::testing
