#include "link/UDPReader.h"

std::atomic<int> UDPReader::m_receivedMsgs{0};
