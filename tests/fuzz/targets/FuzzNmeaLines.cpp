// NMEA 0183 text as the board serial ports and the LAN inputs deliver it (link '3'). The
// input is cut at every 0xFF byte into raw items; each item's first byte chooses where it
// came from (board port 1, board port 2 or the LAN inputs); the end of an item ends its
// last line, so lines cut between two items, and items of two ports interleaved, are
// reached. Every port's receive
// filter lists every sentence kind, so each parser sees what passes the line tests.
// Checks: what the monitor records is a line as it came, one that passes the checksum
// and address tests; text with no such line publishes nothing.
#include "FuzzBus.h"
#include "FuzzTargets.h"

#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "logging/NmeaLogger.h"
#include "nmea0183/NmeaHandler.h"
#include "nmea0183/NmeaParse.h"
#include "support/FakeDataStore.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
class LineMonitor : public NmeaLogger
{
public:
    void StoreSentence(std::string, unsigned short, const std::string& sentence) override { lines.push_back(sentence); }
    std::vector<std::string> lines; // of the current input only
};

// The sentence headers of every kind the codec knows, as a receive filter lists them.
std::string EveryKind()
{
    std::string kinds;
    for (bool proprietary : {false, true})
    {
        const std::string table = NmeaParse::GetSentenceTypes(proprietary);
        size_t at = 0;
        bool header = true;
        while (at <= table.size())
        {
            size_t comma = table.find(',', at);
            if (comma == std::string::npos)
                comma = table.size();
            if (header)
                kinds += table.substr(at, comma - at) + ",";
            header = !header;
            at = comma + 1;
        }
    }
    return kinds;
}

struct NmeaReceiver
{
    NmeaReceiver()
    {
        config.ClearConfigMap();
        const std::string kinds = EveryKind();
        for (int port = 0; port <= 2; ++port)
            config.InsertValue(Section::cNMEA, Key::cNMEARxFilter + std::to_string(port), kinds);
        handler = std::make_unique<NmeaHandler>(config, store, nullptr, bus.Bus(), monitor, nullptr);
    }
    FuzzBus bus;
    ConfigManagerImplementation config;
    FakeDataStore store;
    LineMonitor monitor;
    std::unique_ptr<NmeaHandler> handler;
};

// Whether a line (no line end) carries a checksum that matches: it ends in '*' and two
// hexadecimal digits, the exclusive or of its characters after the start character ('$'
// or '!' from a talker; the receiver does not look at it) up to its first '*'.
bool ChecksumMatches(const std::string& line)
{
    if (line.size() < 4 || line[line.size() - 3] != '*')
        return false;
    unsigned sum = 0;
    for (size_t i = 1; i < line.size() && line[i] != '*'; ++i)
        sum ^= static_cast<unsigned char>(line[i]);
    const int high = FuzzHexDigit(static_cast<unsigned char>(line[line.size() - 2]));
    const int low = FuzzHexDigit(static_cast<unsigned char>(line[line.size() - 1]));
    return high >= 0 && low >= 0 && static_cast<unsigned>(high * 16 + low) == sum;
}

void Receive(NmeaReceiver& receiver, const uint8_t* chunk, size_t size)
{
    if (size == 0)
        return;
    static const struct
    {
        eSenderId sender;
        int instance;
    } sources[] = {{static_cast<eSenderId>(7), 1}, {static_cast<eSenderId>(7), 2},
                   {eSenderNMEA0183, NmeaHandler::cLanInstance}};
    const auto& source = sources[chunk[0] % 3];
    DataItem raw(source.sender, static_cast<eSenderInstance>(source.instance), nullptr, '3');
    if (size > 1 && !raw.SetMessageData(chunk + 1, static_cast<int>(size - 1)))
        return;
    receiver.handler->Update(raw);
}
} // namespace

int FuzzNmeaLines(const uint8_t* data, size_t size)
{
    static NmeaReceiver* receiver = new NmeaReceiver; // lives as long as the fuzzing process
    receiver->monitor.lines.clear();
    const long before = receiver->bus.Delivered();

    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
    {
        if (i < size && data[i] != 0xFF)
            continue;
        Receive(*receiver, data + start, i - start);
        start = i + 1;
    }
    bool anyGood = false;
    for (const std::string& recorded : receiver->monitor.lines)
    {
        FuzzCheck(recorded.size() >= 2 && recorded.compare(recorded.size() - 2, 2, "\r\n") == 0,
                  "a recorded line does not end in CR LF");
        const std::string line = recorded.substr(0, recorded.size() - 2);
        FuzzCheck(line.find_first_of("\r\n") == std::string::npos, "a recorded line holds a line end");
        FuzzCheck(static_cast<int>(line.size()) > NmeaHandler::cMinLineLength &&
                      static_cast<int>(line.size()) <= NmeaHandler::cMaxLineLength,
                  "a line of a refused length was recorded");
        FuzzCheck(ChecksumMatches(line), "a line whose checksum fails was recorded");
        anyGood = true;
    }
    const long published = receiver->bus.Delivered() - before;
    if (!anyGood)
        FuzzCheck(published == 0, "text without a good line published values");
    return 0;
}
