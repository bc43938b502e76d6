#include "fastnet/FastNetParser.h"

FastNetParser::FastNetParser(BoatSpeed*, ConfigManager&, DatabaseAccess*, FastnetLogger&, ManOverboard*,
                             MessageQueue<DataItem>* messageQueue, RequestHandler*, UserChannels*)
    : IDataItemObserver(messageQueue)
{
}

FastNetParser::~FastNetParser()
{
    LeaveBus();
}

void FastNetParser::Update(const DataItem&)
{
}

void FastNetParser::Close()
{
    m_closed = true;
}
