#include "calc/BoatSpeed.h"

void BoatSpeed::SetTripLog(double metres)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tripLog = metres;
}
