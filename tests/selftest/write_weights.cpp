// Writes a complete weights file with small seeded values, for the separation self-test and the
// separation tools. Usage: selftest_write_weights PATH [4|6|v3]  (default 4: the 4-source network)
#include "tests/engine/support/weights_writer.h"

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    using rimshade::testing::TestNetwork;
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s PATH [4|6|v3]\n", argv[0]);
        return 2;
    }
    TestNetwork network = TestNetwork::fourSources;
    if (argc == 3) {
        if (std::strcmp(argv[2], "6") == 0)
            network = TestNetwork::sixSources;
        else if (std::strcmp(argv[2], "v3") == 0)
            network = TestNetwork::v3;
        else if (std::strcmp(argv[2], "4") != 0) {
            std::fprintf(stderr, "usage: %s PATH [4|6|v3]\n", argv[0]);
            return 2;
        }
    }
    try {
        rimshade::testing::writeTestWeights(argv[1], network, 1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
