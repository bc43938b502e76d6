#include "distribution/ExpeditionSender.h"

ExpeditionSender::ExpeditionSender(OZProtocolHandler* protocolHandler, ConfigManager& config,
                                   DatabaseAccess* database, ExpeditionLogger& logger)
    : m_protocolHandler(protocolHandler), m_config(config), m_database(database), m_logger(logger)
{
}
