#include "nmea0183/NmeaHandler.h"

NmeaHandler::NmeaHandler(ConfigManager&, DataStore&, ManOverboard*, MessageQueue<DataItem>* messageQueue,
                         NmeaLogger&, const std::shared_ptr<WayPointManager>& wayPointManager)
    : IDataItemObserver(messageQueue), m_wayPointManager(wayPointManager)
{
}

NmeaHandler::~NmeaHandler()
{
    LeaveBus();
}

void NmeaHandler::Update(const DataItem&)
{
}

void NmeaHandler::Close()
{
    m_closed = true;
}
