#pragma once

#include "n2k/ProductInfo.h"

#include <string>

// A device registry whose table the test fills: while it exists, the ProductInfo lookups
// see exactly the devices placed here.
class KnownDevices : public ProductInfo
{
public:
    KnownDevices() = default;

    // Places a device at the address (replacing whatever was there).
    void Place(unsigned char address, unsigned long uniqueId, const std::string& serialCode = std::string(),
               const std::string& model = std::string())
    {
        tProductInformation record;
        record.SourceAddress = address;
        record.UniqueId = uniqueId;
        record.ModelSerialCode = serialCode;
        record.ModelID = model;
        SetDeviceRecord(address, record);
    }

    void Remove(unsigned char address) { RemoveDeviceRecord(address); }
};
