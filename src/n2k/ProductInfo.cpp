#include "n2k/ProductInfo.h"

#include "core/StringUtils.h"

ProductInfo* ProductInfo::m_sInstance = nullptr;
std::mutex ProductInfo::m_productInfoLock;

ProductInfo::ProductInfo()
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    m_sInstance = this;
}

ProductInfo::~ProductInfo()
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    if (m_sInstance == this)
        m_sInstance = nullptr;
}

void ProductInfo::SetDeviceRecord(unsigned char address, const tProductInformation& record)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    m_productInfo[address] = record;
}

void ProductInfo::RemoveDeviceRecord(unsigned char address)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    m_productInfo.erase(address);
}

bool ProductInfo::FindUniqueId(unsigned long uniqueId, const std::string* serialCode, unsigned char& address) const
{
    // 0 is "NAME not yet known", never a device's id.
    if (uniqueId == 0)
        return false;
    for (const auto& entry : m_productInfo)
    {
        if (entry.second.UniqueId != uniqueId)
            continue;
        if (serialCode != nullptr && !string_compare(entry.second.ModelSerialCode, *serialCode))
            continue;
        address = entry.first;
        return true;
    }
    return false;
}

unsigned char ProductInfo::GetAddressFromUniqueId(unsigned long uniqueId)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    unsigned char address = 0;
    if (m_sInstance != nullptr)
        m_sInstance->FindUniqueId(uniqueId, nullptr, address);
    return address;
}

unsigned char ProductInfo::GetAddressFromUniqueId(unsigned long uniqueId, const std::string& serialCode)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    unsigned char address = 0;
    if (m_sInstance != nullptr)
        m_sInstance->FindUniqueId(uniqueId, &serialCode, address);
    return address;
}

bool ProductInfo::GetAddressFromUniqueId(unsigned long uniqueId, const std::string& serialCode, unsigned char& address)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    address = 0;
    return m_sInstance != nullptr && m_sInstance->FindUniqueId(uniqueId, &serialCode, address);
}

bool ProductInfo::GetAddressFromUniqueId(unsigned long uniqueId, unsigned char& address)
{
    if (uniqueId == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    unsigned char found = 0;
    if (m_sInstance == nullptr || !m_sInstance->FindUniqueId(uniqueId, nullptr, found))
        return false;
    address = found;
    return true;
}

int ProductInfo::GetSenderInstanceOfDevice(unsigned long uniqueId)
{
    if (uniqueId == 0)
        return -1;
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    unsigned char address = 0;
    if (m_sInstance == nullptr || !m_sInstance->FindUniqueId(uniqueId, nullptr, address))
        return -1;
    return address;
}

const tProductInformation* ProductInfo::RecordAt(unsigned char address)
{
    if (m_sInstance == nullptr)
        return nullptr;
    auto record = m_sInstance->m_productInfo.find(address);
    return record == m_sInstance->m_productInfo.end() ? nullptr : &record->second;
}

bool ProductInfo::GetUniqueIdFromAddress(unsigned char address, unsigned long& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    const tProductInformation* record = RecordAt(address);
    if (record == nullptr)
        return false;
    uniqueId = record->UniqueId;
    return uniqueId != 0;
}

bool ProductInfo::GetDeviceNameFromAddress(unsigned char address, std::string& name)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    const tProductInformation* record = RecordAt(address);
    if (record == nullptr)
        return false;
    name = record->ModelID;
    return !name.empty();
}
