// Writes weights files for tests: the full 4-source, 6-source or v3 network with seeded values, or
// hand-made records for malformed files. Kept independent of the engine's own loader code so
// that loading what it writes checks the loader against a second reading of the format.
//
// Values are k / 16384 with |k| <= 819 (at most 0.05, less for wide fan-ins), so they are exact
// in half precision and a forward pass over them stays finite.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rimshade::testing {

constexpr std::int32_t kWeightsMagic4Sources = 0x646D6334;
constexpr std::int32_t kWeightsMagic6Sources = 0x646D6336;
constexpr std::int32_t kWeightsMagicV3 = 0x646D6333;

// The networks whose files the writer makes; 4 and 6 are also their source counts.
enum class TestNetwork { fourSources = 4, sixSources = 6, v3 = 3 };

struct TestWeightRecord {
    std::string name;
    std::vector<std::int32_t> dims;  // outermost first, as in the file
    std::int64_t count() const;
};

// Every tensor of the network (533 for 4 sources, 525 for 6, 395 for v3), in a fixed order.
std::vector<TestWeightRecord> testWeightRecords(int sources);
std::vector<TestWeightRecord> testWeightRecords(TestNetwork network);

// The values written for record number `recordIndex` of the list above, in the file's row-major
// order: as floats, and as their half-precision bits.
std::vector<float> testWeightValues(std::uint32_t seed, std::size_t recordIndex, const TestWeightRecord& record);
std::vector<std::uint16_t> testWeightHalves(std::uint32_t seed, std::size_t recordIndex,
                                            const TestWeightRecord& record);

struct TestWeightsOptions {
    std::function<bool(const TestWeightRecord&)> keep;  // empty: write every record
    bool reverseOrder = false;                          // records may come in any order
};

// Writes the whole network for `sources` (4 or 6) to path. Throws std::runtime_error on I/O failure.
void writeTestWeights(const std::string& path, int sources, std::uint32_t seed,
                      const TestWeightsOptions& options = {});
void writeTestWeights(const std::string& path, TestNetwork network, std::uint32_t seed,
                      const TestWeightsOptions& options = {});

// Building blocks for small hand-made files.
void appendInt32(std::string& bytes, std::int32_t value);
void appendHalves(std::string& bytes, const std::vector<std::uint16_t>& halves);
// Header (n_dims = dims.size(), name_len = name.size()), extents, name and data.
void appendRecord(std::string& bytes, const std::string& name, const std::vector<std::int32_t>& dims,
                  const std::vector<std::uint16_t>& halves);
void writeBytes(const std::string& path, const std::string& bytes);

} // namespace rimshade::testing
