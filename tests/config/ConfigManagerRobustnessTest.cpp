// Random and damaged defaults files: reading them never crashes, and whatever the
// store holds afterwards can be read back through the typed reads.
#include "config/ConfigManagerImplementation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

TEST(ConfigManagerRobustnessTest, RandomFilesAreReadWithoutHarm)
{
    const std::string path = std::string(std::getenv("HOME")) + "/random.cfg";
    const std::string alphabet = "[]=#;\r\n\t abcXYZ019-.,%_\"'\\";
    // The seed is fixed and std::mt19937 gives the same sequence everywhere, so each run builds
    // the same 300 files and a failing round can be repeated.
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round)
    {
        std::string content;
        const int length = static_cast<int>(random() % 2000);
        // About one byte in ten is arbitrary, NUL included. The rest come from the alphabet, so
        // that sections, keys and line ends form often enough to fill the store.
        for (int i = 0; i < length; ++i)
            content += (random() % 10 == 0) ? static_cast<char>(random() % 256)
                                            : alphabet[random() % alphabet.size()];
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before LoadValues opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

        ConfigManagerImplementation config;
        config.LoadValues(path);
        for (const auto& section : config.GetConfigMap())
            for (const auto& key : section.second)
            {
                EXPECT_EQ(config.GetStringValue(section.first, key.first), key.second);
                config.GetIntValue(section.first, key.first);
                config.GetDoubleValue(section.first, key.first);
                config.GetValue_uint64(section.first, key.first);
                config.GetBoolValue(section.first, key.first);
            }
    }
}
