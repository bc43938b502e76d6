#pragma once

#include "core/SenderIds.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
class DatabaseAccess;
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
// The section "Display" holds one row per board (sender and instance), keyed by its
// serial number: a board that registers with another serial number has its row
// replaced, and the section holds at most cMaxDisplayRows boards (a further board's
// registration is dropped with a rate-limited line).
class KVRHandler
{
public:
    static constexpr size_t cMaxDisplayRows = 64;

    KVRHandler(ConfigManager& config, DatabaseAccess* database, IReplySender* requestHandler);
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
    // Takes the board's row of "Display" for the serial number: rows of the board
    // under another serial number go. False when the section is full.
    bool ClaimDisplayRow(eSenderId sender, eSenderInstance instance, const std::string& serial);
    // Reads the section's rows at construction; one row per board, at most
    // cMaxDisplayRows, the most recently seen kept.
    void LoadDisplayRows();

    // A row of "Display": its key and the board (sender << 8 | instance) it belongs to.
    struct DisplayRow
    {
        std::string serial;
        uint32_t board;
    };
    std::vector<DisplayRow> m_displayRows;
    std::mutex m_displayMutex;

    ConfigManager& m_config;
    DatabaseAccess* m_database = nullptr;
    IReplySender* m_requestHandler = nullptr;
    int m_maxTextLength = 256;

    // Guards m_sInstance against the handler going while the zero command uses it.
    static std::mutex m_instanceLock;
};
