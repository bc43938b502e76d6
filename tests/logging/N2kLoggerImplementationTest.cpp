/*
 * Checks the text log of bus messages from input to output: hand-built messages go into the
 * monitor, and the log file and the row counts published on the bus are compared with exact
 * values. The fixture's clock stands still, so the time in a line and the date in the file name
 * are known. Logging is stopped before the file is read.
 */
#include "LoggingTestSupport.h"

#include "logging/N2kLoggerImplementation.h"
#include "n2k/N2KMsg.h"

using namespace LoggingTest;

namespace
{
N2KMsg Message(uint32_t pgn, std::initializer_list<uint8_t> data)
{
    N2KMsg msg(22);
    msg.SetPGN(pgn);
    for (uint8_t b : data)
        msg.AddByte(b);
    return msg;
}

class N2kLoggerImplementationTest : public BusFixture
{
protected:
    std::string LogPath() { return DataLogs() + "/CANbusLog_11_12_2026.log"; }
    TestClock clock;
    N2kLoggerImplementation monitor{bus};
};
} // namespace

TEST_F(N2kLoggerImplementationTest, LineCarriesTimeDevicePgnAndDataBytes)
{
    FieldRecorder counts(bus, eFieldCanBusLogRows);
    monitor.StoreSentence(Message(128259, {0x0A, 0xFF, 0x01})); // logging off: nothing
    monitor.StartLogging();
    monitor.StoreSentence(Message(128259, {0x0A, 0xFF, 0x01}));
    monitor.StopLogging();
    Settle();
    EXPECT_EQ("14:05:09 -- Unknown Device -- 128259 -- 0A FF 01 \n", ReadFile(LogPath()));
    EXPECT_EQ((std::vector<int64_t>{1}), counts.Values());
    EXPECT_EQ("", monitor.GetHTMLString());
}

TEST_F(N2kLoggerImplementationTest, MessageWithoutDataIsCountedButNeitherWrittenNorPublished)
{
    FieldRecorder counts(bus, eFieldCanBusLogRows);
    monitor.StartLogging();
    monitor.StoreSentence(Message(59904, {}));
    monitor.StoreSentence(Message(130306, {0x01}));
    monitor.StopLogging();
    Settle();
    EXPECT_EQ("14:05:09 -- Unknown Device -- 130306 -- 01 \n", ReadFile(LogPath()));
    // The message without data raises the count to 1 unpublished, so the next one publishes 2 and
    // the recorder never sees a 1.
    EXPECT_EQ((std::vector<int64_t>{2}), counts.Values()) << "the count skips the message without data";
}

TEST_F(N2kLoggerImplementationTest, LongestMessageIsLoggedWhole)
{
    N2KMsg msg(22);
    msg.SetPGN(126996);
    for (int i = 0; i < N2KMsg::MaxDataLen; ++i)
        msg.AddByte(static_cast<uint8_t>(i));
    monitor.StartLogging();
    monitor.StoreSentence(msg);
    monitor.StopLogging();
    std::string line = ReadFile(LogPath());
    std::string prefix = "14:05:09 -- Unknown Device -- 126996 -- ";
    // A byte takes three characters, two hex digits and a blank, and the line break one more. The
    // last byte is DE, 222, so the limit is 223 bytes and the data part 3 * 223 + 1 = 670
    // characters.
    ASSERT_EQ(prefix.size() + 3 * N2KMsg::MaxDataLen + 1, line.size());
    EXPECT_EQ(prefix + "00 01 02 ", line.substr(0, prefix.size() + 9));
    EXPECT_EQ("DC DD DE \n", line.substr(line.size() - 10));
}
