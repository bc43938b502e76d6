#pragma once

#include "core/FieldIds.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class Archive;
class BoatSpeed;
class ChartData;
class ConfigManager;
class DataItem;
class DataStoreImplementation;
class DatabaseAccess;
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

// Turns the decoded query of one web request into one command: splits it into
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

    // The parameters of a decoded query: every run of letters, digits, '_', '+' or '%'
    // that ends at '=' is a key, its value runs to the next '&' or the end; keys and
    // values lower-cased; a repeated key keeps its last value; other text is skipped.
    static ParameterMap ParseQueryString(const std::string& query);

    // Runs the command of the query, appending to (or replacing) the reply text.
    // 1 or more: the reply is to be sent; 0 or less: nothing is sent. A request
    // without a command gets the unrecognised-request text listing its parameters.
    int HandleDataRequests(const std::string& query, std::string& reply);

    // A parameter value without what a request line without a blank after the query
    // drags in: empty when it holds "accept-encoding", else cut at its first CR or LF.
    static std::string RemoveEncoding(const std::string& text);

private:
    void LoadDelegates();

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
    int HandleFirmwareRequest(const ParameterMap& parameters, std::string& reply);

    // The three protocol logs answer alike: start, stop or "Failed".
    static int SwitchProtocolLog(DiagnosticLogger& log, const std::string& command, const char* started,
                                 const char* stopped, std::string& reply);
    // Nautical miles of a log setting in metres; false for an empty, infinite or NaN value.
    // Text that is no number throws, as the conversion does.
    static bool ReadNauticalMiles(const std::string& text, double& metres);
    static int Append(std::string& reply, const std::string& answer);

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
