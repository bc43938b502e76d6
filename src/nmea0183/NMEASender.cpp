#include "nmea0183/NMEASender.h"

NMEASender::NMEASender(OZProtocolHandler* protocolHandler, ConfigManager& config, DatabaseAccess* database,
                       MessageQueue<DataItem>* messageQueue, NmeaLogger& logger)
    : IDataItemObserver(messageQueue), m_protocolHandler(protocolHandler), m_config(config), m_database(database),
      m_logger(logger)
{
}

NMEASender::~NMEASender()
{
    LeaveBus();
}
