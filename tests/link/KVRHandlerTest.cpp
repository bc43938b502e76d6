#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/TimeUtility.h"
#include "displays/DisplayTable.h"
#include "displays/RequestHandler.h"
#include "link/KVRHandler.h"
#include "sensors/Analogue.h"
#include "sensors/Loadcell.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
const eSenderId cKVR2 = eSenderKVR2Board;
const eSenderId cKVR3 = eSenderKVR3;

eSenderInstance Instance(int value)
{
    return static_cast<eSenderInstance>(value);
}

struct Reply
{
    int recipient;
    int instance;
    char type;
    int bitField;
    std::string text;
};

// The whole of a reply: recipient, instance, message type, bit field and text.
std::string Describe(const Reply& r)
{
    return std::to_string(r.recipient) + "/" + std::to_string(r.instance) + " " + r.type + " " +
           std::to_string(r.bitField) + " " + r.text;
}

// A queued configuration write as "section/key=value".
std::string Row(const RecordingDatabase::Update& u)
{
    return u.section + "/" + u.key + "=" + u.value;
}

class KVRHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Loadcell::ClearForTesting();
        Analogue::ClearForTesting();
        capture = new CapturingSender;
        requests = std::make_unique<RequestHandler>(std::unique_ptr<MulticastSenderInterface>(capture), &config,
                                                    &database);
        ASSERT_NE(KVRHandler::m_sInstance, nullptr);
        kvr = KVRHandler::m_sInstance;
    }
    void TearDown() override
    {
        requests.reset();
        Loadcell::ClearForTesting();
        Analogue::ClearForTesting();
    }

    std::vector<Reply> Replies()
    {
        std::vector<Reply> replies;
        for (const std::vector<unsigned char>& m : capture->Sent())
            replies.push_back(Reply{m[9], m[10], static_cast<char>(m[11]), m[12], std::string(m.begin() + 16, m.end())});
        return replies;
    }

    void Service(eSenderId sender, int instance, const std::string& text, eBitField bitField)
    {
        std::vector<unsigned char> bytes(text.begin(), text.end());
        requests->HandleService(sender, Instance(instance), bytes.data(), static_cast<int>(bytes.size()), bitField);
    }

    ConfigManagerImplementation config;
    RecordingDatabase database;
    CapturingSender* capture = nullptr;
    std::unique_ptr<RequestHandler> requests;
    KVRHandler* kvr = nullptr;
};
} // namespace

TEST_F(KVRHandlerTest, CalibrationRequestIsAnsweredWithTheBoardsRecordOrTheDefault)
{
    requests->HandleRequest(cKVR2, Instance(3), eBitFieldAmplifierConfig, true);
    requests->HandleRequest(cKVR2, Instance(3), eBitFieldRegistration, true); // not a calibration request
    Loadcell::SetLoadcellConfiguration(0x1104, 500.5F, 2000, 12.5F, 4);
    kvr->ProcessLoadcellConfigRequest(cKVR2, Instance(4));

    const std::vector<Reply> replies = Replies();
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(Describe(replies[0]), "17/3 S 26 {D2~12500,1250000,0,3}");
    EXPECT_EQ(Describe(replies[1]), "17/4 S 26 {D2~500.5,2000,12.5,4}");
}

TEST_F(KVRHandlerTest, LoadcellReportsSetTheCalibrationAndPersistIt)
{
    struct Case
    {
        const char* text;
        bool stored;
        float load;
        int raw;
        float zero;
        int setting;
        const char* persisted;
    } cases[] = {
        {"{D2~1250000,1250000,0.0}", true, 12500.0F, 1250000, 0.0F, 2, "12500,1250000,0"},
        {"{D2~1250000,1250000,0.0,3}", true, 1250.0F, 1250000, 0.0F, 3, "1250,1250000,0"},
        {"{D2~1250000,1250000,0.0,9}", true, 1.25F, 1250000, 0.0F, 6, "1.25,1250000,0"}, // places clamped to 6
        {"{D2~125,100,0.5,-2}", true, 125.0F, 100, 0.5F, 0, "125,100,0.5"},               // and to 0
        {"{D2~1250000,12x,0.0}", false, 0, 0, 0, 0, ""},
        {"{D2~99999999999,1,0}", false, 0, 0, 0, 0, ""}, // beyond 32 bits
        {"{D2~1,2,inf}", false, 0, 0, 0, 0, ""},
        {"{D2~1,2}", false, 0, 0, 0, 0, ""},
        {"{D2~1,2,3~4}", false, 0, 0, 0, 0, ""},
        {"{X9~1,2,3}", false, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Loadcell::ClearForTesting();
        database.Clear();
        Service(cKVR2, 7, c.text, eBitFieldAmplifierConfig);
        const LoadcellConfiguration record = Loadcell::GetLoadcellConfiguration(0x1107);
        if (!c.stored)
        {
            EXPECT_EQ(record.raw, 1250000); // still the default record
            EXPECT_TRUE(database.Updates().empty());
            continue;
        }
        EXPECT_FLOAT_EQ(record.load, c.load);
        EXPECT_EQ(record.raw, c.raw);
        EXPECT_FLOAT_EQ(record.zero, c.zero);
        EXPECT_EQ(record.setting, c.setting);
        EXPECT_EQ(database.Value("Loadcell", "kvr2 board:7"), c.persisted);
        EXPECT_EQ(config.GetStringValue("Loadcell", "kvr2 board:7"), c.persisted);
    }
    EXPECT_TRUE(Replies().empty());
}

TEST_F(KVRHandlerTest, AnalogueReportsStoreTheTextsAndTheReference)
{
    Service(cKVR2, 2, "{DA~2,0.0,100.5}", eBitFieldAmplifierConfig);
    const std::vector<RecordingDatabase::Update> updates = database.Updates();
    ASSERT_EQ(updates.size(), 3U);
    EXPECT_EQ(Row(updates[0]), "KVR2 Board:2:ch1/MinimumValue=0.0");
    EXPECT_EQ(Row(updates[1]), "KVR2 Board:2:ch1/MaximumValue=100.5");
    EXPECT_EQ(Row(updates[2]), "KVR2 Board:2:ch1/ReferenceVoltage=12V");
    EXPECT_EQ(config.GetStringValue("KVR2 Board:2:ch1", "ReferenceVoltage"), "12V");

    AnalogueConfigData record;
    ASSERT_TRUE(Analogue::GetAnalogueConfiguration(0x110201, record));
    EXPECT_FALSE(record.use5VReference);
    ASSERT_EQ(record.points.size(), 2U);
    EXPECT_DOUBLE_EQ(record.points[1].input, 12.0);
    EXPECT_DOUBLE_EQ(record.points[1].value, 100.5);

    Service(cKVR2, 5, "{DA~1,-10,10}", eBitFieldAmplifierConfig);
    EXPECT_EQ(database.Value("KVR2 Board:5:ch1", "ReferenceVoltage"), "5V");
    Service(cKVR2, 6, "{DA~1,1e99,10}", eBitFieldAmplifierConfig); // beyond a float: dropped
    EXPECT_EQ(database.Value("KVR2 Board:6:ch1", "MinimumValue"), "");

    kvr->ProcessAnalogueConfigRequest(cKVR2, Instance(2));
    kvr->ProcessAnalogueConfigRequest(cKVR2, Instance(5));
    kvr->ProcessAnalogueConfigRequest(cKVR2, Instance(9)); // no such channel
    const std::vector<Reply> replies = Replies();
    ASSERT_EQ(replies.size(), 3U);
    EXPECT_EQ(Describe(replies[0]), "17/2 S 26 {DA~2,0,100.5}");
    EXPECT_EQ(Describe(replies[1]), "17/5 S 26 {DA~1,-10,10}");
    EXPECT_EQ(Describe(replies[2]), "17/9 S 26 {DA~1,0.0,1000.0}");
}

TEST_F(KVRHandlerTest, SecondGenerationRegistrationIsRecordedAndAcknowledged)
{
    const int64_t before = TimeUtility::CurrentTimestampMilliseconds();
    Service(cKVR2, 4, "{RG~ABC123,192.168.1.20,extra}", eBitFieldNone);
    const int64_t after = TimeUtility::CurrentTimestampMilliseconds();

    std::string serial;
    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(config, serial, cKVR2, Instance(4)));
    EXPECT_EQ(serial, "abc123");
    const std::string value = database.Value("Display", "ABC123");
    ASSERT_EQ(value.rfind("192.168.1.20,4,", 0), 0U) << value;
    const int64_t stamp = std::stoll(value.substr(15));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(config.GetStringValue("Display", "ABC123"), value);

    const std::vector<Reply> replies = Replies();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(Describe(replies[0]), "17/4 S 26 {RE}");
}

TEST_F(KVRHandlerTest, RegistrationsThatDoNotCheckOutAreDropped)
{
    const std::string longPrefix = "{" + std::string(243, 'R');
    const char* texts[] = {
        "{RG~AB=C,192.168.1.20}",        // serial number that is no configuration key
        "{RG~ABC,192.168.1.300}",        // no IPv4 address
        "{RG~ABC,10.0.0.1;rm}",          // no IPv4 address
        "{RG~,10.0.0.1}",                // no serial number
        "{RG~ABC}",                      // too few fields
        "~ABC,10.0.0.1}",                // empty first part
        "{RG~A~B,10.0.0.1}",             // three parts
    };
    for (const char* text : texts)
        Service(cKVR2, 1, text, eBitFieldNone);
    // Only the first 256 bytes are looked at: the address is cut to 10.0.0 here.
    Service(cKVR2, 1, longPrefix + "~SN1,10.0.0.1}", eBitFieldNone);
    EXPECT_TRUE(database.Updates().empty());
    EXPECT_TRUE(Replies().empty());

    // The same text with a shorter prefix ends within the bound and registers.
    Service(cKVR2, 1, "{" + std::string(200, 'R') + "~SN1,10.0.0.1}", eBitFieldNone);
    EXPECT_FALSE(database.Value("Display", "SN1").empty());
}

// "Display" holds one row per board: a board that comes with another serial number has
// its row replaced, and under a flood of boards each generation stays at its bound while
// the boards it holds can still register.
TEST_F(KVRHandlerTest, DisplayHoldsOneRowPerBoardAndIsBounded)
{
    Service(cKVR2, 1, "{RG~SN1,10.0.0.1}", eBitFieldNone);
    Service(cKVR2, 1, "{RG~SN2,10.0.0.1}", eBitFieldNone);
    EXPECT_FALSE(config.HasKey("Display", "SN1"));
    EXPECT_TRUE(config.HasKey("Display", "SN2"));
    ASSERT_EQ(database.DeletedKeys().size(), 1U);
    EXPECT_EQ(Row(database.DeletedKeys()[0]), "Display/SN1=");
    // The same serial number again, or from the other generation's board of that
    // instance, replaces nothing.
    Service(cKVR2, 1, "{RG~sn2,10.0.0.1}", eBitFieldNone);
    Service(cKVR3, 1, "RE~SN3,10.0.0.2", eBitFieldNone);
    EXPECT_EQ(database.DeletedKeys().size(), 1U);

    EventLogger::ClearRateLimited();
    EventLogWatch log;
    for (int i = 0; i < 2000; ++i)
    {
        const std::string text = "~F" + std::to_string(i) + ",10.0." + std::to_string(i % 250) + ".1";
        if (i % 2)
            Service(cKVR3, i % 256, "RE" + text, eBitFieldNone);
        else
            Service(cKVR2, i % 256, "{RG" + text + "}", eBitFieldNone);
    }
    // Only the second generation's rows are in the configuration in memory.
    EXPECT_EQ(config.GetSection("Display").size(), DisplayTable::cMaxRowsPerKind);
    EXPECT_EQ(log.Count("registration refused: the Display section holds 64 rows of its kind"), 1);
    // What reaches the database: the rows written less those deleted stay at the bound.
    std::set<std::string> rows;
    for (const RecordingDatabase::Update& update : database.Updates())
        if (update.section == "Display")
            rows.insert(string_tolower(update.key));
    for (const RecordingDatabase::Update& deleted : database.DeletedKeys())
        rows.erase(string_tolower(deleted.key));
    EXPECT_EQ(rows.size(), 2 * DisplayTable::cMaxRowsPerKind);

    // A board the section holds still takes a new serial number; a new board does not.
    const size_t replies = Replies().size();
    Service(cKVR2, 1, "{RG~SN4,10.0.0.1}", eBitFieldNone);
    EXPECT_TRUE(config.HasKey("Display", "SN4"));
    EXPECT_FALSE(config.HasKey("Display", "SN2"));
    EXPECT_EQ(Replies().size(), replies + 1);
    Service(cKVR2, 200, "{RG~NEW,10.0.0.200}", eBitFieldNone);
    EXPECT_FALSE(config.HasKey("Display", "NEW"));
    EXPECT_EQ(Replies().size(), replies + 1);
}

// A section filled before the rules is trimmed when the table is read: rows written
// without their sender are never taken for one board's by their instance, and no more of
// them than the bound are kept, the most recently seen.
TEST_F(KVRHandlerTest, DisplayRowsOfEarlierRunsAreTrimmedAtTheStart)
{
    config.InsertValue("KVR3:5", "SerialNumber", "THREE");
    config.InsertValue("Display", "OLD", "10.0.0.5,5,1000");
    config.InsertValue("Display", "NEWER", "10.0.0.5,5,2000");
    config.InsertValue("Display", "THREE", "10.0.0.6,5,500"); // the third-generation board 5
    for (int i = 0; i < 100; ++i)
        config.InsertValue("Display", "F" + std::to_string(i), "10.0.1.1," + std::to_string(100 + i) + ",100");
    DisplayTable table(config, &database);
    EXPECT_EQ(config.GetSection("Display").size(), DisplayTable::cMaxRowsPerKind);
    EXPECT_TRUE(config.HasKey("Display", "OLD"));
    EXPECT_TRUE(config.HasKey("Display", "NEWER"));
    EXPECT_TRUE(config.HasKey("Display", "THREE"));
    EXPECT_EQ(database.DeletedKeys().size(), 3U + 100U - DisplayTable::cMaxRowsPerKind);
}

TEST_F(KVRHandlerTest, DisplaysRowsAreNotTheAmplifierBoards)
{
    // An MFD and a VXR display at instance 5 with older rows than the board at instance 5.
    config.InsertValue("Display", "MFD0042", "172.16.8.5,5,1000");
    config.InsertValue("Display", "VXR0042", "172.16.22.5,5,1500");
    config.InsertValue("Display", "BOARD5", "10.0.0.5,5,2000");
    // A start on these rows.
    requests.reset();
    capture = new CapturingSender;
    requests = std::make_unique<RequestHandler>(std::unique_ptr<MulticastSenderInterface>(capture), &config,
                                                &database);
    Service(cKVR2, 5, "{RG~BOARD6,10.0.0.5}", eBitFieldNone);
    EXPECT_TRUE(config.HasKey("Display", "MFD0042"));
    EXPECT_TRUE(config.HasKey("Display", "VXR0042"));
    EXPECT_TRUE(config.HasKey("Display", "BOARD5")) << "a row without its sender is no board's";
    EXPECT_TRUE(database.DeletedKeys().empty());
}

TEST_F(KVRHandlerTest, ThirdGenerationRegistrationIsRecordedWithoutAReply)
{
    Service(cKVR3, 2, "REG~SN9,10.0.0.9", eBitFieldNone);
    Service(cKVR3, 3, "HELLO~SN8,10.0.0.8", eBitFieldNone);                      // no "RE": ignored
    Service(cKVR3, 4, "RE" + std::string(260, 'x') + "~SN7,10.0.0.7", eBitFieldNone); // cut at 256: no '~'

    const std::vector<RecordingDatabase::Update> updates = database.Updates();
    ASSERT_EQ(updates.size(), 2U);
    // The row first: the board's serial number is kept only once the section has room.
    EXPECT_EQ(Row(updates[0]).rfind("Display/SN9=10.0.0.9,2,", 0), 0U);
    EXPECT_EQ(Row(updates[1]), "KVR3:2/SerialNumber=SN9");
    EXPECT_FALSE(config.HasKey("Display", "SN9")); // not in the configuration in memory
    std::string serial;
    ASSERT_TRUE(NetworkUtils::GetDeviceSerialNumber(config, serial, cKVR3, Instance(2)));
    EXPECT_EQ(serial, "sn9");
    EXPECT_TRUE(Replies().empty());
}

TEST_F(KVRHandlerTest, ZeroCommandGoesToTheSecondGenerationBoard)
{
    KVRHandler::ProcessLoadcellZeroRequest(Instance(5));
    const std::vector<Reply> replies = Replies();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(Describe(replies[0]), "17/5 R 27 {DZ}");

    requests.reset(); // the handler goes with its request handler
    EXPECT_EQ(KVRHandler::m_sInstance, nullptr);
    KVRHandler::ProcessLoadcellZeroRequest(Instance(5)); // nothing to send through, no harm
}

TEST_F(KVRHandlerTest, OtherSendersServiceMessagesAreNotTheAmplifierHandlers)
{
    Service(static_cast<eSenderId>(2), 1, "{RG~ABC,10.0.0.1}", eBitFieldAmplifierConfig);
    requests->HandleRequest(static_cast<eSenderId>(2), Instance(1), eBitFieldAmplifierConfig, true);
    EXPECT_TRUE(database.Updates().empty());
    EXPECT_TRUE(Replies().empty());
}
