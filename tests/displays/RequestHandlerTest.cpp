/*
 * Checks what RequestHandler puts on the device bus: which text each kind of board gets, when a
 * push or an unforced request stays silent, and how queued replies are paced. A test fills the
 * in-memory configuration and calls the handler, whose bytes pass through ForwardingSender into a
 * CapturingSender held by the fixture. Decode turns the bytes back into header values and text.
 * Sent and Texts share one read position, so a call uses up what it returns and one step's
 * messages must be checked before the next step starts. The last tests use several threads and
 * destroy the handler in mid-batch.
 */
#include "displays/RequestHandler.h"

#include "calc/DepthData.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "model/ChannelNames.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// One message as the device receives it.
struct Message
{
    int sender = 0;
    int instance = 0;
    int recipient = 0;
    int recipientInstance = 0;
    char type = 0;
    int bitField = 0;
    std::string text;
};

// Takes a captured message apart by fixed offsets: a 16-byte header, then the text up to the end.
// It also checks the parts of the header that are the same for all messages here, so each test
// that reads through Sent checks them as well.
Message Decode(const std::vector<unsigned char>& bytes)
{
    Message message;
    EXPECT_GE(bytes.size(), 16U);
    // EXPECT_GE records the failure but lets the function go on, so this return is what stops the
    // reads below from running past a short buffer. The caller then gets a message of zeros and an
    // empty text.
    if (bytes.size() < 16)
        return message;
    EXPECT_EQ(bytes[0], 'A');
    EXPECT_EQ(bytes[13], 1) << "one field: the text";
    // The length is stored low byte first and counts only what follows the header. A six-character
    // text gives 6 and 0 here, in a message of 22 bytes.
    EXPECT_EQ(static_cast<size_t>(bytes[14] | (bytes[15] << 8)), bytes.size() - 16);
    message.sender = bytes[7];
    message.instance = bytes[8];
    message.recipient = bytes[9];
    message.recipientInstance = bytes[10];
    message.type = static_cast<char>(bytes[11]);
    message.bitField = bytes[12];
    message.text.assign(bytes.begin() + 16, bytes.end());
    return message;
}

// Hands every message to a capture that outlives the request handler.
class ForwardingSender : public MulticastSenderInterface
{
public:
    // The handler takes its sender as a unique_ptr and so destroys it. Sharing the target keeps
    // the captured messages readable after the handler is gone, which the last test relies on.
    explicit ForwardingSender(std::shared_ptr<CapturingSender> target) : m_target(std::move(target)) {}
    void Send(const std::vector<unsigned char>& message) override { m_target->Send(message); }

private:
    std::shared_ptr<CapturingSender> m_target;
};

// Holds the configuration, the database and the capture that a handler works with. A test either
// uses the shared handler from Requests() or builds its own on the same members when it needs
// other constructor arguments.
class RequestHandlerTest : public ::testing::Test
{
protected:
    RequestHandlerTest() : m_sender(std::make_shared<CapturingSender>()) {}

    RequestHandler& Requests()
    {
        // The handler is built at the first call, so a test with its own handler never gets a
        // second one. The check has no lock: a test with threads must call Requests() once before
        // it starts them.
        if (!m_requests)
            m_requests = std::make_unique<RequestHandler>(std::make_unique<ForwardingSender>(m_sender), &m_config,
                                                          &m_database);
        return *m_requests;
    }

    // The messages sent since the last call.
    std::vector<Message> Sent()
    {
        // The capture keeps all messages from the start of the test, and m_seen marks how many
        // were already returned. With 3 captured and m_seen at 2, only index 2 is decoded and
        // m_seen becomes 3. A bare Sent() call therefore discards what has gone out so far.
        std::vector<std::vector<unsigned char>> all = m_sender->Sent();
        std::vector<Message> messages;
        for (size_t i = m_seen; i < all.size(); ++i)
            messages.push_back(Decode(all[i]));
        m_seen = all.size();
        return messages;
    }
    // The texts sent since the last call, each as "recipient/instance text".
    std::vector<std::string> Texts()
    {
        // Reads through Sent(), so a message returned here will not show up in a later Sent()
        // call, nor the other way round.
        std::vector<std::string> texts;
        for (const Message& message : Sent())
            texts.push_back(std::to_string(message.recipient) + "/" + std::to_string(message.recipientInstance) +
                            " " + message.text);
        return texts;
    }

    // Ports 1, 2, 5 and 9 at 4800 without a data type.
    void FourPorts()
    {
        // The list decides which ports exist, and each port has a section of its own for its
        // settings. As no data type is stored, the expected texts show the default, NMEA.
        m_config.InsertValue("NMEA", "channels", "1;2;5;9");
        for (const char* port : {"NMEA1", "NMEA2", "NMEA5", "NMEA9"})
            m_config.InsertValue(port, "BaudRate", "4800");
    }

    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    std::shared_ptr<CapturingSender> m_sender;
    // Declared after the configuration, the database and the capture, so it is destroyed before
    // them. The handler holds plain pointers to the first two, and moving this member up would
    // leave them dangling during its destructor.
    std::unique_ptr<RequestHandler> m_requests;
    size_t m_seen = 0;
};

constexpr auto cSpeedBoard = eSenderSpeedBoard;
constexpr auto cSpeedDepth = eSenderSpeedDepthBoard;
constexpr auto cMainBoard = eSenderMainInterfaceBoard;
constexpr auto cInterfaceUnit = eSenderNMEAInterface;

// Lets the tables use plain numbers, including instances such as 18 that are easier to follow as
// numbers than as enumerators.
eSenderInstance Instance(int instance)
{
    return static_cast<eSenderInstance>(instance);
}
} // namespace

TEST_F(RequestHandlerTest, SpeedDepthPowerMessageSwitchesTheBoardsDepthFunction)
{
    // This handler has no configuration and no database, which shows that the power message needs
    // neither.
    RequestHandler requests{std::make_unique<ForwardingSender>(m_sender)};
    requests.SendSpeedDepthPowerMessage(cSpeedDepth, eInstanceExternal2, true);
    requests.SendSpeedDepthPowerMessage(cSpeedDepth, eInstanceExternal3, false);

    const std::vector<std::vector<unsigned char>> sent = m_sender->Sent();
    ASSERT_EQ(sent.size(), 2U);
    const char* texts[] = {"<DE=1>", "<DE=0>"};
    const int instances[] = {2, 3};
    for (size_t i = 0; i < sent.size(); ++i)
    {
        const Message message = Decode(sent[i]);
        // Header plus the six characters of "<DE=1>": the text goes out without a terminating zero
        // byte.
        ASSERT_EQ(sent[i].size(), 16U + 6U);
        EXPECT_EQ(message.sender, eSenderOZProcessor);
        EXPECT_EQ(message.instance, 0);
        EXPECT_EQ(message.recipient, cSpeedDepth);
        EXPECT_EQ(message.recipientInstance, instances[i]);
        EXPECT_EQ(message.type, 'S');
        EXPECT_EQ(message.bitField, 0);
        EXPECT_EQ(message.text, texts[i]);
    }
}

// The board texts over one configuration: each request answered with exactly its text.
TEST_F(RequestHandlerTest, BoardTextsFollowTheConfiguration)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> settings; // "section/key", value
        eSenderId sender;
        int instance;
        const char* text; // "" when nothing is sent
    };
    // A speed board looks at port instance + 4 and instance + 8, so instance 1 gets 5 and 9, while
    // instance 3 would need 7 and 11 and gets no message. In the contrast case ET is a bit mask:
    // channels 1 and 3 have function 7, giving 1 + 4 = 5, and channel 4 belongs to board 1 and
    // does not count. Interface unit 2 starts at port 73. The cut item loses its closing bracket:
    // 5 characters of "<BR5=" plus 26 digits make 31.
    const Case cases[] = {
        {"speed board: ports instance + 4 and + 8", {}, cSpeedBoard, 1,
         "<BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA>"},
        {"sender 12 filtered alike", {}, eSenderNMEA0183, 1, "<BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA>"},
        {"speed board without a port in its range", {}, cSpeedBoard, 3, ""},
        {"a port is one whole decimal number", {{"NMEA/channels", "5x;0x9;+5;9"}}, cSpeedBoard, 1,
         "<BR9=4800><ST9=NMEA>"},
        {"empty baud rate keeps the data type",
         {{"NMEA6/BaudRate", ""}, {"NMEA6/SerialDataType", "Fastnet"}, {"NMEA/channels", "6;x;;10"}},
         cSpeedBoard, 2, "<ST6=Fastnet><ST10=NMEA>"},
        {"items cut at 31 characters",
         {{"NMEA/channels", "5"}, {"NMEA5/BaudRate", "4800000000000000000000000000000000"}}, cSpeedBoard, 1,
         "<BR5=48000000000000000000000000<ST5=NMEA>"},
        {"main board: every port, ET 0, MF", {}, cMainBoard, 0,
         "<BR1=4800><ST1=NMEA><BR2=4800><ST2=NMEA><BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA><ET=0><MF=1>"},
        {"main board: man-overboard inputs and contrast",
         {{"NMEA/channels", "1"},
          {"Main Interface Board:0:ch1/Function", "7"},
          {"Main Interface Board:0:ch2/Function", "3"},
          {"Main Interface Board:0:ch3/Function", "7"},
          {"Main Interface Board:1:ch4/Function", "7"},
          {"Hardware/LCDContrast", "12"}},
         cMainBoard, 0, "<BR1=4800><ST1=NMEA><ET=5><CT=12><MF=1>"},
        {"main board without ports, forced", {{"NMEA/channels", ""}, {"Hardware/LCDContrast", "0"}}, cMainBoard, 0,
         "<ET=0><MF=1>"},
        {"NMEA interface unit 2", {{"NMEA73/BaudRate", "38400"}, {"NMEA75/BaudRate", "9600"}}, cInterfaceUnit, 2,
         "<BR1=38400><BR2=4800><BR3=9600>"},
        {"NMEA interface unit 18 reads the ports of 2", {{"NMEA73/BaudRate", "38400"}}, cInterfaceUnit, 18,
         "<BR1=38400><BR2=4800><BR3=4800>"},
        {"speed-depth board: min depth below 1", {{"Speed Depth Board:1/MinDepth", "0.5"}}, cSpeedDepth, 1,
         "<BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA>"},
        {"speed-depth board: min depth 2, not a source", {{"Speed Depth Board:1/MinDepth", "2"}}, cSpeedDepth, 1,
         "<BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA><MD=2.00><DE=0>"},
        {"speed-depth board: nothing in range, min depth absent", {}, cSpeedDepth, 7, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One handler serves all cases, so the settings of the case before must go first.
        // FourPorts then lays the base, and the case's own settings overwrite it where the keys
        // are the same.
        m_config.ClearConfigMap();
        FourPorts();
        for (const auto& setting : c.settings)
        {
            // Splits at the last slash. Section names such as "Main Interface Board:0:ch1" contain
            // colons, so a colon could not separate section and key.
            const size_t slash = setting.first.rfind('/');
            m_config.InsertValue(setting.first.substr(0, slash), setting.first.substr(slash + 1), setting.second);
        }
        // Forced, because the main board would otherwise be answered only when its ports differ
        // from the last ones sent, and the result would depend on the order of the cases.
        Requests().HandleRequest(c.sender, Instance(c.instance), eBitFieldNone, true);
        const std::vector<Message> sent = Sent();
        if (*c.text == '\0')
        {
            // An empty expectation means no message at all, which is different from a message with
            // an empty text.
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].text, c.text);
        EXPECT_EQ(sent[0].recipient, c.sender);
        EXPECT_EQ(sent[0].recipientInstance, c.instance);
        EXPECT_EQ(sent[0].type, 'S');
        EXPECT_EQ(sent[0].bitField, 0);
    }
}

TEST_F(RequestHandlerTest, SpeedDepthBoardIsToldWhetherItIsADepthSource)
{
    FourPorts();
    m_config.InsertValue("Speed Depth Board:1", "MinDepth", "2");
    m_config.InsertValue("Speed Depth Board:2", "MinDepth", "2");
    // Both boards have a minimum depth of 2, but the depth source names only instance 1. The DE
    // value in the two answers must therefore differ.
    m_config.InsertValue("DepthSource0", "Source", "Speed Depth Board");
    m_config.InsertValue("DepthSource0", "Instance", "1");
    BusCapture bus;
    FakeDataStore store;
    DepthData depth(m_config, &m_database, store, bus.Bus(), &Requests());
    // Drops whatever building DepthData may have sent through the handler, so that Texts() below
    // holds the two answers alone.
    Sent();

    Requests().HandleRequest(cSpeedDepth, Instance(1), eBitFieldNone, true);
    // Board 2 would have ports 6 and 10, which are not in the list, so its text starts directly
    // with the minimum depth.
    Requests().HandleRequest(cSpeedDepth, Instance(2), eBitFieldNone, true);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"2/1 <BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA><MD=2.00><DE=1>",
                                                 "2/2 <MD=2.00><DE=0>"}));
}

TEST_F(RequestHandlerTest, MainBoardHearsAgainUnaskedOnlyWhenItsPortsChange)
{
    EventLogWatch log;
    FourPorts();
    // The last argument is the force flag. The first request is answered without it because no
    // ports have been sent to this board yet.
    Requests().HandleRequest(cMainBoard, Instance(0), eBitFieldNone, false);
    ASSERT_EQ(Sent().size(), 1U);
    EXPECT_EQ(log.Count("Sent Config Reply to Main Interface Board:0"), 1);

    Requests().HandleRequest(cMainBoard, Instance(0), eBitFieldNone, false);
    EXPECT_TRUE(Sent().empty()) << "same ports, not forced";
    Requests().HandleRequest(cMainBoard, Instance(0), eBitFieldNone, true);
    EXPECT_EQ(Sent().size(), 1U) << "forced";

    // One changed baud rate is enough to count as a change, although the list of ports is still
    // the same.
    m_config.InsertValue("NMEA9", "BaudRate", "38400");
    Requests().HandleRequest(cMainBoard, Instance(0), eBitFieldNone, false);
    const std::vector<Message> sent = Sent();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_NE(sent[0].text.find("<BR9=38400>"), std::string::npos);

    // An empty port list must be compared like any other. If it were taken as "nothing to send",
    // the board would keep its old ports; the second request below shows that the empty state is
    // remembered too.
    m_config.InsertValue("NMEA", "channels", "");
    Requests().HandleRequest(cMainBoard, Instance(0), eBitFieldNone, false);
    EXPECT_EQ(Texts(), std::vector<std::string>{"14/0 <ET=0><MF=1>"}) << "the ports went: that is a change";
    Requests().HandleRequest(cMainBoard, Instance(0), eBitFieldNone, false);
    EXPECT_TRUE(Sent().empty());
}

// Routing of requests and service messages: what is answered, and which devices are
// remembered for the pushes.
TEST_F(RequestHandlerTest, RequestsAreAnsweredBySenderAndEveryRequesterIsRemembered)
{
    FourPorts();
    struct Case
    {
        eSenderId sender;
        eBitField bitField;
        size_t answers;
    };
    // The answer count and the remembering are separate: five of these senders get no answer, yet
    // each must be found by GetInstancesOfSenderId afterwards.
    const Case cases[] = {
        {cSpeedBoard, eBitFieldMFDMenu, 1},       {eSenderWindBoard, eBitFieldNone, 0},
        {eSenderOZP2MFD, eBitFieldNone, 0},       {eSenderKVR2Board, eBitFieldNone, 0},
        {eSenderVXR, eBitFieldVXRLighting, 0},   {cInterfaceUnit, eBitFieldChannelNames, 1},
        {eSenderAnalogueBoard, eBitFieldNone, 0},
    };
    for (const Case& c : cases)
    {
        Requests().HandleRequest(c.sender, Instance(1), c.bitField, true);
        EXPECT_EQ(Sent().size(), c.answers) << c.sender;
        std::list<eSenderInstance> instances;
        EXPECT_TRUE(Requests().GetInstancesOfSenderId(c.sender, instances)) << c.sender;
    }

    // Service messages and pings make no device known.
    unsigned char text[] = "{RE~SN1,10.0.0.1}";
    // The size is passed without the string's terminating zero, as the handler is given a byte
    // count and not a C string.
    Requests().HandleService(eSenderOZP2ANA, Instance(3), text, sizeof(text) - 1, eBitFieldNone);
    Requests().HandlePingRequest(eSenderOZP2ANA, Instance(3), 7);
    std::list<eSenderInstance> instances;
    EXPECT_FALSE(Requests().GetInstancesOfSenderId(eSenderOZP2ANA, instances));
    // Registers the device directly, so the same lookup that failed just before now succeeds. This
    // proves that the lookup works for this sender and that the failure meant "unknown".
    Requests().AddInterfaceBoard(eSenderOZP2ANA, Instance(3));
    EXPECT_TRUE(Requests().GetInstancesOfSenderId(eSenderOZP2ANA, instances));
}

TEST_F(RequestHandlerTest, ShortServiceTextsAreDroppedWithALogLine)
{
    // Clears the rate limiter through its static function before the watch starts. Lines counted
    // in an earlier test could otherwise use up the limit and suppress the one expected here.
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    unsigned char text[] = "{RG~KVR2SN01,172.16.0.50}";
    // Lengths up to 2 and a negative one are dropped although the buffer holds a full text, so the
    // length decides. The null pointer below comes with length 40 and must be dropped as well.
    for (int length : {0, 1, 2, -5})
        Requests().HandleService(eSenderKVR2Board, Instance(2), text, length, eBitFieldNone);
    Requests().HandleService(eSenderKVR2Board, Instance(2), nullptr, 40, eBitFieldNone);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(log.Contains("Service message from KVR2 Board:2 of 0 bytes - ignored"));
    // Five calls are dropped, but the log may hold no more of these lines than the limiter allows.
    EXPECT_LE(log.Count("bytes - ignored"), static_cast<int>(EventLogger::cRateLimitedEventLines));

    Requests().HandleService(eSenderKVR2Board, Instance(2), text, sizeof(text) - 1, eBitFieldNone);
    EXPECT_EQ(Texts(), std::vector<std::string>{"17/2 {RE}"}) << "a registration is still answered";
}

TEST_F(RequestHandlerTest, PushesReachOnlyKnownDevicesWithTheirTexts)
{
    FourPorts();
    m_config.InsertValue("Speed Depth Board:1", "MinDepth", "3");
    // Creates the handler before the pushes, with the configuration already filled.
    Requests();
    // Nobody known yet: nothing.
    Requests().UpdatedSettings();
    Requests().UpdatedBaudRates();
    Requests().UpdatedDepthBoards();
    Requests().UpdatedMainInterfaceBoard();
    EXPECT_TRUE(Sent().empty());

    // A request is what makes a device known to the pushes. The wind board is added to show that a
    // known device without settings still gets nothing.
    for (eSenderId sender : {cSpeedBoard, cSpeedDepth, eSenderNMEA0183, cMainBoard, cInterfaceUnit, eSenderWindBoard})
        Requests().HandleRequest(sender, Instance(1), eBitFieldNone, true);
    // Instance 0 would look for ports 4 and 8, which do not exist here. The device is known, but a
    // push must skip it and not send an empty text.
    Requests().AddInterfaceBoard(cSpeedBoard, Instance(0)); // nothing in range for instance 0
    Sent();

    const std::string speed = "<BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA>";
    const std::string main =
        "<BR1=4800><ST1=NMEA><BR2=4800><ST2=NMEA><BR5=4800><ST5=NMEA><BR9=4800><ST9=NMEA><ET=0><MF=1>";
    const std::string unit = "<BR1=4800><BR2=4800><BR3=4800>";
    // The full push reaches the devices in ascending order of sender number, not in the order in
    // which they asked. For the speed-depth board it adds minimum depth and source flag to the
    // ports.
    Requests().UpdatedSettings();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"1/1 " + speed, "2/1 " + speed + "<MD=3.00><DE=0>", "12/1 " + speed,
                                                 "14/1 " + main, "37/1 " + unit}));
    Requests().UpdatedBaudRates();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"1/1 " + speed, "2/1 " + speed, "37/1 " + unit}))
        << "the speed-depth board gets its ports alone; sender 12 and the main board nothing";
    Requests().UpdatedMainInterfaceBoard();
    EXPECT_EQ(Texts(), std::vector<std::string>{"14/1 " + main});
    Requests().UpdatedDepthBoards();
    EXPECT_EQ(Texts(), std::vector<std::string>{"2/1 " + speed + "<MD=3.00><DE=0>"});
}

// The display and analogue pushes: each reaches the known devices of its senders only, with
// what those devices would get on asking.
TEST_F(RequestHandlerTest, DisplayAndAnaloguePushesReachTheirKnownDevices)
{
    // The entry carries a long and a short name. The expected texts below show that sender 8 is
    // given "Boat Speed" and sender 7 is given "BSP".
    m_config.InsertValue(Section::cMFDChannelNames, "1", "0x0101,Boat Speed,BSP");
    m_config.InsertValue(Section::cMFDMenuItems, Key::cMenuItems, "2");
    m_config.InsertValue(Section::cMFDMenuItems, "2", "Trim,1");
    ChannelNames channelNames(m_config, nullptr);
    // Needs its own handler because the shared one is built without channel names. It is declared
    // after channelNames and so is destroyed first, while the object it points to still exists.
    RequestHandler requests(std::make_unique<ForwardingSender>(m_sender), &m_config, &m_database, &channelNames);
    struct Case
    {
        const char* push;
        void (RequestHandler::*operation)();
        std::vector<std::string> sent; // "recipient/instance type bit field text"
    };
    // Each push is stored as a pointer to a member function, so one table can run twice: first
    // with no device known, then with all six. The bit field tells the kinds apart, 8 for channel
    // names and 4 for menus.
    const Case cases[] = {
        {"UpdatedChannels",
         &RequestHandler::UpdatedChannels,
         {"7/1 S 8 {CI~1}", "7/1 S 8 {CU~1,BSP}", "8/2 S 8 {CI~1}", "8/2 S 8 {CU~1,Boat Speed}"}},
        {"UpdatedMenus", &RequestHandler::UpdatedMenus, {"8/2 S 4 {MI~1}", "8/2 S 4 {MU~2,Trim,1}"}},
        {"UpdatedAnalogues", &RequestHandler::UpdatedAnalogues, {"14/5 S 0 <ET=0><MF=1>"}},
    };
    auto sent = [this]()
    {
        std::vector<std::string> texts;
        for (const Message& m : Sent())
            texts.push_back(std::to_string(m.recipient) + "/" + std::to_string(m.recipientInstance) + " " + m.type +
                            " " + std::to_string(m.bitField) + " " + m.text);
        return texts;
    };
    // This pass must come before the devices are added. It shows that a push itself makes no
    // device known.
    for (const Case& c : cases)
    {
        (requests.*c.operation)();
        EXPECT_TRUE(sent().empty()) << c.push << ": nobody known yet";
    }
    // An 8461, an MFD, a VXR, an analogue board, the main interface board and a speed board.
    const std::pair<eSenderId, int> devices[] = {{eSenderOZP2_8461, 1}, {eSenderOZP2MFD, 2}, {eSenderVXR, 3},
                                                 {eSenderAnalogueBoard, 4}, {cMainBoard, 5}, {cSpeedBoard, 6}};
    for (const auto& device : devices)
        requests.AddInterfaceBoard(device.first, Instance(device.second));
    // The messages are read straight after the push returns, so a push must have sent its whole
    // batch by then.
    for (const Case& c : cases)
    {
        (requests.*c.operation)();
        EXPECT_EQ(sent(), c.sent) << c.push;
    }
}

TEST_F(RequestHandlerTest, CommandsAndTheRegistrationBroadcast)
{
    Requests().SendFastnetBoardTest(true);
    Requests().SendFastnetBoardTest(false);
    Requests().SendCalibrateAccelerometer();
    Requests().BroadcastRegistrationRequest();
    Requests().HandlePingRequest(eSenderKVR3, Instance(4), 0x33);

    // Read from the capture directly, which leaves m_seen alone, so Sent() below still decodes the
    // same five messages. The raw bytes are needed for the ping answer, whose content is not text.
    std::vector<std::vector<unsigned char>> bytes = m_sender->Sent();
    ASSERT_EQ(bytes.size(), 5U);
    const std::vector<Message> sent = Sent();
    struct Expected
    {
        int recipient, instance;
        char type;
        int bitField;
        const char* text;
    };
    // A command goes to main board 0 with type 'C'. The broadcast puts 0xFF in both recipient and
    // instance, so no single device is addressed.
    const Expected expected[] = {{14, 0, 'C', 0x80, "Start"},
                                 {14, 0, 'C', 0x80, "Stop"},
                                 {14, 0, 'C', 0x80, "Calibrate"},
                                 {0xFF, 0xFF, 'R', 3, "{RE}"}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(sent[i].sender, 15);
        EXPECT_EQ(sent[i].recipient, expected[i].recipient);
        EXPECT_EQ(sent[i].recipientInstance, expected[i].instance);
        EXPECT_EQ(sent[i].type, expected[i].type);
        EXPECT_EQ(sent[i].bitField, expected[i].bitField);
        EXPECT_EQ(sent[i].text, expected[i].text);
    }
    // The ping answer: type 'P' to the pinging device, field 0xFE08 holding the byte.
    const std::vector<unsigned char>& ping = bytes[4];
    // The field number is stored low byte first, so 0xFE08 appears as 0x08, 0xFE. The byte 0x33
    // passed to HandlePingRequest comes back in the fourth place.
    const std::vector<unsigned char> pingTail = {0x08, 0xFE, 0x40, 0x33, 0, 0, 0};
    ASSERT_EQ(ping.size(), 16U + pingTail.size());
    EXPECT_EQ(ping[9], 36);
    EXPECT_EQ(ping[10], 4);
    EXPECT_EQ(ping[11], 'P');
    EXPECT_EQ(ping[12], 0);
    EXPECT_EQ(std::vector<unsigned char>(ping.begin() + 16, ping.end()), pingTail);
}

TEST_F(RequestHandlerTest, ABatchIsPacedAndItsCallerWaitsForIt)
{
    // With false as the last argument a reply is only added to the batch. The empty text is
    // dropped on entry, which is why three messages and not four are expected below.
    Requests().AddReply(eSenderOZP2MFD, Instance(1), "{CI~3}", eBitFieldChannelNames, false);
    Requests().AddReply(eSenderOZP2MFD, Instance(1), "", eBitFieldChannelNames, false);
    Requests().AddReply(ReplyData{eSenderOZP2MFD, Instance(1), "{CU~1,Boat Speed}", eBitFieldChannelNames}, false);
    EXPECT_TRUE(Sent().empty()) << "queued, not sent";

    // The call with true adds the last reply, starts the batch and returns when it has been sent.
    // Three messages must take at least three intervals, so the measured time shows both the
    // pacing and the waiting.
    const Clock::time_point start = Clock::now();
    Requests().AddReply(eSenderOZP2MFD, Instance(1), "{CU~2,Heading}", eBitFieldChannelNames, true);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(took.count(), 3 * RequestHandler::cReplyIntervalMs);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"8/1 {CI~3}", "8/1 {CU~1,Boat Speed}", "8/1 {CU~2,Heading}"}));

    // Nothing pending: nothing sent, at once.
    Requests().StartAsyncReply();
    // The empty text is not queued, but the call still asks for a start. With nothing pending it
    // must return and send nothing.
    Requests().AddReply(eSenderOZP2MFD, Instance(1), "", eBitFieldChannelNames, true);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(RequestHandlerTest, TwoCallersBatchesStaySeparate)
{
    // Taken before the threads start, because the first Requests() call creates the handler and is
    // not guarded.
    RequestHandler& requests = Requests();
    std::atomic<int> ready{0};
    auto caller = [&](eSenderInstance instance) {
        for (int i = 0; i < 5; ++i)
        {
            requests.AddReply(eSenderOZP2MFD, instance, std::to_string(i), eBitFieldChannelNames, false);
            if (i == 1)
            {
                // Both callers have queued before either starts.
                ++ready;
                // Holds each caller after its second reply until the other has got as far. Both
                // batches are then open at the same time, which is the case where a shared queue
                // would mix them.
                while (ready < 2)
                    std::this_thread::yield();
            }
        }
        requests.StartAsyncReply();
        // What this caller's batch sent is all out when it returns.
        std::vector<std::vector<unsigned char>> all = m_sender->Sent();
        // Uses the capture and not the fixture's Sent(), whose read position is not protected
        // between threads. Only this caller's five messages are counted, since the other batch may
        // be at any stage.
        int mine = 0;
        for (const auto& bytes : all)
            mine += Decode(bytes).recipientInstance == instance ? 1 : 0;
        EXPECT_EQ(mine, 5) << instance;
    };
    std::thread first(caller, Instance(1));
    std::thread second(caller, Instance(2));
    first.join();
    second.join();

    // The two batches may interleave on the bus, so the messages are split by instance first.
    // Within one batch the order of queuing must hold.
    std::vector<std::string> one, two;
    for (const Message& message : Sent())
        (message.recipientInstance == 1 ? one : two).push_back(message.text);
    const std::vector<std::string> each = {"0", "1", "2", "3", "4"};
    EXPECT_EQ(one, each);
    EXPECT_EQ(two, each);
}

// Destroys the handler while another thread waits in StartAsyncReply. The call has to come back
// early, and the rest of the batch must stay unsent.
TEST_F(RequestHandlerTest, DestroyingTheHandlerEndsARunningBatch)
{
    RequestHandler& requests = Requests();
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        for (int i = 0; i < 500; ++i) // 10 s when paced to the end
            requests.AddReply(eSenderOZP2MFD, Instance(1), "x", eBitFieldChannelNames, false);
        requests.StartAsyncReply();
        returned = true;
    });
    // Wait until the batch is under way.
    while (m_sender->Sent().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Clock::time_point start = Clock::now();
    // The first message is out, so the batch is running and hundreds of replies are pending. From
    // here on the caller's reference is dead; the thread only sets its flag after its call
    // returns.
    m_requests.reset();
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the batch ends at its next pause";
    // Reads the capture after the handler and its sender are destroyed, which works because the
    // fixture shares ownership of it.
    EXPECT_LT(m_sender->Sent().size(), 500U);
}
