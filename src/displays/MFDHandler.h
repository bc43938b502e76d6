#pragma once

#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "displays/DisplayRegistration.h"
#include "link/OZ_Protocol_Header.h"

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ChannelNames;
class ConfigManager;
class DataItem;
class DatabaseAccess;
class RequestHandler;

// A menu id of the MFD displays, as written in [MFDMenuItems]; every id there is one.
enum eMFDMenu : int
{
};

// The MFD (sender 8), 8461 (7) and ANA (6) displays and the display kind of sender 32:
// registration, the channel-name lists (also for the VXR displays), the MFD menus, and
// the page and slot definitions the displays store with the processor. Every text it
// sends goes through the request handler that owns it.
//
// Texts from the displays are checked before they reach the configuration: a
// registration as DisplayRegistration checks it; a page ("PD") or slot ("PS") definition
// needs a key of printable characters without '=', '[', ']' and a value without CR or
// LF, must fit whole in one 255-character text when sent back, and a section takes at
// most cMaxDefinitions keys. A refused text gets a rate-limited line and changes nothing.
class MFDHandler : public IDataItemObserver
{
public:
    static constexpr size_t cMaxText = 255;       // longest text sent to a display
    static constexpr size_t cMaxDefinitions = 512; // keys per definition section
    // The lines a display's request causes when it fails.
    static constexpr int cChannelRequestFailedLogId = 0xB280;
    static constexpr int cMenuRequestFailedLogId = 0xB281;
    static constexpr int cPageRequestFailedLogId = 0xB282;

    MFDHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
               MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler, DisplayTable& displays);
    ~MFDHandler() override;

    // Configuration notices: 8 reloads and sends the menus, 10 reloads and sends the
    // channel lists, 11 sends a display its slot definitions, 12 tells it to change slot.
    void Update(const DataItem& item) override;
    // Rebuilds the menu and channel tables from [MFDMenuItems] and [MFDChannelNames]; a
    // menu id, menu channel or channel key that is no number is logged and skipped.
    void LoadConfig();

    // A service message of a display (senders 6, 7, 8 and 32): "RE" registration, "PS"
    // slot definition, "PD" page definition; anything else is ignored.
    void HandleDisplayUpdate(eSenderId sender, eSenderInstance instance, const unsigned char* text, int length);
    // {RE~serial,address}: device register, [Display], and the reply "{RE}".
    void HandleRegisterDevice(eSenderId sender, eSenderInstance instance, const unsigned char* text, int length);

    // {CI~count}, then the channels' long names in {CU~channel,name} texts of at most 8
    // entries and 248 characters (7 in the first), 20 ms apart.
    void ProcessMFDChannelRequest(eSenderId sender, eSenderInstance instance);
    // As above with the short names, a text closed once its entries exceed 192 characters.
    void Process8461ChannelRequest(eSenderId sender, eSenderInstance instance);
    // Tells every MFD and VXR display the channel's name and every 8461 its short name
    // (the first 24 characters of the name when there is none); texts cut to 47.
    void UpdateChannelName(int channel, const std::string& name, const std::string& shortName);
    void AddOrUpdateChannel(int channel, eFieldId field, const std::string& name, const std::string& shortName);
    void DeleteChannel(int channel);

    // {MI~count}, then {MU~id,name,channel,...} texts of at most 8 entries and 248
    // characters (7 in the first), sent at once.
    void ProcessMFDMenuRequest(eSenderId sender, eSenderInstance instance);
    void AddOrUpdateMenu(eMFDMenu id, const std::string& name, const std::list<int>& channels);
    void DeleteMenu(eMFDMenu id);

    // A page definition {PDkey~definition}: stored in [MFDPageDef].
    void HandlePageDefinitions(eSenderInstance instance, const unsigned char* text, int length);
    // A slot definition {PSkey~definition}: stored in [8461SlotDef].
    void HandleSlotDefinitions(eSenderInstance instance, const unsigned char* text, int length);
    // Every stored page definition whose key holds the display's serial number.
    void ProcessMFDPageRequest(eSenderId sender, eSenderInstance instance);
    // The definitions of the section whose keys hold the serial number, to the display
    // registered with it, 20 ms apart.
    void SendDeviceDefinitions(const std::string& serial, const std::string& section);
    // {SS.SERIAL~slot} to the display registered with the serial number.
    void SendChange8461Slot(int slot, const std::string& serial);

private:
    struct ChannelName
    {
        std::string longName;
        std::string shortName;
    };
    struct MenuName
    {
        std::string name;
        std::vector<int> channels;
    };

    // Checks a definition text and stores it in the section, in the database and the
    // configuration store.
    void StoreDefinition(const std::string& section, const unsigned char* text, int length);
    // The stored definition of the key as {KEY~definition}; false, with a line, when it
    // does not fit one display text.
    bool DefinitionText(const std::string& section, const std::string& key, std::string& text);
    std::map<int, ChannelName> Channels();
    void Reply(eSenderId sender, eSenderInstance instance, const std::string& text, eBitField bitField);

    ChannelNames* m_channelNames = nullptr;
    ConfigManager& m_configManager;
    DatabaseAccess* m_databaseAccess = nullptr;
    RequestHandler* m_requestHandler = nullptr;
    DisplayRegistration m_registration;

    std::mutex m_tableMutex; // guards the three tables
    std::vector<std::string> m_menuItems;
    std::map<int, MenuName> m_menus;
    std::map<int, ChannelName> m_channels;
};
