/*
 * Fills a model's weights from a binary file of half-precision records. The magic at the start
 * selects the 4- or 6-source network, whose members are given their final shapes and listed by
 * file name before a record is read. Each record's header is then parsed, its name looked up, and
 * its values checked against the member's shape, widened to float and reordered into the member's
 * memory layout. Loading succeeds only if the file ends between two records and each listed weight
 * was filled. A failure returns false and may leave the model partly changed.
 */
#include "demucs/model_load.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdarg>
#include <iostream>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace rerevurid {

static_assert(std::endian::native == std::endian::little,
              "the weights file is little-endian and is read without byte swapping");

// Text for stderr goes to std::cerr and text for any other stream to std::cout, so the stream is
// only compared and not written to.
void my_fprintf(std::FILE* stream, const char* format, ...)
{
    // Longer messages are cut at 1023 characters plus the terminator, which bounds the output even
    // when a tensor name or path is long.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (stream == stderr)
        std::cerr << buffer;
    else
        std::cout << buffer;
}

// Splits the half into 1 sign, 5 exponent and 10 fraction bits and rebuilds them as a float. Each
// half value has an exact float, so nothing is rounded.
float half_bits_to_float(std::uint16_t h)
{
    // Moves the sign from bit 15 to bit 31, where it can be combined with the float's other bits.
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    const std::uint32_t fraction = h & 0x3FFu;
    if (exponent == 0) {
        // Zero is built from the sign bit alone, so negative zero keeps its sign.
        if (fraction == 0)
            return std::bit_cast<float>(sign);
        // Subnormal half: fraction * 2^-24 is a normal float, and the product is exact.
        const float magnitude = static_cast<float>(fraction) * 5.9604644775390625e-08f;
        return sign ? -magnitude : magnitude;
    }
    // Infinity and NaN get the float's all-ones exponent and keep their fraction bits. The lookup
    // table holds them too, but load_record refuses such values before converting a record.
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (fraction << 13));
    // The exponent bias changes from 15 to 127, hence 112. For 0xC100 the sign is set, the
    // exponent is 16 and the fraction 256: the float exponent becomes 128 and the value −1.25 · 2
    // = −2.5.
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (fraction << 13));
}

namespace {

// A short read returns false and the value must then not be used. The bytes are taken in memory
// order, which the assertion above makes correct.
bool read_int32(std::FILE* file, std::int32_t& value)
{
    return std::fread(&value, sizeof value, 1, file) == 1;
}

// Every half value's float, so that converting a record is one lookup per value.
const float* half_table()
{
    // Built on the first call and kept until the program ends; the language makes this
    // initialisation happen once even with several threads. The table takes 65536 floats, 256 KiB.
    static const std::unique_ptr<float[]> table = [] {
        std::unique_ptr<float[]> t(new float[65536]);
        // The counter is wider than 16 bits, since a 16-bit one would wrap to 0 and the loop would
        // not end.
        for (std::uint32_t bits = 0; bits < 65536; ++bits)
            t[bits] = half_bits_to_float(static_cast<std::uint16_t>(bits));
        return t;
    }();
    return table.get();
}

// The file holds a record row-major (last index fastest), the member is column-major (first
// index fastest): the index order reverses. For each combination of the middle indices this is a
// 2-D transpose between the first and the last index, done in square tiles so that both the reads
// and the writes stay within a few cache lines (a plain loop in either order strides through
// memory on one side and is several times slower on the large matrices).
template <int R>
void copy_row_major_to_column_major(const std::uint16_t* source, const long (&extents)[R], float* destination)
{
    const float* to_float = half_table();
    long count = 1;
    for (int k = 0; k < R; ++k)
        count *= extents[k];
    // One extent has the same order on both sides. It must also leave before the steps below,
    // where first and last would be the same index and middle would come out as 0 for lengths
    // above 1.
    if (R == 1) {
        for (long i = 0; i < count; ++i)
            destination[i] = to_float[source[i]];
        return;
    }
    // The divisions need extents of at least 1. That holds because the record's extents were
    // checked to be positive and equal to the member's.
    const long first = extents[0], last = extents[R - 1];
    // For extents 2 × 3 × 4 the count is 24, middle is 3, the file step of the first index is 12
    // and the member step of the last index is 6.
    const long middle = count / (first * last);  // combinations of the indices in between
    const long source_first_stride = count / first;      // file step of the first index
    const long destination_last_stride = count / last;   // member step of the last index
    // Middle index m in row-major order (file) and its column-major number (member).
    long middle_extents[2] = {1, 1};
    // Runs not at all for a matrix, once for three extents and twice for four. Unused entries stay
    // 1, so the numbering below also works for the smaller ranks.
    for (int k = 1; k + 1 < R; ++k)
        middle_extents[k - 1] = extents[k];
    constexpr long tile = 32;
    for (long m = 0; m < middle; ++m) {
        // R = 4: m = j * e2 + k (file); the member numbers it j + e1 * k.
        const long j = R == 4 ? m / middle_extents[1] : m;
        // With middle extents 2 and 3, m = 4 gives j = 1 and k = 1, and the member's number is 1 +
        // 2 · 1 = 3.
        const long k = R == 4 ? m % middle_extents[1] : 0;
        const long member_middle = j + middle_extents[0] * k;
        // In the file, neighbouring middle combinations lie last values apart; in the member they
        // lie first values apart. Both pointers therefore mark the element whose first and last
        // indices are 0.
        const std::uint16_t* src = source + m * last;
        float* dst = destination + first * member_middle;
        for (long i0 = 0; i0 < first; i0 += tile)
            for (long l0 = 0; l0 < last; l0 += tile) {
                // Clips the tiles at the edges, so extents needn't be multiples of 32.
                const long i1 = std::min(first, i0 + tile), l1 = std::min(last, l0 + tile);
                // The inner loop runs over the first index, which makes the writes contiguous
                // while the reads stride. In the 2 × 3 × 4 example, element (1, 0, 2) is read from
                // 12 + 2 = 14 and written to 1 + 2 · 6 = 13.
                for (long l = l0; l < l1; ++l)
                    for (long i = i0; i < i1; ++i)
                        dst[i + l * destination_last_stride] = to_float[src[i * source_first_stride + l]];
            }
    }
}

// Shared body of the five readers. extents: the member's R extents (for a matrix: rows, columns).
template <int R>
std::int64_t load_record(std::FILE* file, const char* reader, const char* kind, const std::string& name,
                         float* destination, const long (&extents)[R], const std::int32_t* dims,
                         std::int64_t count)
{
    // Returns the bytes taken from the file, or 0 on failure. The two can't be confused, because
    // the checked extents are positive and a successful read is at least 2 bytes.
    std::int64_t member_count = 1;
    bool same_shape = true;
    for (int k = 0; k < R; ++k) {
        member_count *= extents[k];
        same_shape = same_shape && dims[k] == extents[k];
    }
    // Both tests are needed. Equal counts alone would let a 48 × 512 record into a 512 × 48 member
    // with its values misplaced, and equal leading extents alone would accept a record with a
    // further extent above 1. An extra trailing extent of 1 still passes.
    if (member_count != count || !same_shape) {
        my_fprintf(stderr, "%s: %s '%s' has wrong size in model file\n", reader, kind, name.c_str());
        std::string file_shape, member_shape;
        for (int k = 0; k < R; ++k) {
            file_shape += (k ? ", " : "") + std::to_string(dims[k]);
            member_shape += (k ? ", " : "") + std::to_string(extents[k]);
        }
        my_fprintf(stderr, "%s: model file shape: [%s], rerevu.rid shape: [%s]\n", reader, file_shape.c_str(),
                   member_shape.c_str());
        return 0;
    }

    // The whole record goes into a buffer first, so a short read leaves the member untouched. The
    // buffer's size comes from the member, which the record has just been matched against.
    std::unique_ptr<std::uint16_t[]> staging(new std::uint16_t[static_cast<std::size_t>(member_count)]);
    if (std::fread(staging.get(), sizeof(std::uint16_t), static_cast<std::size_t>(member_count), file) !=
        static_cast<std::size_t>(member_count))
        return 0;
    // A damaged file's NaN or infinity would run through every segment and come out as a song of
    // NaN: the member is left as it was and the load fails.
    const std::uint16_t* const halves = staging.get();
    // An exponent of all ones marks infinity and NaN, whatever the sign and fraction. 0xFC00,
    // negative infinity, is refused, while 0x7BFF, the largest finite half at 65504, passes.
    if (std::any_of(halves, halves + member_count, [](std::uint16_t h) { return (h & 0x7C00u) == 0x7C00u; })) {
        my_fprintf(stderr, "%s: %s '%s' holds a value that is not finite in model file\n", reader, kind,
                   name.c_str());
        return 0;
    }
    copy_row_major_to_column_major<R>(staging.get(), extents, destination);
    // Counts the 2 bytes per value in the file, not the 4 that the float takes in memory: a
    // 48-value vector gives 96.
    return 2 * member_count;
}

} // namespace

// Reads the dimension count, the name length, the extents and the name, in that order, and leaves
// the file at the record's first value. On any status but ok the header may be only partly filled.
record_header_status read_record_header(std::FILE* file, std::int32_t max_name_len,
                                        weights_record_header& header)
{
    // Clears what an earlier record left, including the extents beyond this record's dimensions
    // and the running count.
    header = weights_record_header{};
    // Read byte by byte to tell a proper end from a cut one: no byte at the end of the file means
    // the last record was complete, while one to three leftover bytes count as truncated.
    const std::size_t got = std::fread(&header.n_dims, 1, sizeof header.n_dims, file);
    if (got == 0 && std::feof(file))
        return record_header_status::end_of_file;
    if (got != sizeof header.n_dims || !read_int32(file, header.name_len))
        return record_header_status::truncated;
    // Checked before the values are used: the dimension count drives the loop that stores extents,
    // and the name length sizes a buffer. A damaged length therefore fails here and not in a huge
    // allocation.
    if (header.n_dims > 4 || header.name_len < 0 || header.name_len > max_name_len)
        return record_header_status::bad_header;
    for (int k = 0; k < header.n_dims; ++k)
        if (!read_int32(file, header.dims[k]))
            return record_header_status::truncated;
    header.name.resize(static_cast<std::size_t>(header.name_len));
    if (header.name_len > 0 && std::fread(header.name.data(), 1, header.name.size(), file) != header.name.size())
        return record_header_status::truncated;
    // The extents are judged only after the name has been read, so the error message can say which
    // tensor is affected.
    for (int k = 0; k < header.n_dims; ++k) {
        // The product is formed in 64 bits and the builtin returns true when it doesn't fit: four
        // extents of 65536 would make 2^64. Extents below 1 are refused because later steps divide
        // by them and take 0 bytes as failure.
        if (header.dims[k] < 1 || __builtin_mul_overflow(header.count, std::int64_t{header.dims[k]}, &header.count))
            return record_header_status::bad_extents;
    }
    return record_header_status::ok;
}

// Like its four siblings, it takes the expected shape from the member, which must therefore be
// sized beforehand; the record never resizes it.
std::int64_t load_single_tensor1d(std::FILE* file, const std::string& name, tensor1d& member,
                                  const std::int32_t* dims, std::int64_t count)
{
    const long extents[1] = {member.dimension(0)};
    return load_record(file, "load_single_tensor1d", "tensor", name, member.data(), extents, dims, count);
}

// Differs from the one-dimensional tensor reader in the member's type and in the wording of its
// messages.
std::int64_t load_single_vector(std::FILE* file, const std::string& name, vector_f& member,
                                const std::int32_t* dims, std::int64_t count)
{
    const long extents[1] = {member.size()};
    return load_record(file, "load_single_vector", "vector", name, member.data(), extents, dims, count);
}

// Element (row, column) stays the same element; only its place in memory changes from row-major to
// column-major.
std::int64_t load_single_matrix(std::FILE* file, const std::string& name, matrix_f& member,
                                const std::int32_t* dims, std::int64_t count)
{
    const long extents[2] = {member.rows(), member.cols()};
    return load_record(file, "load_single_matrix", "tensor", name, member.data(), extents, dims, count);
}

std::int64_t load_single_tensor3d(std::FILE* file, const std::string& name, tensor3d& member,
                                  const std::int32_t* dims, std::int64_t count)
{
    const long extents[3] = {member.dimension(0), member.dimension(1), member.dimension(2)};
    return load_record(file, "load_single_tensor3d", "tensor", name, member.data(), extents, dims, count);
}

std::int64_t load_single_tensor4d(std::FILE* file, const std::string& name, tensor4d& member,
                                  const std::int32_t* dims, std::int64_t count)
{
    const long extents[4] = {member.dimension(0), member.dimension(1), member.dimension(2),
                             member.dimension(3)};
    return load_record(file, "load_single_tensor4d", "tensor", name, member.data(), extents, dims, count);
}

// Pairs each file name with a pointer to the member it fills. The pointers go into m and its
// transformer, so the model must stay in place, and the transformer must not be replaced, while
// the list is in use.
std::vector<weight_slot> demucs_weight_slots(demucs_model& m)
{
    std::vector<weight_slot> slots;
    // The 4-source total: 64 per-level weights, 288 from the dconv layers, 1 embedding, 4 input
    // norms, 96 self-attention, 72 cross-attention and 8 resampler weights. The 6-source list has
    // no resamplers and ends at 525.
    slots.reserve(533);
    auto add = [&](std::string name, weight_member member) { slots.push_back({std::move(name), member}); };
    // The array index is also the number in the name: the suffix ".conv.weight" for "encoder" puts
    // "encoder.2.conv.weight" on element 2.
    auto per_level = [&](const char* branch, const char* suffix, auto& array) {
        for (int i = 0; i < 4; ++i)
            add(std::string(branch) + "." + std::to_string(i) + suffix, &array[i]);
    };

    per_level("encoder", ".conv.weight", m.encoder_conv_weight);
    per_level("encoder", ".conv.bias", m.encoder_conv_bias);
    per_level("encoder", ".rewrite.weight", m.encoder_rewrite_weight);
    per_level("encoder", ".rewrite.bias", m.encoder_rewrite_bias);
    per_level("tencoder", ".conv.weight", m.tencoder_conv_weight);
    per_level("tencoder", ".conv.bias", m.tencoder_conv_bias);
    per_level("tencoder", ".rewrite.weight", m.tencoder_rewrite_weight);
    per_level("tencoder", ".rewrite.bias", m.tencoder_rewrite_bias);
    per_level("decoder", ".conv_tr.weight", m.decoder_conv_tr_weight);
    per_level("decoder", ".conv_tr.bias", m.decoder_conv_tr_bias);
    per_level("decoder", ".rewrite.weight", m.decoder_rewrite_weight);
    per_level("decoder", ".rewrite.bias", m.decoder_rewrite_bias);
    per_level("tdecoder", ".conv_tr.weight", m.tdecoder_conv_tr_weight);
    per_level("tdecoder", ".conv_tr.bias", m.tdecoder_conv_tr_bias);
    per_level("tdecoder", ".rewrite.weight", m.tdecoder_rewrite_weight);
    per_level("tdecoder", ".rewrite.bias", m.tdecoder_rewrite_bias);

    // The order must match the values of dconv_group, because g is cast to that type and also
    // selects the first index of the arrays.
    static constexpr const char* group_names[4] = {"encoder", "decoder", "tencoder", "tdecoder"};
    // dconv_level supplies the level number used in the file, while the array keeps the plain
    // index. The name and the array position must therefore be changed separately.
    auto dconv = [&](const char* suffix, auto& array) {
        for (int g = 0; g < 4; ++g)
            for (int level = 0; level < 4; ++level)
                for (int j = 0; j < 2; ++j)
                    add(std::string(group_names[g]) + "." +
                            std::to_string(dconv_level(static_cast<dconv_group>(g), level)) + ".dconv.layers." +
                            std::to_string(j) + "." + suffix,
                        &array[g][level][j]);
    };
    // The leading number is part of the file's name. Numbers 2 and 5 have no slot, so a record
    // named after one of them would make the load fail as unknown.
    dconv("0.weight", m.dconv_layers_0_weight);
    dconv("0.bias", m.dconv_layers_0_bias);
    dconv("1.weight", m.dconv_layers_1_weight);
    dconv("1.bias", m.dconv_layers_1_bias);
    dconv("3.weight", m.dconv_layers_3_weight);
    dconv("3.bias", m.dconv_layers_3_bias);
    dconv("4.weight", m.dconv_layers_4_weight);
    dconv("4.bias", m.dconv_layers_4_bias);
    dconv("6.scale", m.dconv_layers_6_scale);

    add("freq_emb.embedding.weight", &m.freq_emb_embedding_weight);

    // Without a transformer the list ends here, and a file that holds transformer records would
    // then be refused. The loader therefore creates the transformer before asking for the list.
    if (!m.crosstransformer)
        return slots;
    crosstransformer_base& ct = *m.crosstransformer;
    add("crosstransformer.norm_in.weight", &ct.norm_in_weight);
    add("crosstransformer.norm_in.bias", &ct.norm_in_bias);
    add("crosstransformer.norm_in_t.weight", &ct.norm_in_t_weight);
    add("crosstransformer.norm_in_t.bias", &ct.norm_in_t_bias);

    // The branch index b selects both the name prefix and the first index of the member arrays, so
    // these two entries must keep their order.
    static constexpr const char* branch_names[2] = {"crosstransformer.layers.", "crosstransformer.layers_t."};
    // Self-attention layers have the even numbers 0, 2 and 4 in the file but lie at 0, 1 and 2 in
    // the array: s = 1 is layer 2.
    auto self_role = [&](const char* suffix, auto& array) {
        for (int b = 0; b < 2; ++b)
            for (int s = 0; s < 3; ++s)
                add(branch_names[b] + std::to_string(2 * s) + suffix, &array[b][s]);
    };
    // Cross-attention layers fill the odd numbers in between: c = 0 is layer 1 and c = 1 is layer
    // 3.
    auto cross_role = [&](const char* suffix, auto& array) {
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c)
                add(branch_names[b] + std::to_string(2 * c + 1) + suffix, &array[b][c]);
    };
    self_role(".self_attn.in_proj_weight", ct.self_in_proj_weight);
    self_role(".self_attn.in_proj_bias", ct.self_in_proj_bias);
    self_role(".self_attn.out_proj.weight", ct.self_out_proj_weight);
    self_role(".self_attn.out_proj.bias", ct.self_out_proj_bias);
    self_role(".linear1.weight", ct.self_linear1_weight);
    self_role(".linear1.bias", ct.self_linear1_bias);
    self_role(".linear2.weight", ct.self_linear2_weight);
    self_role(".linear2.bias", ct.self_linear2_bias);
    self_role(".norm1.weight", ct.self_norm1_weight);
    self_role(".norm1.bias", ct.self_norm1_bias);
    self_role(".norm2.weight", ct.self_norm2_weight);
    self_role(".norm2.bias", ct.self_norm2_bias);
    self_role(".norm_out.weight", ct.self_norm_out_weight);
    self_role(".norm_out.bias", ct.self_norm_out_bias);
    self_role(".gamma_1.scale", ct.self_gamma_1_scale);
    self_role(".gamma_2.scale", ct.self_gamma_2_scale);
    cross_role(".cross_attn.in_proj_weight", ct.cross_in_proj_weight);
    cross_role(".cross_attn.in_proj_bias", ct.cross_in_proj_bias);
    cross_role(".cross_attn.out_proj.weight", ct.cross_out_proj_weight);
    cross_role(".cross_attn.out_proj.bias", ct.cross_out_proj_bias);
    cross_role(".linear1.weight", ct.cross_linear1_weight);
    cross_role(".linear1.bias", ct.cross_linear1_bias);
    cross_role(".linear2.weight", ct.cross_linear2_weight);
    cross_role(".linear2.bias", ct.cross_linear2_bias);
    cross_role(".norm1.weight", ct.cross_norm1_weight);
    cross_role(".norm1.bias", ct.cross_norm1_bias);
    cross_role(".norm2.weight", ct.cross_norm2_weight);
    cross_role(".norm2.bias", ct.cross_norm2_bias);
    cross_role(".norm3.weight", ct.cross_norm3_weight);
    cross_role(".norm3.bias", ct.cross_norm3_bias);
    cross_role(".norm_out.weight", ct.cross_norm_out_weight);
    cross_role(".norm_out.bias", ct.cross_norm_out_bias);
    cross_role(".gamma_1.scale", ct.cross_gamma_1_scale);
    cross_role(".gamma_2.scale", ct.cross_gamma_2_scale);

    // The resamplers exist only in the 4-source network; a 6-source file naming them fails.
    if (auto* ct4 = dynamic_cast<demucs_crosstransformer_4s*>(&ct)) {
        // These names carry no "crosstransformer." prefix, although the members belong to the
        // transformer object.
        add("channel_upsampler.weight", &ct4->channel_upsampler_weight);
        add("channel_upsampler.bias", &ct4->channel_upsampler_bias);
        add("channel_downsampler.weight", &ct4->channel_downsampler_weight);
        add("channel_downsampler.bias", &ct4->channel_downsampler_bias);
        add("channel_upsampler_t.weight", &ct4->channel_upsampler_t_weight);
        add("channel_upsampler_t.bias", &ct4->channel_upsampler_t_bias);
        add("channel_downsampler_t.weight", &ct4->channel_downsampler_t_weight);
        add("channel_downsampler_t.bias", &ct4->channel_downsampler_t_bias);
    }
    return slots;
}

namespace {

// Lets a unique_ptr own the file, so each return path of the loader closes it. The pointer doesn't
// call this when the open failed and it holds null.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The reader is chosen by the type of the member, not by the record's dimension count; a record of
// another shape is then refused by the reader. Returns the bytes read, or 0.
std::int64_t read_into(std::FILE* file, const weights_record_header& h, const weight_member& member)
{
    // One overload for each kind of member pointer. A new kind added to weight_member needs an
    // overload here, or std::visit won't compile.
    struct visitor {
        std::FILE* file;
        const weights_record_header& h;
        std::int64_t operator()(tensor1d* t) const { return load_single_tensor1d(file, h.name, *t, h.dims, h.count); }
        std::int64_t operator()(vector_f* v) const { return load_single_vector(file, h.name, *v, h.dims, h.count); }
        std::int64_t operator()(matrix_f* m) const { return load_single_matrix(file, h.name, *m, h.dims, h.count); }
        std::int64_t operator()(tensor3d* t) const { return load_single_tensor3d(file, h.name, *t, h.dims, h.count); }
        std::int64_t operator()(tensor4d* t) const { return load_single_tensor4d(file, h.name, *t, h.dims, h.count); }
    };
    return std::visit(visitor{file, h}, member);
}

// The last decoder layers of the 6-source network have 24 spectral and 12 waveform outputs.
// Each new block is in place before the old one is released.
void widen_last_decoders_for_6_sources(demucs_model& model)
{
    // Must happen before records are read, because load_record compares the file's shape with the
    // member's. The widths are 6 sources times 4 spectral channels and 6 times 2 waveform
    // channels. The new blocks hold no usable values until their records arrive.
    model.decoder_conv_tr_weight[3] = tensor4d(48, 24, 8, 1);
    model.decoder_conv_tr_bias[3] = tensor1d(24);
    model.tdecoder_conv_tr_weight[3] = tensor3d(48, 12, 8);
    model.tdecoder_conv_tr_bias[3] = tensor1d(12);
}

} // namespace

// Sets the model up for the network named by the magic and then hands the open file on. After a
// false result the model must not be used, since its flag, shapes and part of its weights may
// already have changed.
bool load_demucs_model(const std::string& path, demucs_model* model)
{
    static constexpr const char* fn = "load_demucs_model";
    my_fprintf(stderr, "%s: loading model\n", fn);
    // Taken before the file is opened, so the reported time covers opening and checking as well as
    // reading.
    const auto start = std::chrono::system_clock::now();

    std::cout << "Loading model_file... " << std::endl;
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        my_fprintf(stderr, "%s: failed to open %s\n", fn, path.c_str());
        return false;
    }

    std::cout << "Checking the magic of model_file" << std::endl;
    // A file too short to hold the magic is treated as having magic 0 and goes through the same
    // comparison.
    std::int32_t magic = 0;
    if (!read_int32(file.get(), magic))
        magic = 0;
    // This branch leaves the decoder shapes as they are, so the model has to arrive with the
    // 4-source shapes.
    if (magic == demucs_magic_4sources) {
        model->is_4sources = true;
        std::cout << "Model magic is Demucs 4-source" << std::endl;
    } else if (magic == demucs_magic_6sources) {
        model->is_4sources = false;
        std::cout << "Model magic is Demucs 6-source" << std::endl;
        widen_last_decoders_for_6_sources(*model);
    } else {
        std::fprintf(stderr, "%s: invalid model data (bad magic)\n", fn);
        return false;
    }

    // The type created here must agree with is_4sources, because model_inference casts on that
    // flag alone. It also has to exist before the slots are collected, as they point into it.
    if (model->is_4sources)
        model->crosstransformer = std::make_unique<demucs_crosstransformer_4s>();
    else
        model->crosstransformer = std::make_unique<demucs_crosstransformer_6s>();

    std::cout << "Loading demucs model... " << std::endl;
    std::cout << "Loading weights from model_file" << std::endl;
    // The file now stands just behind the magic, at the first record. Ownership stays here, and
    // the callee only reads.
    return load_weight_records(file.get(), path, demucs_weight_slots(*model), fn, start);
}

// Works on any slot list, with the file positioned at the first record. Records may come in any
// order. If a name occurs twice, the later record overwrites the earlier one and both are counted
// in the totals.
bool load_weight_records(std::FILE* file, const std::string& path, const std::vector<weight_slot>& slots,
                         const char* fn, std::chrono::system_clock::time_point start)
{
    // The keys are views of the names inside slots, so they hold only while that list is
    // unchanged.
    std::unordered_map<std::string_view, std::size_t> slot_of_name;
    // The longest listed name limits what a header may claim: a longer one couldn't match a slot
    // anyway.
    std::int32_t max_name_len = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slot_of_name.emplace(slots[i].name, i);
        max_name_len = std::max(max_name_len, static_cast<std::int32_t>(slots[i].name.size()));
    }
    std::vector<bool> filled(slots.size(), false);

    std::uint32_t tensor_count = 0;
    std::uint64_t byte_count = 0;
    // Leaves normally only at an end of file between records; every other status but ok returns
    // false.
    for (;;) {
        weights_record_header header;
        const record_header_status status = read_record_header(file, max_name_len, header);
        if (status == record_header_status::end_of_file)
            break;
        if (status == record_header_status::bad_header)
            my_fprintf(stderr, "%s: invalid record header (n_dims %d, name_len %d)\n", fn, header.n_dims,
                       header.name_len);
        if (status == record_header_status::bad_extents)
            my_fprintf(stderr, "%s: tensor '%s' has invalid extents in model file\n", fn, header.name.c_str());
        if (status != record_header_status::ok) {
            // Without a complete, sane header the record has no name to report: name the file.
            const std::string& what = status == record_header_status::bad_extents ? header.name : path;
            my_fprintf(stderr, "%s: failed to load %s\n", fn, what.c_str());
            return false;
        }

        // An unknown name gives 0 bytes, just like a record that couldn't be read, so unknown
        // records end the load and are not skipped.
        const auto found = slot_of_name.find(header.name);
        const std::int64_t bytes = found == slot_of_name.end() ? 0 : read_into(file, header, slots[found->second].member);
        if (bytes == 0) {
            my_fprintf(stderr, "%s: failed to load %s\n", fn, header.name.c_str());
            return false;
        }
        // found is a real entry here, because an unknown name has already returned.
        filled[found->second] = true;
        byte_count += static_cast<std::uint64_t>(bytes);
        ++tensor_count;
    }

    // A weight that no record filled would reach the separation with indeterminate contents.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!filled[i]) {
            my_fprintf(stderr, "%s: tensor '%s' is missing from model file\n", fn, slots[i].name.c_str());
            my_fprintf(stderr, "%s: failed to load %s\n", fn, path.c_str());
            return false;
        }
    }

    // Uses the wall clock, so a clock change during loading shifts the figure; it serves only the
    // message below.
    const auto elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - start).count();
    const float elapsed_s = static_cast<float>(elapsed_us) / 1000000.0f;
    // The size covers the records' half-precision values without their headers, in units of 1024 ·
    // 1024 bytes. The same weights take twice that in memory as floats.
    my_fprintf(stdout, "Loaded model (%u tensors, %6.2f MB) in %f s\n", tensor_count,
               static_cast<double>(byte_count) / 1024.0 / 1024.0, static_cast<double>(elapsed_s));
    return true;
}

} // namespace rerevurid
