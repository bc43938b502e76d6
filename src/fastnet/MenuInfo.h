#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// One menu page offered to the Fastnet displays: its name, its channels (entry number
// and whether the channel is sent as a sub-item of the page) and whether the page
// itself is sent.
struct MenuInfo
{
    std::string name;
    std::map<uint16_t, std::pair<int, bool>> channels;
    bool transmit = false;
};
