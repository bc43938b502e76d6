#pragma once

#include "core/SenderIds.h"

#include <cstddef>
#include <mutex>
#include <string>

class ConfigManager;
class DatabaseAccess;
class DisplayTable;
class IReplySender;

// The processor's side of the amplifier boards' dialogue ("KVR2 Board", sender 17, and
// "KVR3", sender 36): registers a board that announces itself, takes a second-generation
// board's loadcell and analogue calibration reports, tells a board its calibration and
// sends the loadcell zero command. Every text goes out through the reply sender (the
// request handler).
// Outside text is bounded to 256 bytes and checked before anything reaches the
// configuration: a report or registration that does not check out is dropped with a
// log line.
//
// A board's row of section "Display" is written through the display table, which keeps one
// row per board (sender and instance) and bounds the section; a registration it refuses
// is not acknowledged.
class KVRHandler
{
public:
    static constexpr int cRegistrationRefusedLogId = 0xB200;
    static constexpr int cLoadcellReportLogId = 0xB201;
    static constexpr int cAnalogueReportLogId = 0xB202;
    static constexpr int cLoadcellReplyLogId = 0xB203;
    static constexpr int cZeroCommandLogId = 0xB204;
    static constexpr int cAnalogueReplyLogId = 0xB205;

    KVRHandler(ConfigManager& config, DatabaseAccess* database, IReplySender* requestHandler, DisplayTable& displays);
    ~KVRHandler();
    KVRHandler(const KVRHandler&) = delete;
    KVRHandler& operator=(const KVRHandler&) = delete;

    // Sends the board its loadcell calibration: "{D2~load,raw,zero,setting}".
    void ProcessLoadcellConfigRequest(eSenderId sender, eSenderInstance instance);
    // Sends "{DZ}" to the second-generation board of that instance, through the handler
    // that exists now; nothing when there is none.
    static void ProcessLoadcellZeroRequest(eSenderInstance instance);
    // Sends the board its analogue input range: "{DA~reference,minimum,maximum}".
    void ProcessAnalogueConfigRequest(eSenderId sender, eSenderInstance instance);
    // The two above through the handler that exists now; nothing when there is none. The
    // caller must not hold the calibration tables' lock: the handler reads them.
    static void SendLoadcellConfiguration(eSenderId sender, eSenderInstance instance);
    static void SendAnalogueConfiguration(eSenderId sender, eSenderInstance instance);

    // The service messages of the boards: the payload and the header's length word.
    void HandleKVRRegistration(eSenderId sender, eSenderInstance instance, const unsigned char* data, int length);
    void HandleKVRConfiguration(eSenderId sender, eSenderInstance instance, const unsigned char* data, int length);
    void HandleKVR3Registration(eSenderId sender, eSenderInstance instance, const unsigned char* data,
                                size_t length);

    // The two kinds of configuration report, the text after '~' without the closing brace.
    void HandleLoadcellConfiguration(eSenderId sender, eSenderInstance instance, std::string payload);
    void HandleAnalogueConfiguration(eSenderId sender, eSenderInstance instance, std::string payload);

    // The handler that exists now, or null.
    static KVRHandler* m_sInstance;

private:
    // The first bytes of the payload, at most m_maxTextLength, up to the first zero byte.
    std::string TakeText(const unsigned char* data, size_t length) const;
    // Checks and records a registration: device register, "Display" row and, for the
    // third generation, the serial number under the board's own section.
    bool RecordRegistration(eSenderId sender, eSenderInstance instance, const std::string& details,
                            bool inConfiguration);
    void Persist(const std::string& section, const std::string& key, const std::string& value,
                 bool inConfiguration);

    ConfigManager& m_config;
    DatabaseAccess* m_database = nullptr;
    IReplySender* m_requestHandler = nullptr;
    DisplayTable& m_displays;
    int m_maxTextLength = 256;

    // Guards m_sInstance against the handler going while the zero command uses it.
    static std::mutex m_instanceLock;
};
