/*
 * Sizes the storage of the v3 network's weights, pairs each weight with its name in the weights
 * file, and fills them from that file. The constructor fixes the dimensions, the slot list maps
 * file names to addresses inside one model, and the loader checks the file's magic before handing
 * both to the shared record reader. The constructor and the slot list walk the same index ranges
 * independently, so a weight that is added, removed or reindexed has to change in both. A model
 * must be constructed before it is loaded, and must stay where it is while a slot list points into
 * it.
 */
#include "demucs/v3_model.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

namespace rerevurid_v3 {

using rerevurid::weight_member;
using rerevurid::weight_slot;

namespace {

// Storage only: the loader fills every member or refuses the file, so nothing is zeroed (that
// would touch all 319 MB before the file is even opened).
tensor1d storage(long n) { return tensor1d(n); }
tensor3d storage(long a, long b, long c) { return tensor3d(a, b, c); }
tensor4d storage(long a, long b, long c, long d) { return tensor4d(a, b, c, d); }

} // namespace

demucs_v3_model::demucs_v3_model()
{
    // Input channels per level. The branches differ only at level 0 (4 against 2); from level 1 on
    // the input equals the previous level's output, so level 2 reads 96 and gives 192.
    const long freq_in[4] = {4, 48, 96, 192}, time_in[4] = {2, 48, 96, 192};
    for (int i = 0; i < 4; ++i) {
        // Output width c doubles per level and the residual bottleneck h is a quarter of it: i = 0
        // gives 48 and 12, i = 3 gives 384 and 96.
        const long c = 48L << i, h = c / 4;
        encoder_conv_weight[i] = storage(c, freq_in[i], 8);
        tencoder_conv_weight[i] = storage(c, time_in[i], 8);
        // Both branches share these shapes, so looping over a pair of pointers sizes the two
        // members in place; looping over the tensors themselves would assign to copies.
        for (auto* bias : {&encoder_conv_bias[i], &tencoder_conv_bias[i]})
            *bias = storage(c);
        for (auto* weight : {&encoder_rewrite_weight[i], &tencoder_rewrite_weight[i]})
            *weight = storage(2 * c, c, 1);
        for (auto* bias : {&encoder_rewrite_bias[i], &tencoder_rewrite_bias[i]})
            *bias = storage(2 * c);
        for (int b = 0; b < 2; ++b)
            for (int j = 0; j < 2; ++j) {
                // The residual branch narrows c channels to h here and widens them to 2 * c at
                // dconv_3. Normalization weights have one entry per output channel of the
                // convolution before them, hence h and then 2 * c.
                dconv_0_weight[b][i][j] = storage(h, c, 3);
                dconv_0_bias[b][i][j] = storage(h);
                dconv_1_weight[b][i][j] = storage(h);
                dconv_1_bias[b][i][j] = storage(h);
                dconv_3_weight[b][i][j] = storage(2 * c, h, 1);
                dconv_3_bias[b][i][j] = storage(2 * c);
                dconv_4_weight[b][i][j] = storage(2 * c);
                dconv_4_bias[b][i][j] = storage(2 * c);
                // Only c entries, half of what dconv_3 and dconv_4 produce: at level 0 that is 48
                // against 96.
                dconv_6_scale[b][i][j] = storage(c);
            }
    }

    // The time branch has just a convolution at level 4, with no norm, rewrite or residual
    // weights, so it stays outside the loop below. The three deep convolution weights differ in
    // rank or size and are separate members for that reason.
    tencoder_4_conv_weight = storage(768, 384, 8);
    tencoder_4_conv_bias = storage(768);
    encoder_4_conv_weight = storage(768, 384, 8, 1);
    encoder_5_conv_weight = storage(1536, 768, 4);
    for (int v = 0; v < 2; ++v) {
        // v = 0 gives c = 768 and h = 192, v = 1 gives 1536 and 384; deep_hidden therefore keeps
        // the same quarter ratio as the outer levels.
        const long c = 768L << v, h = deep_hidden(v);
        deep_conv_bias[v] = storage(c);
        deep_norm1_weight[v] = storage(c);
        deep_norm1_bias[v] = storage(c);
        deep_rewrite_weight[v] = storage(2 * c, c, 1);
        deep_rewrite_bias[v] = storage(2 * c);
        deep_norm2_weight[v] = storage(2 * c);
        deep_norm2_bias[v] = storage(2 * c);
        for (int j = 0; j < 2; ++j) {
            deep_dconv_0_weight[v][j] = storage(h, c, 3);
            deep_dconv_0_bias[v][j] = storage(h);
            deep_dconv_1_weight[v][j] = storage(h);
            deep_dconv_1_bias[v][j] = storage(h);
            for (int l = 0; l < 2; ++l)
                for (int d = 0; d < 2; ++d) {
                    // The 4 * h rows stack the LSTM's four gate blocks of h rows each. Layer 0
                    // reads the h bottleneck channels, while layer 1 reads layer 0's forward and
                    // reverse outputs side by side, so its input is 2 * h: for v = 0 that is 768 x
                    // 192, then 768 x 384.
                    lstm_weight_ih[v][j][l][d] = matrix_f(4 * h, l == 0 ? h : 2 * h);
                    lstm_weight_hh[v][j][l][d] = matrix_f(4 * h, h);
                    lstm_bias_ih[v][j][l][d] = matrix_f(4 * h, 1);
                    lstm_bias_hh[v][j][l][d] = matrix_f(4 * h, 1);
                }
            // Brings the 2 * h features of the bidirectional output back to h, the width the
            // attention weights below expect.
            linear_weight[v][j] = matrix_f(h, 2 * h);
            linear_bias[v][j] = vector_f(h);
            content_weight[v][j] = storage(h, h, 1);
            query_weight[v][j] = storage(h, h, 1);
            key_weight[v][j] = storage(h, h, 1);
            proj_weight[v][j] = storage(h, h, 1);
            content_bias[v][j] = storage(h);
            query_bias[v][j] = storage(h);
            key_bias[v][j] = storage(h);
            proj_bias[v][j] = storage(h);
            query_decay_weight[v][j] = storage(16, h, 1);
            query_decay_bias[v][j] = storage(16);
            // Leaves the bottleneck again: h channels in, 2 * c out, with the norm sized to 2 * c
            // and the final scale to c, as in the outer levels.
            deep_dconv_5_weight[v][j] = storage(2 * c, h, 1);
            deep_dconv_5_bias[v][j] = storage(2 * c);
            deep_dconv_6_weight[v][j] = storage(2 * c);
            deep_dconv_6_bias[v][j] = storage(2 * c);
            deep_dconv_8_scale[v][j] = storage(c);
        }
    }

    // Outer decoders, index 0 (deepest, 384 channels in) to 3 (48 in).
    for (int k = 0; k < 4; ++k) {
        const long c = 384L >> k;
        // Each decoder halves its channels except the last, whose outputs are four sources times
        // the branch's input channels: 4 * 4 = 16 for frequency, 4 * 2 = 8 for time. For k = 0
        // both are 192.
        const long freq_out = k < 3 ? c / 2 : 16, time_out = k < 3 ? c / 2 : 8;
        // Transposed convolutions store input channels first, the reverse of the encoder
        // convolutions and of the rewrites below. Their bias still follows the output channels, so
        // it has freq_out or time_out entries rather than c.
        decoder_conv_tr_weight[k] = storage(c, freq_out, 8, 1);
        tdecoder_conv_tr_weight[k] = storage(c, time_out, 8);
        outer_conv_tr_bias[0][k] = storage(freq_out);
        outer_conv_tr_bias[1][k] = storage(time_out);
        decoder_rewrite_weight[k] = storage(2 * c, c, 3, 3);
        tdecoder_rewrite_weight[k] = storage(2 * c, c, 3);
        outer_rewrite_bias[0][k] = storage(2 * c);
        outer_rewrite_bias[1][k] = storage(2 * c);
    }

    // Decoder 0 works on time only and so has one kernel dimension; decoder 1 has two. The
    // different ranks keep these weights out of the arrays sized in the loop below.
    decoder_0_conv_tr_weight = storage(1536, 768, 4);
    decoder_1_conv_tr_weight = storage(768, 384, 8, 1);
    decoder_0_rewrite_weight = storage(3072, 1536, 3);
    decoder_1_rewrite_weight = storage(1536, 768, 3, 3);
    for (int k = 0; k < 2; ++k) {
        const long c = 768L >> k;  // decoder.0 gives 768 channels, decoder.1 384
        inner_conv_tr_bias[k] = storage(c);
        inner_norm2_weight[k] = storage(c);
        inner_norm2_bias[k] = storage(c);
        // Here c is the decoder's output width, and its input is twice that. The rewrite doubles
        // the input, giving 4 * c: for k = 0, 1536 channels in and 3072 out, matching
        // decoder_0_rewrite_weight. norm1 covers the rewrite's output, norm2 the transposed
        // convolution's.
        inner_rewrite_bias[k] = storage(4 * c);
        inner_norm1_weight[k] = storage(4 * c);
        inner_norm1_bias[k] = storage(4 * c);
    }
    tdecoder_0_conv_tr_weight = storage(768, 384, 8);
    tdecoder_0_conv_tr_bias = storage(384);
    tdecoder_0_norm2_weight = storage(384);
    tdecoder_0_norm2_bias = storage(384);
    freq_emb_embedding_weight = matrix_f(512, 48);
}

// The slots hold raw addresses of m's members, so the list is valid only while m lives and is not
// moved. Sizes are not recorded here; they come from the constructor.
std::vector<weight_slot> demucs_v3_weight_slots(demucs_v3_model& m)
{
    std::vector<weight_slot> slots;
    // The count is 2 * 88 for the outer encoders, 2 * 82 for encoder levels 4 and 5, 2 for
    // tencoder.4, 2 * 8 for the inner decoders, 4 for tdecoder.0, 32 for the outer decoders and 1
    // for the embedding. It only sets capacity: a stale number would cost a reallocation or spare
    // room, not a lost slot.
    slots.reserve(395);
    auto add = [&](std::string name, weight_member member) { slots.push_back({std::move(name), member}); };
    auto level = [](const char* prefix, int i) { return std::string(prefix) + "." + std::to_string(i); };

    auto outer_encoder = [&](int b, const char* prefix) {
        // These must bind as references: a plain auto would copy the array, and the slots would
        // point into a local that is gone when the lambda returns.
        auto& conv_weight = b == 0 ? m.encoder_conv_weight : m.tencoder_conv_weight;
        auto& conv_bias = b == 0 ? m.encoder_conv_bias : m.tencoder_conv_bias;
        auto& rewrite_weight = b == 0 ? m.encoder_rewrite_weight : m.tencoder_rewrite_weight;
        auto& rewrite_bias = b == 0 ? m.encoder_rewrite_bias : m.tencoder_rewrite_bias;
        for (int i = 0; i < 4; ++i) {
            const std::string at = level(prefix, i);
            add(at + ".conv.weight", &conv_weight[i]);
            add(at + ".conv.bias", &conv_bias[i]);
            add(at + ".rewrite.weight", &rewrite_weight[i]);
            add(at + ".rewrite.bias", &rewrite_bias[i]);
            for (int j = 0; j < 2; ++j) {
                const std::string layer = at + ".dconv.layers." + std::to_string(j);
                // The numbers are part of the file's names and skip 2 and 5, for which the model
                // holds no weights; renumbering them would break the match.
                add(layer + ".0.weight", &m.dconv_0_weight[b][i][j]);
                add(layer + ".0.bias", &m.dconv_0_bias[b][i][j]);
                add(layer + ".1.weight", &m.dconv_1_weight[b][i][j]);
                add(layer + ".1.bias", &m.dconv_1_bias[b][i][j]);
                add(layer + ".3.weight", &m.dconv_3_weight[b][i][j]);
                add(layer + ".3.bias", &m.dconv_3_bias[b][i][j]);
                add(layer + ".4.weight", &m.dconv_4_weight[b][i][j]);
                add(layer + ".4.bias", &m.dconv_4_bias[b][i][j]);
                add(layer + ".6.scale", &m.dconv_6_scale[b][i][j]);
            }
        }
    };

    outer_encoder(0, "encoder");
    for (int v = 0; v < 2; ++v) {
        const std::string at = level("encoder", 4 + v);
        // A branch rather than a conditional expression, because the two addresses have unrelated
        // pointer types (a 4-D and a 3-D tensor). The decoder weights further down are chosen the
        // same way.
        if (v == 0)
            add(at + ".conv.weight", &m.encoder_4_conv_weight);
        else
            add(at + ".conv.weight", &m.encoder_5_conv_weight);
        add(at + ".conv.bias", &m.deep_conv_bias[v]);
        add(at + ".norm1.weight", &m.deep_norm1_weight[v]);
        add(at + ".norm1.bias", &m.deep_norm1_bias[v]);
        add(at + ".rewrite.weight", &m.deep_rewrite_weight[v]);
        add(at + ".rewrite.bias", &m.deep_rewrite_bias[v]);
        add(at + ".norm2.weight", &m.deep_norm2_weight[v]);
        add(at + ".norm2.bias", &m.deep_norm2_bias[v]);
        for (int j = 0; j < 2; ++j) {
            const std::string layer = at + ".dconv.layers." + std::to_string(j);
            add(layer + ".0.weight", &m.deep_dconv_0_weight[v][j]);
            add(layer + ".0.bias", &m.deep_dconv_0_bias[v][j]);
            add(layer + ".1.weight", &m.deep_dconv_1_weight[v][j]);
            add(layer + ".1.bias", &m.deep_dconv_1_bias[v][j]);
            for (int l = 0; l < 2; ++l)
                for (int d = 0; d < 2; ++d) {
                    // Forward directions carry no suffix: l = 1 gives "_l1" for d = 0 and
                    // "_l1_reverse" for d = 1.
                    const std::string tags = "_l" + std::to_string(l) + (d == 1 ? "_reverse" : "");
                    add(layer + ".3.lstm.weight_ih" + tags, &m.lstm_weight_ih[v][j][l][d]);
                    add(layer + ".3.lstm.weight_hh" + tags, &m.lstm_weight_hh[v][j][l][d]);
                    add(layer + ".3.lstm.bias_ih" + tags, &m.lstm_bias_ih[v][j][l][d]);
                    add(layer + ".3.lstm.bias_hh" + tags, &m.lstm_bias_hh[v][j][l][d]);
                }
            add(layer + ".3.linear.weight", &m.linear_weight[v][j]);
            add(layer + ".3.linear.bias", &m.linear_bias[v][j]);
            add(layer + ".4.content.weight", &m.content_weight[v][j]);
            add(layer + ".4.content.bias", &m.content_bias[v][j]);
            add(layer + ".4.query.weight", &m.query_weight[v][j]);
            add(layer + ".4.query.bias", &m.query_bias[v][j]);
            add(layer + ".4.key.weight", &m.key_weight[v][j]);
            add(layer + ".4.key.bias", &m.key_bias[v][j]);
            add(layer + ".4.query_decay.weight", &m.query_decay_weight[v][j]);
            add(layer + ".4.query_decay.bias", &m.query_decay_bias[v][j]);
            add(layer + ".4.proj.weight", &m.proj_weight[v][j]);
            add(layer + ".4.proj.bias", &m.proj_bias[v][j]);
            add(layer + ".5.weight", &m.deep_dconv_5_weight[v][j]);
            add(layer + ".5.bias", &m.deep_dconv_5_bias[v][j]);
            add(layer + ".6.weight", &m.deep_dconv_6_weight[v][j]);
            add(layer + ".6.bias", &m.deep_dconv_6_bias[v][j]);
            add(layer + ".8.scale", &m.deep_dconv_8_scale[v][j]);
        }
    }
    outer_encoder(1, "tencoder");
    add("tencoder.4.conv.weight", &m.tencoder_4_conv_weight);
    add("tencoder.4.conv.bias", &m.tencoder_4_conv_bias);

    for (int k = 0; k < 2; ++k) {
        const std::string at = level("decoder", k);
        if (k == 0)
            add(at + ".conv_tr.weight", &m.decoder_0_conv_tr_weight);
        else
            add(at + ".conv_tr.weight", &m.decoder_1_conv_tr_weight);
        add(at + ".conv_tr.bias", &m.inner_conv_tr_bias[k]);
        add(at + ".norm2.weight", &m.inner_norm2_weight[k]);
        add(at + ".norm2.bias", &m.inner_norm2_bias[k]);
        if (k == 0)
            add(at + ".rewrite.weight", &m.decoder_0_rewrite_weight);
        else
            add(at + ".rewrite.weight", &m.decoder_1_rewrite_weight);
        add(at + ".rewrite.bias", &m.inner_rewrite_bias[k]);
        add(at + ".norm1.weight", &m.inner_norm1_weight[k]);
        add(at + ".norm1.bias", &m.inner_norm1_bias[k]);
    }
    add("tdecoder.0.conv_tr.weight", &m.tdecoder_0_conv_tr_weight);
    add("tdecoder.0.conv_tr.bias", &m.tdecoder_0_conv_tr_bias);
    add("tdecoder.0.norm2.weight", &m.tdecoder_0_norm2_weight);
    add("tdecoder.0.norm2.bias", &m.tdecoder_0_norm2_bias);

    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 4; ++k) {
            // The offsets skip the inner decoders registered above, two on the frequency side and
            // one on the time side. k = 0 is therefore decoder.2 and tdecoder.1, and k = 3 is
            // decoder.5 and tdecoder.4.
            const std::string at = b == 0 ? level("decoder", k + 2) : level("tdecoder", k + 1);
            if (b == 0)
                add(at + ".conv_tr.weight", &m.decoder_conv_tr_weight[k]);
            else
                add(at + ".conv_tr.weight", &m.tdecoder_conv_tr_weight[k]);
            add(at + ".conv_tr.bias", &m.outer_conv_tr_bias[b][k]);
            if (b == 0)
                add(at + ".rewrite.weight", &m.decoder_rewrite_weight[k]);
            else
                add(at + ".rewrite.weight", &m.tdecoder_rewrite_weight[k]);
            add(at + ".rewrite.bias", &m.outer_rewrite_bias[b][k]);
        }

    add("freq_emb.embedding.weight", &m.freq_emb_embedding_weight);
    return slots;
}

namespace {

// Lets unique_ptr close the file on each return path. unique_ptr does not call its deleter for a
// null pointer, so a failed fopen never reaches fclose.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool load_demucs_v3_model(const std::string& path, demucs_v3_model* model)
{
    static constexpr const char* fn = "load_demucs_v3_model";
    rerevurid::my_fprintf(stderr, "%s: loading model\n", fn);
    const auto start = std::chrono::system_clock::now();

    std::cout << "Loading model_file... " << std::endl;
    // Binary mode matters: text mode on Windows would translate bytes inside the weights.
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        rerevurid::my_fprintf(stderr, "%s: failed to open %s\n", fn, path.c_str());
        return false;
    }

    std::cout << "Checking the magic of model_file" << std::endl;
    std::int32_t magic = 0;
    // A file shorter than four bytes takes the same exit as a wrong magic. The value is read in
    // the machine's byte order, so the file's bytes "3cmd" match only on a little-endian host. Up
    // to here the model has not been touched.
    if (std::fread(&magic, sizeof magic, 1, file.get()) != 1 || magic != demucs_magic_v3) {
        rerevurid::my_fprintf(stderr, "%s: invalid model data (bad magic)\n", fn);
        return false;
    }
    std::cout << "Model magic is Demucs V3 MMI" << std::endl;
    std::cout << "Loading demucs model... " << std::endl;
    std::cout << "Loading weights from model_file" << std::endl;
    // The file position is just past the magic, where the records begin. The temporary slot list
    // lives until the call returns, and the file is closed only after that.
    return rerevurid::load_weight_records(file.get(), path, demucs_v3_weight_slots(*model), fn, start);
}

} // namespace rerevurid_v3
