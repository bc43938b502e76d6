#pragma once

#include "core/FieldIds.h"
#include "displays/ChannelInfo.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class ConfigManager;
class DataItem;
class DatabaseAccess;
template <typename T>
class MessageQueue;

// The process-wide registry of user channels (Fastnet channel number to its node,
// label, formats, label send count and enabled flag), and the sources of the user
// output channels. The registry is static: every holder of a UserChannels reads and
// changes the same data, from any thread. Setters ignore channel 0; getters never
// create an entry. The object the application builds holds its collaborators for the
// registry's configuration.
class UserChannels
{
public:
    UserChannels(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue);
    UserChannels(const UserChannels&) = delete;
    UserChannels& operator=(const UserChannels&) = delete;

    // Where a user output channel's value comes from: its field and sender pair
    // ((sender << 8) | instance).
    using ChannelSource = std::pair<eFieldId, uint16_t>;

    static bool GetChannelEnabled(unsigned short channel);
    // Marks the channel enabled; returns whether it already was.
    static bool SetChannelEnabled(unsigned short channel);

    static std::string GetChannelLabel(unsigned short channel);
    // Stores the label unless another node owns the channel; a new or changed label is
    // sent with the next three label hand-overs.
    static void SetChannelLabel(unsigned short channel, unsigned char node, const std::string& label);

    // 13 for channels 16 to 27, 9 for 239 to 248, 5 for every other channel.
    static unsigned char GetDefaultNodeForChannel(unsigned short channel);
    // The recorded node, else the default node.
    static unsigned char GetChannelNode(unsigned short channel);
    // Records the node that sends the channel. Unforced, the lowest node keeps it: a node
    // is only replaced by a lower one.
    static void SetChannelNode(unsigned short channel, unsigned char node, bool force);

    // Format byte that the channel's own node uses for it; 0x61 when the channel is not
    // registered, has no node or its node has no format.
    static unsigned char GetChannelFormat(unsigned short channel);
    // Format byte that the given node uses for the channel; 0x61 when the channel is not
    // registered or the node has no format for it.
    static unsigned char GetChannelFormat(unsigned short channel, unsigned char node);
    static void SetChannelFormat(unsigned short channel, unsigned char node, unsigned char format);

    // A copy of the entry; a default ChannelInfo for a channel not registered.
    static ChannelInfo GetChannelInfo(unsigned short channel);

    // Every label whose send count has run down to 0 is sent three times more.
    static void ResetLabelSendCount();

    // The user output table, by user channel number; a copy for the distribution thread.
    std::map<uint16_t, ChannelSource> GetChannelSources() const;
    void SetChannelSource(uint16_t channel, eFieldId field, uint16_t senderPair);

    static constexpr unsigned char cDefaultFormat = 0x61;
    static constexpr int32_t cLabelSends = 3;

    // The registry, by channel number; guarded by m_channelMutex.
    static std::map<uint16_t, ChannelInfo> m_channelInfo;
    static std::mutex m_channelMutex;

private:
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    MessageQueue<DataItem>* m_messageQueue;

    mutable std::mutex m_sourceMutex;
    std::map<uint16_t, ChannelSource> m_channelSources;
};
