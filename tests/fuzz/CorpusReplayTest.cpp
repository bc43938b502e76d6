// Every stored fuzz corpus file through its target's entry point, in the ordinary
// sanitizer build: what the fuzzer once found or kept stays handled.
#include "targets/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

TEST(CorpusReplayTest, EveryCorpusFileRunsCleanThroughItsTarget)
{
    const std::filesystem::path corpora = std::filesystem::path(OZP_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
    for (size_t t = 0; t < cFuzzTargetCount; ++t)
    {
        const FuzzTarget& target = cFuzzTargets[t];
        const std::filesystem::path folder = corpora / target.name;
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            if (!entry.is_regular_file())
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
            ++files;
        }
        EXPECT_GT(files, 0u) << "no corpus for " << target.name;
    }
}
