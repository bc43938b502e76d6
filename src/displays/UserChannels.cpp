#include "displays/UserChannels.h"

std::map<uint16_t, ChannelInfo> UserChannels::m_channelInfo;
std::mutex UserChannels::m_channelMutex;

UserChannels::UserChannels(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue)
    : m_config(config), m_database(database), m_messageQueue(messageQueue)
{
}

bool UserChannels::GetChannelEnabled(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    return entry != m_channelInfo.end() && entry->second.enabled;
}

bool UserChannels::SetChannelEnabled(unsigned short channel)
{
    if (channel == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_channelMutex);
    ChannelInfo& info = m_channelInfo[channel];
    const bool was = info.enabled;
    info.enabled = true;
    return was;
}

std::string UserChannels::GetChannelLabel(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    return entry == m_channelInfo.end() ? std::string() : entry->second.label;
}

void UserChannels::SetChannelLabel(unsigned short channel, unsigned char node, const std::string& label)
{
    if (channel == 0)
        return;
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    if (entry != m_channelInfo.end() && entry->second.node != 0 && entry->second.node != node)
        return; // only the owning node labels a channel
    ChannelInfo& info = entry != m_channelInfo.end() ? entry->second : m_channelInfo[channel];
    if (entry == m_channelInfo.end() || info.label != label)
        info.labelSendCount = cLabelSends;
    info.label = label;
}

unsigned char UserChannels::GetDefaultNodeForChannel(unsigned short channel)
{
    if (channel >= 16 && channel <= 27)
        return 13;
    if (channel >= 239 && channel <= 248)
        return 9;
    return 5;
}

unsigned char UserChannels::GetChannelNode(unsigned short channel)
{
    {
        std::lock_guard<std::mutex> lock(m_channelMutex);
        auto entry = m_channelInfo.find(channel);
        if (entry != m_channelInfo.end() && entry->second.node != 0)
            return entry->second.node;
    }
    return GetDefaultNodeForChannel(channel);
}

void UserChannels::SetChannelNode(unsigned short channel, unsigned char node, bool force)
{
    if (channel == 0)
        return;
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    if (!force && entry != m_channelInfo.end() && entry->second.node != 0 && entry->second.node <= node)
        return; // the lowest node keeps the channel
    m_channelInfo[channel].node = node;
}

unsigned char UserChannels::GetChannelFormat(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    if (entry == m_channelInfo.end() || entry->second.node == 0)
        return cDefaultFormat;
    auto format = entry->second.formats.find(entry->second.node);
    return format == entry->second.formats.end() ? cDefaultFormat : format->second;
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

void UserChannels::SetChannelFormat(unsigned short channel, unsigned char node, unsigned char format)
{
    if (channel == 0)
        return;
    std::lock_guard<std::mutex> lock(m_channelMutex);
    m_channelInfo[channel].formats[node] = format;
}

ChannelInfo UserChannels::GetChannelInfo(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    return entry == m_channelInfo.end() ? ChannelInfo() : entry->second;
}

void UserChannels::ResetLabelSendCount()
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    for (auto& entry : m_channelInfo)
        if (entry.second.labelSendCount == 0)
            entry.second.labelSendCount = cLabelSends;
}

std::map<uint16_t, UserChannels::ChannelSource> UserChannels::GetChannelSources() const
{
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_channelSources;
}

void UserChannels::SetChannelSource(uint16_t channel, eFieldId field, uint16_t senderPair)
{
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    m_channelSources[channel] = ChannelSource(field, senderPair);
}
