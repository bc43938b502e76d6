#pragma once

#include "config/DatabaseAccess.h"
#include "core/FieldIds.h"
#include "core/SenderIds.h"
#include "store/StoredDataItem.h"
#include "system/NetworkUtils.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Archive;
class BoatSpeed;
class ChartData;
class ConfigManager;
class DataElement;
class DataItem;
class DataStoreImplementation;
class DiagnosticLogger;
class FieldLogger;
class FirmwareUpdateManager;
class HeelAngle;
class ManOverboard;
class RawDataLogger;
class RequestHandler;
class UserChannels;
template <typename T>
class MessageQueue;

// Turns the query of one web request into one command: splits it into decoded,
// lower-cased key=value parameters, picks the command by the first key (in ascending
// order) that is in the command table, runs its handler and reports whether the reply
// is to be sent. Runs only on the HTTP server thread, one request at a time.
class WebRequestHandler
{
public:
    using ParameterMap = std::map<std::string, std::string>;
    using Handler = int (WebRequestHandler::*)(const ParameterMap& parameters, std::string& reply);

    // Field loggers running at once, at most.
    static constexpr size_t cMaxFieldLoggers = 32;

    // Lines that requests cause go through the rate limit, each kind with its own id.
    static constexpr int cMOBTriggeredLogId = 0xB110;
    static constexpr int cMOBCancelledLogId = 0xB111;
    static constexpr int cMOBResetLogId = 0xB112;
    static constexpr int cDateRefusedLogId = 0xB113;
    static constexpr int cAlarmTypeRefusedLogId = 0xB114;
    static constexpr int cUpdateRefusedLogId = 0xB115;

    // stopApplication ends the process the way a stop signal does (the update command);
    // a restore or factory reset is stopped by the archive itself. None of the
    // collaborators is owned; pointers may be null where a command is not offered.
    WebRequestHandler(Archive* archive, std::function<void()> stopApplication, BoatSpeed* boatSpeed,
                      ChartData* chartData, ConfigManager& config, DatabaseAccess* database,
                      DataStoreImplementation& dataStore, DiagnosticLogger& expeditionLog,
                      DiagnosticLogger& fastnetLog, FirmwareUpdateManager* firmware, HeelAngle* heelAngle,
                      ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, DiagnosticLogger& n2kLog,
                      DiagnosticLogger& nmeaLog, RequestHandler* requestHandler, UserChannels* userChannels);
    ~WebRequestHandler();

    WebRequestHandler(const WebRequestHandler&) = delete;
    WebRequestHandler& operator=(const WebRequestHandler&) = delete;

    // The parameters of a query as it came (still percent-encoded): every run of letters,
    // digits, '_', '+' or '%' that ends at '=' is a key, its value runs to the next '&' or
    // the end; only then are key and value decoded (so a value may hold an encoded '&' or
    // '=') and lower-cased; a repeated key keeps its last value; other text is skipped.
    // The value of "fieldidjson" keeps its case and is read as a form value: '+' is a
    // blank, "%2B" a '+'.
    static ParameterMap ParseQueryString(const std::string& query);

    // Runs the command of the query (as it came, still percent-encoded), appending to (or
    // replacing) the reply text.
    // 1 or more: the reply is to be sent; 0 or less: nothing is sent. A request
    // without a command gets the unrecognised-request text listing its parameters.
    int HandleDataRequests(const std::string& query, std::string& reply);

    // A parameter value without what a request line without a blank after the query
    // drags in: empty when it holds "accept-encoding", else cut at its first CR or LF.
    static std::string RemoveEncoding(const std::string& text);

    // Keys of the field queries, which win over every command, "fieldid" first.
    static constexpr const char* cFieldId = "fieldid";
    static constexpr const char* cFieldIdJSON = "fieldidjson";
    static constexpr const char* cSenderId = "senderid";
    static constexpr const char* cSenderInstance = "senderinstance";
    // The sender instances a request names: one byte. A command to one board names 0 to
    // 254; instance 255 addresses every board.
    static constexpr long long cMaxInstance = 255;
    static constexpr long long cMaxBoardInstance = 254;
    // Values older than this read as missing in the field queries and on the pages.
    static constexpr int cFieldQueryMaxAgeMs = 5000;
    // JSON query documents nested deeper than this are refused as unparsable.
    static constexpr unsigned cMaxJSONDepth = 32;

    using FieldMap = std::map<eFieldId, StoredDataItem>;
    using TCPConnectionMap = std::map<std::string, std::map<int, NetworkUtils::TCPConnection>>;

    // "fieldid": a list of ids (the first starting "0x") answers one "id=value" line per
    // id; any other value names a status page.
    int HandleFieldIdRequest(const ParameterMap& parameters, std::string& reply);
    // "fieldidjson": the query document comes back with every wanted value filled in.
    int HandleFieldIdJSONRequest(const ParameterMap& parameters, std::string& reply);
    // Appends "id=value\r\n" for each id that reads as a field id other than 0 ("n/a" for
    // a value missing or too old). Sender 153 ("dummy") takes the freshest source.
    int FieldUpdateList(const std::vector<std::string>& ids, unsigned short senderPair, std::string& reply);
    // The element a field query gives for the field of the pair, and the pair to format it
    // for; false when missing or too old. Sender 153 ("dummy") takes the freshest source,
    // reading the value map into fields the first time (fieldsRead) and using it after.
    bool FindQueriedValue(eFieldId field, unsigned short senderPair, FieldMap& fields, bool& fieldsRead,
                          std::shared_ptr<DataElement>& element, unsigned short& formatPair);

    // The status pages: each replaces the reply with a whole page.
    int DataStoreToHTMLTable(std::string& reply, bool refresh, eSenderId sender);
    static int CanDevicesToHTMLTable(std::string& reply, bool refresh, const std::map<unsigned char, std::string>& rows);
    static int GetTCPConnectionsToHTMLPage(std::string& reply, bool refresh);
    int GetStatisticsHTMLPage(std::string& reply, bool refresh);
    int DumpSenderList(std::string& reply, bool refresh);

    // The pages over given maps (times in ms since the epoch).
    static std::string ValueTableHTML(const FieldMap& fields, bool refresh, eSenderId sender);
    static std::string TCPConnectionsHTML(const TCPConnectionMap& connections, bool refresh);
    std::string StatisticsHTML(const FieldMap& fields, int64_t nowMs, bool refresh);
    static std::string SenderListHTML(const std::map<unsigned short, long>& boards, bool refresh);

private:
    void LoadDelegates();

    static std::string Value(const ParameterMap& parameters, const char* key);
    // A field id a command names: the whole text "0x" and hexadecimal digits, as the ids
    // are written, or decimal digits without a leading zero (read_id), that fits 32 bits; 0
    // for an empty text. Any other text ("011023", octal in C; "0x1213junk"; a sign, "-0x1";
    // a blank or control character anywhere, "0x1213\r\n") throws std::invalid_argument
    // naming the parameter: the server answers 400.
    static long ReadCommandFieldId(const std::string& text, const char* name);
    // The field of a field query's id text, read whole as ReadCommandFieldId reads it; false
    // for an empty text or id 0, which is never asked for. An id beyond the field id range
    // reads as missing (eFieldNotConfigured); text that is no id throws
    // std::invalid_argument: the server answers 400. The query answers under the id text as
    // it was asked.
    static bool ReadQueriedField(const std::string& text, eFieldId& field);
    // The value text of an element for an HTML page: the system's own markup (&deg;) as
    // it is, text that came from outside escaped.
    static std::string ValueHTML(const DataElement& element, unsigned short node);
    // The status page named by the value of "fieldid".
    int HandleStatusPage(const std::string& page, const ParameterMap& parameters, eSenderId sender,
                         std::string& reply);
    // The Board and Unit Id cells of a display on the statistics page.
    std::string DisplayCells(unsigned short pair);

    int HandleDatabaseReload(const ParameterMap& parameters, std::string& reply);
    int HandleVersionRequest(const ParameterMap& parameters, std::string& reply);
    int HandleSoftwareUpgrade(const ParameterMap& parameters, std::string& reply);
    int HandleFieldIdLog(const ParameterMap& parameters, std::string& reply);
    int HandleFastnetLog(const ParameterMap& parameters, std::string& reply);
    int HandleNMEALog(const ParameterMap& parameters, std::string& reply);
    int HandleN2kLog(const ParameterMap& parameters, std::string& reply);
    int HandleRawDataLog(const ParameterMap& parameters, std::string& reply);
    int HandleResetTripLogs(const ParameterMap& parameters, std::string& reply);
    int HandleSetStoredLog(const ParameterMap& parameters, std::string& reply);
    int HandleSetTripLog(const ParameterMap& parameters, std::string& reply);
    int HandleChartDataFieldId(const ParameterMap& parameters, std::string& reply);
    int HandleResendUserChannelNames(const ParameterMap& parameters, std::string& reply);
    int HandleActiveAnalogues(const ParameterMap& parameters, std::string& reply);
    int HandleMOB(const ParameterMap& parameters, std::string& reply);
    int HandleAlarm(const ParameterMap& parameters, std::string& reply);
    int HandleDateTimeUpdateRequest(const ParameterMap& parameters, std::string& reply);
    // A real calendar date and time ("YYYY-MM-DD", "hh:mm[:ss]") in the years 2000 to
    // 2099, the years an external time source may set the clock to.
    static bool IsSettableDateTime(const std::string& date, const std::string& time);
    int HandlePingRequest(const ParameterMap& parameters, std::string& reply);
    int HandleFirmwareRequest(const ParameterMap& parameters, std::string& reply);
    // Starts or stops a board's firmware update ("loader" = device name, "mode",
    // "senderinstance", "ipaddress", "sequence" = the progress instance).
    int HandleLoaderRequest(const ParameterMap& parameters, std::string& reply);

    // The equipment's commands: calibrations, mast motion, compass swing, loadcell zero,
    // the Fastnet test, and the VXR and display commands. None waits for an answer.
    int HandleSpeedCalibrate(const ParameterMap& parameters, std::string& reply);
    int HandleHeelSensorCalibrate(const ParameterMap& parameters, std::string& reply);
    int HandleMastMotionRequest(const ParameterMap& parameters, std::string& reply);
    int HandleBAndGCompassSwing(const ParameterMap& parameters, std::string& reply);
    int HandleLoadcellZero(const ParameterMap& parameters, std::string& reply);
    int HandleFastnetBoardTest(const ParameterMap& parameters, std::string& reply);
    int HandleVXRCommand(const ParameterMap& parameters, std::string& reply);
    int HandleToggleSplash(const ParameterMap& parameters, std::string& reply);
    // A level that is not a whole decimal number from 0 to 255 throws std::invalid_argument:
    // the server answers 400.
    int HandleLighting(const ParameterMap& parameters, std::string& reply);
    int HandleDisplayChange(const ParameterMap& parameters, std::string& reply);

    // The three protocol logs answer alike: start, stop or "Failed".
    static int SwitchProtocolLog(DiagnosticLogger& log, const std::string& command, const char* started,
                                 const char* stopped, std::string& reply);
    // Nautical miles of a log setting in metres; false for an empty, infinite or NaN value.
    // Anything but a decimal number (the whole text) of metres the log holds (holds: from 0
    // up to below its roll-over) throws: the server answers 400.
    static bool ReadNauticalMiles(const std::string& text, bool (*holds)(double), double& metres);
    static int Append(std::string& reply, const std::string& answer);
    // The answer of a command that sets values kept in the configuration (the logs, the
    // man overboard): the rows it queued, by section and key, are written now, and each one
    // not stored is said with what became of it (the disk is full, or the write failed and
    // why: it stays queued); one text for all when they share it.
    using RowNames = std::vector<std::pair<std::string, std::string>>;
    int AppendRowsStored(std::string& reply, const char* answer, const RowNames& rows);
    // For a command that ends the process or sets the clock: whether the database takes a
    // write now, and if not why (DatabaseAccess::TakesWritesNow); Takes without a database.
    DatabaseAccess::WriteCheck TakesWritesNow();
    // What the event log says of a database that takes no write now: that it is busy, or
    // that it takes no writes.
    static std::string TakesNoWrites(DatabaseAccess::WriteCheck check);
    // Why the configuration cannot be stored, for the answer: ": the disk is full", the
    // database is busy, or ": the configuration cannot be stored" for another reason.
    static std::string NotStoredReason(DatabaseAccess::WriteCheck check);
    // A number a command takes, the value of its parameter name: a whole decimal number
    // from minimum to maximum (read_whole_number) without a leading zero ("08", "010").
    // Anything else throws std::invalid_argument naming the parameter: the server answers
    // 400 and the command does nothing.
    static long long ReadWholeNumber(const std::string& text, const char* name, long long minimum,
                                     long long maximum);
    // The registered display named by a request. False, with the usage text (display or
    // value empty), "Bad Request" (a serial number against the register's rule) or the
    // not-found text appended, when there is none to act on.
    static bool FindDisplay(const std::string& display, const std::string& value, const char* usage,
                            std::string& reply, eSenderId& sender, eSenderInstance& instance);

    std::map<std::string, Handler> m_commands;

    Archive* m_archive;
    std::function<void()> m_stopApplication;
    BoatSpeed* m_boatSpeed;
    ChartData* m_chartData;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    DataStoreImplementation& m_dataStore;
    DiagnosticLogger& m_expeditionLog;
    DiagnosticLogger& m_fastnetLog;
    FirmwareUpdateManager* m_firmware;
    HeelAngle* m_heelAngle;
    ManOverboard* m_manOverboard;
    MessageQueue<DataItem>* m_messageQueue;
    DiagnosticLogger& m_n2kLog;
    DiagnosticLogger& m_nmeaLog;
    RequestHandler* m_requestHandler;
    UserChannels* m_userChannels;

    std::unique_ptr<RawDataLogger> m_rawDataLogger;
    std::map<eFieldId, std::unique_ptr<FieldLogger>> m_fieldLoggers;
};
