#pragma once

#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"

#include <string>

class ConfigManager;
class DataItem;
class DatabaseAccess;
class RequestHandler;

// The VXR networked displays (sender 22): registration, their page configurations by
// serial number, and the display commands. Every text it sends goes through the
// request handler that owns it.
class VXRHandler : public IDataItemObserver
{
public:
    VXRHandler(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
               RequestHandler* requestHandler);
    ~VXRHandler() override;

    void Update(const DataItem& item) override;

    // A service message of a display other than a page configuration.
    void HandleDisplayUpdate(eSenderId sender, eSenderInstance instance, unsigned char* data, int length);
    // A page configuration sent by a display.
    void HandleConfigUpdate(eSenderId sender, eSenderInstance instance, unsigned char* data, int length);

    // "UA", "BC" or "SP"; any other word does nothing.
    void SendCommand(eSenderId sender, eSenderInstance instance, const std::string& command);
    void ToggleSplash(eSenderId sender, eSenderInstance instance, bool on);
    void SetLightingLevel(eSenderId sender, eSenderInstance instance, unsigned char level);

private:
    ConfigManager& m_config;
    DatabaseAccess* m_database = nullptr;
    RequestHandler* m_requestHandler = nullptr;
};
