#include "displays/UserChannels.h"

std::map<uint16_t, ChannelInfo> UserChannels::m_channelInfo;
std::mutex UserChannels::m_channelMutex;

UserChannels::UserChannels(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue)
    : m_config(config), m_database(database), m_messageQueue(messageQueue)
{
}

unsigned char UserChannels::GetChannelFormat(unsigned short channel, unsigned char node)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    if (entry == m_channelInfo.end())
        return cDefaultFormat;
    auto format = entry->second.formats.find(node);
    if (format == entry->second.formats.end())
        return cDefaultFormat;
    return format->second;
}
