/*
 * Writes one temperature file after another and checks that ReadCPUCoreTemperature, given its path
 * through the configuration, returns degrees, or 0.0 when there is nothing usable to read.
 */
#include "config/ConfigManagerImplementation.h"
#include "system/SystemUtility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

TEST(CpuTemperature, ThousandthsOfADegreeFromTheConfiguredFile)
{
    const std::string path = std::string(std::getenv("HOME")) + "/temp2_input";
    ConfigManagerImplementation config;
    config.InsertValue("Settings", "TemperatureFile", path);

    struct Case
    {
        const char* content; // nullptr: no file
        double celsius;
    };
    // A leading blank and trailing text are tolerated: " -5500 mC" is -5500 / 1000 = -5.5.
    const Case cases[] = {
        {"45000\n", 45.0}, {" -5500 mC\n", -5.5}, {"", 0.0}, {"hot\n", 0.0}, {"99999999999\n", 0.0}, {nullptr, 0.0},
    };
    for (const Case& c : cases)
    {
        // Otherwise the nullptr case would read the previous case's file.
        std::remove(path.c_str());
        if (c.content != nullptr)
            std::ofstream(path) << c.content;
        EXPECT_DOUBLE_EQ(SystemUtility::ReadCPUCoreTemperature(config), c.celsius)
            << (c.content != nullptr ? c.content : "no file");
    }
}
