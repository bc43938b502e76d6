#pragma once

#include "distribution/ExpeditionChannelInfo.h"

class ConfigManager;
class DataItem;
class UserChannels;
template <typename T>
class MessageQueue;

// The Expedition channel configuration (import and export channels), owned by the
// distribution thread. So far it only holds its collaborators; the configuration is not
// read yet.
class ExpeditionChannelInfoImplementation : public ExpeditionChannelInfo
{
public:
    ExpeditionChannelInfoImplementation(ConfigManager& config, MessageQueue<DataItem>* messageQueue,
                                        UserChannels* userChannels);
    ExpeditionChannelInfoImplementation(const ExpeditionChannelInfoImplementation&) = delete;
    ExpeditionChannelInfoImplementation& operator=(const ExpeditionChannelInfoImplementation&) = delete;

private:
    ConfigManager& m_config;
    MessageQueue<DataItem>* m_messageQueue;
    UserChannels* m_userChannels;
};
