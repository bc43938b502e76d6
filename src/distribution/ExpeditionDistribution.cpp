#include "distribution/ExpeditionDistribution.h"

#include "distribution/ExpeditionSender.h"

ExpeditionDistribution::ExpeditionDistribution(ConfigManager& config, DatabaseAccess* database,
                                               DataStore& dataStore, ExpeditionSender& sender,
                                               ExpeditionChannelInfo* channelInfo, GPSData* /*gpsData*/,
                                               DepthData* /*depthData*/, ManOverboard* /*manOverboard*/,
                                               Analogue* /*analogue*/, StartTimer* /*startTimer*/, Tides* /*tides*/,
                                               HeadingData* /*headingData*/, HeelAngle* /*heelAngle*/,
                                               Environment* /*environment*/, RudderData* /*rudderData*/,
                                               WindData* /*windData*/)
    : m_config(config), m_database(database), m_dataStore(dataStore), m_sender(sender), m_channelInfo(channelInfo)
{
    m_sender.LoadConfig(false);
}

void ExpeditionDistribution::LoadConfig()
{
    m_sender.LoadConfig(false);
}

ExpeditionDistribution::~ExpeditionDistribution()
{
    StopThread();
}
