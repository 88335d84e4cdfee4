// The model structure and the cross-transformer variants: dimensions and sizes of every weight.
#include "demucs/model.hpp"
#include "demucs/model_load.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace {

using namespace rerevurid;

struct Totals {
    std::size_t tensors = 0;
    std::int64_t floats = 0;
};

// Counts the slots from index from onwards, which lets a caller leave out a known leading part of
// the list.
Totals totals(const std::vector<weight_slot>& slots, std::size_t from = 0)
{
    Totals t;
    for (std::size_t i = from; i < slots.size(); ++i) {
        ++t.tensors;
        // Slots point to members of different types, so the generic lambda is instantiated for
        // each one. Its fixed return type is needed because std::visit requires one common result
        // type.
        t.floats += std::visit([](auto* member) -> std::int64_t { return member->size(); }, slots[i].member);
    }
    return t;
}

TEST(ModelStructure, NewModelHasTheFourSourceLayoutAndNoCrossTransformer)
{
    demucs_model model;
    EXPECT_FALSE(model.is_4sources);
    EXPECT_EQ(model.crosstransformer, nullptr);
    // Four sources times the 4 channels that enter the frequency encoder give 16 outputs; the time
    // branch gives 4 x 2 = 8.
    EXPECT_EQ(model.decoder_conv_tr_weight[3].dimensions(), (std::array<long, 4>{48, 16, 8, 1}));
    EXPECT_EQ(model.tdecoder_conv_tr_bias[3].dimension(0), 8);
    EXPECT_EQ(model.decoder_rewrite_weight[0].dimensions(), (std::array<long, 4>{768, 384, 3, 3}));
    EXPECT_EQ(model.tencoder_conv_weight[0].dimensions(), (std::array<long, 3>{48, 2, 8}));
    EXPECT_EQ(model.encoder_conv_weight[0].dimensions(), (std::array<long, 3>{48, 4, 8}));
    // Decoder i works at channel level 3 - i, encoder i at level i.
    EXPECT_EQ(model.dconv_layers_0_weight[dconv_decoder][dconv_level(dconv_decoder, 0)][0].dimensions(),
              (std::array<long, 3>{48, 384, 3}));
    // The hidden width is an eighth of the level's channels: 48 / 8 = 6 here, against 384 / 8 = 48
    // for decoder 0 above.
    EXPECT_EQ(model.dconv_layers_0_weight[dconv_encoder][dconv_level(dconv_encoder, 0)][0].dimensions(),
              (std::array<long, 3>{6, 48, 3}));
    EXPECT_EQ(model.dconv_layers_3_weight[dconv_decoder][3][1].dimensions(), (std::array<long, 3>{768, 48, 1}));
    EXPECT_EQ(model.freq_emb_embedding_weight.rows(), 512);
    EXPECT_EQ(model.freq_emb_embedding_weight.cols(), 48);

    // 64 per-level tensors, 288 residual-branch tensors and the embedding.
    const Totals own = totals(demucs_weight_slots(model));
    EXPECT_EQ(own.tensors, 353u);
    EXPECT_EQ(own.floats, 9'645'768);
}

// The tensors and floats fields cover the transformer alone, without the model's own weights.
struct VariantCase {
    const char* meaning;
    bool four_sources;
    std::size_t tensors;
    std::int64_t floats;
    long width;
    long feed_forward;
};

class CrossTransformerVariants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(CrossTransformerVariants, HoldEveryTransformerTensorAtItsWidth)
{
    const VariantCase& c = GetParam();
    demucs_model model;
    // The flag and the transformer type are set as a matching pair before the slots are listed.
    model.is_4sources = c.four_sources;
    if (c.four_sources)
        model.crosstransformer = std::make_unique<demucs_crosstransformer_4s>();
    else
        model.crosstransformer = std::make_unique<demucs_crosstransformer_6s>();
    // Skips the 353 slots counted in the test above, which relies on the transformer's slots
    // following the model's own.
    const Totals ct = totals(demucs_weight_slots(model), 353);
    EXPECT_EQ(ct.tensors, c.tensors);
    EXPECT_EQ(ct.floats, c.floats);

    const crosstransformer_base& base = *model.crosstransformer;
    // The projection stacks three square blocks, for query, key and value: 1536 x 512 at width
    // 512.
    EXPECT_EQ(base.cross_in_proj_weight[1][1].rows(), 3 * c.width);
    EXPECT_EQ(base.cross_in_proj_weight[1][1].cols(), c.width);
    EXPECT_EQ(base.self_linear1_weight[0][2].rows(), c.feed_forward);
    EXPECT_EQ(base.self_linear2_weight[0][2].cols(), c.feed_forward);
    EXPECT_EQ(base.cross_norm3_weight[1][0].dimension(0), c.width);
    if (c.four_sources) {
        // A cast to a reference throws std::bad_cast if the object is another variant, which fails
        // the test.
        const auto& ct4 = dynamic_cast<const demucs_crosstransformer_4s&>(base);
        EXPECT_EQ(ct4.channel_downsampler_t_weight.dimensions(), (std::array<long, 3>{384, 512, 1}));
        EXPECT_EQ(ct4.channel_upsampler_bias.dimension(0), 512);
    }
}

// The feed-forward width is four times the model width: 4 x 512 = 2048 and 4 x 384 = 1536. The
// variant with resamplers has 180 - 172 = 8 tensors more.
INSTANTIATE_TEST_SUITE_P(
    Engine, CrossTransformerVariants,
    ::testing::Values(VariantCase{"4 sources: width 512, with resamplers", true, 180, 32'338'688, 512, 2048},
                      VariantCase{"6 sources: width 384, no resamplers", false, 172, 17'764'608, 384, 1536}));

} // namespace
