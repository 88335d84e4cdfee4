/*
 * Points the resource lookup at a temporary folder with one model file and checks a present and an
 * absent name.
 */
#include "Design/Resources.h"

#include <fstream>
#include <gtest/gtest.h>

TEST(Resources, ModelFileIsFoundOnlyWhenPresent)
{
    auto dir = std::filesystem::temp_directory_path() / "rimshade-resources-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "models");
    std::ofstream(dir / "models" / "DrumHits.rsnn") << "x";
    Resources::overrideDirectoryForTesting(dir);
    EXPECT_EQ(Resources::modelFile("DrumHits"), dir / "models" / "DrumHits.rsnn");
    EXPECT_FALSE(Resources::modelFile("Beats").has_value());
    // Lifts the override before its folder is deleted.
    Resources::overrideDirectoryForTesting({});
    std::filesystem::remove_all(dir);
}
