#include "n2k/BAndGCompassCalibration.h"
#include "n2k/BAndGMessages.h"
#include "n2k/N2KMsg.h"
#include "support/BusCapture.h"
#include "support/ItemFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{
constexpr uint8_t cSensor = 40;

class BAndGCompassCalibrationTest : public ::testing::Test
{
protected:
    // A swing started at 350.7 degrees and confirmed by the sensor.
    void StartSwing()
    {
        N2KMsg msg;
        ASSERT_TRUE(m_swing.CompassSwing(msg, true, cSensor, 350.7));
        m_swing.StatusUpdate(cSensor, 0);
        ASSERT_TRUE(m_swing.InProgress());
    }

    std::vector<int> TurnsFor(const std::vector<double>& headings)
    {
        std::vector<int> turns;
        for (double heading : headings)
        {
            m_swing.UpdateHeading(cSensor, heading);
            turns.push_back(m_swing.DegreesTurned());
        }
        return turns;
    }

    BusCapture m_bus;
    BAndGCompassCalibration m_swing{m_bus.Bus()};
};
} // namespace

TEST_F(BAndGCompassCalibrationTest, StartAndStopCommands)
{
    N2KMsg start;
    EXPECT_TRUE(m_swing.CompassSwing(start, true, cSensor, 350.7));
    EXPECT_EQ(m_swing.LastHeading(), 350);
    EXPECT_EQ(m_swing.DegreesTurned(), 0);
    EXPECT_FALSE(m_swing.InProgress());
    uint8_t command = 0xFF, p3 = 0, p4 = 0, p6 = 0;
    uint16_t p5 = 0;
    ASSERT_TRUE(BAndGMessages::ParseN2kPGN130850(start, command, p3, p4, p5, p6));
    EXPECT_EQ(command, 0);
    EXPECT_EQ(start.Data[2], cSensor);
    EXPECT_EQ(start.Data[5], 18);

    N2KMsg stop;
    EXPECT_TRUE(m_swing.CompassSwing(stop, false, cSensor, 0.0));
    ASSERT_TRUE(BAndGMessages::ParseN2kPGN130850(stop, command, p3, p4, p5, p6));
    EXPECT_EQ(command, 1);

    const auto items = m_bus.Wait();
    EXPECT_EQ(ValuesOf(items, eFieldCompassSwingStatus), (std::vector<double>{eSwingWaitResponse, eSwingStopped}));
    for (const DataItem& item : items)
        EXPECT_EQ(item.GetSenderPair(), 0x0D00 | cSensor);
}

TEST_F(BAndGCompassCalibrationTest, TurnsAreCountedAcrossNorthEitherWay)
{
    StartSwing();
    EXPECT_EQ(TurnsFor({350, 355, 2, 10}), (std::vector<int>{0, 5, 12, 20}));
    // Back across north the other way.
    EXPECT_EQ(TurnsFor({358, 345}), (std::vector<int>{8, -5}));
    // A jump of more than 24 degrees is left out, and the next step starts from it.
    EXPECT_EQ(TurnsFor({100, 124, 130}), (std::vector<int>{-5, 19, 25}));
    EXPECT_EQ(m_swing.LastHeading(), 130);
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldCompassSwingDegrees).size(), 9u);
}

TEST_F(BAndGCompassCalibrationTest, ReportsFromOtherAddressesAndOutsideASwingAreIgnored)
{
    N2KMsg msg;
    m_swing.CompassSwing(msg, true, cSensor, 10.0);
    m_swing.UpdateHeading(cSensor, 20.0); // not confirmed yet
    m_swing.StatusUpdate(cSensor + 1, 0);
    EXPECT_FALSE(m_swing.InProgress());
    m_swing.StatusUpdate(cSensor, 0);
    m_swing.UpdateHeading(cSensor + 1, 20.0);
    m_swing.SwingResult(cSensor + 1, 0);
    EXPECT_TRUE(m_swing.InProgress());
    EXPECT_EQ(m_swing.DegreesTurned(), 0);
    EXPECT_FALSE(HasField(m_bus.Wait(), eFieldCompassSwingDegrees));
}

TEST_F(BAndGCompassCalibrationTest, ResultsEndTheSwing)
{
    StartSwing();
    m_swing.SwingResult(cSensor, 0);
    EXPECT_FALSE(m_swing.InProgress());
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldCompassSwingStatus).back(), eSwingCompletedOk);

    // An unknown result ends the swing without a status.
    StartSwing();
    const size_t before = ValuesOf(m_bus.Wait(), eFieldCompassSwingStatus).size();
    m_swing.SwingResult(cSensor, 7);
    EXPECT_FALSE(m_swing.InProgress());
    EXPECT_EQ(ValuesOf(m_bus.Wait(), eFieldCompassSwingStatus).size(), before);

    // The sensor's own end.
    StartSwing();
    m_swing.StatusUpdate(cSensor, 1);
    EXPECT_FALSE(m_swing.InProgress());

    EXPECT_EQ(BAndGCompassCalibration::GetStatus(1), eSwingFailed);
    EXPECT_EQ(BAndGCompassCalibration::GetStatus(2), eSwingTimedOut);
    EXPECT_EQ(BAndGCompassCalibration::GetStatus(-1), eSwingFailed);
    EXPECT_EQ(BAndGCompassCalibration::SwingStatus(static_cast<eSwingStatus>(9)), "Unknown");
    EXPECT_EQ(BAndGCompassCalibration::SwingStatus(eSwingTimedOut), "Timed Out");
}

// Starts from the web thread turn the count back to 0 at 100 degrees while the bus thread
// steps the heading between 101 and 100: whatever the order, each count published and
// the count at the end are the last heading's distance from 100 (0 or 1); a start that
// cut into a step would leave -1 or 2.
TEST_F(BAndGCompassCalibrationTest, StartsFromTheWebAndHeadingsFromTheBusDoNotRace)
{
    StartSwing();
    N2KMsg first;
    m_swing.CompassSwing(first, true, cSensor, 100.0);
    constexpr int cStarts = 2000;
    std::thread web([&] {
        for (int i = 0; i < cStarts; ++i)
        {
            N2KMsg msg;
            m_swing.CompassSwing(msg, true, cSensor, 100.0);
        }
    });
    for (int i = 0; i < 2000; ++i)
        m_swing.UpdateHeading(cSensor, i % 2 == 0 ? 101.0 : 100.0);
    web.join();
    EXPECT_TRUE(m_swing.InProgress());
    EXPECT_EQ(m_swing.DegreesTurned(), m_swing.LastHeading() - 100);
    const auto items = m_bus.Wait();
    const std::vector<double> turns = ValuesOf(items, eFieldCompassSwingDegrees);
    EXPECT_EQ(turns.size(), 2000u);
    for (double turned : turns)
        ASSERT_TRUE(turned == 0.0 || turned == 1.0) << turned;
    const std::vector<double> statuses = ValuesOf(items, eFieldCompassSwingStatus);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), static_cast<double>(eSwingWaitResponse)), cStarts + 2)
        << "every start reported";
}
