#include "fastnet/FastNetData.h"

std::atomic<FastNetData*> FastNetData::s_Instance{nullptr};

FastNetData::FastNetData(ConfigManager& config, DatabaseAccess* database, FastnetLogger& logger,
                         MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler,
                         UserChannels* userChannels)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database), m_logger(logger),
      m_requestHandler(requestHandler), m_userChannels(userChannels)
{
    s_Instance = this;
}

FastNetData::~FastNetData()
{
    LeaveBus();
    FastNetData* self = this;
    s_Instance.compare_exchange_strong(self, nullptr);
}

eCompassType FastNetData::CurrentCompassType()
{
    const FastNetData* instance = s_Instance.load();
    return instance ? instance->GetCompassType() : eCompassNotSet;
}

void FastNetData::SendLighting(unsigned char level)
{
    // The Fastnet frame goes out with the Fastnet output; until then the level is kept.
    m_lightingLevel = level;
}
