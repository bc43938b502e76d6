#pragma once

#include "core/MessageQueue.h"

#include <list>
#include <memory>

class BAndGCompassCalibration;
class BoatSpeed;
class ConfigManager;
class DataItem;
class DataStore;
class DatabaseAccess;
class ExpeditionHandler;
class FastNetParser;
class FastnetLogger;
class IHandler;
class MIPHandler;
class ManOverboard;
class N2KHandler;
class N2kLogger;
class NmeaHandler;
class NmeaLogger;
class RequestHandler;
class UserChannels;
class WayPointManager;

// The protocol input handlers the application object does not make itself: creates
// the Fastnet, NMEA 0183, NMEA 2000 and inertial-sensor receivers together, keeps them
// with the Expedition handler it is given, and closes them all at shut-down. The
// handlers live until the set is destroyed.
class DataHandlers
{
public:
    DataHandlers(BAndGCompassCalibration* compassCalibration, BoatSpeed* boatSpeed, ConfigManager& config,
                 DatabaseAccess* database, DataStore& dataStore, ExpeditionHandler* expeditionHandler,
                 FastnetLogger& fastnetLogger, ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue,
                 N2kLogger& n2kLogger, NmeaLogger& nmeaLogger, RequestHandler* requestHandler,
                 UserChannels* userChannels);
    ~DataHandlers();
    DataHandlers(const DataHandlers&) = delete;
    DataHandlers& operator=(const DataHandlers&) = delete;

    // Creates the handlers, each subscribing itself to the bus; a second call replaces
    // the handlers of the first.
    void StartHandlers(const std::shared_ptr<WayPointManager>& wayPointManager);
    // Closes every handler of the list in order and empties it.
    void StopHandlers();

    // The handlers in list order: Fastnet, NMEA 0183, Expedition, NMEA 2000, MIP.
    const std::list<IHandler*>& Handlers() const { return m_handlers; }
    N2KHandler* GetN2KHandler() const { return m_n2kHandler.get(); }

private:
    BAndGCompassCalibration* m_compassCalibration;
    BoatSpeed* m_boatSpeed;
    ConfigManager& m_config;
    ExpeditionHandler* m_expeditionHandler;
    FastnetLogger& m_fastnetLogger;
    std::unique_ptr<FastNetParser> m_fastNetParser;
    ManOverboard* m_manOverboard;
    MessageQueue<DataItem>* m_messageQueue;
    std::unique_ptr<MIPHandler> m_mipHandler;
    N2kLogger& m_n2kLogger;
    std::unique_ptr<N2KHandler> m_n2kHandler;
    std::unique_ptr<NmeaHandler> m_nmeaHandler;
    NmeaLogger& m_nmeaLogger;
    RequestHandler* m_requestHandler;
    std::list<IHandler*> m_handlers;
    DataStore& m_dataStore;
    DatabaseAccess* m_database;
    UserChannels* m_userChannels;
};
