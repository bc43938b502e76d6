#include "distribution/ExpeditionChannelInfoImplementation.h"

ExpeditionChannelInfoImplementation::ExpeditionChannelInfoImplementation(ConfigManager& config,
                                                                         MessageQueue<DataItem>* messageQueue,
                                                                         UserChannels* userChannels)
    : m_config(config), m_messageQueue(messageQueue), m_userChannels(userChannels)
{
}
