#pragma once

// Registry of the devices heard on the NMEA 2000 bus. Until the registry itself is
// built this knows no device: every lookup answers "not found".
class ProductInfo
{
public:
    // The unique number (the 64-bit NAME) of the device at the address. False, with
    // uniqueId unchanged, when no known device has that address.
    static bool GetUniqueIdFromAddress(unsigned char address, unsigned long& uniqueId);
};
