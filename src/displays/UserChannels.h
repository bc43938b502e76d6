#pragma once

#include "displays/ChannelInfo.h"

#include <cstdint>
#include <map>
#include <mutex>

class ConfigManager;
class DataItem;
class DatabaseAccess;
template <typename T>
class MessageQueue;

// The process-wide registry of user channels (Fastnet channel number to its
// node, label and formats). So far only the format lookup is here; the object the
// application builds holds its collaborators for the registry's configuration.
class UserChannels
{
public:
    UserChannels(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue);
    UserChannels(const UserChannels&) = delete;
    UserChannels& operator=(const UserChannels&) = delete;

    // Format byte that the given node uses for the channel; 0x61 when the channel
    // is not registered or the node has no format for it.
    static unsigned char GetChannelFormat(unsigned short channel, unsigned char node);

    static constexpr unsigned char cDefaultFormat = 0x61;

    // The registry, by channel number; guarded by m_channelMutex.
    static std::map<uint16_t, ChannelInfo> m_channelInfo;
    static std::mutex m_channelMutex;

private:
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    MessageQueue<DataItem>* m_messageQueue;
};
