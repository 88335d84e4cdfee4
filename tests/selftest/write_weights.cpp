// Writes a complete 4-source weights file with small seeded values, for the separation self-test.
// Usage: selftest_write_weights PATH
#include "tests/engine/support/weights_writer.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    try {
        rimshade::testing::writeTestWeights(argv[1], 4, 1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
