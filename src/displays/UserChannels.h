#pragma once

#include "core/FieldIds.h"
#include "core/IDataItemObserver.h"
#include "core/SenderIds.h"
#include "displays/ChannelInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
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
// create an entry.
//
// The object the application builds loads the registry from its built-in entries and
// section [FastnetOutput], and loads it again on the configuration notices "Fastnet"
// and "ReloadAll". A load builds the new registry aside and puts it in place in one
// step under m_channelMutex, so no thread sees a half-built registry. The same mutex
// guards the sources of the user output channels.
class UserChannels : private IDataItemObserver
{
public:
    UserChannels(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue);
    ~UserChannels() override;
    UserChannels(const UserChannels&) = delete;
    UserChannels& operator=(const UserChannels&) = delete;

    // Where a user output channel's value comes from: its field and sender pair
    // ((sender << 8) | instance).
    using ChannelSource = std::pair<eFieldId, uint16_t>;
    using ChannelMap = std::map<uint16_t, ChannelInfo>;

    // Configuration notices: "Fastnet" and "ReloadAll" load the registry again.
    void Update(const DataItem& item) override;
    // Rebuilds the registry from its built-in entries and [FastnetOutput]; the entries of
    // the channels with a source recorded from outside the section (the Expedition
    // import) are kept as they are.
    void LoadConfig();

    static bool GetChannelEnabled(unsigned short channel);
    // Marks the channel enabled; returns whether it already was.
    static bool SetChannelEnabled(unsigned short channel);

    static std::string GetChannelLabel(unsigned short channel);
    // Stores the label unless another node owns the channel; a new or changed label is
    // sent with the next three label hand-overs. A stored label is also written into the
    // channel's [MFDChannelNames] entry, when there is one and its value changes.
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
    // A channel-data field heard on the bus, sent by node in format: the format is recorded
    // as the node's last frame format. When the frame claims the channel (a peer's number,
    // never the processor's own frame nor one in characters, such as a channel's off
    // frame), the node is also recorded (unforced) and the format becomes the node's;
    // unless the processor sends the channel (enabled) as that node: such a frame is its
    // own relayed back.
    static void NoteFrame(unsigned short channel, unsigned char node, unsigned char format, bool claims);
    // The format of the node's last frame for the channel, else the node's format, else 0x61:
    // what a raw value the node sent is read in.
    static unsigned char GetFrameFormat(unsigned short channel, unsigned char node);

    // A copy of the entry; a default ChannelInfo for a channel not registered.
    static ChannelInfo GetChannelInfo(unsigned short channel);

    // Every label whose send count has run down to 0 is sent three times more.
    static void ResetLabelSendCount();

    // One label hand-over: handOver gets a copy of the registry (the sinks send from it
    // without holding the registry), then every positive label send count that the copy
    // still shows is lowered by one. A count set again meanwhile (a new label, a load)
    // stays as it was set.
    static void HandOverChannels(const std::function<void(const ChannelMap&)>& handOver);

    // The page of channels 1 to 256: number, label (else the default label) and whether
    // this processor sends it.
    static std::string GetUserChannelHTMLString();

    // The default label of a channel 1 to 256; empty for the others.
    static std::string GetDefaultLabel(unsigned short channel);

    // A number of a [FastnetOutput] entry (channel, node, instance, decimals): a whole
    // decimal number from 0 to maximum that is the whole text (blanks around it aside);
    // throws std::invalid_argument otherwise ("56x", "0x38", "300" for a byte), so that a
    // setting never feeds another channel, node or board than it names.
    static int ParseSettingNumber(const std::string& text, long long maximum);

    // The user output table, by user channel number; a copy for the distribution thread.
    std::map<uint16_t, ChannelSource> GetChannelSources() const;
    // Records a source from outside [FastnetOutput] (the Expedition import): it stays
    // over loads.
    void SetChannelSource(uint16_t channel, eFieldId field, uint16_t senderPair);

    static constexpr unsigned char cDefaultFormat = 0x61;
    static constexpr int32_t cLabelSends = 3;

    // The registry, by channel number; guarded by m_channelMutex.
    static ChannelMap m_channelInfo;
    static std::mutex m_channelMutex;

private:
    // A registry under construction by LoadConfig and the output sources it configures.
    struct Build
    {
        ChannelMap channels;
        std::map<uint16_t, ChannelSource> sources;
    };

    // The builders of the [FastnetOutput] entries, applied to a registry being built.
    void MakeOutputConfig(Build& build, uint16_t channel, const std::string& value);
    void MakeDepthOutputConfig(Build& build, const std::string& key, const std::string& value);
    void MakeAnalogueOutputConfig(Build& build, const std::string& key, const std::string& value, eSenderId sender);
    void MakeLoadcellOutputConfig(Build& build, const std::string& key, const std::string& value, eFieldId field);
    void ApplyOutputSection(Build& build);
    // Labels a channel of the registry being built (the owning node rule of
    // SetChannelLabel), and mirrors the label.
    void LabelChannel(Build& build, uint16_t channel, uint8_t node, const std::string& label);

    ConfigManager& m_config;
    DatabaseAccess* m_database;

    // Guarded by m_channelMutex.
    std::map<uint16_t, ChannelSource> m_channelSources;
    // The channels whose source came from [FastnetOutput] at the last load.
    std::set<uint16_t> m_outputSourceChannels;
};
