/*
 * Tests what a daemon start writes into a configuration database: missing settings get defaults,
 * while most values already set are kept. A test seeds rows or the in-memory store, calls
 * RunDefaults, which loads the configuration and then applies the defaults, and compares the
 * outcome with Stored(). Table and store are checked separately, because new defaults reach the
 * table without appearing in the store until it is loaded again. Seeding must therefore come
 * before RunDefaults.
 */
#include "DatabaseFixture.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Sentence-type lists as the NMEA 0183 codec gives them.
const char* const cSentenceTypes = "DBT,Depth Below Transducer,VHW,Water Speed and Heading";
const char* const cProprietaryTypes = "PBGTA,B&G Proprietary";

class StartupDefaultsTest : public DatabaseFixture
{
protected:
    // The read comes first so that the store holds the seeded rows when the defaults are applied.
    // Each call builds a new access object over the shared m_config, so a test can repeat the
    // start.
    void RunDefaults(const std::string& boardName, const std::string& sentenceTypes = cSentenceTypes,
                     const std::string& proprietaryTypes = cProprietaryTypes)
    {
        DatabaseAccessImplementation database(m_config);
        database.ReadConfigurationData();
        database.UpdateDefaultValues({sentenceTypes, proprietaryTypes, boardName});
    }
};
} // namespace

TEST_F(StartupDefaultsTest, FreshConfigurationGetsEveryDefault)
{
    RunDefaults("NUC5CPYB\n");
    // Sections and keys come back in lower case, whatever case they were seeded in. A missing one
    // makes at() throw, which fails the test.
    auto stored = Stored();
    EXPECT_EQ(stored.at("nmea").at("channels"), "1;2;3");
    EXPECT_EQ(stored.at("settings").at("gateway"), "192.168.1.1");
    EXPECT_EQ(stored.at("settings").at("temperaturefile"), "/sys/class/hwmon/hwmon1/temp2_input");
    EXPECT_EQ(stored.at("nmea").at("sentencetypes"), cSentenceTypes);
    EXPECT_EQ(stored.at("nmea").at("proprietarysentencetypes"), cProprietaryTypes);

    const std::string blanks(48, ' ');
    const std::string channels = "56,Linear 1,57,Linear 2,58,Linear 3,59,Linear 4," + blanks +
                                 "11,Rudder,52,Heel Angle,155,Trim Angle,156,Mast Rotation," + blanks +
                                 "29,Air Temp,31,Sea Temp," + blanks +
                                 "239,Remote 0,240,Remote 1,241,Remote 2,242,Remote 3," + blanks +
                                 "243,Remote 4,244,Remote 5,245,Remote 6,246,Remote 7," + blanks +
                                 "247,Remote 8,248,Remote 9";
    EXPECT_EQ(stored.at("fastnetoutput").at("fastnetoutputchannels"), channels);
    // Five runs of 48 blanks make 240 characters and the channel entries 258, so 498 together; a
    // miscounted blank shows here.
    EXPECT_EQ(channels.size(), 498u);

    // The defaults go to the table only; the store sees them at the next reload.
    EXPECT_EQ(m_config.GetStringValue("NMEA", "channels"), "");
    // The migrations ran after the defaults.
    EXPECT_EQ(stored.at("fastnetoutput").at("depthsourceprimary"), "Primary,,true");
}

TEST_F(StartupDefaultsTest, SetValuesAreKept)
{
    Seed({{"NMEA", "channels", "0"},
          {"Settings", "Gateway", "10.0.0.1"},
          {"Settings", "TemperatureFile", "/custom"},
          {"FastnetOutput", "FastnetOutputChannels", "1,Old"},
          {"NMEA", "SentenceTypes", "GGA,Old"},
          {"NMEA", "ProprietarySentenceTypes", "PXX,Old"}});
    // Empty sentence-type lists leave the stored ones alone.
    RunDefaults("Some Other Board\n", "", "");
    // The board name matches none of the known ones, so /custom survives; a known board would
    // replace it, as the next test shows.
    auto stored = Stored();
    EXPECT_EQ(stored.at("nmea").at("channels"), "0");
    EXPECT_EQ(stored.at("nmea").at("sentencetypes"), "GGA,Old");
    EXPECT_EQ(stored.at("nmea").at("proprietarysentencetypes"), "PXX,Old");
    EXPECT_EQ(stored.at("settings").at("gateway"), "10.0.0.1");
    EXPECT_EQ(stored.at("settings").at("temperaturefile"), "/custom");
    // The channel list is rewritten on every start.
    EXPECT_NE(stored.at("fastnetoutput").at("fastnetoutputchannels"), "1,Old");
}

TEST_F(StartupDefaultsTest, TemperatureFileByBoardName)
{
    // Names match anywhere in the text, with or without a newline. The first case holds two known
    // names and DE3815TYBE wins: NUC5CPYB alone gives hwmon1. An empty name changes nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DE3815TYBE NUC5CPYB\n", "/sys/class/hwmon/hwmon0/temp2_input"},
        {"xx NP-FP5V/R-SA1 yy", "/sys/class/hwmon/hwmon1/temp1_input"},
        {"BP-FP5-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
        {"BP-FP6-SN\n", "/sys/class/hwmon/hwmon1/temp1_input"},
        {"", "/before"},
    };
    for (const auto& c : cases)
    {
        // Seeded anew each round, or the last case would find the path written by the one before.
        Seed({{"Settings", "TemperatureFile", "/before"}});
        RunDefaults(c.first);
        EXPECT_EQ(Stored().at("settings").at("temperaturefile"), c.second) << c.first;
    }
}

TEST_F(StartupDefaultsTest, WithoutTheDatabaseEveryStepStillRuns)
{
    m_config.InsertValue("Connections", "UseDb", "false");
    m_config.InsertValue("FastnetOutput", "depthsource0", "Primary,5,true");
    // Created before the run so that it catches the error logged during it.
    EventLogWatch log;
    RunDefaults("");
    EXPECT_TRUE(log.Contains("Error: Database is not configured to be used"));
    // The migrations still brought the running store up to date.
    EXPECT_EQ(m_config.GetStringValue("FastnetOutput", "DepthSourcePrimary"), "Primary,5,true");
}
