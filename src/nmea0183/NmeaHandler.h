#pragma once

#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "link/IHandler.h"

#include <memory>

class ConfigManager;
class DataItem;
class DataStore;
class ManOverboard;
class NmeaLogger;
class WayPointManager;

// The NMEA 0183 receiver. So far it takes its place in the handler set and receives
// nothing.
class NmeaHandler : public IDataItemObserver, public IHandler
{
public:
    NmeaHandler(ConfigManager& config, DataStore& dataStore, ManOverboard* manOverboard,
                MessageQueue<DataItem>* messageQueue, NmeaLogger& logger,
                const std::shared_ptr<WayPointManager>& wayPointManager);
    ~NmeaHandler() override;

    void Update(const DataItem& item) override;
    void Close() override;
    bool IsClosed() const { return m_closed; }

private:
    std::shared_ptr<WayPointManager> m_wayPointManager;
    bool m_closed = false;
};
