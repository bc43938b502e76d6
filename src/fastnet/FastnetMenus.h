#pragma once

#include "fastnet/MenuInfo.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class FastNetCompiler;
class UserChannels;

// The menu pages the processor offers to Fastnet displays. Each transmission sends the
// pages marked for it and the sub-item entries of every page as menu frames; at most
// four transmissions follow a reset of the send count. The pages do not change after
// construction.
class FastnetMenus
{
public:
    static constexpr int cMaxTransmissions = 4;
    static constexpr unsigned char cMenuNode = 5;
    static constexpr unsigned char cPageEntry = 20;

    // (node, name, menu id, entry)
    using MenuItem = std::tuple<unsigned char, std::string, unsigned short, unsigned char>;
    // (node, menu id, entry, channel, name)
    using SubItem = std::tuple<unsigned char, unsigned short, unsigned char, unsigned char, std::string>;

    explicit FastnetMenus(UserChannels* userChannels);

    // The next four SendMenus calls transmit again.
    void ResetMenuSendCount();
    // One transmission through the sender, unless four followed the last reset.
    void SendMenus(FastNetCompiler* sender);

    std::vector<MenuItem> GetMenusForTransmit() const;
    // Sub-items in page and channel order; the name is the channel's label, else "CH"
    // and its number.
    std::vector<SubItem> GetMenuItemsForTransmit() const;

    // Creates the page or replaces its name, channels and flag.
    void AddMenu(unsigned short id, const std::string& name, unsigned char unused, bool transmit);
    // Adds or updates a channel of an existing page; nothing for an unknown page.
    void AddChannelToMenu(unsigned short id, unsigned char channel, unsigned char entry, bool subItem);

    int GetMenuSendCount() const { return m_sendCount.load(); }

private:
    std::map<uint16_t, MenuInfo> m_menus;
    UserChannels* m_userChannels;
    std::atomic<int> m_sendCount{0};
};
