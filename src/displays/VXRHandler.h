#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "displays/DisplayRegistration.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class ConfigManager;
class DatabaseAccess;
class DataItem;
class RequestHandler;

// The VXR networked displays (sender 22). A display registers with {RE~serial,address};
// it is entered in the device register and in section "Display". Each display's page
// configuration, a JSON document, is kept by serial number in section "VXRPageDef": a
// display sends its own (service message, bit field 18), which is stored and sent back,
// and asks for the stored one (request, bit field 18). The handler also sends the update,
// splash and lighting commands, and on the page-definition reload (ids 9 and 38) sends
// every known VXR display its configuration again. Every text goes out through the
// request handler.
// A page configuration is taken only when it is one JSON value other than null, nested at
// most cMaxJsonDepth deep; it is stored and sent compact.
class VXRHandler : public IDataItemObserver
{
public:
    static constexpr size_t cMaxJsonDepth = 32;
    static constexpr size_t cMaxMessageLength = 65535;
    // The lines a display's messages cause.
    static constexpr int cConfigReceivedLogId = 0xB270;
    static constexpr int cNoSerialLogId = 0xB271;
    static constexpr int cNoConfigLogId = 0xB272;
    static constexpr int cConfigSentLogId = 0xB273;
    static constexpr int cPageRequestFailedLogId = 0xB274;

    VXRHandler(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
               RequestHandler* requestHandler, DisplayTable& displays);
    ~VXRHandler() override;

    // Page-definition reload (9) or reload all (38): LoadConfig, then every known VXR
    // display gets its configuration.
    void Update(const DataItem& item) override;
    // Rebuilds the page configurations from "VXRPageDef".
    void LoadConfig();

    // A service message other than a page configuration: a registration is handled,
    // anything else ignored.
    void HandleDisplayUpdate(eSenderId sender, eSenderInstance instance, const unsigned char* data, int length);
    void HandleRegisterDevice(eSenderId sender, eSenderInstance instance, const unsigned char* data, int length);
    // A page configuration from the display: stored and sent back.
    void HandleConfigUpdate(eSenderId sender, eSenderInstance instance, const unsigned char* data, int length);

    // The stored configuration as {JSON} (bit field 18), or {BC} when none is stored.
    void SendConfig(eSenderId sender, eSenderInstance instance);
    // {BC}, type 'R', bit field 18: asks the display for its configuration.
    void RequestConfig(eSenderId sender, eSenderInstance instance);
    // "UA" update, "BC" configuration, "SP" splash image; any other word does nothing.
    void SendCommand(eSenderId sender, eSenderInstance instance, const std::string& command);
    void SendUpdateCommand(eSenderId sender, eSenderInstance instance);
    void SendSplash(eSenderId sender, eSenderInstance instance);
    void ToggleSplash(eSenderId sender, eSenderInstance instance, bool on);
    void SetLightingLevel(eSenderId sender, eSenderInstance instance, unsigned char level);

    // The JSON text as one compact value: false when it is not one JSON value, is null or
    // nests deeper than cMaxJsonDepth. Parses without recursion.
    static bool CompactJson(const std::string& text, std::string& compact);

private:
    // The stored configuration of the serial number, empty when none; no entry is made.
    std::string StoredConfig(const std::string& serial);

    ConfigManager& m_config;
    DatabaseAccess* m_database = nullptr;
    RequestHandler* m_requestHandler = nullptr;
    DisplayRegistration m_registration;

    std::mutex m_pageMutex;
    std::map<std::string, std::string> m_pageDefinitions; // lower-case serial number -> JSON
};
