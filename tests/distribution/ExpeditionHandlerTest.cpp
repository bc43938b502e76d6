#include "distribution/ExpeditionHandler.h"

#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "distribution/ExpeditionSender.h"
#include "distribution/ExpeditionUtility.h"
#include "logging/ExpeditionLogger.h"
#include "model/FieldLookup.h"
#include "navigation/MagneticVariation.h"
#include "sensors/Alarm.h"
#include "sensors/ManOverboard.h"
#include "sensors/StartTimer.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
class RecordingLogger : public ExpeditionLogger
{
public:
    void StoreMessage(const std::vector<unsigned char>& message, bool sent) override
    {
        if (!sent)
            received.emplace_back(message.begin(), message.end());
    }
    std::vector<std::string> received;
};

// The body with its checksum tail.
std::string Packet(const std::string& body)
{
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n",
                  static_cast<unsigned>(ExpeditionUtility::CalcCrc(std::vector<uint8_t>(body.begin(), body.end()))));
    return body + tail;
}

const DataElement* Element(const std::vector<DataItem>& items, eFieldId field)
{
    for (const DataItem& item : items)
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == field)
                return element.get();
    return nullptr;
}

eFieldId Channel(int channel)
{
    return static_cast<eFieldId>(0x6800 + channel);
}

class ExpeditionHandlerTest : public ::testing::Test
{
protected:
    ExpeditionHandlerTest()
    {
        EventLogger::ClearRateLimited();
        MagneticVariation::SetForTesting(-2.0);
    }
    ~ExpeditionHandlerTest() override { MagneticVariation::ResetForTesting(); }

    // One LAN text item of link 'E' as the board-link receiver publishes it.
    std::vector<DataItem> Receive(const std::string& text)
    {
        DataItem raw(eSenderExpedition, eInstanceNet, nullptr, 'E');
        EXPECT_TRUE(raw.SetMessageData(reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size())));
        handler.Update(raw);
        // Only what this text published.
        const std::vector<DataItem> all = bus.Wait();
        std::vector<DataItem> items;
        for (size_t i = m_seen; i < all.size(); ++i)
            if (all[i].m_originator == &handler)
                items.push_back(all[i]);
        m_seen = all.size();
        return items;
    }

    size_t m_seen = 0;

    BusCapture bus;
    RecordingLogger logger;
    ExpeditionHandler handler{logger, nullptr, bus.Bus()};
};
} // namespace

TEST_F(ExpeditionHandlerTest, BoatDataBecomesOneItemOfTheExpeditionSender)
{
    const auto items = Receive("#0,1,6.5,13,245.0*20\r\n");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].m_sender, eSenderExpedition);
    EXPECT_EQ(items[0].m_instance, eInstanceNet);
    EXPECT_EQ(items[0].m_linkId, eLinkNone);
    EXPECT_EQ(ValuesOf(items, Channel(1)), std::vector<double>{6.5});
    EXPECT_EQ(ValuesOf(items, Channel(13)), std::vector<double>{245.0});
    EXPECT_EQ(items[0].m_elements.size(), 2u);
    EXPECT_EQ(logger.received, std::vector<std::string>{"#0,1,6.5,13,245.0*20\r\n"});
}

TEST_F(ExpeditionHandlerTest, WaypointChannelsAlsoGiveTheWaypointFields)
{
    const auto items = Receive("#0,88,0.25*0A\r\n" + Packet("#0,91,0.1,92,4.5,105,2,106,350,161,50.5,162,-1.25"));
    EXPECT_EQ(ValuesOf(items, Channel(88)), std::vector<double>{21600.0});
    EXPECT_EQ(ValuesOf(items, eFieldTimeToWaypoint), std::vector<double>{21600.0});
    EXPECT_EQ(ValuesOf(items, Channel(91)), std::vector<double>{0.1});
    EXPECT_DOUBLE_EQ(ValuesOf(items, eFieldGNSSXTE).at(0), 185.2);
    EXPECT_EQ(ValuesOf(items, eFieldGNSSVMC), std::vector<double>{4.5});
    EXPECT_EQ(ValuesOf(items, eFieldDistToWaypointGC), std::vector<double>{3704.0});
    EXPECT_DOUBLE_EQ(ValuesOf(items, eFieldBearingToWptMGC).at(0), 350.0);
    EXPECT_DOUBLE_EQ(ValuesOf(items, eFieldBearingToWptTGC).at(0), 348.0);
    ASSERT_NE(Element(items, eFieldWaypointLatitude), nullptr);
    EXPECT_EQ(Element(items, eFieldWaypointLatitude)->m_value, 50.5);
    EXPECT_FALSE(Element(items, eFieldWaypointLatitude)->m_ages);
    EXPECT_EQ(Element(items, eFieldWaypointLongitude)->m_value, -1.25);
    EXPECT_TRUE(Element(items, eFieldGNSSXTE)->m_ages);
}

TEST_F(ExpeditionHandlerTest, OnlyBoatZeroWithACheckedTailPublishes)
{
    // A body whose XOR is 0 passes the bare checksum test; it must still have a tail.
    const std::string zeroXor = "#0,1,4.8";
    ASSERT_EQ(ExpeditionUtility::CalcCrc(std::vector<uint8_t>(zeroXor.begin(), zeroXor.end())), 0);

    const std::vector<std::string> refused = {
        "#1,1,6.5*0E\r\n",          // another boat
        "#0,1,5.00*3A\r\n",         // wrong checksum
        "#0,1,5.00*39",             // no CR LF
        "#0,1,5.00*39\n",           // no CR
        zeroXor + "\r\n",           // no tail at all
        zeroXor + "*0\r\n\r\n",     // one checksum digit
        zeroXor + "*0G\r\n",        // not hexadecimal
        "0,1,5.00*09\r\n",          // no '#'
        Packet("#01,1,6.5"),        // boat 1
        Packet("#0x,1,6.5"),        // no boat number
        Packet("#0 0,1,6.5"),
    };
    for (const std::string& text : refused)
        EXPECT_TRUE(Receive(text).empty()) << text;

    // Lower-case checksum digits and a second line end are fine.
    EXPECT_EQ(ValuesOf(Receive("#0,1,6.5,13,245.0*20\r\n\r\n"), Channel(1)), std::vector<double>{6.5});
    const std::string lower = Packet("#0,1,7.25");
    std::string lowered = lower;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(ValuesOf(Receive(lowered), Channel(1)), std::vector<double>{7.25});
}

TEST_F(ExpeditionHandlerTest, UncheckedTextAfterAFirstStarIsNotTaken)
{
    // The checksum is that of "#0,1,5": the pair after the first '*' is not checked.
    const std::string body = "#0,1,5";
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n",
                  static_cast<unsigned>(ExpeditionUtility::CalcCrc(std::vector<uint8_t>(body.begin(), body.end()))));
    const auto items = Receive(body + "*3,2,4" + tail);
    EXPECT_EQ(ValuesOf(items, Channel(1)), std::vector<double>{5.0});
    EXPECT_FALSE(HasField(items, Channel(3)));
    EXPECT_FALSE(HasField(items, Channel(2)));
}

TEST_F(ExpeditionHandlerTest, ChannelsOnlyDecimalOneTo385AndValuesOnlyWholeNumbers)
{
    const struct
    {
        std::string pair;
        bool published;
    } cases[] = {
        {"1,6.5", true},     {"385,1", true},     {"0,1", false},      {"386,1", false},   {"2048,1", false},
        {"-1,1", false},     {"0x10,1", false},   {"1.5,1", false},    {"x,1", false},     {"4294967297,1", false},
        {"1,abc", false},    {"1,nan", false},    {"1,inf", false},    {"1,6.5x", false},  {"1,1e999", false},
        {"088,2", true},     {"172,-3.25", true}, {"2,0x10", false},   {"1,0x1p3", false}, {"+1,1", false},
        {"1 1,1", false},    {"1,+6.5", true},    {"1,6.5e0", true},   {"1,6 5", false},   {"1,.", false},
    };
    for (const auto& c : cases)
    {
        // A good pair after the one tested is still taken.
        const auto items = Receive(Packet("#0," + c.pair + ",2,3.5"));
        EXPECT_EQ(ValuesOf(items, Channel(2)), std::vector<double>{3.5}) << c.pair;
        size_t fields = 0;
        for (const DataItem& item : items)
            for (const auto& element : item.m_elements)
                if (element->m_fieldId >= 0x6800 && element->m_fieldId <= 0x6FFF)
                {
                    EXPECT_GE(element->m_fieldId, 0x6801) << c.pair;
                    EXPECT_LE(element->m_fieldId, 0x6981) << c.pair;
                    ++fields;
                }
        EXPECT_EQ(fields, c.published ? 2u : 1u) << c.pair;
    }
    // The data store keeps exactly the fields the input can write.
    EXPECT_FALSE(FieldLookup::IsKnownField(static_cast<eFieldId>(0x6800)));
    EXPECT_TRUE(FieldLookup::IsKnownField(static_cast<eFieldId>(0x6801)));
    EXPECT_TRUE(FieldLookup::IsKnownField(static_cast<eFieldId>(0x6981)));
    EXPECT_FALSE(FieldLookup::IsKnownField(static_cast<eFieldId>(0x6982)));
    // Days of a time channel that do not fit a double are refused as well.
    EXPECT_TRUE(Receive(Packet("#0,88,1e307")).empty());
}

TEST_F(ExpeditionHandlerTest, AValueOutsideTheRangeOfItsKindIsNeitherStoredNorSentOn)
{
    const struct
    {
        const char* pair;
        bool taken;
    } cases[] = {
        // Each kind at and just beyond its range (speeds in knots, distances in miles).
        {"1,100", true},     {"1,100.01", false}, {"1,-0.1", false},   {"1,1e300", false},  // boat speed
        {"2,-180", true},    {"2,180.5", false},  {"4,179", true},     {"4,-181", false},   // wind angles
        {"3,200", true},     {"3,201", false},    {"5,-1", false},     {"95,250", false},   // wind speeds
        {"6,359.9", true},   {"6,360", true},     {"6,360.1", false},  {"13,-0.1", false},  // directions
        {"50,1e8", false},   {"106,1e9", false},  {"106,0", true},     {"112,400", false},
        {"11,90", true},     {"12,30", true},     {"12,31", false},    {"110,-1", false},   // current
        {"14,60", true},     {"14,61", false},    {"15,-5", true},     {"15,51", false},    // temperatures
        {"16,1013.2", true}, {"16,1201", false},  {"16,799", false},                        // barometer, mbar
        {"17,11000", true},  {"17,11001", false}, {"17,-0.5", false},                       // depth
        {"18,-180", true},   {"18,181", false},   {"19,90", true},     {"19,-91", false},   // heel, trim
        {"20,-90", true},    {"20,91", false},    {"282,-95", false},  {"283,30", true},    // rudders
        {"31,-100", true},   {"31,101", false},   {"92,-150", true},   {"92,151", false},   // Vmg, Vmc
        {"51,150", true},    {"51,151", false},                                            // Sog
        {"91,-10800", true}, {"91,10801", false}, {"91,1e306", false},                      // Xte, either side
        {"105,10800", true}, {"105,-1", false},   {"111,2e4", false},                       // mark ranges
        {"93,-180", true},   {"93,181", false},   {"10,-15", true},                         // variation, leeway
        {"275,999999", true}, {"275,1e6", false}, {"275,-1", false},                       // trip log
        {"7,1e300", false},  {"7,-90", true},     {"7,90.5", false},                        // rudder forward
        {"8,-100", true},    {"8,101", false},    {"279,-101", false}, {"285,-2", true},    // speed differences
        {"231,-150", true},  {"231,151", false},  {"140,101", false},  {"141,151", false},  // Bsp-Sog, logs
        {"32,-3600", true},  {"32,3601", false},  {"277,-360", true},  {"278,361", false},  // rates
        {"33,-10800", true}, {"36,10801", false}, {"84,-0.2", true},   {"80,1e300", false}, // to lines and
        {"116,-0.01", true}, {"207,-1e5", false}, {"208,2e4", false},  {"212,-5", true},    // laylines, either side
        {"114,-1", false},   {"290,10800", true}, {"138,1e5", false},                       // ranges
        {"35,359", true},    {"38,-1", false},    {"98,360.5", false}, {"304,400", false},  // bearings
        {"147,90", true},    {"289,1e9", false},  {"262,-5", false},   {"83,180", true},
        {"53,-181", false},  {"237,42", true},    {"154,180", true},   {"258,-190", false}, // angles
        {"128,-5", true},    {"108,200", false},  {"152,181", false},  {"103,-45", true},
        {"54,101", false},   {"238,7.5", true},   {"145,-1", false},   {"264,1e300", false}, // target speeds
        {"55,-8", true},     {"70,-151", false},  {"101,150", true},   {"87,12", true},
        {"133,201", false},  {"259,25", true},    {"56,181", false},   {"59,-20", true},    // wind, heel
        // No range: times, loads, percentages, the rig, differences of angles and the user
        // channels stay as they are.
        {"88,1e5", true},    {"22,-5000", true},  {"173,1e300", true}, {"24,1e300", true},
        {"58,250", true},    {"104,-300", true},  {"232,-400", true},  {"252,1e4", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pair);
        EventLogger::ClearRateLimited();
        EventLogWatch watch;
        const auto items = Receive(Packet(std::string("#0,") + c.pair + ",172,1"));
        // The pair after it is taken either way.
        EXPECT_EQ(ValuesOf(items, Channel(172)), std::vector<double>{1.0});
        const int channel = std::stoi(c.pair);
        EXPECT_EQ(HasField(items, Channel(channel)), c.taken);
        EXPECT_EQ(watch.Contains("Expedition") && watch.Contains("out of range"), !c.taken) << watch.NewText();
    }

    // The fields made from a channel are not made from a value out of range either.
    const auto items = Receive(Packet("#0,91,1e306,105,2e4,106,1e9,161,95,162,200,92,1e300"));
    for (eFieldId field : {eFieldGNSSXTE, eFieldDistToWaypointGC, eFieldBearingToWptMGC, eFieldBearingToWptTGC,
                           eFieldWaypointLatitude, eFieldWaypointLongitude, eFieldGNSSVMC})
        EXPECT_FALSE(HasField(items, field)) << field;
    EXPECT_TRUE(items.empty());
    EventLogWatch watch;
    EventLogger::ClearRateLimited();
    Receive(Packet("#0,1,1e300"));
    EXPECT_TRUE(watch.Contains("Expedition speed through the water out of range")) << watch.NewText();
}

TEST_F(ExpeditionHandlerTest, APositionIsTakenWithBothHalvesOfOnePacketOrNotAtAll)
{
    // $A is the latitude channel, $B the longitude one.
    const struct
    {
        const char* pairs;
        bool taken;
        const char* line; // a line the packet writes
    } cases[] = {
        {"$A,50.0,$B,-1.0", true, nullptr},
        {"$B,-1.0,$A,50.0", true, nullptr},
        {"$A,-90,$B,180", true, nullptr},
        {"$A,95,$B,-1.0", false, "latitude out of range"},
        {"$A,50.0,$B,200", false, "longitude out of range"},
        {"$A,50.0,$B,abc", false, ",abc dropped"},
        {"$A,50.0,$B,0x10", false, ",0x10 dropped"},
        {"$A,50.0", false, ",50.0 dropped: the other half of the"},
        {"$B,-1.0", false, ",-1.0 dropped: the other half of the"},
        {"$A,50.0,$B,", false, ",50.0 dropped: the other half of the"},
        {"$A,50.0,$B,1234567890123", false, "position is missing or refused in its packet"},
        {"$A,50.0,$B,-1.0,$B,181", false, "longitude out of range"},
        // A half whose value is too long to read is refused as well, wherever it comes.
        {"$A,50.0,$B,-1.0,$B,1234567890123", false, "position is missing or refused in its packet"},
        {"$B,-1.0,$A,50.0,$A,-1234567890.12", false, "position is missing or refused in its packet"},
        // So is a half given again with an empty value, or named by a channel text too long
        // to read (13 or 14 characters with its leading zeros), as "$B,abc" is.
        {"$A,50.0,$B,-1.0,$B,", false, "position is missing or refused in its packet"},
        {"$A,50.0,$B,,$B,-1.0", false, "position is missing or refused in its packet"},
        {"$A,50.0,$B,-1.0,$A,", false, "position is missing or refused in its packet"},
        {"$A,50.0,$B,-1.0,00000000000$B,-1.0", false, "position is missing or refused in its packet"},
        {"$A,50.0,$B,-1.0,00000000000$A,1234567890123", false, "position is missing or refused in its packet"},
        // A refused pair of another channel leaves the position as it is.
        {"$A,50.0,$B,-1.0,2,", true, "boat data 2, dropped"},
        {"$A,50.0,$B,-1.0,0000000000002,5", true, nullptr},
        // A half given twice: no pair the peer sent as one.
        {"$A,51.0,$B,-2.0,$A,52.0", false, ",51.0 dropped: a half of the"},
        {"$B,-2.0,$A,51.0,$B,-3.0", false, "position comes twice in its packet"},
        {"$A,51.0,$B,-2.0,$B,-2.0", false, ",51.0 dropped: a half of the"},
    };
    const struct
    {
        int latitude;
        int longitude;
        const char* name;
    } positions[] = {{48, 49, "boat"}, {161, 162, "mark"}, {163, 164, "start line port end"},
                     {165, 166, "start line starboard end"}};
    for (const auto& position : positions)
        for (const auto& c : cases)
        {
            std::string pairs = c.pairs;
            for (size_t at = pairs.find('$'); at != std::string::npos; at = pairs.find('$'))
                pairs.replace(at, 2, std::to_string(pairs[at + 1] == 'A' ? position.latitude : position.longitude));
            SCOPED_TRACE(pairs);
            EventLogger::ClearRateLimited();
            EventLogger::LogEvent("case %s", pairs.c_str()); // a repeated line would otherwise be dropped
            EventLogWatch watch;
            // The other channels of the packet are taken either way.
            const auto items = Receive(Packet("#0,1,6.5," + pairs));
            EXPECT_EQ(ValuesOf(items, Channel(1)), std::vector<double>{6.5});
            EXPECT_EQ(HasField(items, Channel(position.latitude)), c.taken);
            EXPECT_EQ(HasField(items, Channel(position.longitude)), c.taken);
            if (position.latitude == 161)
            {
                EXPECT_EQ(HasField(items, eFieldWaypointLatitude), c.taken);
                EXPECT_EQ(HasField(items, eFieldWaypointLongitude), c.taken);
            }
            if (c.line != nullptr)
            {
                EXPECT_TRUE(watch.Contains(c.line)) << watch.NewText();
            }
            // A good half of a refused position is named in a line of its own.
            if (!c.taken && std::string(c.pairs).find("$A,50.0") == 0)
            {
                EXPECT_TRUE(watch.Contains(std::to_string(position.latitude) + ",50.0 dropped: the other half of the " +
                                           position.name + " position is missing or refused in its packet"))
                    << watch.NewText();
            }
        }
}

TEST_F(ExpeditionHandlerTest, AMarkWithARefusedHalfLeavesTheMarkAsItWas)
{
    auto items = Receive(Packet("#0,161,50.0,162,-1.0"));
    EXPECT_EQ(ValuesOf(items, eFieldWaypointLatitude), std::vector<double>{50.0});
    EXPECT_EQ(ValuesOf(items, eFieldWaypointLongitude), std::vector<double>{-1.0});

    // The longitude is refused: the latitude of the same packet is no new mark either, so the
    // mark stays 50.0, -1.0 and never becomes 45.5, -1.0.
    EventLogWatch watch;
    items = Receive(Packet("#0,161,45.5,162,200"));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(watch.Contains("Expedition longitude out of range")) << watch.NewText();
    EXPECT_TRUE(watch.Contains("Expedition boat data 161,45.5 dropped: the other half of the mark position is "
                               "missing or refused in its packet"))
        << watch.NewText();
}

TEST_F(ExpeditionHandlerTest, OverlongTextStopsThePacketAndPeerTextIsEscapedInTheLog)
{
    auto items = Receive(Packet("#0,1,12.50,2,1234567890123,3,4"));
    EXPECT_EQ(ValuesOf(items, Channel(1)), std::vector<double>{12.5});
    EXPECT_FALSE(HasField(items, Channel(2)));
    EXPECT_FALSE(HasField(items, Channel(3)));

    // An empty last value gives no element: it is refused with the line of any other.
    EventLogger::ClearRateLimited();
    EventLogWatch emptyWatch;
    items = Receive(Packet("#0,1,12.50,2,"));
    EXPECT_EQ(ValuesOf(items, Channel(1)), std::vector<double>{12.5});
    EXPECT_FALSE(HasField(items, Channel(2)));
    EXPECT_TRUE(emptyWatch.Contains("Expedition boat data 2, dropped")) << emptyWatch.NewText();

    EventLogger::ClearRateLimited();
    EventLogWatch watch;
    Receive(Packet("#0,7,\x1b[2J\x01"));
    EXPECT_TRUE(watch.Contains("Expedition boat data 7,\\x1B[2J\\x01 dropped")) << watch.NewText();
}

TEST_F(ExpeditionHandlerTest, EveryHashStartsAPacketAndEachIsLogged)
{
    const auto items = Receive("junk" + Packet("#0,1,1") + Packet("#0,2,2"));
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(ValuesOf(items, Channel(1)), std::vector<double>{1.0});
    EXPECT_EQ(ValuesOf(items, Channel(2)), std::vector<double>{2.0});
    ASSERT_EQ(logger.received.size(), 3u);
    EXPECT_EQ(logger.received[0], "junk");
}

TEST_F(ExpeditionHandlerTest, StartGunStartsRestartsAndStopsTheCountdown)
{
    ConfigManagerImplementation config;
    StartTimer timer(config, nullptr);
    Receive("#G,5*7D\r\n");
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(timer.GetLengthSeconds(), 300);
    Receive(Packet("#G,0.5"));
    EXPECT_EQ(timer.GetLengthSeconds(), 30);
    Receive("#G,0*78\r\n");
    EXPECT_FALSE(timer.IsRunning());

    // A countdown of 16383:59:59, the longest the timer shows, starts.
    Receive(Packet("#G,983039.99"));
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(timer.GetLengthSeconds(), StartTimer::cMaxPackedSeconds);

    // Not a number, or a countdown the timer cannot show or hold: the timer is untouched.
    Receive("#G,5*7D\r\n");
    for (const char* minutes : {"abc", "nan", "inf", "1e12", "", "5abc", "0x10", "5 6", "983040", "35791394"})
    {
        Receive(Packet(std::string("#G,") + minutes));
        EXPECT_TRUE(timer.IsRunning()) << minutes;
        EXPECT_EQ(timer.GetLengthSeconds(), 300) << minutes;
    }
    // The kind is the whole first field.
    Receive(Packet("#G5,0"));
    Receive(Packet("#Gun,0"));
    EXPECT_TRUE(timer.IsRunning());
    Receive(Packet("#G,-1"));
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(ExpeditionHandlerTest, ManOverboardMarkTriggersOnlyWithXAsSixthField)
{
    ConfigManagerImplementation config;
    RecordingDatabase database;
    RecordingLogger sinkLogger;
    ExpeditionSender expedition(nullptr, config, &database, sinkLogger);
    ManOverboard mob(config, nullptr, &database, expedition, bus.Bus(), nullptr);
    ExpeditionHandler withMob(logger, &mob, nullptr);
    const auto receive = [&](const std::string& text)
    {
        DataItem raw(eSenderExpedition, eInstanceNet, nullptr, 'E');
        ASSERT_TRUE(raw.SetMessageData(reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size())));
        withMob.Update(raw);
    };
    for (const char* body : {"#M,a,b,c,d,x", "#M,a,b,c,X", "#M,a,b,c,d,XX"})
    {
        receive(Packet(body));
        EXPECT_FALSE(mob.IsActive()) << body;
    }
    EventLogWatch watch;
    receive("#M,a,b,c,d,X*1E\r\n");
    EXPECT_TRUE(mob.IsActive());
    EXPECT_TRUE(watch.Contains("MOB Triggered by Expedition")) << watch.NewText();
    mob.CancelMOB();
    Alarm::m_mobActive = false;
    Alarm::m_mobChanged = false;
}
