#pragma once

#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"

#include <list>
#include <string>

class ChannelNames;
class ConfigManager;
class DataItem;
class DatabaseAccess;
class RequestHandler;

// A menu id of the MFD displays, as written in [MFDMenuItems]; every id there is one.
enum eMFDMenu : int
{
};

// The MFD, 8461 and ANA displays and the display kind of sender 32: registration, the
// channel-name lists, the menus, the page and slot definitions. Every text it sends
// goes through the request handler that owns it.
class MFDHandler : public IDataItemObserver
{
public:
    MFDHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
               MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler);
    ~MFDHandler() override;

    void Update(const DataItem& item) override;

    // A service message of a display (senders 6, 7, 8 and 32).
    void HandleDisplayUpdate(eSenderId sender, eSenderInstance instance, unsigned char* text, int length);

    void ProcessMFDMenuRequest(eSenderId sender, eSenderInstance instance);
    void ProcessMFDChannelRequest(eSenderId sender, eSenderInstance instance);
    void ProcessMFDPageRequest(eSenderId sender, eSenderInstance instance);
    void Process8461ChannelRequest(eSenderId sender, eSenderInstance instance);

    void UpdateChannelName(int channel, const std::string& name, const std::string& shortName);
    void AddOrUpdateChannel(int channel, eFieldId field, const std::string& name, const std::string& shortName);
    void DeleteChannel(int channel);
    void AddOrUpdateMenu(eMFDMenu id, const std::string& name, const std::list<int>& channels);
    void DeleteMenu(eMFDMenu id);

private:
    ChannelNames* m_channelNames = nullptr;
    ConfigManager& m_configManager;
    DatabaseAccess* m_databaseAccess = nullptr;
    RequestHandler* m_requestHandler = nullptr;
};
