// The half-precision weights file and the loader that fills a demucs_model from it.
//
// File layout (little-endian): int32 magic, then records back to back until the end of the file.
// Record: int32 n_dims (0..4), int32 name_len, n_dims int32 extents (outermost first), name_len
// name bytes (no terminator), then the product of the extents as IEEE half values in row-major
// order. The record readers below are shared with every loader of the engine's weights formats.
//
// Everything here runs on the thread that called the separation entry point.
#pragma once

#include "demucs/model.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace rerevurid {

constexpr std::int32_t demucs_magic_4sources = 0x646D6334;  // bytes "4cmd"
constexpr std::int32_t demucs_magic_6sources = 0x646D6336;  // bytes "6cmd"

// printf-style diagnostics: standard error when stream is stderr, standard output otherwise.
// Texts longer than 1023 characters are cut. Adds no newline and does not flush.
void my_fprintf(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One record's header as read from the file. Extents that the record does not carry stay 1.
struct weights_record_header {
    std::int32_t n_dims = 0;
    std::int32_t name_len = 0;
    std::int32_t dims[4] = {1, 1, 1, 1};
    std::int64_t count = 1;  // product of the extents; always fits, see read_record_header
    std::string name;
};

enum class record_header_status {
    ok,
    end_of_file,  // the file ended exactly where a record would start: the normal end
    truncated,    // the file ended inside the header or the name
    bad_header,   // n_dims above 4, or name_len negative or above max_name_len (nothing allocated)
    bad_extents,  // an extent below 1, or a product that overflows 64 bits (name was read)
};

// Reads n_dims, name_len, the extents and the name of the next record, leaving the file at its data.
record_header_status read_record_header(std::FILE* file, std::int32_t max_name_len,
                                        weights_record_header& header);

// The record readers. Each checks that the record's element count equals the member's and that
// the record's leading extents are the member's (extra trailing extents may only be 1); on a
// mismatch it prints the two size lines and returns 0 without reading. Otherwise it reads the
// count half values in one block, converts them exactly to float, stores them in the member's
// column-major order and returns the bytes consumed (2 * count). A short read returns 0 and leaves
// the member unchanged. Staging memory is sized from the member, never from the file.
std::int64_t load_single_tensor1d(std::FILE* file, const std::string& name, tensor1d& member,
                                  const std::int32_t* dims, std::int64_t count);
std::int64_t load_single_vector(std::FILE* file, const std::string& name, vector_f& member,
                                const std::int32_t* dims, std::int64_t count);
std::int64_t load_single_matrix(std::FILE* file, const std::string& name, matrix_f& member,
                                const std::int32_t* dims, std::int64_t count);
std::int64_t load_single_tensor3d(std::FILE* file, const std::string& name, tensor3d& member,
                                  const std::int32_t* dims, std::int64_t count);
std::int64_t load_single_tensor4d(std::FILE* file, const std::string& name, tensor4d& member,
                                  const std::int32_t* dims, std::int64_t count);

// Exact IEEE half to float conversion (signed zeros, subnormals, infinities and NaNs included).
float half_bits_to_float(std::uint16_t bits);

// Every weight the model holds under its weights-file name, in member order (the model's own
// members first, then the cross-transformer's when one is installed). For a 4-source model 533
// names, for a 6-source one 525.
using weight_member = std::variant<tensor1d*, vector_f*, matrix_f*, tensor3d*, tensor4d*>;
struct weight_slot {
    std::string name;
    weight_member member;
};
std::vector<weight_slot> demucs_weight_slots(demucs_model& model);

// Fills a freshly constructed model from the weights file at path. Progress lines go to standard
// output, diagnostics to standard error. Returns false when the file cannot be opened, its magic
// is unknown, a record fails, or the file leaves any weight of the network unfilled; the file is
// closed on every path. std::bad_alloc passes through.
bool load_demucs_model(const std::string& path, demucs_model* model);

// The record loop of every loader: reads records from file (positioned after the magic) into the
// slot of the same name until the end of the file, then checks that every slot was filled and
// prints the closing "Loaded model" line with the time since start. Diagnostics name fn; a file
// that ends inside a record, a record that fits no slot, or an unfilled slot gives false. The
// caller owns and closes the file.
bool load_weight_records(std::FILE* file, const std::string& path, const std::vector<weight_slot>& slots,
                         const char* fn, std::chrono::system_clock::time_point start);

} // namespace rerevurid
