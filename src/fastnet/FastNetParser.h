#pragma once

#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "link/IHandler.h"

class BoatSpeed;
class ConfigManager;
class DataItem;
class DatabaseAccess;
class FastnetLogger;
class ManOverboard;
class RequestHandler;
class UserChannels;

// The Fastnet receiver. So far it takes its place in the handler set and receives
// nothing.
class FastNetParser : public IDataItemObserver, public IHandler
{
public:
    FastNetParser(BoatSpeed* boatSpeed, ConfigManager& config, DatabaseAccess* database, FastnetLogger& logger,
                  ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler,
                  UserChannels* userChannels);
    ~FastNetParser() override;

    void Update(const DataItem& item) override;
    void Close() override;
    bool IsClosed() const { return m_closed; }

private:
    bool m_closed = false;
};
