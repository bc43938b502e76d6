#include "displays/MFDHandler.h"

MFDHandler::MFDHandler(ChannelNames* channelNames, ConfigManager& config, DatabaseAccess* database,
                       MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler)
    : IDataItemObserver(messageQueue), m_channelNames(channelNames), m_configManager(config),
      m_databaseAccess(database), m_requestHandler(requestHandler)
{
}

MFDHandler::~MFDHandler()
{
    LeaveBus();
}

void MFDHandler::Update(const DataItem&)
{
}

void MFDHandler::HandleDisplayUpdate(eSenderId, eSenderInstance, unsigned char*, int)
{
}

void MFDHandler::ProcessMFDMenuRequest(eSenderId, eSenderInstance)
{
}

void MFDHandler::ProcessMFDChannelRequest(eSenderId, eSenderInstance)
{
}

void MFDHandler::ProcessMFDPageRequest(eSenderId, eSenderInstance)
{
}

void MFDHandler::Process8461ChannelRequest(eSenderId, eSenderInstance)
{
}

void MFDHandler::UpdateChannelName(int, const std::string&, const std::string&)
{
}

void MFDHandler::AddOrUpdateChannel(int, eFieldId, const std::string&, const std::string&)
{
}

void MFDHandler::DeleteChannel(int)
{
}

void MFDHandler::AddOrUpdateMenu(eMFDMenu, const std::string&, const std::list<int>&)
{
}

void MFDHandler::DeleteMenu(eMFDMenu)
{
}
