/*
 * Helpers for the weights loader's tests. A load runs under captureLoad, which records its result,
 * its console output and any file descriptors it left open, and expectFailedLoad then judges a
 * failed run. After a successful load, expectEveryValueAsWritten regenerates the written values
 * from the seed and compares them with the network's tensors. The remaining helpers supply a
 * scratch folder and prepare texts and test names.
 */
#include "tests/engine/support/loader_checks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <variant>

#include <unistd.h>

namespace rimshade::testing {

using rerevurid::weight_member;
using rerevurid::weight_slot;

namespace {

// Listing the folder opens a descriptor of its own, which is counted too. It is there in each
// call, so it cancels out when two counts are subtracted.
std::size_t openFileDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run is about the loader's memory safety; values are compared in full by the
// normal run, and here only at the start and the end of each record.
constexpr std::int64_t kComparedAtEachEnd = 1000;
#else
// Larger than any record, so the first comparison covers the whole record and the second one gets
// an empty range.
constexpr std::int64_t kComparedAtEachEnd = std::numeric_limits<std::int64_t>::max() / 4;
#endif

} // namespace

// The folder is made on the first call and removed when the process exits. Removal ignores errors,
// because a destructor must not throw.
std::filesystem::path scratchDir()
{
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("rimshade-weights-" + std::to_string(::getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

LoadRun captureLoad(const std::function<bool()>& load)
{
    LoadRun run;
    // Counted before the captures begin and again after they end, because capturing opens files of
    // its own.
    const std::size_t before = openFileDescriptors();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run.ok = load();
    std::fflush(stdout);
    run.out = ::testing::internal::GetCapturedStdout();
    run.err = ::testing::internal::GetCapturedStderr();
    // If the load closed more than it opened, the unsigned difference wraps to a huge number and
    // still fails the check for 0.
    run.leakedDescriptors = openFileDescriptors() - before;
    return run;
}

void expectFailedLoad(const LoadRun& run, const std::string& expectedOut, const std::string& expectedErr)
{
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_EQ(run.out, expectedOut);
    EXPECT_EQ(run.leakedDescriptors, 0u);
}

// The search starts over after each replacement, so path must not contain @PATH itself.
std::string withPath(std::string text, const std::string& path)
{
    for (std::size_t at; (at = text.find("@PATH")) != std::string::npos;)
        text.replace(at, 5, path);
    return text;
}

// Test names may hold only letters, digits and underscores: "bad magic" becomes "bad_magic".
// Meanings that differ only in punctuation would collide.
std::string caseName(const std::string& meaning)
{
    std::string name;
    for (char ch : meaning)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

void expectEveryValueAsWritten(const std::vector<weight_slot>& slots, const std::vector<TestWeightRecord>& records,
                               std::uint32_t seed)
{
    std::unordered_map<std::string, weight_member> members;
    for (const weight_slot& slot : slots)
        members.emplace(slot.name, slot.member);
    // With equal counts, finding each record among the members below also means that no slot is
    // left without a record.
    ASSERT_EQ(members.size(), records.size());

    for (std::size_t r = 0; r < records.size(); ++r) {
        const TestWeightRecord& record = records[r];
        ASSERT_TRUE(members.count(record.name)) << record.name;
        const float* data = nullptr;
        std::vector<long> extents;
        std::visit(
            [&](auto* m) {
                data = m->data();
                if constexpr (requires { m->dimensions(); }) {
                    for (long d : m->dimensions())
                        extents.push_back(d);
                } else if constexpr (requires { m->cols(); }) {
                    extents = {m->rows(), m->cols()};
                    // A column vector is written with one dimension, so its column count of 1 is
                    // dropped before the extents are compared.
                    if (m->ColsAtCompileTime == 1)
                        extents = {m->rows()};
                }
            },
            members.at(record.name));
        ASSERT_EQ(std::vector<long>(record.dims.begin(), record.dims.end()), extents) << record.name;

        const std::vector<float> written = testWeightValues(seed, r, record);
        // Row-major elements [begin, end): walk the index tuple, compare at its column-major offset.
        auto compare = [&](std::int64_t begin, std::int64_t end) {
            std::vector<long> index(extents.size(), 0);
            // Splits begin into an index tuple, last dimension fastest. With extents {2, 3},
            // element 4 becomes {1, 1}, and its column-major offset is 1 + 1 * 2 = 3.
            for (std::int64_t rest = begin, k = static_cast<std::int64_t>(extents.size()); k-- > 0;) {
                index[k] = rest % extents[k];
                rest /= extents[k];
            }
            for (std::int64_t e = begin; e < end; ++e) {
                long offset = 0, stride = 1;
                for (std::size_t k = 0; k < extents.size(); ++k) {
                    offset += index[k] * stride;
                    stride *= extents[k];
                }
                if (data[offset] != written[static_cast<std::size_t>(e)]) {
                    ADD_FAILURE() << record.name << " element " << e << ": " << data[offset]
                                  << " != " << written[static_cast<std::size_t>(e)];
                    return false;
                }
                // Advances the tuple like an odometer: the last index moves first, and one that
                // reaches its extent returns to 0 and carries to the left.
                for (std::size_t k = extents.size(); k-- > 0;) {
                    if (++index[k] < extents[k])
                        break;
                    index[k] = 0;
                }
            }
            return true;
        };
        const std::int64_t head = std::min(record.count(), kComparedAtEachEnd);
        // The second range never begins before head, so short records are not compared twice. The
        // first mismatch ends the whole check, which keeps one fault from flooding the log.
        if (!compare(0, head) || !compare(std::max(head, record.count() - kComparedAtEachEnd), record.count()))
            return;
    }
}


} // namespace rimshade::testing
