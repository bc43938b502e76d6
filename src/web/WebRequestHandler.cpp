#include "web/WebRequestHandler.h"

#include "displays/UserChannels.h"

#include "calc/BoatSpeed.h"
#include "config/Archive.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/EventLogger.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "core/Version.h"
#include "displays/UserChannels.h"
#include "logging/DiagnosticLogger.h"
#include "logging/FieldLogger.h"
#include "logging/RawDataLogger.h"
#include "model/FieldLookup.h"
#include "sensors/Alarm.h"
#include "sensors/ChartData.h"
#include "sensors/ManOverboard.h"
#include "sensors/SystemTimeData.h"
#include "store/DataStoreImplementation.h"
#include "system/FirmwareUpdate.h"
#include "system/FirmwareUpdateManager.h"
#include "system/NetworkUtils.h"
#include "system/PingRequest.h"
#include "system/SystemUtility.h"
#include "system/TimeDelta.h"
#include "web/WebSocket.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>

namespace
{
// Request keys of the command table.
const char* const cDatabaseUpdated = "databaseupdated";
const char* const cLogFieldIdData = "logfieldiddata";
const char* const cLogFastnetData = "logfastnetdata";
const char* const cLogRawData = "lograwdata";
const char* const cLogNMEAData = "lognmeadata";
const char* const cLogN2kData = "logn2kdata";
const char* const cVersion = "version";
const char* const cUpdate = "update";
const char* const cActiveAnalogues = "activeanalogues";
const char* const cMOB = "mob";
const char* const cDate = "date";
const char* const cFirmware = "firmware";
const char* const cLoader = "loader";
const char* const cChartDataFieldId = "chartdatafieldid";
const char* const cResetTripLogs = "resettriplogs";
const char* const cSetStoredLog = "setstoredlog";
const char* const cSetTripLog = "settriplog";
const char* const cAlarm = "alarm";
const char* const cResendNames = "resendnames";
const char* const cSpeedCalibrate = "speedcalibrate";
const char* const cHeelSensorCalibrate = "heelsensorcalibrate";
const char* const cMastMotion = "mastmotion";
const char* const cBAndGCompassSwing = "bandgcompassswing";
const char* const cLoadcellSetZero = "loadcellsetzero";
const char* const cFastnetTest = "fastnettest";
const char* const cVXR = "vxr";
const char* const cSplash = "splash";
const char* const cLighting = "lighting";
const char* const cDisplayChange = "displaychange";
const char* const cPingRequest = "pingrequest";

// Parameter names and values.
const char* const cLogMode = "logmode";
const char* const cBackup = "backup";
const char* const cRestore = "restore";
const char* const cReset = "reset";
const char* const cBackupName = "backupname";
const char* const cType = "type";
const char* const cStart = "start";
const char* const cStop = "stop";
const char* const cTest = "test";
const char* const cDefaultBackupName = "default";

const char* const cUnrecognised = "Error: Unrecognised OZProcessor HTML Request<hr>";
// The answer to a command whose value is none of those it knows; nothing is done.
const char* const cUnknownCommand = "Unknown command";
const char* const cTestAnalogues =
    "Analogue Board;1;4\nAnalogue Board;2;4\nAnalogue Board;3;4\nKVR2 Board;1;1\nKVR2 Board;2;1\n";

constexpr double cMetresPerNauticalMile = 1852.0;
// The most a log shows (its display has room for 99,999.9 nautical miles).
constexpr int cFieldLoggerLimitLogId = 1301;

bool IsKeyCharacter(unsigned char c)
{
    return std::isalnum(c) != 0 || c == '_' || c == '+' || c == '%';
}

} // namespace

std::string WebRequestHandler::Value(const ParameterMap& parameters, const char* key)
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? std::string() : found->second;
}

long WebRequestHandler::ReadCommandFieldId(const std::string& text, const char* name)
{
    int id = 0;
    if (!text.empty() && !read_id(text, id))
        throw std::invalid_argument(std::string(name) + " is no field id: " + text);
    return id;
}

long long WebRequestHandler::ReadWholeNumber(const std::string& text, const char* name, long long minimum,
                                             long long maximum)
{
    // A leading zero is refused too: the commands once read "010" as octal 8, and a client
    // written for that must not reach another board or level now.
    const std::string digits = trim(text);
    const size_t first = !digits.empty() && digits[0] == '-' ? 1 : 0;
    long long number = 0;
    if ((digits.size() > first + 1 && digits[first] == '0') || !read_whole_number(digits, minimum, maximum, number))
        throw std::invalid_argument(std::string(name) + " is not a whole decimal number from " +
                                    std::to_string(minimum) + " to " + std::to_string(maximum) + ": " + text);
    return number;
}

WebRequestHandler::WebRequestHandler(Archive* archive, std::function<void()> stopApplication, BoatSpeed* boatSpeed,
                                     ChartData* chartData, ConfigManager& config, DatabaseAccess* database,
                                     DataStoreImplementation& dataStore, DiagnosticLogger& expeditionLog,
                                     DiagnosticLogger& fastnetLog, FirmwareUpdateManager* firmware,
                                     HeelAngle* heelAngle, ManOverboard* manOverboard,
                                     MessageQueue<DataItem>* messageQueue, DiagnosticLogger& n2kLog,
                                     DiagnosticLogger& nmeaLog, RequestHandler* requestHandler,
                                     UserChannels* userChannels)
    : m_archive(archive), m_stopApplication(std::move(stopApplication)), m_boatSpeed(boatSpeed),
      m_chartData(chartData), m_config(config), m_database(database), m_dataStore(dataStore),
      m_expeditionLog(expeditionLog), m_fastnetLog(fastnetLog), m_firmware(firmware), m_heelAngle(heelAngle),
      m_manOverboard(manOverboard), m_messageQueue(messageQueue), m_n2kLog(n2kLog), m_nmeaLog(nmeaLog),
      m_requestHandler(requestHandler), m_userChannels(userChannels)
{
    LoadDelegates();
}

// Each logger leaves the bus in its destructor, waiting for a delivery in progress.
WebRequestHandler::~WebRequestHandler() = default;

void WebRequestHandler::LoadDelegates()
{
    m_commands = {
        {cDatabaseUpdated, &WebRequestHandler::HandleDatabaseReload},
        {cLogFieldIdData, &WebRequestHandler::HandleFieldIdLog},
        {cLogFastnetData, &WebRequestHandler::HandleFastnetLog},
        {cLogRawData, &WebRequestHandler::HandleRawDataLog},
        {cLogNMEAData, &WebRequestHandler::HandleNMEALog},
        {cLogN2kData, &WebRequestHandler::HandleN2kLog},
        {cVersion, &WebRequestHandler::HandleVersionRequest},
        {cUpdate, &WebRequestHandler::HandleSoftwareUpgrade},
        {cActiveAnalogues, &WebRequestHandler::HandleActiveAnalogues},
        {cMOB, &WebRequestHandler::HandleMOB},
        {cChartDataFieldId, &WebRequestHandler::HandleChartDataFieldId},
        {cResetTripLogs, &WebRequestHandler::HandleResetTripLogs},
        {cSetStoredLog, &WebRequestHandler::HandleSetStoredLog},
        {cSetTripLog, &WebRequestHandler::HandleSetTripLog},
        {cAlarm, &WebRequestHandler::HandleAlarm},
        {cResendNames, &WebRequestHandler::HandleResendUserChannelNames},
        {cPingRequest, &WebRequestHandler::HandlePingRequest},
        {cDate, &WebRequestHandler::HandleDateTimeUpdateRequest},
        {cFirmware, &WebRequestHandler::HandleFirmwareRequest},
        {cSpeedCalibrate, &WebRequestHandler::HandleSpeedCalibrate},
        {cHeelSensorCalibrate, &WebRequestHandler::HandleHeelSensorCalibrate},
        {cMastMotion, &WebRequestHandler::HandleMastMotionRequest},
        {cBAndGCompassSwing, &WebRequestHandler::HandleBAndGCompassSwing},
        {cLoadcellSetZero, &WebRequestHandler::HandleLoadcellZero},
        {cFastnetTest, &WebRequestHandler::HandleFastnetBoardTest},
        {cVXR, &WebRequestHandler::HandleVXRCommand},
        {cSplash, &WebRequestHandler::HandleToggleSplash},
        {cLighting, &WebRequestHandler::HandleLighting},
        {cDisplayChange, &WebRequestHandler::HandleDisplayChange},
        {cLoader, &WebRequestHandler::HandleLoaderRequest},
    };
}

WebRequestHandler::ParameterMap WebRequestHandler::ParseQueryString(const std::string& query)
{
    ParameterMap parameters;
    const size_t length = query.size();
    size_t position = 0;
    while (position < length)
    {
        if (!IsKeyCharacter(static_cast<unsigned char>(query[position])))
        {
            ++position;
            continue;
        }
        // A key is a whole run of key characters: a shorter part of the run is followed by
        // another key character, never by '='.
        size_t keyEnd = position;
        while (keyEnd < length && IsKeyCharacter(static_cast<unsigned char>(query[keyEnd])))
            ++keyEnd;
        if (keyEnd == length || query[keyEnd] != '=')
        {
            position = keyEnd;
            continue;
        }
        size_t valueEnd = keyEnd + 1;
        while (valueEnd < length && query[valueEnd] != '&')
            ++valueEnd;
        // Split first, then decoded: an encoded '&' or '=' stays inside its value.
        const std::string key = string_tolower(WebSocket::UrlDecode(query.substr(position, keyEnd - position)));
        const std::string value = query.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        // A query document is JSON, whose strings keep their case, and is sent as a form
        // value (curl's --data-urlencode writes its blanks as '+').
        parameters[key] = key == cFieldIdJSON ? WebSocket::UrlDecode(value, true)
                                              : string_tolower(WebSocket::UrlDecode(value));
        position = valueEnd;
    }
    return parameters;
}

int WebRequestHandler::HandleDataRequests(const std::string& query, std::string& reply)
{
    const ParameterMap parameters = ParseQueryString(query);
    int status = -1;
    if (parameters.count(cFieldId) != 0)
        status = HandleFieldIdRequest(parameters, reply);
    else if (parameters.count(cFieldIdJSON) != 0)
        status = HandleFieldIdJSONRequest(parameters, reply);
    else
    {
        for (const auto& parameter : parameters)
        {
            const auto command = m_commands.find(parameter.first);
            if (command != m_commands.end())
            {
                status = (this->*(command->second))(parameters, reply);
                break;
            }
        }
    }
    if (status == -1)
    {
        reply += cUnrecognised;
        // The parameters are the requester's text: escaped, they stay text on the page.
        for (const auto& parameter : parameters)
            reply += "<br>" + html_escape(parameter.first) + "=" + html_escape(parameter.second);
        status = static_cast<int>(reply.size());
    }
    return status;
}

std::string WebRequestHandler::RemoveEncoding(const std::string& text)
{
    if (text.find("accept-encoding") != std::string::npos)
        return std::string();
    return text.substr(0, text.find_first_of("\r\n"));
}

int WebRequestHandler::Append(std::string& reply, const std::string& answer)
{
    reply += answer;
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleDatabaseReload(const ParameterMap& parameters, std::string& reply)
{
    const std::string value = Value(parameters, cDatabaseUpdated);
    if (value.empty())
        return Append(reply, "Empty Reload Request");

    if (string_compare(value, cBackup))
    {
        std::string name = Value(parameters, cBackupName);
        if (name.empty())
            name = cDefaultBackupName;
        return Append(reply, m_archive->BackupDatabase(RemoveEncoding(name)) ? "Backup Ok" : "Backup Failed");
    }

    // A successful restore or factory reset stops the application itself; the reply
    // still goes out before the process ends.
    if (string_compare(value, cReset))
    {
        std::string failure;
        const bool restored = m_archive->RestoreDatabase(Archive::cFactoryResetFile, &failure);
        return Append(reply,
                      restored ? "Factory Reset Ok, Restarting" : "Factory Reset Failed: " + html_escape(failure));
    }

    if (string_compare(value, cRestore))
    {
        const std::string name = Value(parameters, cBackupName);
        if (name.empty())
            return Append(reply, "Error: No Restore file supplied");
        reply += "Recovery of ";
        std::string failure;
        const bool restored = m_archive->RestoreDatabase(RemoveEncoding(name), &failure);
        return Append(reply, html_escape(name) + (restored ? " Ok, Restarting" : " Failed: " + html_escape(failure)));
    }

    // A hint that went on into the request's header lines ends at the line's end.
    const std::string hint = value.substr(0, value.find_first_of("\r\n"));
    if (hint.empty())
        return Append(reply, "Empty Reload Request");
    switch (m_dataStore.SetReloadHint(hint))
    {
    case DataStoreImplementation::ReloadHintResult::eUnknown:
        return Append(reply, "Error: Unknown Reload Request");
    case DataStoreImplementation::ReloadHintResult::eTooMany:
        return Append(reply, "Error: Too Many Reload Requests Waiting");
    default:
        return Append(reply, "Ok");
    }
}

int WebRequestHandler::HandleVersionRequest(const ParameterMap&, std::string& reply)
{
    char text[256];
    std::snprintf(text, sizeof(text), "<table><tr><td>%s %s %s</td></tr></table>", cSoftwareVersion, __DATE__,
                  __TIME__);
    return Append(reply, text);
}

int WebRequestHandler::HandleSoftwareUpgrade(const ParameterMap&, std::string& reply)
{
    // The stop writes what is queued: while the database takes no write, what earlier
    // answers promised to store once space is freed would be lost with the process.
    const DatabaseAccess::WriteCheck check = TakesWritesNow();
    if (check != DatabaseAccess::WriteCheck::Takes)
    {
        EventLogger::ErrorRateLimit(cUpdateRefusedLogId, "Update refused: %s%s", TakesNoWrites(check).c_str(),
                                    check == DatabaseAccess::WriteCheck::NoSpace ? ": the disk is full" : "");
        return Append(reply, "<table><tr><td>Update refused" + NotStoredReason(check) + "</td></tr></table>");
    }
    reply += "<table><tr><td>OK</td></tr></table>";
    // Returns once the maintenance loop has ended; the reply is sent after it, and the
    // process ends when the application has been taken down.
    if (m_stopApplication)
        m_stopApplication();
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleFieldIdLog(const ParameterMap& parameters, std::string& reply)
{
    // A field id or instance that is no number throws: the request is answered as a bad one.
    const long id = ReadCommandFieldId(Value(parameters, cLogFieldIdData), cLogFieldIdData);
    const std::string mode = Value(parameters, cLogMode);
    const bool inRange = id >= 1;
    const eFieldId field = inRange ? static_cast<eFieldId>(id) : eFieldNotConfigured;
    unsigned short senderPair = 0;
    const std::string sender = trim(Value(parameters, cSenderId));
    const std::string instance = trim(Value(parameters, cSenderInstance));
    if (!sender.empty() && !instance.empty())
        senderPair = static_cast<unsigned short>((Sender::GetSenderIdFromString(sender) << 8) |
                                                 ReadWholeNumber(instance, cSenderInstance, 0, cMaxInstance));

    if (string_compare(mode, cStart))
    {
        // Only fields the system knows can ever be logged; any other id would open a file
        // that stays empty.
        if (!inRange || !FieldLookup::IsKnownField(field))
            return Append(reply, "No Field Id");
        if (m_fieldLoggers.count(field) != 0)
            return Append(reply, "Already Opened");
        if (m_fieldLoggers.size() >= cMaxFieldLoggers)
        {
            EventLogger::ErrorRateLimit(cFieldLoggerLimitLogId, "Field log of 0x%04x refused: %u field logs running",
                                        static_cast<unsigned>(field), static_cast<unsigned>(cMaxFieldLoggers));
            return Append(reply, "Failed");
        }
        auto logger = std::make_unique<FieldLogger>(field, senderPair, m_messageQueue);
        if (!logger->IsOpen())
            return Append(reply, "Failed");
        m_fieldLoggers[field] = std::move(logger);
        return Append(reply, "Opened Log");
    }

    if (string_compare(mode, cStop))
    {
        const auto found = m_fieldLoggers.find(field);
        if (!inRange || found == m_fieldLoggers.end())
            return Append(reply, "Not Logging");
        m_fieldLoggers.erase(found);
        return Append(reply, "Log Closed");
    }

    return Append(reply, "Failed");
}

int WebRequestHandler::SwitchProtocolLog(DiagnosticLogger& log, const std::string& command, const char* started,
                                         const char* stopped, std::string& reply)
{
    if (string_compare(command, cStart))
    {
        log.StartLogging();
        return Append(reply, started);
    }
    if (string_compare(command, cStop))
    {
        log.StopLogging();
        return Append(reply, stopped);
    }
    return Append(reply, "Failed");
}

int WebRequestHandler::HandleFastnetLog(const ParameterMap& parameters, std::string& reply)
{
    return SwitchProtocolLog(m_fastnetLog, Value(parameters, cLogFastnetData), "Opened Fastnet Log", "Log Closed",
                             reply);
}

int WebRequestHandler::HandleNMEALog(const ParameterMap& parameters, std::string& reply)
{
    return SwitchProtocolLog(m_nmeaLog, Value(parameters, cLogNMEAData), "Started NMEA Logging",
                             "Stopped NMEA Logging", reply);
}

int WebRequestHandler::HandleN2kLog(const ParameterMap& parameters, std::string& reply)
{
    return SwitchProtocolLog(m_n2kLog, Value(parameters, cLogN2kData), "Started CAN Logging", "Stopped CAN Logging",
                             reply);
}

int WebRequestHandler::HandleRawDataLog(const ParameterMap& parameters, std::string& reply)
{
    const std::string command = Value(parameters, cLogRawData);
    if (string_compare(command, cStart))
    {
        if (m_rawDataLogger)
            return Append(reply, "Log already Opened - stop log first");
        const std::string sender = Value(parameters, cSenderId);
        const eSenderId senderId = sender.empty() ? eSenderSpeedDepthBoard : Sender::GetSenderIdFromString(sender);
        auto logger = std::make_unique<RawDataLogger>(senderId, m_messageQueue);
        if (!logger->IsOpen())
            return Append(reply, "Failed");
        m_rawDataLogger = std::move(logger);
        return Append(reply, "Opened Raw Data Log");
    }
    if (string_compare(command, cStop))
    {
        m_rawDataLogger.reset();
        return Append(reply, "Log Closed");
    }
    return Append(reply, "Unknown command");
}

int WebRequestHandler::HandleResetTripLogs(const ParameterMap&, std::string& reply)
{
    m_boatSpeed->ResetTripLogs();
    return AppendRowsStored(reply, "Ok", {{Section::cSettings, Key::cTripLog}, {Section::cSettings, Key::cStoredLog}});
}

DatabaseAccess::WriteCheck WebRequestHandler::TakesWritesNow()
{
    return m_database == nullptr ? DatabaseAccess::WriteCheck::Takes : m_database->TakesWritesNow();
}

std::string WebRequestHandler::TakesNoWrites(DatabaseAccess::WriteCheck check)
{
    return check == DatabaseAccess::WriteCheck::Busy ? DatabaseAccess::cBusyReason
                                                     : "the configuration database takes no writes";
}

std::string WebRequestHandler::NotStoredReason(DatabaseAccess::WriteCheck check)
{
    switch (check)
    {
    case DatabaseAccess::WriteCheck::Busy:
        return std::string(": ") + DatabaseAccess::cBusyReason;
    case DatabaseAccess::WriteCheck::NoSpace:
        return ": the disk is full";
    default:
        return ": the configuration cannot be stored";
    }
}

int WebRequestHandler::AppendRowsStored(std::string& reply, const char* answer, const RowNames& rows)
{
    reply += answer;
    if (m_database == nullptr)
        return static_cast<int>(reply.size());
    // Each row not stored with what became of it; one text for all when they share it.
    // The rows of the command at once: within a few seconds whatever holds the table.
    std::vector<std::pair<std::string, std::string>> unstored;
    const std::vector<DatabaseAccess::RowAnswer> answers =
        m_database->StoreRows(std::vector<DatabaseAccess::RowName>(rows.begin(), rows.end()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const DatabaseAccess::RowStore stored = answers[i].first;
        const std::string& failure = answers[i].second;
        const std::string name = "[" + row.first + "] " + row.second;
        if (stored == DatabaseAccess::RowStore::AwaitsSpace)
            unstored.emplace_back(name, "the disk is full (stored once space is freed)");
        else if (stored == DatabaseAccess::RowStore::Failed)
            unstored.emplace_back(name, failure + ", kept queued");
        else if (stored == DatabaseAccess::RowStore::Dropped)
            unstored.emplace_back(name, failure);
    }
    const bool shared = unstored.size() == rows.size() &&
                        std::all_of(unstored.begin(), unstored.end(),
                                    [&](const auto& row) { return row.second == unstored.front().second; });
    if (shared && !unstored.empty())
        reply += ", NOT stored: " + unstored.front().second;
    else
        for (const auto& row : unstored)
            reply += ", " + row.first + " NOT stored: " + row.second;
    return static_cast<int>(reply.size());
}

bool WebRequestHandler::ReadNauticalMiles(const std::string& text, bool (*holds)(double), double& metres)
{
    const std::string number = trim(text);
    if (number.empty())
        return false;
    double miles = 0.0;
    if (!read_whole_double(number, miles))
    {
        // "nan" and "inf" read as numbers, but as no distance: nothing is set. A decimal
        // number too large for a double ("1e999") is one the log does not hold.
        char* end = nullptr;
        const double word = std::strtod(number.c_str(), &end);
        if (end == number.c_str() + number.size() && !std::isfinite(word) &&
            number.find_first_of("nN") != std::string::npos)
            return false;
        throw std::invalid_argument("nautical miles are no number: " + number);
    }
    // A distance the log does not hold is refused as a number that cannot be read is.
    if (!holds(miles * cMetresPerNauticalMile))
        throw std::out_of_range("nautical miles the log does not hold: " + number);
    metres = miles * cMetresPerNauticalMile + 0.0; // "-0" is 0
    return true;
}

int WebRequestHandler::HandleSetStoredLog(const ParameterMap& parameters, std::string& reply)
{
    double metres = 0.0;
    if (!ReadNauticalMiles(Value(parameters, cSetStoredLog), &BoatSpeed::StoredLogHolds, metres) ||
        !m_boatSpeed->SetStoredLog(metres))
        return Append(reply, "Nautical miles NOT set");
    return AppendRowsStored(reply, "Nautical miles set", {{Section::cSettings, Key::cStoredLog}});
}

int WebRequestHandler::HandleSetTripLog(const ParameterMap& parameters, std::string& reply)
{
    double metres = 0.0;
    if (!ReadNauticalMiles(Value(parameters, cSetTripLog), &BoatSpeed::TripLogHolds, metres) ||
        !m_boatSpeed->SetTripLog(metres))
        return Append(reply, "Nautical miles NOT set");
    return AppendRowsStored(reply, "Nautical miles set", {{Section::cSettings, Key::cTripLog}});
}

int WebRequestHandler::HandleChartDataFieldId(const ParameterMap& parameters, std::string& reply)
{
    const std::string value = Value(parameters, cChartDataFieldId);
    if (value.empty())
        return 0;
    const long id = ReadCommandFieldId(value, cChartDataFieldId);
    return m_chartData->GetChartData(static_cast<eFieldId>(id), reply);
}

int WebRequestHandler::HandleResendUserChannelNames(const ParameterMap&, std::string& reply)
{
    UserChannels::ResetLabelSendCount();
    return Append(reply, "Ok");
}

int WebRequestHandler::HandleActiveAnalogues(const ParameterMap& parameters, std::string& reply)
{
    if (string_compare(Value(parameters, cActiveAnalogues), cTest))
        return Append(reply, cTestAnalogues);

    std::map<unsigned short, long> boards;
    m_dataStore.GetUpdateMap(boards);
    char line[256];
    for (const auto& board : boards)
    {
        const int sender = board.first >> 8;
        const int instance = board.first & 0xFF;
        if (sender == eSenderAnalogueBoard)
            std::snprintf(line, sizeof(line), "Analogue Board;%d;4\n", instance);
        else if (sender == eSenderKVR2Board)
            std::snprintf(line, sizeof(line), "KVR2 Board;%d;1\n", instance);
        else
            continue;
        reply += line;
    }
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandleMOB(const ParameterMap& parameters, std::string& reply)
{
    const std::string command = Value(parameters, cMOB);
    // A man-overboard command the system does not know must not look as if it was done.
    if (!string_compare(command, cStart) && !string_compare(command, cStop) && !string_compare(command, cReset))
        return Append(reply, cUnknownCommand);
    if (m_manOverboard != nullptr)
    {
        // Each kind of line has its own limit: a flood of one never hides another.
        if (string_compare(command, cStart))
        {
            m_manOverboard->TriggerMOB(eMOBSourceWebServer);
            EventLogger::LogEventRateLimit(cMOBTriggeredLogId, "MOB Triggered by Web Interface");
        }
        else if (string_compare(command, cStop))
        {
            m_manOverboard->CancelMOB();
            EventLogger::LogEventRateLimit(cMOBCancelledLogId, "MOB Cancelled by Web Interface");
        }
        else
        {
            m_manOverboard->ResetMOB();
            EventLogger::LogEventRateLimit(cMOBResetLogId, "MOB Reset by Web Interface");
        }
    }
    // The man overboard's state and history are kept in the configuration: every row a
    // command may have queued (one it did not queue is no write to wait for).
    return AppendRowsStored(reply, "Ok",
                            {{Section::cMOB, Key::cLatitude},
                             {Section::cMOB, Key::cLongitude},
                             {Section::cMOB, Key::cTime},
                             {Section::cMOB, Key::cEnabled},
                             {Section::cMOB, Key::cLastMOBId},
                             {Section::cMOBHistory, Key::cMOBTimestamps},
                             {Section::cMOBHistory, Key::cLatitude},
                             {Section::cMOBHistory, Key::cLongitude},
                             {Section::cMOBHistory, Key::cMOBSource}});
}

int WebRequestHandler::HandleAlarm(const ParameterMap& parameters, std::string& reply)
{
    const std::string command = Value(parameters, cAlarm);
    const std::string type = Value(parameters, cType);
    if (!type.empty())
    {
        // A type names one alarm of the table; any other is refused like an unknown value,
        // before the general alarm or its relay is touched.
        bool known = false;
        Alarm::GetInstance().Use([&](Alarm& alarm) { known = alarm.HasAlarm(type); });
        if (!known)
        {
            EventLogger::LogEventRateLimit(cAlarmTypeRefusedLogId,
                                           "Alarm command from the web interface refused: no alarm of that type");
            return Append(reply, cUnknownCommand);
        }
    }
    if (string_compare(command, cStart))
    {
        if (!type.empty())
            Alarm::GetInstance().Use([&](Alarm& alarm) { alarm.SetFastnetAlarmChannel(type, true); });
        // Raised until the web interface clears it: the time-out never runs out.
        Alarm::m_generalTimeOut = Alarm::cNoTimeOut;
        Alarm::m_generalActive = true;
        Alarm::m_generalChanged = true;
    }
    else if (string_compare(command, cStop) || string_compare(command, cReset))
    {
        if (!type.empty())
            Alarm::GetInstance().Use([&](Alarm& alarm) { alarm.SetFastnetAlarmChannel(type, false); });
        Alarm::m_generalActive = false;
        Alarm::m_generalChanged = true;
        Alarm::GetInstance().Use([](Alarm& alarm) { alarm.ResetAlarmCodes(true); });
        Alarm::m_systemAlarm = false;
    }
    else
        return Append(reply, cUnknownCommand);
    return Append(reply, "Ok");
}

bool WebRequestHandler::IsSettableDateTime(const std::string& date, const std::string& time)
{
    if (!SystemUtility::IsValidDateTime(date, time))
        return false;
    // The form is checked: "YYYY-MM-DD". The clock takes only what an external time
    // source may set it to.
    int year = 0, month = 0, day = 0;
    if (!read_int(date.substr(0, 4), 10, year) || !read_int(date.substr(5, 2), 10, month) ||
        !read_int(date.substr(8, 2), 10, day))
        return false;
    std::tm midnight{};
    midnight.tm_year = year - 1900;
    midnight.tm_mon = month - 1;
    midnight.tm_mday = day;
    const double seconds = static_cast<double>(::timegm(&midnight));
    return seconds >= SystemTimeData::cEarliestTime && seconds < SystemTimeData::cLatestTime;
}

int WebRequestHandler::HandleDateTimeUpdateRequest(const ParameterMap& parameters, std::string& reply)
{
    try
    {
        const auto date = parameters.find(cDate);
        const auto time = parameters.find("time");
        if (date == parameters.end() || time == parameters.end())
            return Append(reply, "Missing Date or Time");
        if (!IsSettableDateTime(date->second, time->second))
        {
            EventLogger::ErrorRateLimit(cDateRefusedLogId, "Unable to Set system time %s",
                                        "(not a date and time of the years 2000 to 2099)");
            return Append(reply, "Failed to set system time");
        }
        // The clock set here makes the stored offset between it and UT 0; with that
        // not stored, the next start would put the old offset on the new clock. A write
        // made now tells whether it can be stored (the last write may be long past).
        const DatabaseAccess::WriteCheck check = TakesWritesNow();
        if (check != DatabaseAccess::WriteCheck::Takes)
        {
            const std::string why = "(" + TakesNoWrites(check) + ": its offset to UT cannot be stored)";
            EventLogger::ErrorRateLimit(cDateRefusedLogId, "Unable to Set system time %s", why.c_str());
            return Append(reply, "Failed to set system time" + NotStoredReason(check));
        }
        switch (SystemUtility::SetSystemDateTime(m_database, date->second, time->second))
        {
        case SystemUtility::ClockSetting::eFailed:
            return Append(reply, "Failed to set system time");
        case SystemUtility::ClockSetting::eOnlyLogged:
            // No clock moved: the offset to UT still holds, and nothing needs a new start.
            return Append(reply, "System time NOT set: system commands are only logged (RunSystemCommands is false)");
        case SystemUtility::ClockSetting::eSet:
            break;
        }
        {
            // The system clock is now UT: no offset between the two any more.
            TimeDelta timeDelta(m_config, m_database, m_messageQueue);
            timeDelta.UpdateSystemTimeOffset(0.0);
        }
        TimeUtility::m_systemTimetoUTOffset_s = 0.0;
        // Stopped now, the process would lose the new offset while it waits in the queue:
        // it runs on, with the clock set, and stores it once space is freed (a write that
        // failed for another reason is tried again, as every queued one). Only the offset
        // is waited for: a row of another setting the table refuses holds back no clock.
        std::string failure;
        const DatabaseAccess::RowStore offset =
            m_database == nullptr ? DatabaseAccess::RowStore::Stored
                                  : m_database->StoreRow(Section::cTimeSource, Key::cSystemTimeOffset, failure);
        if (offset == DatabaseAccess::RowStore::AwaitsSpace)
            return Append(reply, "OK, NOT stored: the disk is full (stored once space is freed)");
        if (offset != DatabaseAccess::RowStore::Stored)
            return Append(reply, "OK, NOT stored: " + failure + " (kept queued)");
        reply += "OK";
    }
    catch (const std::exception&)
    {
        return Append(reply, "Bad Request");
    }
    // Returns once the maintenance loop has ended; the reply is sent after it.
    if (m_stopApplication)
        m_stopApplication();
    return static_cast<int>(reply.size());
}

int WebRequestHandler::HandlePingRequest(const ParameterMap& parameters, std::string& reply)
{
    try
    {
        // Holds this thread until ping has ended (its deadline bounds it).
        PingRequest ping;
        return Append(reply, ping.Ping(Value(parameters, cPingRequest)) ? "Ping OK" : "Failed to ping Address");
    }
    catch (const std::exception&)
    {
        return Append(reply, "Bad Request");
    }
}

int WebRequestHandler::HandleFirmwareRequest(const ParameterMap& parameters, std::string& reply)
{
    try
    {
        const auto value = parameters.find(cFirmware);
        std::string name = value != parameters.end() ? value->second : std::string();
        if (name.empty() || name.find(".zip") == std::string::npos)
            return Append(reply, "No File Name sent");
        if (name.rfind("bd", 0) != 0 && name.rfind("ds", 0) != 0)
            return static_cast<int>(reply.size());
        // The archives are uploaded as "BD..." and "DS..."; the parser lower-cased the name.
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        name[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
        if (!SystemUtility::UnzipFirmwareFiles(name.c_str()))
            return Append(reply, "Failed to unzip firmware");
        return Append(reply, "OK");
    }
    catch (const std::exception&)
    {
        return Append(reply, "Bad Request");
    }
}

int WebRequestHandler::HandleLoaderRequest(const ParameterMap& parameters, std::string& reply)
{
    // The board's instance (0 when not given) and the progress instance are whole decimal
    // numbers of one board's range; anything else throws before anything is done: the
    // server answers 400, so an image never goes to a board it was not meant for.
    const std::string instanceText = Value(parameters, cSenderInstance);
    const long long instance =
        instanceText.empty() ? 0 : ReadWholeNumber(instanceText, cSenderInstance, 0, cMaxBoardInstance);
    const auto sequence = static_cast<int>(ReadWholeNumber(Value(parameters, "sequence"), "sequence", 0,
                                                           cMaxBoardInstance));
    try
    {
        const std::string mode = Value(parameters, "mode");
        const std::string device = Value(parameters, cLoader);
        const std::string address = Value(parameters, "ipaddress");
        const eSenderId sender = Sender::GetSenderIdFromString(device);
        const auto pair = static_cast<uint16_t>((sender << 8) | instance);

        if (mode.find(cStart) != std::string::npos)
        {
            // An image goes to the board network only, and to the board's own address
            // where the system knows it.
            std::string known;
            if (!address.empty() &&
                (!FirmwareUpdate::IsBoardNetworkAddress(address) ||
                 (NetworkUtils::GetBoardIPAddress(m_config, known, sender, static_cast<eSenderInstance>(pair & 0xFF)) &&
                  known != address)))
                return Append(reply, "Bad Request");
            if (m_firmware != nullptr)
                m_firmware->StartFirmwareUpdate(pair, address, sequence);
        }
        else if (mode.find(cStop) != std::string::npos)
        {
            if (m_firmware != nullptr)
                m_firmware->StopFirmwareUpdate(pair);
        }
        else
            return Append(reply, cUnknownCommand);
        return Append(reply, "Ok");
    }
    catch (const std::exception&)
    {
        return Append(reply, "Bad Request");
    }
}
