// The status pages of the web interface, named by the value of "fieldid": the value
// table, the protocol monitors, the CAN devices, the board statistics, the TCP
// connections and the inertial sensor. Every text that comes from outside (values,
// versions, names, addresses) is escaped; the page markup is fixed.
#include "web/WebRequestHandler.h"

#include "core/DataElement.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "link/MIPHandler.h"
#include "logging/DiagnosticLogger.h"
#include "model/FieldLookup.h"
#include "n2k/ProductInfo.h"
#include "store/DataStoreImplementation.h"

#include <cstdarg>
#include <cstdio>
#include <vector>
#include <string>

namespace
{
// Page names.
const char* const cAll = "all";
const char* const cAllRefresh = "all-refresh";
const char* const cNMEA = "nmea";
const char* const cFastnet = "Fastnet";
const char* const cExpedition = "expedition";
const char* const cCanDevices = "candevices";
const char* const cTCPConnections = "tcpconnections";
const char* const cStatistics = "Statistics";
const char* const cMIP = "mip";
// This is a parameter name, not a page name: only its presence in the request counts, its value is
// not read.
const char* const cClear = "clear";

const char* const cNotAvailable = "n/a";
const char* const cShadedRow = "<tr bgcolor=#e6e6e6>";

// The statistics of the processor itself are not shown with the boards'.
constexpr unsigned short cProcessorPair = eSenderOZProcessor << 8;
// A board row is red when its version was not heard for this long.
constexpr int64_t cBoardSilentMs = 5000;

// printf-style text cut as a buffer of size bytes cuts it.
std::string Cells(size_t size, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The size includes the terminating null, so Cells(256, ...) gives at most 255 characters, with
// the markup and the inserted texts counted together. A size of 0 is not allowed, since the result
// is read back from the buffer as a null-terminated string.
std::string Cells(size_t size, const char* format, ...)
{
    // The vector starts zero-filled, so a formatting call that writes nothing yields an empty
    // string.
    std::vector<char> text(size);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text.data(), size, format, arguments);
    va_end(arguments);
    return text.data();
}

// The names go into the markup unescaped, so pass only fixed text. Their order must match the
// order in which the page adds its cells.
std::string Heads(std::initializer_list<const char*> names)
{
    std::string heads;
    for (const char* name : names)
        heads += std::string("<th bgcolor=#bcbfc4>") + name + "</th>";
    return heads;
}

// StatisticsHTML asks this twice: a silent display is left out instead of turning red, and a shown
// one gets its first two cells from DisplayCells.
bool IsDisplay(unsigned sender)
{
    return sender == eSenderOZP2ANA || sender == eSenderOZP2_8461 || sender == eSenderOZP2MFD ||
           sender == eSenderVXR || sender == eSenderOZDisplay;
}

// Returns null when the field is missing, when the pair has no entry, or when the stored pointer
// is empty, so callers need one check before they dereference twice. The result points into the
// map and holds only while that map lives and keeps the entry.
const std::shared_ptr<DataElement>* Entry(const WebRequestHandler::FieldMap& fields, eFieldId field,
                                          unsigned short pair)
{
    const auto values = fields.find(field);
    if (values == fields.end())
        return nullptr;
    // The pair has the sender in its high byte and the instance in its low byte. The match is
    // exact: an entry of the same sender under another instance is not found.
    const auto value = values->second.find(pair);
    return value == values->second.end() || !value->second ? nullptr : &value->second;
}
} // namespace

// HandleFieldIdRequest comes here with any value that does not start with "0x", the empty one
// included. The log pages append to the reply, while the tables and the MIP page replace it. An
// unknown name adds nothing and returns the size the reply already had. The sender narrows only
// the two value table pages.
int WebRequestHandler::HandleStatusPage(const std::string& page, const ParameterMap& parameters, eSenderId sender,
                                        std::string& reply)
{
    if (string_compare(page, cAllRefresh))
        return DataStoreToHTMLTable(reply, true, sender);
    if (string_compare(page, cAll))
        return DataStoreToHTMLTable(reply, false, sender);
    if (string_compare(page, cNMEA))
    {
        // Clearing comes before the log is rendered, so the answer already shows the log as it is
        // after the clearing.
        if (parameters.count(cClear) != 0)
            m_nmeaLog.ClearLoggingMessages();
        reply += m_nmeaLog.GetHTMLString();
    }
    else if (string_compare(page, cFastnet))
        reply += m_fastnetLog.GetHTMLString();
    else if (string_compare(page, cCanDevices))
        return CanDevicesToHTMLTable(reply, false, ProductInfo::GetProductInfoHTML());
    else if (string_compare(page, cExpedition))
        reply += m_expeditionLog.GetHTMLString();
    else if (string_compare(page, cStatistics))
        return GetStatisticsHTMLPage(reply, true);
    else if (string_compare(page, cTCPConnections))
        return GetTCPConnectionsToHTMLPage(reply, true);
    else if (string_compare(page, cMIP))
        reply = MIPHandler::GetMIPDiagnosticsHTML();
    return static_cast<int>(reply.size());
}

// Takes one snapshot of the value map and leaves the markup to ValueTableHTML, which works from
// the map it is given and does not ask the store for values.
int WebRequestHandler::DataStoreToHTMLTable(std::string& reply, bool refresh, eSenderId sender)
{
    FieldMap fields;
    m_dataStore.GetDataMap(fields);
    reply = ValueTableHTML(fields, refresh, sender);
    return static_cast<int>(reply.size());
}

// The result has one row per shown entry, grouped by field: the first row of a group carries the
// id and description, the later ones start with two empty cells. With eSenderNone the entries of
// all senders are shown.
std::string WebRequestHandler::ValueTableHTML(const FieldMap& fields, bool refresh, eSenderId sender)
{
    std::string page = refresh ? "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\" content=\"15\"><meta "
                                 "charset=\"utf-8\"></HEAD><BODY><table>"
                               : "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta charset=\"utf-8\"></HEAD><BODY><table "
                                 "width=\"100%\">";
    page += Heads({"Field Id", "Description", "Sender", "Interface", "Value", "String", "System Time"});
    // Counts shown rows across the whole table and is not reset per field, so the shading keeps
    // alternating from one field to the next; rows 2, 4, 6 are shaded.
    unsigned count = 0;
    for (const auto& field : fields)
    {
        // Two id ranges are shown: below 0x4000, and 0x7000 to 0x7FFF. So 0x3FFF and 0x7000
        // appear, while 0x4000, 0x6FFF and 0x8000 are passed over.
        const eFieldId id = field.first;
        if (!(id < 0x4000 || (id >= 0x7000 && id <= 0x7FFF)))
            continue;
        // The field table's names are the system's own markup ("&deg;").
        const std::string description = FieldLookup::GetStringForField(id);
        // Stays true until an entry is really shown. Entries dropped by the sender filter or
        // without an element do not use it up, so the id and description still land on the first
        // visible row.
        bool first = true;
        for (const auto& entry : field.second)
        {
            const unsigned short pair = entry.first;
            if (sender != eSenderNone && (pair >> 8) != sender)
                continue;
            const DataElement* element = entry.second.get();
            if (element == nullptr)
                continue;
            ++count;
            const bool shaded = count % 2 == 0;
            if (first)
            {
                page += shaded ? cShadedRow : "<tr>";
                page += Cells(256, "<td>0x%04x</td><td>%s</td>", static_cast<unsigned>(id), description.c_str());
                first = false;
            }
            else
            {
                // Closes the row of the entry before and opens the next; the last row of the field
                // is closed after the loop.
                page += shaded ? "</tr><tr bgcolor=#e6e6e6><td></td><td></td>" : "</tr><tr><td></td><td></td>";
            }
            const std::string senderName =
                html_escape(FieldLookup::GetStringForSenderId(static_cast<eSenderId>(pair >> 8)));
            const std::string instance = html_escape(FieldLookup::GetInstanceStringForSenderPair(pair));
            page += Cells(256, "<td>%s</td><td align=\"left\">%s</td>", senderName.c_str(), instance.c_str());
            // Built ahead of the availability check because both outcomes show it: a value that
            // reads "n/a" still tells when it was stamped.
            const std::string time = TimeUtility::GetTimeString_ms(static_cast<long>(element->m_timestamp));
            // A value not known, aged out, or another NAME's from before its address's claim
            // is not available, as a query of the field answers.
            if (!DataStoreImplementation::Retrievable(*element, pair, cFieldQueryMaxAgeMs))
            {
                page += Cells(256, "<td align=\"right\">%s</td><td align=\"right\">%s</td><td "
                                   "align=\"right\">%s</td>",
                              cNotAvailable, cNotAvailable, time.c_str());
                continue;
            }
            const std::string text = ValueHTML(*element, pair);
            // Integer elements print the raw number exactly, the others print m_value with the six
            // decimals of %f. The String column shows the formatted text in both cases.
            if (element->IsInteger())
                page += Cells(256, "<td align=\"right\">%lld</td><td align=\"right\">%s</td><td "
                                   "align=\"right\">%s</td>",
                                   static_cast<long long>(element->m_raw), text.c_str(), time.c_str());
            else
                page += Cells(256, "<td align=\"right\">%f</td><td align=\"right\">%s</td><td "
                                   "align=\"right\">%s</td>",
                                   element->m_value, text.c_str(), time.c_str());
        }
        page += "</tr>";
    }
    page += "</table></BODY></HTML>";
    return page;
}

// The row texts are inserted as they are, so whoever fills the map must have escaped them. Rows
// appear in the order of the map's keys.
int WebRequestHandler::CanDevicesToHTMLTable(std::string& reply, bool refresh,
                                             const std::map<unsigned char, std::string>& rows)
{
    std::string page = refresh ? "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\" "
                                 "content=\"15\"></HEAD><BODY><font size=\"10\" face=\"Courier New\"><table>"
                               : "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><font size=\"10\" face=\"Courier "
                                 "New\"><table width=\"100%\">";
    page += Heads({"Device", "Data Source", "PGN's", "Unique ID", "Serial Number", "Version", "Can Address",
                   "Last Update Time (UT)"});
    unsigned number = 0;
    for (const auto& row : rows)
    {
        // Counting before the test makes the first row number 1, so here the odd rows are shaded,
        // unlike in the value table.
        ++number;
        // The registry escapes its own texts; a row longer than the buffer is cut.
        if (number % 2 == 1)
            page += Cells(1024, "<tr bgcolor=#e6e6e6><td align=\"left\">%s</td></tr>", row.second.c_str());
        else
            page += Cells(1024, "<tr><td align=\"left\">%s</td></tr>", row.second.c_str());
    }
    page += "</table></font><i>Note: PGN's marked with an * are not processed by the OZP</i></BODY></HTML>";
    reply = page;
    return static_cast<int>(reply.size());
}

int WebRequestHandler::GetTCPConnectionsToHTMLPage(std::string& reply, bool refresh)
{
    reply = TCPConnectionsHTML(NetworkUtils::GetTCPConnections(), refresh);
    return static_cast<int>(reply.size());
}

// The outer map goes from a server to its clients, the inner one from a socket id to the client's
// address and connect time. The server's name stands only in its first row.
std::string WebRequestHandler::TCPConnectionsHTML(const TCPConnectionMap& connections, bool refresh)
{
    std::string page = refresh ? "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\" "
                                 "content=\"15\"></HEAD><BODY><font size=\"10\" face=\"Courier New\"><table "
                                 "width=\"100%\">"
                               : "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><font size=\"10\" face=\"Courier "
                                 "New\"><table>";
    page += Heads({"Server Connection", "Socket Id", "Remote IP Address", "Connected"});
    // The registry keeps a server only while it has clients: every server shown has one.
    bool shaded = true;
    for (const auto& server : connections)
    {
        page += shaded ? "<tr bgcolor=#e6e6e6><td>" : "<tr><td>";
        page += html_escape(server.first) + "</td>";
        for (const auto& client : server.second)
        {
            page += "<td>" + std::to_string(client.first) + "</td><td>" + html_escape(client.second.remoteAddress) +
                    "</td><td>" + TimeUtility::GetTimeDateString(static_cast<long>(client.second.connectTime)) +
                    "</td>";
            // Ends this client's row and opens another with an empty server cell. The one opened
            // after the last client is closed below, so a server with two clients takes three
            // rows, all in the same shade.
            page += shaded ? "</tr><tr bgcolor=#e6e6e6><td></td>" : "</tr><tr><td></td>";
        }
        page += "</tr>";
        // The shade changes per server, not per row, which keeps the clients of one server visibly
        // together.
        shaded = !shaded;
    }
    page += "</font></table></BODY></HTML>";
    return page;
}

// The clock is read here and handed over, so all boards on the page are judged against the same
// moment.
int WebRequestHandler::GetStatisticsHTMLPage(std::string& reply, bool refresh)
{
    FieldMap fields;
    m_dataStore.GetDataMap(fields);
    reply = StatisticsHTML(fields, TimeUtility::CurrentTimestampMilliseconds(), refresh);
    return static_cast<int>(reply.size());
}

// Fills the "Board" and "Unit Id" columns for a display, with its serial number and IP address in
// place of the sender and instance names.
std::string WebRequestHandler::DisplayCells(unsigned short pair)
{
    const auto sender = static_cast<eSenderId>(pair >> 8);
    const auto instance = static_cast<eSenderInstance>(pair & 0xFF);
    std::string serialNumber;
    NetworkUtils::GetDeviceSerialNumber(m_config, serialNumber, sender, instance);
    // A display unknown to the register and to section "Display" shows empty cells.
    std::string address;
    // A failed lookup must not leave text behind in the cell, so the address is emptied.
    if (!NetworkUtils::GetBoardIPAddress(m_config, address, sender, instance))
        address.clear();
    // Upper-casing has to come before escaping; the other way round it would also change the
    // letters of the escape sequences.
    return Cells(256, "<td>%s</td><td>%s</td>", html_escape(string_toupper(serialNumber)).c_str(),
                      html_escape(address).c_str());
}

// The received-messages field decides which boards are listed: a board without an entry there gets
// no row, whatever else is stored for it. The other columns are looked up by the same pair, and
// each falls back to a placeholder when its entry is missing.
std::string WebRequestHandler::StatisticsHTML(const FieldMap& fields, int64_t nowMs, bool refresh)
{
    std::string page = refresh ? "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\" "
                                 "content=\"15\"></HEAD><BODY><table width=\"100%\">"
                               : "<HTML><HEAD></HEAD><BODY><table width=\"100%\">";
    page += Heads({"Board", "Unit Id", "Version", "Bootloader", "Up Time", "Net Rxd", "Net Sent", "I/face 1 Rxd",
                   "I/face 1 Sent", "I/face 2 Rxd", "I/face 2 Sent", "System Time"});
    const auto boards = fields.find(eFieldOZPMessagesRxd);
    if (boards != fields.end())
    {
        for (const auto& board : boards->second)
        {
            const unsigned short pair = board.first;
            if (pair == cProcessorPair)
                continue;
            const unsigned sender = pair >> 8;
            const std::shared_ptr<DataElement>* version = Entry(fields, eFieldSoftwareVersion, pair);
            // A board with no version entry at all counts as silent, just like one whose version
            // is too old.
            const bool heard =
                version != nullptr && TimeUtility::IsStampCurrent((*version)->m_timestamp, nowMs, cBoardSilentMs);
            // Has three outcomes: a heard board gets a plain row, a silent display or KVR2 board
            // is skipped, and another silent board gets a red row. The skip happens before any
            // markup is added, so no half-open row remains.
            if (heard)
                page += "<tr>";
            else if (IsDisplay(sender) || sender == eSenderKVR2Board)
                continue;
            else
                page += "<tr bgcolor=\"red\">";

            if (IsDisplay(sender))
                page += DisplayCells(pair);
            else
                page += Cells(256, 
                    "<td>%s</td><td>%s</td>",
                    html_escape(FieldLookup::GetStringForSenderId(static_cast<eSenderId>(sender))).c_str(),
                    html_escape(FieldLookup::GetInstanceStringForSenderPair(pair)).c_str());

            // The escaped temporary lives until the end of the full statement, so its c_str() is
            // still valid while Cells formats it.
            page += Cells(256, "<td>%s</td>", version != nullptr ? html_escape((*version)->m_text).c_str()
                                                                   : "No Version Info");
            const std::shared_ptr<DataElement>* loader = Entry(fields, eFieldLoaderVersion, pair);
            page += Cells(256, "<td>%s</td>", loader != nullptr ? html_escape((*loader)->ToString()).c_str()
                                                                  : "No Ldr Info");
            const std::shared_ptr<DataElement>* upTime = Entry(fields, eFieldUptime, pair);
            std::string upText = cNotAvailable;
            if (upTime != nullptr)
            {
                // The raw value is taken as seconds: 93784 gives 93784 / 86400 = 1 day, then 26 %
                // 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds, shown as "1d 02:03:04".
                const long long s = (*upTime)->m_raw;
                upText = Cells(32, "%lldd %02lld:%02lld:%02lld", s / 86400, (s / 3600) % 24, (s / 60) % 60, s % 60);
            }
            page += Cells(256, "<td align=\"right\">%s</td>", upText.c_str());

            // This order must follow the six counter heads, from "Net Rxd" to "I/face 2 Sent".
            for (eFieldId counter : {eFieldOZPMessagesRxd, eFieldOZPMessagesSent, eFieldInterface1Rxd,
                                     eFieldInterface1Sent, eFieldInterface2Rxd, eFieldInterface2Sent})
            {
                const std::shared_ptr<DataElement>* count = Entry(fields, counter, pair);
                page += count != nullptr ? "<td align=\"right\">" + std::to_string((*count)->m_raw) + "</td>"
                                         : std::string("<td>n/a</td>");
            }
            // Shows the stamp of the version entry, the same one that decides whether the row is
            // red.
            page += version != nullptr
                        ? Cells(256, "<td align=\"right\">%s</td>",
                                     TimeUtility::GetTimeString_ms(static_cast<long>((*version)->m_timestamp)).c_str())
                        : std::string("<td align=\"right\">n/a</td>");
            page += "</tr>";
        }
    }
    page += "</table></BODY></HTML>";
    return page;
}

int WebRequestHandler::DumpSenderList(std::string& reply, bool refresh)
{
    std::map<unsigned short, long> boards;
    m_dataStore.GetUpdateMap(boards);
    reply = SenderListHTML(boards, refresh);
    return static_cast<int>(reply.size());
}

// The map runs from a sender pair to a time in milliseconds. Since the sender is the high byte,
// the rows come out sorted by sender and then by unit.
std::string WebRequestHandler::SenderListHTML(const std::map<unsigned short, long>& boards, bool refresh)
{
    std::string page = refresh ? "HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\" "
                                 "content=\"15\"></HEAD><BODY><table>"
                               : "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><table width=\"100%\">";
    page += Heads({"Sender", "Unit Id", "System Time"});
    for (const auto& board : boards)
    {
        const std::string name =
            html_escape(FieldLookup::GetStringForSenderId(static_cast<eSenderId>(board.first >> 8)));
        // The pair is split into its two bytes: 0x1203 gives the name of sender 0x12 and unit id
        // 3.
        page += Cells(256, "<tr><td>%s</td><td align=\"center\">%d</td>", name.c_str(), board.first & 0xFF);
        page += Cells(256, "<td align=\"right\">%s</td>", TimeUtility::GetTimeString_ms(board.second).c_str());
        page += "</tr>";
    }
    page += "</table></BODY></HTML>";
    return page;
}
