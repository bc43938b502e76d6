#include "fastnet/FastNetData.h"

#include <mutex>

namespace
{
// Guards the instance pointer against the sink going while another thread reads it.
std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

FastNetData* FastNetData::s_Instance = nullptr;

FastNetData::FastNetData()
{
    std::lock_guard<std::mutex> lock(InstanceLock());
    s_Instance = this;
}

FastNetData::~FastNetData()
{
    std::lock_guard<std::mutex> lock(InstanceLock());
    if (s_Instance == this)
        s_Instance = nullptr;
}

eCompassType FastNetData::CurrentCompassType()
{
    std::lock_guard<std::mutex> lock(InstanceLock());
    return s_Instance ? s_Instance->GetCompassType() : eCompassNotSet;
}
