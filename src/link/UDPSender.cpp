#include "link/UDPSender.h"

std::atomic<int> UDPSender::m_sentMessages{0};
