#pragma once

#include "core/SenderIds.h"
#include "system/DeviceDetails.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class ConfigManager;

// Network configuration of the processor. Only the adaptor queries that the board-link
// transports need and the device register's serial-number lookup so far.
class NetworkUtils
{
public:
    // The IPv4 address (network byte order) of the running, multicast-capable,
    // non-loopback adaptor of the internal board network (172.16.x.x); 0 when none.
    static uint32_t GetInternalInterface();

    // The dotted IPv4 address of the LAN adaptor (an interface whose name contains
    // "eth0"); empty when none.
    static std::string GetExternalIPAddress();

    // The device register: sender pair to address and serial number of the maker's
    // displays and amplifier boards. Safe to use from any thread.
    static void AddDisplayDevice(eSenderId sender, eSenderInstance instance, DeviceDetails& details);
    // The serial number of the device with that sender and instance; a device not yet in
    // the register is looked up in section "Display" and entered. False, and serialNumber
    // untouched, when neither knows it.
    static bool GetDeviceSerialNumber(ConfigManager& config, std::string& serialNumber, eSenderId sender,
                                      eSenderInstance instance);
    // Finds the section "Display" entry of a sender pair: the key is the serial number (it
    // names the model), the value starts with the IP address, whose last part is the instance.
    static bool LoadDisplayFromDatabase(ConfigManager& config, unsigned short senderPair, DeviceDetails& details);

private:
    static std::map<unsigned short, DeviceDetails> m_deviceRegister;
    static std::mutex m_mapLock;
};
