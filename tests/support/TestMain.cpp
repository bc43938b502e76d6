#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Every test process gets its own fresh home, so logs and files never touch the user's.
int main(int argc, char** argv)
{
    char pattern[] = "/tmp/ozp-test-home-XXXXXX";
    if (const char* dir = mkdtemp(pattern))
        setenv("HOME", dir, 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
