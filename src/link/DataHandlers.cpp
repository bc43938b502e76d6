/*
 * Creates four receivers and records them, with the Expedition handler passed in, in one list of
 * plain pointers that sets the closing order. The unique pointers own the four; the list owns
 * nothing. StartHandlers fills the list, and StopHandlers closes its entries and empties it,
 * without destroying the objects.
 */
#include "link/DataHandlers.h"

#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "distribution/ExpeditionHandler.h"
#include "fastnet/FastNetParser.h"
#include "link/IHandler.h"
#include "link/MIPHandler.h"
#include "n2k/N2KHandler.h"
#include "nmea0183/NmeaHandler.h"

namespace
{
const char* const cInputFormats = "NMEA0183;Expedition";
}

DataHandlers::DataHandlers(BAndGCompassCalibration* compassCalibration, BoatSpeed* boatSpeed, ConfigManager& config,
                           DatabaseAccess* database, DataStore& dataStore, ExpeditionHandler* expeditionHandler,
                           FastnetLogger& fastnetLogger, ManOverboard* manOverboard,
                           MessageQueue<DataItem>* messageQueue, N2kLogger& n2kLogger, NmeaLogger& nmeaLogger,
                           RequestHandler* requestHandler, UserChannels* userChannels)
    : m_compassCalibration(compassCalibration), m_boatSpeed(boatSpeed), m_config(config),
      m_expeditionHandler(expeditionHandler), m_fastnetLogger(fastnetLogger), m_manOverboard(manOverboard),
      m_messageQueue(messageQueue), m_n2kLogger(n2kLogger), m_nmeaLogger(nmeaLogger),
      m_requestHandler(requestHandler), m_dataStore(dataStore), m_database(database), m_userChannels(userChannels)
{
}

// Does nothing more after an explicit stop, since the list is then empty. Without one, the
// Expedition handler is closed from here and must still exist.
DataHandlers::~DataHandlers()
{
    // A set destroyed without a stop still closes its handlers first.
    StopHandlers();
}

void DataHandlers::StartHandlers(const std::shared_ptr<WayPointManager>& wayPointManager)
{
    // A handler replaced here must not stay in the list.
    m_handlers.clear();

    // The reset matters on a second start: assignment alone would construct the new parser while
    // the old one was still alive. The other receivers follow the same pattern.
    m_fastNetParser.reset();
    m_fastNetParser = std::make_unique<FastNetParser>(m_boatSpeed, m_config, m_database, m_fastnetLogger,
                                                      m_manOverboard, m_messageQueue, m_requestHandler,
                                                      m_userChannels);
    m_handlers.push_back(m_fastNetParser.get());

    m_nmeaHandler.reset();
    m_nmeaHandler = std::make_unique<NmeaHandler>(m_config, m_dataStore, m_manOverboard, m_messageQueue,
                                                  m_nmeaLogger, wayPointManager);
    m_handlers.push_back(m_nmeaHandler.get());

    // Belongs to the caller and may be null, which is why StopHandlers tests each entry.
    m_handlers.push_back(m_expeditionHandler);

    // Only one NMEA 2000 node may exist at a time: the old one goes before the new one.
    m_n2kHandler.reset();
    m_n2kHandler = std::make_unique<N2KHandler>(m_compassCalibration, m_config, m_database, m_manOverboard,
                                                m_messageQueue, m_n2kLogger);
    m_handlers.push_back(m_n2kHandler.get());

    m_mipHandler.reset();
    m_mipHandler = std::make_unique<MIPHandler>(m_messageQueue);
    m_handlers.push_back(m_mipHandler.get());

    if (m_database != nullptr)
        m_database->QueueDatabaseUpdate(Section::cDistribution, Key::cFormats, cInputFormats);
}

void DataHandlers::StopHandlers()
{
    for (IHandler* handler : m_handlers)
        if (handler != nullptr)
            handler->Close();
    // Emptying the list keeps a second stop from closing a handler twice. The receivers themselves
    // stay until the next start or the destructor, so GetN2KHandler still returns the closed one.
    m_handlers.clear();
}
