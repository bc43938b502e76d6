// Analogue inputs and loadcells in the whole process: a board's raw analogue reading comes
// out calibrated on the bus (and so in the data store), recorded by a field log opened over
// the web interface, and the README's analogue example reads as the README says; a B&G
// loadcell station heard over NMEA 2000 is listed in the configuration by the ten-second
// database update.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/OZProtocolCompiler.h"
#include "n2k/N2KMsg.h"
#include "support/BoardCanFrame.h"
#include "support/CanFrameCapture.h"
#include "support/MulticastProbe.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

class AnalogueLoadcellTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    void StartWith(const std::vector<std::array<std::string, 3>>& rows)
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        ASSERT_TRUE(SqliteTool::CreateConfigTable(Database(), rows));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    }

    std::string Value(const std::string& section, const std::string& key) const
    {
        return SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section='" + section + "' AND key='" +
                                                 key + "' ORDER BY id DESC LIMIT 1;");
    }

    static std::string Get(const std::string& query)
    {
        int status = -1;
        return HttpGet(query, status);
    }

    // The text of the field log files of that field.
    std::string FieldLog(const std::string& field) const
    {
        std::string text;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_home + "/www/logs/DataLogs", ignored))
            if (entry.path().filename().string().rfind("FieldLog_" + field + "_", 0) == 0)
            {
                std::ifstream in(entry.path());
                std::stringstream buffer;
                buffer << in.rdbuf();
                text += buffer.str();
            }
        return text;
    }

    static Bytes BoardFields(eSenderId sender, int instance, const std::vector<std::pair<eFieldId, long>>& fields)
    {
        OZProtocolCompiler compiler;
        compiler.BuildHeader('A', sender, static_cast<eSenderInstance>(instance), eMessageData, eBitFieldNone);
        for (const auto& field : fields)
            compiler.AddField(field.first, field.second, 0);
        Bytes message;
        compiler.GetBuffer(message);
        return message;
    }
};
} // namespace

TEST_F(AnalogueLoadcellTest, AnAnalogueBoardReadingIsCalibrated)
{
    StartWith({{"Boards", "Analogue Board:1", ""},
               {"Analogue Board:1:Ch1", "Enabled", "true"},
               {"Analogue Board:1:Ch1", "Function", "0"},
               {"Analogue Board:1:Ch1", "ReferenceVoltage", "12V"},
               {"Analogue Board:1:Ch1", "MinimumVoltage", "0"},
               {"Analogue Board:1:Ch1", "MinimumValue", "0"},
               {"Analogue Board:1:Ch1", "MaximumVoltage", "10"},
               {"Analogue Board:1:Ch1", "MaximumValue", "100"}});
    ASSERT_NE(Get("logfieldiddata=0x1801&logmode=start").find("Opened Log"), std::string::npos);

    // The main interface board tells its versions; the analogue board reads 338 counts,
    // 1 V on a 12 V input, which the two points make 10.
    const Bytes versions =
        BoardFields(eSenderMainInterfaceBoard, 0, {{eFieldHardwareVersion, 3}, {eFieldInterfaceVersion, 1}});
    const Bytes reading = BoardFields(eSenderAnalogueBoard, 1, {{eFieldRawAnaVal1_2_5v, 338}});
    EXPECT_TRUE(RepeatUntil(
        [&] {
            MulticastProbe::SendToGroup(2030, versions);
            MulticastProbe::SendToGroup(2030, reading);
        },
        [&] {
            // The log is written out when it closes: closed to be read, opened again.
            Get("logfieldiddata=0x1801&logmode=stop");
            const bool found = FieldLog("0x1801").find("Analogue Board:1,10.000") != std::string::npos;
            Get("logfieldiddata=0x1801&logmode=start");
            return found;
        },
        std::chrono::seconds(30)))
        << FieldLog("0x1801");
    StopCleanly();
}

// The README's analogue example (the block after "<!-- analogue-example -->"), as the lines
// of the defaults file: each reading of the board gives the values the README states, the
// input (volts, milliamperes) as the channel's input field, and beyond the calibration's last
// point the line through the two nearest.
TEST_F(AnalogueLoadcellTest, TheReadmesAnalogueExampleReadsAsTheReadmeSays)
{
    std::ifstream readme(std::string(OZP_SOURCE_DIR) + "/README.md");
    std::string line;
    while (std::getline(readme, line) && line != "<!-- analogue-example -->")
    {
    }
    std::string example;
    ASSERT_TRUE(std::getline(readme, line) && line == "```ini") << "README.md has no analogue example";
    while (std::getline(readme, line) && line != "```")
        example += line + "\n";
    ASSERT_FALSE(example.empty());
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                          "[WebSocket]\nEnabled=true\nPort=8080\n" + example);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));

    struct Case
    {
        long rudderCount, linearCount, currentCount;  // channels 1, 3 and 5; the reference 4000
        const char* board;      // the field query of the board's channels 1, 3 and 5
        const char* processor;  // the processor's rudder angle
    };
    const Case cases[] = {
        {2028, 3000, 600, "0x1801=7.50 0x1803=125.00 0x1805=50.00 0x1831=6.00V 0x1833=3.75V 0x1835=12.00ma",
         "0x0711=7.5&deg;"},
        {2028, 3400, 600, "0x1801=7.50 0x1803=155.00 0x1805=50.00 0x1831=6.00V 0x1833=4.25V 0x1835=12.00ma",
         "0x0711=7.5&deg;"},
        {2704, 4400, 1200, "0x1801=22.50 0x1803=230.00 0x1805=125.00 0x1831=8.00V 0x1833=5.50V 0x1835=24.00ma",
         "0x0711=22.5&deg;"},
    };
    const Bytes versions =
        BoardFields(eSenderMainInterfaceBoard, 0, {{eFieldHardwareVersion, 3}, {eFieldInterfaceVersion, 1}});
    // The answer's lines joined by a blank.
    const auto flat = [](const std::string& text) {
        std::string joined;
        for (const char c : text)
            if (c != '\r')
                joined += c == '\n' ? ' ' : c;
        return joined;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.board);
        const Bytes reading = BoardFields(eSenderAnalogueBoard, 1,
                                          {{eFieldRawAnalogueRef1, 4000},
                                           {eFieldRawAnaVal1_2_5v, c.rudderCount},
                                           {static_cast<eFieldId>(eFieldRawAnaVal1_2_5v + 2), c.linearCount},
                                           {static_cast<eFieldId>(eFieldRawAnaVal1_2_5v + 4), c.currentCount}});
        std::string board;
        std::string processor;
        EXPECT_TRUE(RepeatUntil(
            [&] {
                MulticastProbe::SendToGroup(2030, versions);
                MulticastProbe::SendToGroup(2030, reading);
            },
            [&] {
                board = flat(Get("fieldid=0x1801,0x1803,0x1805,0x1831,0x1833,0x1835&senderid=Analogue%20Board&"
                                 "senderinstance=1"));
                processor = flat(Get("fieldid=0x0711&senderid=processor&senderinstance=0"));
                return board.find(c.board) != std::string::npos && processor.find(c.processor) != std::string::npos;
            },
            std::chrono::seconds(30)))
            << board << processor;
    }
    StopCleanly();
}

TEST_F(AnalogueLoadcellTest, ALoadcellStationHeardOverNmea2000IsListed)
{
    StartWith({});
    N2KMsg msg;
    msg.SetPGN(65293);
    msg.Priority = 3;
    msg.Source = 40;
    msg.AddByte(0x81);
    msg.AddByte(0x9A);
    msg.AddByte(1); // the backstay
    msg.AddByte(0xFF);
    msg.Add4ByteUInt(123450); // 123.45
    CanFrameCapture peer;
    peer.SendMsgFrames(msg);
    std::vector<Bytes> frames;
    for (const CanFrameCapture::Frame& frame : peer.Frames())
        frames.push_back(BoardCanFrame(frame.id, frame.data));

    // Listed by the next ten-second update; the Fastnet output of its default channel too.
    EXPECT_TRUE(RepeatUntil(
        [&] {
            for (const Bytes& frame : frames)
                MulticastProbe::SendToGroup(2030, frame);
        },
        [&] {
            return Value("N2kLoadcells", "Stations") == "1:" &&
                   Value("FastnetOutput", "cyclops loadcells:1") == "42,,true, 0";
        },
        std::chrono::seconds(30)))
        << Value("N2kLoadcells", "Stations") << " / " << Value("FastnetOutput", "cyclops loadcells:1");
    StopCleanly();
}
