// run_model MODEL INPUT OUTPUT: runs one model file on one input and writes its outputs, so that the
// runtime can be compared with PyTorch on real songs (tools/drum_models/export.py --check-runtime).
// INPUT holds little-endian floats: the row count, the feature count, then the "mag" rows; OUTPUT gets
// every output's values as floats, in the order the file declares the outputs.
#include "Audio/Inference/InferenceModel.h"

#include <cstdio>
#include <exception>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: run_model MODEL INPUT OUTPUT\n");
        return 2;
    }
    try {
        const auto model = inference::loadModel(argv[1]);
        std::ifstream in(argv[2], std::ios::binary);
        float header[2] = {0, 0};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        const auto rows = int64_t(header[0]), features = int64_t(header[1]);
        inference::Tensor input{{1, rows, features}, std::vector<float>(size_t(rows * features))};
        in.read(reinterpret_cast<char*>(input.values.data()), std::streamsize(input.values.size() * sizeof(float)));
        if (!in) {
            std::fprintf(stderr, "run_model: %s holds fewer values than its header says\n", argv[2]);
            return 1;
        }
        const auto outputs = model->predict("mag", input);
        std::ofstream out(argv[3], std::ios::binary);
        for (const auto& name : model->outputNames()) {
            const auto& values = outputs.at(name).values;
            out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
        }
        return out ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "run_model: %s\n", error.what());
        return 1;
    }
}
