/*
 * Builds a fixed table of menu pages once, in the constructor, and turns it into frames on
 * request. SendMenus first claims one of the transmissions allowed since the last reset, then asks
 * the two Get methods for lists of tuples and passes these to the compiler, pages before
 * sub-items. The send count is atomic, so a reset may come from another thread than the sending;
 * the page map has no lock and relies on staying unchanged once the constructor has filled it.
 */
#include "fastnet/FastnetMenus.h"

#include "displays/UserChannels.h"
#include "fastnet/FastNetCompiler.h"

#include <initializer_list>

namespace
{
struct PageChannel
{
    unsigned char channel;
    unsigned char entry;
    bool subItem;
};

struct Page
{
    unsigned short id;
    const char* name;
    bool transmit;
    std::initializer_list<PageChannel> channels;
};
} // namespace

FastnetMenus::FastnetMenus(UserChannels* userChannels) : m_userChannels(userChannels)
{
    // Each channel row reads channel, entry, sub-item flag. The table is needed only inside the
    // constructor: the loop below copies it into m_menus, so the initializer lists need not
    // outlive this function.
    const Page pages[] = {
        {258, "Speed", false, {{65, 0, false}, {100, 0, false}, {127, 0, false}}},
        {259, "Log", false, {{205, 0, false}, {207, 0, false}}},
        {260, "Depth", false,
         {{193, 0, false}, {194, 0, false}, {195, 0, false}, {198, 4, true}, {199, 5, true}, {200, 6, true}}},
        {261, "Navigate", false,
         {{72, 6, true}, {73, 0, false}, {129, 0, false}, {131, 0, false}, {132, 0, false}, {211, 0, false}}},
        {262, "Wind", false,
         {{77, 0, false}, {79, 0, false}, {81, 0, false}, {85, 0, false}, {86, 0, false}, {87, 6, true},
          {89, 0, false}, {90, 10, true}, {109, 0, false}}},
        {263, "Perform", false,
         {{52, 0, false}, {53, 0, false}, {60, 20, true}, {154, 0, false}, {158, 20, true}}},
        {264, "Waypoint", false,
         {{224, 0, false}, {225, 0, false}, {227, 0, false}, {228, 0, false}, {229, 0, false}, {230, 0, false},
          {231, 0, false}, {232, 0, false}, {233, 0, false}, {234, 0, false}, {235, 0, false}, {236, 0, false},
          {237, 0, false}, {238, 0, false}}},
        {265, "Motor", false, {{141, 0, false}}},
        {266, "Temp", false, {{28, 0, false}, {29, 0, false}, {30, 0, false}, {31, 0, false}}},
        {267, "Time", false, {{117, 0, false}, {220, 6, true}, {221, 6, true}}},
        {268, "Misc", false,
         {{11, 0, false}, {16, 0, false}, {56, 0, false}, {57, 0, false}, {58, 0, false}, {59, 0, false},
          {134, 0, false}, {135, 0, false}}},
        {274, "Parameter", false, {{54, 0, false}, {55, 0, false}, {253, 20, true}}},
        {275, "External", false,
         {{239, 0, false}, {240, 0, false}, {241, 0, false}, {242, 0, false}, {243, 0, false}, {244, 0, false},
          {245, 0, false}, {246, 0, false}, {247, 0, false}, {248, 0, false}}},
        {433, "OZP", true, {{212, 1, true}, {213, 3, true}, {214, 2, true}, {254, 0, true}}},
    };
    for (const Page& page : pages)
    {
        // The page must exist before its channels are added, because AddChannelToMenu ignores an
        // id it does not find.
        AddMenu(page.id, page.name, 0, page.transmit);
        for (const PageChannel& channel : page.channels)
            AddChannelToMenu(page.id, channel.channel, channel.entry, channel.subItem);
    }
}

void FastnetMenus::ResetMenuSendCount()
{
    m_sendCount.store(0);
}

void FastnetMenus::SendMenus(FastNetCompiler* sender)
{
    // Counted as one transmission whether or not the frames go out.
    int count = m_sendCount.load();
    // A failed exchange reloads count, so the limit is tested again with the current value. Two
    // threads that both read 3 therefore cannot both take the fourth transmission.
    do
    {
        if (count >= cMaxTransmissions)
            return;
    } while (!m_sendCount.compare_exchange_weak(count, count + 1));
    if (sender == nullptr)
        return;
    for (const MenuItem& item : GetMenusForTransmit())
        sender->SendFastnetMenuItem(std::get<0>(item), std::get<1>(item), std::get<2>(item), std::get<3>(item));
    // Taken from all pages, also from those whose own transmit flag is false. With the
    // constructor's table only page 433 goes out as a page, but sub-items of 260 or 262 are sent
    // too.
    for (const SubItem& item : GetMenuItemsForTransmit())
        sender->SendFastnetSubsetMenuItem(std::get<0>(item), std::get<1>(item), std::get<2>(item), std::get<3>(item),
                                          std::get<4>(item));
}

std::vector<FastnetMenus::MenuItem> FastnetMenus::GetMenusForTransmit() const
{
    std::vector<MenuItem> items;
    for (const auto& menu : m_menus)
        if (menu.second.transmit)
            items.emplace_back(cMenuNode, menu.second.name, menu.first, cPageEntry);
    return items;
}

std::vector<FastnetMenus::SubItem> FastnetMenus::GetMenuItemsForTransmit() const
{
    std::vector<SubItem> items;
    for (const auto& menu : m_menus)
        for (const auto& channel : menu.second.channels)
        {
            // The inner pair holds the entry number first and the sub-item flag second. Channel 0
            // is left out even when flagged.
            if (!channel.second.second || channel.first == 0)
                continue;
            std::string name = UserChannels::GetChannelLabel(channel.first);
            if (name.empty())
                name = "CH" + std::to_string(channel.first);
            // The map key is the channel and the pair holds the entry, while the tuple wants the
            // entry first: the row {198, 4, true} of page 260 becomes menu 260, entry 4, channel
            // 198. Narrowing the key loses nothing, as AddChannelToMenu takes channels as one
            // byte.
            items.emplace_back(UserChannels::GetChannelNode(channel.first), menu.first,
                               static_cast<unsigned char>(channel.second.first),
                               static_cast<unsigned char>(channel.first), name);
        }
    return items;
}

void FastnetMenus::AddMenu(unsigned short id, const std::string& name, unsigned char, bool transmit)
{
    // The index operator creates a missing page. For an existing id the old channels have to be
    // cleared, or they would stay under the new name.
    MenuInfo& menu = m_menus[id];
    menu.name = name;
    menu.channels.clear();
    menu.transmit = transmit;
}

void FastnetMenus::AddChannelToMenu(unsigned short id, unsigned char channel, unsigned char entry, bool subItem)
{
    auto menu = m_menus.find(id);
    if (menu == m_menus.end())
        return;
    // A channel given twice keeps the last entry and flag. The map sorts by channel, so sub-items
    // leave in channel order and not by entry: page 433 sends entries 1, 3, 2, 0.
    menu->second.channels[channel] = std::make_pair(static_cast<int>(entry), subItem);
}
