#include "calc/DampingManager.h"
#include "calc/FieldsGiven.h"
#include "calc/TaskDamping.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "support/BusCapture.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
const eFieldId cSpeed = static_cast<eFieldId>(0x132A);
const eFieldId cDirection = static_cast<eFieldId>(0x1327);

std::vector<eFieldId> EndRound(FieldsGiven& given)
{
    std::vector<eFieldId> missing;
    given.EndRound([&missing](eFieldId field) { missing.push_back(field); });
    return missing;
}
} // namespace

// A round left out because an input was busy is no round without the fields: the next
// round misses only what it does not give itself.
TEST(FieldsGivenTest, AKeptRoundMissesNothingAndLeavesTheLastRoundStanding)
{
    FieldsGiven given;
    given.Give(cSpeed);
    given.Give(cDirection);
    EXPECT_TRUE(EndRound(given).empty());

    given.KeepRound();
    given.Give(cSpeed);
    EXPECT_EQ(EndRound(given), std::vector<eFieldId>{cDirection});

    // A round that gives nothing because the inputs are unknown misses what was given.
    EXPECT_EQ(EndRound(given), std::vector<eFieldId>{cSpeed});
    EXPECT_TRUE(EndRound(given).empty());
}

// A task run that was left out keeps its filters' samples; a run without the field
// empties the filter, so the next value starts afresh.
TEST(TaskDampingTest, AKeptRunKeepsTheSamplesAndARunWithoutTheFieldForgetsThem)
{
    ConfigManagerImplementation config;
    RecordingDatabase database;
    BusCapture capture;
    DampingManager damping(config, &database, capture.Bus());
    damping.AddDampingField(cSpeed, 30, eSenderOZProcessor, eInstanceInternal);
    TaskDamping task(&damping, 2);

    const auto run = [&](double value, int time)
    {
        task.Begin(1);
        task.Damped(cSpeed);
        double damped = value;
        damping.GetDampedValue(cSpeed, damped, time, eSenderOZProcessor, eInstanceInternal);
        task.End();
        return damped;
    };
    EXPECT_DOUBLE_EQ(run(10.0, 1000), 10.0);
    task.Begin(1);
    task.Keep();
    EXPECT_DOUBLE_EQ(run(20.0, 1200), 15.0);

    task.Begin(1);
    task.End();
    EXPECT_DOUBLE_EQ(run(30.0, 1600), 30.0);
}
