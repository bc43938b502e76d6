#include "displays/VXRHandler.h"

VXRHandler::VXRHandler(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                       RequestHandler* requestHandler)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database), m_requestHandler(requestHandler)
{
}

VXRHandler::~VXRHandler()
{
    LeaveBus();
}

void VXRHandler::Update(const DataItem&)
{
}

void VXRHandler::HandleDisplayUpdate(eSenderId, eSenderInstance, unsigned char*, int)
{
}

void VXRHandler::HandleConfigUpdate(eSenderId, eSenderInstance, unsigned char*, int)
{
}

void VXRHandler::SendCommand(eSenderId, eSenderInstance, const std::string&)
{
}

void VXRHandler::ToggleSplash(eSenderId, eSenderInstance, bool)
{
}

void VXRHandler::SetLightingLevel(eSenderId, eSenderInstance, unsigned char)
{
}
