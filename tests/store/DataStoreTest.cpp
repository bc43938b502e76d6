#include "config/ConfigManagerImplementation.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "store/CanAddressClaims.h"
#include "store/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"

#include "link/OZProtocolHandler.h"
#include "link/ProtocolMessage.h"
#include "support/BoardCanFrame.h"
#include "support/BusCapture.h"
#include "support/BusGate.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace
{
// 2024-03-10 12:00:00 UTC.
constexpr int64_t cNoon = 1710072000000;
std::atomic<int64_t> g_now{cNoon};
int64_t FakeClock()
{
    return g_now.load();
}

constexpr eFieldId cSpeed = eFieldBoatSpeedKts_1200;

class DataStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cNoon;
        TimeUtility::SetClockForTesting(&FakeClock);
        m_bus.StartThread();
        m_store = std::make_unique<DataStoreImplementation>(m_config, nullptr, &m_bus);
    }

    void TearDown() override
    {
        m_store.reset();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
    }

    // Publishes one float value from the sender pair, stamped with the fake clock's time
    // minus ageMs, and waits until the store has it.
    void Publish(unsigned short pair, eFieldId field, double value, int64_t ageMs = 0, bool ages = true)
    {
        const int64_t now = g_now.load();
        g_now = now - ageMs;
        DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
        g_now = now;
        item.AddFloatDataElement(field, value, ages);
        PublishItem(std::move(item));
    }

    void PublishItem(DataItem&& item)
    {
        m_bus.PublishData(std::move(item));
        m_bus.WaitUntilIdle();
    }

    double Float(unsigned short pair, int maxAgeMs = 5000, eFieldId field = cSpeed)
    {
        double value = -1.0;
        return m_store->RetrieveFloatData(field, pair, value, maxAgeMs) ? value : NAN;
    }

    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    std::unique_ptr<DataStoreImplementation> m_store;
};

TEST_F(DataStoreTest, PairZeroTakesTheLowestFreshSourceButNeverTheDampedOne)
{
    Publish(0x0100, cSpeed, 5.0);
    Publish(0x0F00, cSpeed, 6.0);
    Publish(0x1000, cSpeed, 7.0);
    EXPECT_EQ(Float(0x0000), 5.0);
    EXPECT_EQ(Float(0x1000), 7.0);

    Publish(0x0100, cSpeed, 5.5, 6000);  // now too old
    EXPECT_EQ(Float(0x0000), 6.0);
    EXPECT_EQ(Float(0x0100, 0), 5.5);   // unless any age will do
}

TEST_F(DataStoreTest, AnUnknownValueIsHandedOutByNoRetrievalAndAValueAfterItIs)
{
    Publish(0x0100, cSpeed, 5.0);
    Publish(0x0F00, cSpeed, 6.0);
    DataItem unknown(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    unknown.AddUnknownDataElement(cSpeed);
    PublishItem(std::move(unknown));

    // Any age asked for: it is no value, old or new.
    for (int maxAgeMs : {5000, 0})
    {
        SCOPED_TRACE(maxAgeMs);
        EXPECT_TRUE(std::isnan(Float(0x0F00, maxAgeMs)));
        double value = -1.0;
        EXPECT_TRUE(m_store->RetrieveFloatData(cSpeed, 0x0F00, 0x0100, value, maxAgeMs));
        EXPECT_EQ(value, 5.0) << "the second pair of the two-pair form";
        Angle angle;
        EXPECT_FALSE(m_store->RetrieveAngleData(cSpeed, 0x0F00, angle, maxAgeMs));
        int integer = -1;
        EXPECT_FALSE(m_store->RetrieveIntData(cSpeed, 0x0F00, integer, maxAgeMs));
        std::shared_ptr<DataElement> element;
        EXPECT_FALSE(m_store->RetrieveDataElement(cSpeed, 0x0F00, element, maxAgeMs));
        ASSERT_TRUE(element);
        EXPECT_TRUE(element->IsUnknown());
        EXPECT_FALSE(DataStoreImplementation::Retrievable(*element, 0x0F00, maxAgeMs));
    }
    // Pair 0 passes over it to the lowest usable source.
    Publish(0x0100, cSpeed, 5.5, 6000);
    Publish(0x0200, cSpeed, 4.0);
    EXPECT_EQ(Float(0x0000), 4.0);

    Publish(0x0F00, cSpeed, 6.5);
    EXPECT_EQ(Float(0x0F00), 6.5);
}

TEST_F(DataStoreTest, NmeaTwoThousandPairsMatchOnlyTheirOwnDevice)
{
    // Two devices on the bus, one of them at address 99 (instance 'c').
    Publish(0x0D05, cSpeed, 5.0);
    Publish(0x0D63, cSpeed, 99.0);
    EXPECT_EQ(Float(0x0D63), 99.0);
    EXPECT_EQ(Float(0x0D05), 5.0);
    EXPECT_TRUE(std::isnan(Float(0x0D07)));  // no device there: not the one at 99
    EXPECT_TRUE(std::isnan(Float(0x0DFF)));  // an unbound source reads nothing

    Publish(0x0D05, cSpeed, 5.5, 6000);  // now too old
    EXPECT_TRUE(std::isnan(Float(0x0D05)));
    EXPECT_EQ(Float(0x0D63), 99.0);
    std::shared_ptr<DataElement> element;
    EXPECT_FALSE(m_store->RetrieveDataElement(cSpeed, 0x0D07, element, 0));
    ASSERT_TRUE(m_store->RetrieveDataElement(cSpeed, 0x0D63, element, 0));
    EXPECT_EQ(element->m_value, 99.0);
}

// Another NAME claimed address 7: what came from there before the claim is not the device's
// there now, however fresh and whatever the retrieval; what comes after it is. Other
// addresses and other senders are untouched.
TEST_F(DataStoreTest, AValueFromAnAddressBeforeItsClaimIsNoLongerTaken)
{
    Publish(0x0D07, cSpeed, 7.0, 100);
    Publish(0x0D07, eFieldHeadingDegT_0500, 200.0, 100);
    Publish(0x0D08, cSpeed, 8.0, 100);
    Publish(0x0D08, eFieldHeadingDegT_0500, 80.0, 100);
    Publish(0x0C07, cSpeed, 3.0, 100);
    CanAddressClaims::NoteClaim(7, g_now.load() - 50);
    struct Retrieval
    {
        const char* what;
        std::function<bool(unsigned short pair)> found;
    };
    const Retrieval retrievals[] = {
        {"float", [&](unsigned short pair) { return !std::isnan(Float(pair)); }},
        {"float, any age", [&](unsigned short pair) { return !std::isnan(Float(pair, 0)); }},
        {"angle",
         [&](unsigned short pair) {
             Angle angle;
             return m_store->RetrieveAngleData(eFieldHeadingDegT_0500, pair, angle, 5000);
         }},
        {"element",
         [&](unsigned short pair) {
             std::shared_ptr<DataElement> element;
             return m_store->RetrieveDataElement(cSpeed, pair, element, 5000);
         }},
    };
    for (const Retrieval& retrieval : retrievals)
    {
        EXPECT_FALSE(retrieval.found(0x0D07)) << retrieval.what;
        EXPECT_TRUE(retrieval.found(0x0D08)) << retrieval.what;
    }
    EXPECT_EQ(Float(0x0C07), 3.0);
    EXPECT_EQ(Float(0x0D08), 8.0);

    Publish(0x0D07, cSpeed, 7.5);  // after the claim
    EXPECT_EQ(Float(0x0D07), 7.5);
    CanAddressClaims::Clear();
}

namespace
{
std::atomic<int64_t> g_steady{0};
int64_t FakeSteadyClock()
{
    return g_steady.load();
}
} // namespace

// A value written before the clock was set back ages as the time since it was written,
// not as its stamp says: once the clock reaches its stamp again it does not come back as
// current (a heading device silent for 7 s, read again an hour later for 5 s, was sent out
// again), nor does a step back keep it current longer. The field query's copies say the
// same; a source still sending is current again with its next value.
TEST_F(DataStoreTest, AValueWrittenBeforeTheClockWasSetBackDoesNotComeBack)
{
    TimeUtility::SetSteadyClockForTesting(&FakeSteadyClock);
    struct Step
    {
        const char* what;
        int64_t ageAtStepMs; // how long before the step the value was written
        int64_t backMs;      // the step back
        int64_t laterMs;     // the time after the step when it is read
        bool current;
    };
    const Step steps[] = {
        {"silent 7 s, an hour back, read as the clock reaches its stamp", 7000, 3600000, 3593000, false},
        {"silent 7 s, an hour back, read as the clock passes its stamp", 7000, 3600000, 3595000, false},
        {"fresh, an hour back, read as the clock reaches its stamp", 0, 3600000, 3600000, false},
        {"silent 7 s, 10 s back, read as the clock reaches its stamp", 7000, 10000, 3000, false},
        {"2 s old, 1 s back: 5.5 s since it was written", 2000, 1000, 3500, false},
        {"2 s old, 1 s back: 4.5 s since it was written", 2000, 1000, 2500, true},
        {"no step: 4.5 s since it was written", 2000, 0, 2500, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        g_now = cNoon;
        g_steady = 1000000;
        Publish(0x0D07, eFieldHeadingDegT_0500, 100.0);
        g_now += step.ageAtStepMs - step.backMs + step.laterMs;
        g_steady += step.ageAtStepMs + step.laterMs;

        EXPECT_EQ(!std::isnan(Float(0x0D07, 5000, eFieldHeadingDegT_0500)), step.current);
        EXPECT_EQ(!std::isnan(Float(0x0000, 5000, eFieldHeadingDegT_0500)), step.current) << "any source";
        std::map<eFieldId, StoredDataItem> fields;
        m_store->GetDataMap(fields);
        const auto& copy = fields[eFieldHeadingDegT_0500].at(0x0D07);
        EXPECT_EQ(DataStoreImplementation::Retrievable(*copy, 0x0D07, 5000), step.current) << "the copy";
        EXPECT_EQ(Float(0x0D07, 0, eFieldHeadingDegT_0500), 100.0) << "any age";

        Publish(0x0D07, eFieldHeadingDegT_0500, 101.0);
        EXPECT_EQ(Float(0x0D07, 5000, eFieldHeadingDegT_0500), 101.0) << "the next value";
    }
    TimeUtility::SetSteadyClockForTesting(nullptr);
}

// Another NAME's value from before a claim is never the claiming device's, also once the
// clock, set back after the claim, reaches its stamp again (here 10 s back, 9 s later):
// not even for a retrieval that takes any age.
TEST_F(DataStoreTest, AValueFromBeforeAClaimStaysAnotherNamesAfterTheClockIsSetBack)
{
    TimeUtility::SetSteadyClockForTesting(&FakeSteadyClock);
    CanAddressClaims::Clear();
    g_now = cNoon;
    g_steady = 1000000;
    Publish(0x0D07, cSpeed, 29.99);
    g_now += 1000;
    g_steady += 1000;
    CanAddressClaims::NoteClaim(7, g_now.load());
    g_now += 500 - 10000 + 9000;
    g_steady += 500 + 9000;
    EXPECT_TRUE(std::isnan(Float(0x0D07, 0)));
    EXPECT_TRUE(std::isnan(Float(0x0000, 0)));
    Publish(0x0D07, cSpeed, 6.5);
    EXPECT_EQ(Float(0x0D07), 6.5) << "the device's own";
    CanAddressClaims::Clear();
    TimeUtility::SetSteadyClockForTesting(nullptr);
}

// A claim counts across a step of the clock back. Another NAME sent from address 7 until
// it gave the address up, 3 s before the claim (its values are still within 5 s); the
// device sent after the claim; 1 s later the clock was set back. The other NAME's values
// are never taken, whatever the age asked for; what the device sent before the step is
// its own (taken at any age; of unknown age when stamped ahead of the clock); its next
// value is current at once, as are the values of another address.
TEST_F(DataStoreTest, AClaimCountsAcrossAStepOfTheClockBack)
{
    TimeUtility::SetSteadyClockForTesting(&FakeSteadyClock);
    struct Step
    {
        const char* what;
        int64_t backMs;
        bool ownBeforeStepFresh;  // the device's value from before the step, within 5 s
    };
    const Step steps[] = {
        {"an hour", 3600000, false},
        {"2 s: the other NAME's value is not ahead of the clock", 2000, false},
        {"ahead by the granularity", 1000, true},
        {"less than the time since the claim", 500, true},
        {"no step", 0, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        CanAddressClaims::Clear();
        g_now = cNoon;
        g_steady = 1000000;
        Publish(0x0D07, cSpeed, 9.9, 3000);                 // the other NAME
        Publish(0x0D07, eFieldHeadingDegT_0500, 99.0, 3000);
        CanAddressClaims::NoteClaim(7, g_now.load());
        g_now += 1;
        g_steady += 1;
        Publish(0x0D07, eFieldHeadingDegT_0500, 123.0);      // the device's own
        Publish(0x0D08, eFieldHeadingDegT_0500, 80.0);
        g_now += 999;
        g_steady += 999;
        g_now -= step.backMs;

        EXPECT_TRUE(std::isnan(Float(0x0D07))) << "the other NAME's";
        EXPECT_TRUE(std::isnan(Float(0x0D07, 0))) << "the other NAME's, any age";
        std::shared_ptr<DataElement> element;
        EXPECT_FALSE(m_store->RetrieveDataElement(cSpeed, 0x0D07, element, 0));
        EXPECT_EQ(Float(0x0D07, 0, eFieldHeadingDegT_0500), 123.0);
        EXPECT_EQ(!std::isnan(Float(0x0D07, 5000, eFieldHeadingDegT_0500)), step.ownBeforeStepFresh);
        EXPECT_EQ(!std::isnan(Float(0x0D08, 5000, eFieldHeadingDegT_0500)), step.ownBeforeStepFresh);

        g_now += 10;
        g_steady += 10;
        Publish(0x0D07, cSpeed, 6.0);
        Publish(0x0D07, eFieldHeadingDegT_0500, 124.0);
        Publish(0x0D08, eFieldHeadingDegT_0500, 81.0);
        EXPECT_EQ(Float(0x0D07), 6.0) << "the device's next value";
        EXPECT_EQ(Float(0x0D07, 5000, eFieldHeadingDegT_0500), 124.0);
        EXPECT_EQ(Float(0x0D08, 5000, eFieldHeadingDegT_0500), 81.0);
    }
    CanAddressClaims::Clear();
    TimeUtility::SetSteadyClockForTesting(nullptr);
}

TEST_F(DataStoreTest, OnlyTheElementRetrievalTakesADampedValueForPairZero)
{
    Publish(0x1000, cSpeed, 7.0);
    double value = -1.0;
    EXPECT_FALSE(m_store->RetrieveFloatData(cSpeed, 0, value, 5000));
    EXPECT_EQ(value, -1.0);

    std::shared_ptr<DataElement> element;
    ASSERT_TRUE(m_store->RetrieveDataElement(cSpeed, 0, element, 5000));
    EXPECT_EQ(element->m_value, 7.0);
}

TEST_F(DataStoreTest, InstanceCMatchesAnyInstanceOfTheSender)
{
    Publish(0x0E01, cSpeed, 1.0);
    Publish(0x0E63, cSpeed, 99.0);
    Publish(0x0F01, cSpeed, 15.0);
    EXPECT_EQ(Float(0x0E01), 1.0);
    EXPECT_EQ(Float(0x0E70), 99.0);  // another instance falls back on the 'c' value
    EXPECT_EQ(Float(0x0E63), 1.0);   // 'c' asks for the lowest fresh instance
    EXPECT_TRUE(std::isnan(Float(0x0D63)));

    Publish(0x0E01, cSpeed, 1.5, 6000);
    EXPECT_EQ(Float(0x0E63), 99.0);
    EXPECT_EQ(Float(0x0E01), 99.0);

    Angle angle;
    EXPECT_TRUE(m_store->RetrieveAngleData(cSpeed, 0x0E70, angle, 5000));
    EXPECT_EQ(angle.Degrees(), 99.0);

    std::shared_ptr<DataElement> element;
    ASSERT_TRUE(m_store->RetrieveDataElement(cSpeed, 0x0E63, element, 0));
    EXPECT_EQ(element->m_value, 1.5);  // the first candidate, however old
    ASSERT_TRUE(m_store->RetrieveDataElement(cSpeed, 0x0E05, element, 5000));
    EXPECT_EQ(element->m_value, 99.0);
}

TEST_F(DataStoreTest, InstanceCOnlyWhenTheWildcardIsStoredFindsIt)
{
    Publish(0x0E63, cSpeed, 99.0);
    EXPECT_EQ(Float(0x0E05), 99.0);
}

TEST_F(DataStoreTest, IntegerCharacterAndTextLookupsTakeTheExactPairOnly)
{
    DataItem item(eSenderMainInterfaceBoard, static_cast<eSenderInstance>(5), nullptr, 'A');
    item.AddIntegerDataElement(eFieldBoardType, 0x123456789L, true);
    item.AddCharDataElement(eFieldGNSSNorthSouth, 'S', true);
    item.AddMetaDataElement(eFieldWaypointTo, "MARK", true);
    PublishItem(std::move(item));

    int number = -1;
    char letter = '?';
    std::string text = "unchanged";
    EXPECT_FALSE(m_store->RetrieveIntData(eFieldBoardType, 0x0E63, number, 5000));
    EXPECT_FALSE(m_store->RetrieveCharData(eFieldGNSSNorthSouth, 0x0E63, letter, 5000));
    EXPECT_FALSE(m_store->RetrieveMetaData(eFieldWaypointTo, 0x0E63, text, 5000));
    EXPECT_FALSE(m_store->RetrieveIntData(eFieldBoardType, 0, number, 5000));
    EXPECT_EQ(number, -1);
    EXPECT_EQ(letter, '?');
    EXPECT_EQ(text, "unchanged");

    ASSERT_TRUE(m_store->RetrieveIntData(eFieldBoardType, 0x0E05, number, 5000));
    EXPECT_EQ(number, 0x23456789);  // the low 32 bits
    ASSERT_TRUE(m_store->RetrieveCharData(eFieldGNSSNorthSouth, 0x0E05, letter, 5000));
    EXPECT_EQ(letter, 'S');
    ASSERT_TRUE(m_store->RetrieveMetaData(eFieldWaypointTo, 0x0E05, text, 5000));
    EXPECT_EQ(text, "MARK");

    // Two pairs: the second one when the first gives nothing.
    number = -1;
    EXPECT_TRUE(m_store->RetrieveIntData(eFieldBoardType, 0x0E00, 0x0E05, number, 5000));
    EXPECT_EQ(number, 0x23456789);
    EXPECT_TRUE(m_store->RetrieveMetaData(eFieldWaypointTo, 0x0E00, 0x0E05, text, 5000));

    g_now += 5001;
    EXPECT_FALSE(m_store->RetrieveIntData(eFieldBoardType, 0x0E05, number, 5000));
    EXPECT_TRUE(m_store->RetrieveIntData(eFieldBoardType, 0x0E05, number, 0));
}

// Each typed retrieval of an element of every kind: the value converted, or nothing, never
// the stored bits of another kind (a number read as an integer was its empty raw field: 0).
struct KindCase
{
    const char* name;
    void (*add)(DataItem& item, eFieldId field);
    std::optional<int> integer;
    std::optional<char> character;
    std::optional<double> number; // the float and the angle retrievals alike
    std::optional<std::string> text;
};

TEST_F(DataStoreTest, TypedRetrievalsGiveAValueOfAnotherKindConvertedOrNothing)
{
    using std::nullopt;
    const KindCase cases[] = {
        {"whole number", [](DataItem& i, eFieldId f) { i.AddFloatDataElement(f, 26.0, true); }, 26, char(26), 26.0,
         nullopt},
        {"negative whole number", [](DataItem& i, eFieldId f) { i.AddFloatDataElement(f, -3.0, true); }, -3, char(-3),
         -3.0, nullopt},
        {"number of a letter", [](DataItem& i, eFieldId f) { i.AddFloatDataElement(f, 83.0, true); }, 83, 'S', 83.0,
         nullopt},
        {"fraction", [](DataItem& i, eFieldId f) { i.AddFloatDataElement(f, 754.5, true); }, nullopt, nullopt, 754.5,
         nullopt},
        {"whole number beyond 32 bits", [](DataItem& i, eFieldId f) { i.AddFloatDataElement(f, 3e9, true); }, nullopt,
         nullopt, 3e9, nullopt},
        {"number with a unit text",
         [](DataItem& i, eFieldId f) {
             i.AddFloatDataElement(f, 21.5, true);
             i.m_elements.back()->m_text = "C";
         },
         nullopt, nullopt, 21.5, nullopt},
        {"angle", [](DataItem& i, eFieldId f) { i.AddAngleDataElement(f, Angle(90.0), true); }, 90, char(90), 90.0,
         nullopt},
        {"integer", [](DataItem& i, eFieldId f) { i.AddIntegerDataElement(f, 42L, true); }, 42, char(42), 42.0,
         nullopt},
        {"integer with two decimals",
         [](DataItem& i, eFieldId f) { i.AddIntegerDataElement(f, static_cast<unsigned char>(2), false, 1234L, true); },
         1234, nullopt, 12.34, nullopt},
        {"character", [](DataItem& i, eFieldId f) { i.AddCharDataElement(f, 'W', true); }, 'W', 'W', 87.0, nullopt},
        {"text", [](DataItem& i, eFieldId f) { i.AddMetaDataElement(f, "MARK", true); }, nullopt, nullopt, nullopt,
         std::string("MARK")},
        {"empty text", [](DataItem& i, eFieldId f) { i.AddMetaDataElement(f, "", true); }, nullopt, nullopt, nullopt,
         std::string()},
    };
    const eFieldId field = eFieldBoardType;
    for (const KindCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataItem item(eSenderMainInterfaceBoard, static_cast<eSenderInstance>(5), nullptr, 'A');
        c.add(item, field);
        PublishItem(std::move(item));

        int integer = -1;
        char character = '?';
        double number = -1.0;
        Angle angle;
        std::string text = "unread";
        const bool haveInteger = m_store->RetrieveIntData(field, 0x0E05, integer, 5000);
        const bool haveCharacter = m_store->RetrieveCharData(field, 0x0E05, character, 5000);
        const bool haveNumber = m_store->RetrieveFloatData(field, 0x0E05, number, 5000);
        const bool haveAngle = m_store->RetrieveAngleData(field, 0x0E05, angle, 5000);
        const bool haveText = m_store->RetrieveMetaData(field, 0x0E05, text, 5000);
        EXPECT_EQ(haveInteger ? std::optional<int>(integer) : nullopt, c.integer);
        EXPECT_EQ(haveCharacter ? std::optional<char>(character) : nullopt, c.character);
        EXPECT_EQ(haveNumber ? std::optional<double>(number) : nullopt, c.number);
        EXPECT_EQ(haveAngle, c.number.has_value());
        EXPECT_EQ(haveText ? std::optional<std::string>(text) : nullopt, c.text);
        // Nothing read leaves the value as it was.
        EXPECT_TRUE(haveInteger || integer == -1);
        EXPECT_TRUE(haveText || text == "unread");
    }
}

struct AgeCase
{
    int64_t ageMs;
    int maxAgeMs;
    bool ages;
    bool found;
};

class DataStoreAge : public DataStoreTest, public ::testing::WithParamInterface<AgeCase>
{
};

TEST_P(DataStoreAge, MaximumAgeRules)
{
    const AgeCase& c = GetParam();
    Publish(0x0F00, cSpeed, 3.0, c.ageMs, c.ages);
    EXPECT_EQ(!std::isnan(Float(0x0F00, c.maxAgeMs)), c.found);
    EXPECT_EQ(!std::isnan(Float(0x0000, c.maxAgeMs)), c.found) << "any source";
    // The exact-pair retrievals (integer, character, text) by the same rules: the whole
    // number read as an integer.
    int whole = 0;
    EXPECT_EQ(m_store->RetrieveIntData(cSpeed, 0x0F00, whole, c.maxAgeMs), c.found);
    std::shared_ptr<DataElement> element;
    EXPECT_EQ(m_store->RetrieveDataElement(cSpeed, 0x0F00, element, c.maxAgeMs), c.found);
    ASSERT_TRUE(element);
    EXPECT_EQ(DataStoreImplementation::Retrievable(*element, 0x0F00, c.maxAgeMs), c.found);
    // The source's next value is current at once, whatever became of the last.
    Publish(0x0F00, cSpeed, 4.0, 0, c.ages);
    EXPECT_EQ(Float(0x0F00, c.maxAgeMs), 4.0);
    EXPECT_EQ(Float(0x0000, c.maxAgeMs), 4.0);
}

// A value stamped later than the clock was stored before the clock was set back (by the
// daemon's date command, its time source, an operator): its age is unknown, and only a
// retrieval that takes any age takes it. Stamps are whole milliseconds: one later is the
// clock's own granularity, not a step.
INSTANTIATE_TEST_SUITE_P(Ages, DataStoreAge, ::testing::Values(
    AgeCase{5000, 5000, true, true},
    AgeCase{5001, 5000, true, false},
    AgeCase{3600000, 0, true, true},     // 0 switches the test off
    AgeCase{3600000, -1, true, true},
    AgeCase{3600000, 5000, false, true}, // never ages
    AgeCase{-3600000, 5000, true, false}, // the clock set back an hour
    AgeCase{-3000, 5000, true, false},
    AgeCase{-2, 5000, true, false},
    AgeCase{-1, 5000, true, true},       // within the granularity
    AgeCase{-3600000, 0, true, true},    // any age will do
    AgeCase{-3600000, 5000, false, true}));

TEST_F(DataStoreTest, MaximumAgeHoldsAcrossUtcMidnight)
{
    // Stamped at 23:59:59.000, asked for at 00:00:02.000 of the next day: 3 s old.
    g_now = cNoon + 12 * 3600 * 1000 - 1000;
    Publish(0x0F00, cSpeed, 4.0);
    g_now = cNoon + 12 * 3600 * 1000 + 2000;
    EXPECT_EQ(Float(0x0F00, 5000), 4.0);
    EXPECT_EQ(Float(0x0000, 5000), 4.0);
    EXPECT_TRUE(std::isnan(Float(0x0F00, 2999)));
    std::shared_ptr<DataElement> element;
    EXPECT_FALSE(m_store->RetrieveDataElement(cSpeed, 0x0F00, element, 2999));
    EXPECT_TRUE(m_store->RetrieveDataElement(cSpeed, 0x0F00, element, 3000));
}

TEST_F(DataStoreTest, ElementRetrievalHandsBackATooOldElement)
{
    std::shared_ptr<DataElement> element;
    EXPECT_FALSE(m_store->RetrieveDataElement(cSpeed, 0x0F00, element, 5000));
    EXPECT_EQ(element, nullptr);

    Publish(0x0F00, cSpeed, 2.0, 9000);
    EXPECT_FALSE(m_store->RetrieveDataElement(cSpeed, 0x0F00, element, 5000));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->m_value, 2.0);
}

TEST_F(DataStoreTest, AngleRetrievalNeverKeepsAnOldDirection)
{
    Angle angle(90.0);
    double sine = 0.0, cosine = 0.0;
    ASSERT_TRUE(angle.GetCartesian(sine, cosine));  // components cached for 90 degrees

    Publish(0x0F00, eFieldHeelAngleDeg, -5.0);
    ASSERT_TRUE(m_store->RetrieveAngleData(eFieldHeelAngleDeg, 0x0F00, angle, 5000));
    EXPECT_EQ(angle.Degrees(), -5.0);  // as stored, not brought into one turn
    ASSERT_TRUE(angle.GetCartesian(sine, cosine));
    EXPECT_NEAR(sine, std::sin(-5.0 * Angle::cRadiansPerDegree), 1e-12);
    EXPECT_NEAR(cosine, std::cos(-5.0 * Angle::cRadiansPerDegree), 1e-12);

    // A failed retrieval leaves the angle unset, components included.
    EXPECT_FALSE(m_store->RetrieveAngleData(eFieldHeadingDegT_1500, 0x0F00, angle, 5000));
    double degrees = 0.0;
    EXPECT_FALSE(angle.GetAngle(degrees));
    EXPECT_FALSE(angle.GetCartesian(sine, cosine));

    // Two pairs: the second when the first fails, unset when both do.
    Angle pairAngle(10.0);
    ASSERT_TRUE(pairAngle.GetCartesian(sine, cosine));
    EXPECT_TRUE(m_store->RetrieveAngleData(eFieldHeelAngleDeg, 0x0100, 0x0F00, pairAngle, 5000));
    EXPECT_EQ(pairAngle.Degrees(), -5.0);
    ASSERT_TRUE(pairAngle.GetCartesian(sine, cosine));
    EXPECT_LT(sine, 0.0);
    EXPECT_FALSE(m_store->RetrieveAngleData(eFieldHeelAngleDeg, 0x0100, 0x0200, pairAngle, 5000));
    EXPECT_FALSE(pairAngle.GetCartesian(sine, cosine));
}

TEST_F(DataStoreTest, FloatWithTwoPairsFallsBackOnTheSecond)
{
    Publish(0x0F00, cSpeed, 8.0);
    double value = -1.0;
    EXPECT_TRUE(m_store->RetrieveFloatData(cSpeed, 0x1000, 0x0F00, value, 5000));
    EXPECT_EQ(value, 8.0);
    Publish(0x1000, cSpeed, 7.5);
    EXPECT_TRUE(m_store->RetrieveFloatData(cSpeed, 0x1000, 0x0F00, value, 5000));
    EXPECT_EQ(value, 7.5);
}

TEST_F(DataStoreTest, KeepsOnlyItsSendersAndRecordsBoardsAndDisplays)
{
    // The steady clock held: the field map shares a value the clocks agree on, and only then.
    TimeUtility::SetSteadyClockForTesting(&FakeSteadyClock);
    Publish(0x0900, cSpeed, 1.0);  // time stamps
    PublishItem(DataItem(0x9700, eConfigSpeedLog, nullptr));
    Publish(0x0400, cSpeed, 1.0);  // not a stored sender
    std::map<eFieldId, StoredDataItem> fields;
    m_store->GetDataMap(fields);
    EXPECT_TRUE(fields.empty());
    std::map<unsigned short, long> boards;
    m_store->GetUpdateMap(boards);
    EXPECT_TRUE(boards.empty());

    g_now = cNoon + 100;
    PublishItem(DataItem(eSenderNMEA0183, eInstanceNet, nullptr, '3'));  // no elements
    Publish(0x0700, cSpeed, 2.0);  // a display: not a board
    Publish(0x0F00, cSpeed, 3.0);  // this processor: neither
    m_store->GetUpdateMap(boards);
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards.at(0x0C14), cNoon + 100);

    m_store->GetDataMap(fields);
    ASSERT_EQ(fields.count(cSpeed), 1u);
    EXPECT_EQ(fields[cSpeed].size(), 2u);
    std::shared_ptr<DataElement> element;
    ASSERT_TRUE(m_store->RetrieveDataElement(cSpeed, 0x0F00, element, 0));
    EXPECT_EQ(fields[cSpeed][0x0F00], element);  // shared, not copied
}

TEST_F(DataStoreTest, StoresItsTwentyFourSendersAndRecordsItsBoards)
{
    for (int sender = 0; sender <= 0xFF; ++sender)
        Publish(static_cast<unsigned short>(sender << 8 | 3), cSpeed, sender);

    const std::set<int> stored = {1, 5, 15, 12, 11, 7, 8, 6, 32, 3, 10, 16, 18, 14, 13, 2, 19, 17, 22, 31, 33, 35, 36, 37};
    const std::set<int> boards = {1, 2, 5, 10, 12, 14, 17, 33, 35, 36, 37};
    std::map<eFieldId, StoredDataItem> fields;
    m_store->GetDataMap(fields);
    std::set<int> storedSenders;
    for (const auto& value : fields[cSpeed])
    {
        storedSenders.insert(value.first >> 8);
        EXPECT_EQ(value.first & 0xFF, 3);
        EXPECT_EQ(value.second->m_value, value.first >> 8);
    }
    EXPECT_EQ(storedSenders, stored);

    std::map<unsigned short, long> heard;
    m_store->GetUpdateMap(heard);
    std::set<int> boardSenders;
    for (const auto& board : heard)
        boardSenders.insert(board.first >> 8);
    EXPECT_EQ(boardSenders, boards);
}

TEST_F(DataStoreTest, LaterElementOfOneFieldInAnItemWins)
{
    DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    item.AddFloatDataElement(cSpeed, 1.0, true);
    item.AddFloatDataElement(cSpeed, 2.0, true);
    item.AddFloatDataElement(eFieldNotConfigured, 3.0, true);
    PublishItem(std::move(item));
    EXPECT_EQ(Float(0x0F00), 2.0);
    std::map<eFieldId, StoredDataItem> fields;
    m_store->GetDataMap(fields);
    EXPECT_EQ(fields.count(eFieldNotConfigured), 0u);
}

TEST_F(DataStoreTest, ReloadHintIsHandedOverOnce)
{
    std::string hint = "before";
    EXPECT_FALSE(m_store->NeedReload(hint));
    EXPECT_EQ(hint, "before");
    m_store->SetReloadHint("WindData");
    EXPECT_TRUE(m_store->NeedReload(hint));
    EXPECT_EQ(hint, "WindData");
    EXPECT_FALSE(m_store->NeedReload(hint));
}

TEST_F(DataStoreTest, ProcessorValuesAndClearedSentences)
{
    auto element = std::make_shared<DataElement>();
    element->m_fieldId = cSpeed;
    element->m_value = 4.5;
    m_store->StoreData(element);
    EXPECT_EQ(Float(0x0F00, 0), 4.5);
    m_store->StoreData(std::make_shared<DataElement>());  // field 0: ignored

    DataItem item(eSenderNMEA0183, eInstanceOZPPort1, nullptr, '3');
    item.AddMetaDataElement(static_cast<eFieldId>(0x4005), "$GPGLL,1", true);
    PublishItem(std::move(item));
    std::shared_ptr<DataElement> held;
    ASSERT_TRUE(m_store->RetrieveDataElement(static_cast<eFieldId>(0x4005), 0x0C01, held, 0));
    m_store->ClearNMEAData();
    std::string text = "x";
    ASSERT_TRUE(m_store->RetrieveMetaData(static_cast<eFieldId>(0x4005), 0x0C01, text, 0));
    EXPECT_EQ(text, "");
    EXPECT_EQ(held->m_text, "$GPGLL,1");  // a reader's element is never changed under it

    DataElement aged;
    aged.m_value = 1.0;
    aged.m_ages = true;
    aged.m_timestamp = g_now - 100;
    EXPECT_FALSE(DataStoreImplementation::Retrievable(aged, 0x0F00, 99));
    EXPECT_TRUE(DataStoreImplementation::Retrievable(aged, 0x0F00, 100));
}

size_t HeldValues(DataStoreImplementation& store)
{
    std::map<eFieldId, StoredDataItem> fields;
    store.GetDataMap(fields);
    size_t values = 0;
    for (const auto& field : fields)
        values += field.second.size();
    return values;
}

// Board input decides which field ids and sender pairs arrive: the store keeps only
// ids the field model knows, and a bounded number of pairs per field and in all.
TEST_F(DataStoreTest, BoardInputCannotGrowTheStoreWithoutBound)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;

    DataItem unknown(eSenderSpeedBoard, eInstanceInternal, nullptr, 'A');
    for (int32_t id = 0x8000; id < 0x8100; ++id)
        unknown.AddFloatDataElement(static_cast<eFieldId>(id), 1.0, true);
    unknown.AddFloatDataElement(cSpeed, 4.0, true);
    PublishItem(std::move(unknown));
    EXPECT_EQ(m_store->StoredValueCount(), 1u);
    EXPECT_EQ(log.Count("Data store: value of unknown field 0x8000 from 0x0100 dropped"), 1);
    EXPECT_EQ(log.Count("value of unknown field"), 1) << "rate-limited";
    DataItem unknownAgain(eSenderSpeedBoard, eInstanceInternal, nullptr, 'A');
    unknownAgain.AddFloatDataElement(static_cast<eFieldId>(0x8001), 1.0, true);
    PublishItem(DataItem(unknownAgain));
    EXPECT_EQ(log.Count("value of unknown field"), 1) << "rate-limited";
    EventLogger::ClearRateLimited();
    PublishItem(std::move(unknownAgain));
    EXPECT_EQ(log.Count("Data store: value of unknown field 0x8001 from 0x0100 dropped"), 1) << "a new period";

    // One field from every instance of a sender: only the first pairs are taken ...
    for (unsigned instance = 0; instance < 256; ++instance)
        Publish(static_cast<unsigned short>(0x0100 | instance), cSpeed, 5.0);
    EXPECT_EQ(m_store->StoredValueCount(), DataStoreImplementation::cMaxPairsPerField);
    EXPECT_TRUE(std::isnan(Float(0x01FF)));
    EXPECT_EQ(log.Count("Data store full: value of field 0x1200 from 0x0140 dropped"), 1);
    // ... and those held are still updated.
    Publish(0x0101, cSpeed, 6.5);
    EXPECT_EQ(Float(0x0101), 6.5);

    // Many known fields from many pairs: the total stays bounded.
    for (unsigned instance = 0; instance < DataStoreImplementation::cMaxPairsPerField; ++instance)
    {
        DataItem item(eSenderWindBoard, static_cast<eSenderInstance>(instance), nullptr, 'A');
        for (int32_t id = 0x1000; id < 0x1000 + 400; ++id)
            item.AddFloatDataElement(static_cast<eFieldId>(id), 1.0, true);
        PublishItem(std::move(item));
    }
    EXPECT_EQ(m_store->StoredValueCount(), DataStoreImplementation::cMaxStoredValues);
    EXPECT_EQ(HeldValues(*m_store), DataStoreImplementation::cMaxStoredValues);
    EXPECT_EQ(Float(0x0101), 6.5);
}

// A CAN frame that the main interface board forwards arrives as an item of sender 13
// made of the frame's parts (identifier, length, two data words): the NMEA 2000 receive
// side puts them together, the store passes over them without an error line, while a
// value in the same item is still stored.
TEST(DataStoreFrames, TheFramePartsOfABoardCanFrameAreNoValues)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    BusCapture capture;
    ConfigManagerImplementation config;
    DataStoreImplementation store(config, nullptr, capture.Bus());
    OZProtocolHandler link(capture.Bus(), nullptr);
    std::vector<unsigned char> datagram = BoardCanFrame(0x09FD0215, {0x00, 0xF4, 0x01, 0xEB, 0x0F, 0xFA, 0xFF, 0xFF});
    ProtocolMessage message{datagram.data(), datagram.size()};
    link.ProcessMessage(message);
    const std::vector<DataItem> items = capture.Wait();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].m_sender, eSenderCanBus);
    EXPECT_EQ(items[0].m_elements.size(), 4u);

    DataItem mixed(items[0]);
    mixed.AddFloatDataElement(cSpeed, 5.5, true);
    capture.Bus()->PublishData(std::move(mixed));
    capture.Wait();

    EXPECT_EQ(store.StoredValueCount(), 1u);
    double speed = 0.0;
    EXPECT_TRUE(store.RetrieveFloatData(cSpeed, 0x0D00, speed, 0));
    EXPECT_EQ(speed, 5.5);
    EXPECT_FALSE(log.Contains("unknown field"));
}

// Items are queued for the store while it is destroyed: it leaves the bus before its
// maps go, and none of them reaches it afterwards (the sanitizer sees any that does).
TEST(DataStoreLifetime, DestroyedWithItemsQueuedForIt)
{
    MessageQueueImplementation<DataItem> bus;
    ASSERT_TRUE(bus.StartThread());
    ConfigManagerImplementation config;
    BusGate gate;
    bus.Subscribe(eSenderSpeedBoard, &gate);
    auto store = std::make_unique<DataStoreImplementation>(config, nullptr, &bus);
    for (int i = 1; i <= 20; ++i)
    {
        DataItem item(eSenderSpeedBoard, eInstanceInternal, nullptr, 'A');
        item.m_sequence = static_cast<uint8_t>(i);
        item.AddFloatDataElement(cSpeed, 1.0, true);
        bus.PublishData(std::move(item));
    }
    gate.WaitUntilHeld();  // the bus thread is inside the first delivery; 19 items wait
    store.reset();
    gate.Open();
    bus.WaitUntilIdle();
    EXPECT_EQ(gate.Seen().size(), 20u) << "the items queued behind the gate were delivered after the store left";
    bus.Unsubscribe(&gate);
}
} // namespace

// The store keeps its own copies of the bus's values: an element a reader holds keeps
// its value when the source sends a new one, and the next retrieval has the new one.
TEST_F(DataStoreTest, AHeldElementKeepsItsValueWhenANewOneArrives)
{
    Publish(0x0100, cSpeed, 5.0);
    std::shared_ptr<DataElement> held;
    ASSERT_TRUE(m_store->RetrieveDataElement(cSpeed, 0x0100, held, 0));
    Publish(0x0100, cSpeed, 6.0);
    EXPECT_EQ(held->m_value, 5.0);
    EXPECT_EQ(Float(0x0100), 6.0);
    held.reset();
    Publish(0x0100, cSpeed, 7.0); // no reader: written in place
    EXPECT_EQ(Float(0x0100), 7.0);

    DataElement own;
    own.m_fieldId = cSpeed;
    own.m_value = 4.0;
    m_store->StoreData(own); // a copy, as a value of this processor
    own.m_value = 1.0;
    EXPECT_EQ(Float(0x0F00), 4.0);
}

// A value's slot stays the place of that field and pair through the clearing of the
// sentences, and a value written in place takes the new text, or none.
TEST_F(DataStoreTest, SentencesAfterTheClearingReplaceTheTextOrEmptyIt)
{
    const eFieldId sentence = static_cast<eFieldId>(0x4005);
    auto publish = [&](const char* text) {
        DataItem item(eSenderNMEA0183, eInstanceOZPPort1, nullptr, '3');
        if (text != nullptr)
            item.AddMetaDataElement(sentence, text, true);
        else
            item.AddIntegerDataElement(sentence, 42L, true);
        PublishItem(std::move(item));
    };
    auto text = [&] {
        std::string held = "unread";
        return m_store->RetrieveMetaData(sentence, 0x0C01, held, 0) ? held : "none";
    };
    publish("$GPGLL,1");
    m_store->ClearNMEAData();
    EXPECT_EQ(text(), "");
    publish("$GPGLL,2");
    EXPECT_EQ(text(), "$GPGLL,2");
    publish(nullptr);
    EXPECT_EQ(text(), "none"); // a number is no text: nothing, and no text held over
    std::shared_ptr<DataElement> number;
    ASSERT_TRUE(m_store->RetrieveDataElement(sentence, 0x0C01, number, 0));
    EXPECT_EQ(number->m_text, "");
    int value = 0;
    EXPECT_TRUE(m_store->RetrieveIntData(sentence, 0x0C01, value, 0));
    EXPECT_EQ(value, 42);
    publish("$GPGLL,3");
    EXPECT_EQ(text(), "$GPGLL,3");
    EXPECT_EQ(m_store->StoredValueCount(), 1u);
}

// An item of a sender without a last-heard time whose values are all of fields the model
// does not know is dropped with the rate-limited line; a known value beside them is kept.
TEST_F(DataStoreTest, AnItemOfUnknownFieldsOnlyIsDroppedWithItsLine)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    auto unknown = [] {
        DataItem item(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6001), 7L, true); // a frame part: passed over
        for (int32_t id : {0x8001, 0x8002})
            item.AddIntegerDataElement(static_cast<eFieldId>(id), 7L, true);
        return item;
    };
    PublishItem(unknown());
    PublishItem(unknown());
    EXPECT_EQ(m_store->StoredValueCount(), 0u);
    EXPECT_EQ(log.Count("Data store: value of unknown field 0x8001 from 0x0d00 dropped"), 1);
    EXPECT_EQ(log.Count("value of unknown field"), 1) << "rate-limited";

    DataItem mixed = unknown();
    mixed.AddFloatDataElement(cSpeed, 3.5, true);
    PublishItem(std::move(mixed));
    EXPECT_EQ(m_store->StoredValueCount(), 1u);
    EXPECT_EQ(Float(0x0D00), 3.5);
}

// A field holds a bounded number of sources, but a source silent for a minute gives its
// place to a new one: devices that went quiet never lock a real sensor out for good.
TEST_F(DataStoreTest, ASilentSourceGivesItsPlaceInAFullFieldToANewOne)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    const eFieldId wind = eFieldRawMAWADeg;
    const int64_t start = g_now.load();
    for (unsigned address = 100; address < 164; ++address)
        Publish(static_cast<unsigned short>(0x0D00 | address), wind, static_cast<double>(address));
    std::shared_ptr<DataElement> held;
    ASSERT_TRUE(m_store->RetrieveDataElement(wind, 0x0D65, held, 0));

    // Device 100 keeps talking; device 20 sends once a second from 30 s on.
    bool stored = false;
    int64_t storedAt = 0;
    for (int64_t second = 30; second <= 90 && !stored; ++second)
    {
        g_now = start + second * 1000;
        if (second % 10 == 0)
            Publish(0x0D64, wind, 100.5);
        Publish(0x0D14, wind, 20.0);
        stored = !std::isnan(Float(0x0D14, 5000, wind));
        storedAt = second;
    }
    ASSERT_TRUE(stored);
    EXPECT_EQ(storedAt, 60) << "the value is in the store once the others have been silent a minute";
    EXPECT_EQ(log.Count("Data store full: value of field 0x0303 from 0x0d14 dropped"), 1);
    EXPECT_EQ(m_store->StoredValueCount(), DataStoreImplementation::cMaxPairsPerField);
    // The source silent longest left (101: 100 kept talking); a reader keeps its copy.
    EXPECT_EQ(Float(0x0D64, 5000, wind), 100.5);
    EXPECT_TRUE(std::isnan(Float(0x0D65, 0, wind)));
    EXPECT_EQ(held->m_value, 101.0);
    EXPECT_EQ(Float(0x0D66, 0, wind), 102.0);
    std::map<eFieldId, StoredDataItem> fields;
    m_store->GetDataMap(fields);
    EXPECT_EQ(fields[wind].size(), DataStoreImplementation::cMaxPairsPerField);
    EXPECT_EQ(fields[wind].count(0x0D65), 0u);
    EXPECT_EQ(fields[wind].count(0x0D14), 1u);
}

// The clock set back an hour: the values last written before the step are of unknown age,
// and a new source takes the place of one of them at once, in a full field and in a full
// store; a value written since the step keeps its place.
TEST_F(DataStoreTest, AValueNotWrittenSinceTheClockWasSetBackGivesItsPlace)
{
    const eFieldId wind = eFieldRawMAWADeg;
    auto windItem = [](unsigned instance) {
        DataItem item(eSenderWindBoard, static_cast<eSenderInstance>(instance), nullptr, 'A');
        for (int32_t id = 0x1000; id < 0x1000 + 400; ++id)
            item.AddFloatDataElement(static_cast<eFieldId>(id), static_cast<double>(instance), true);
        return item;
    };
    for (bool wholeStore : {false, true})
    {
        SCOPED_TRACE(wholeStore ? "a full store" : "a full field");
        m_store.reset();
        m_store = std::make_unique<DataStoreImplementation>(m_config, nullptr, &m_bus);
        g_now = cNoon;
        for (unsigned instance = 0; instance < DataStoreImplementation::cMaxPairsPerField; ++instance)
        {
            if (wholeStore)
                PublishItem(windItem(instance));
            else
                Publish(static_cast<unsigned short>(0x0D00 | (100 + instance)), wind, 1.0);
        }
        ASSERT_EQ(m_store->StoredValueCount(), wholeStore ? DataStoreImplementation::cMaxStoredValues
                                                          : DataStoreImplementation::cMaxPairsPerField);
        const unsigned short kept = wholeStore ? 0x0500 : 0x0D64;
        auto valuesOf = [this](unsigned short pair) {
            std::map<eFieldId, StoredDataItem> fields;
            m_store->GetDataMap(fields);
            size_t count = 0;
            for (const auto& field : fields)
                count += field.second.count(pair);
            return count;
        };
        const size_t keptCount = valuesOf(kept);
        g_now -= 3600000;
        if (wholeStore)
            PublishItem(windItem(0));
        else
            Publish(kept, wind, 2.0);
        for (unsigned short pair : {0x0D14, 0x0D15})
        {
            Publish(pair, wind, 20.0);
            EXPECT_EQ(Float(pair, 5000, wind), 20.0);
        }
        EXPECT_EQ(valuesOf(kept), keptCount) << "written since the step";
    }
}

// A store full in all takes a new source's value into the place of the value silent
// longest, of any field; a value written again since the store was looked over stays,
// and the place comes clean of the old value's text.
TEST_F(DataStoreTest, AFullStoreHandsTheValueSilentLongestToANewSource)
{
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    const int64_t start = g_now.load();
    const eFieldId sentence = static_cast<eFieldId>(0x4005);
    g_now = start - 1000;
    DataItem text(eSenderNMEA0183, eInstanceOZPPort1, nullptr, '3');
    text.AddMetaDataElement(sentence, "$GPGLL,1", true);
    PublishItem(std::move(text));
    auto windItem = [](unsigned instance) {
        DataItem item(eSenderWindBoard, static_cast<eSenderInstance>(instance), nullptr, 'A');
        for (int32_t id = 0x1000; id < 0x1000 + 400; ++id)
            item.AddFloatDataElement(static_cast<eFieldId>(id), static_cast<double>(instance), true);
        return item;
    };
    for (unsigned instance = 0; instance < DataStoreImplementation::cMaxPairsPerField; ++instance)
    {
        g_now = start + instance; // instance 0 written first
        PublishItem(windItem(instance));
    }
    ASSERT_EQ(m_store->StoredValueCount(), DataStoreImplementation::cMaxStoredValues);

    g_now = start + 30000;
    EventLogger::ClearRateLimited(); // the filling used the line's period
    Publish(0x0100, cSpeed, 5.0);
    EXPECT_TRUE(std::isnan(Float(0x0100)));
    EXPECT_EQ(log.Count("Data store full: value of field 0x1200 from 0x0100 dropped"), 1);

    g_now = start + 61000;
    Publish(0x0100, cSpeed, 5.5);
    EXPECT_EQ(Float(0x0100), 5.5);
    std::string held = "unread";
    EXPECT_FALSE(m_store->RetrieveMetaData(sentence, 0x0C01, held, 0)) << "the oldest value gave its place";
    std::shared_ptr<DataElement> speed;
    ASSERT_TRUE(m_store->RetrieveDataElement(cSpeed, 0x0100, speed, 0));
    EXPECT_EQ(speed->m_text, ""); // nothing of the sentence whose place it took

    // Instance 0 speaks again: the next new source takes a value of instance 1.
    PublishItem(windItem(0));
    Publish(0x0101, cSpeed, 6.0);
    EXPECT_EQ(Float(0x0101), 6.0);
    EXPECT_EQ(m_store->StoredValueCount(), DataStoreImplementation::cMaxStoredValues);
    std::map<eFieldId, StoredDataItem> fields;
    m_store->GetDataMap(fields);
    size_t instance0 = 0, instance1 = 0;
    for (const auto& field : fields)
    {
        instance0 += field.second.count(0x0500);
        instance1 += field.second.count(0x0501);
    }
    EXPECT_EQ(instance0, 400u);
    EXPECT_EQ(instance1, 399u);
    EXPECT_EQ(HeldValues(*m_store), DataStoreImplementation::cMaxStoredValues);
}
