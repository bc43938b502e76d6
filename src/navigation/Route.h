#pragma once

#include "core/SenderIds.h"

#include <memory>
#include <utility>
#include <vector>

struct WayPoint;

// A route: its legs in order (leg 1 first), each a pair of from and to waypoints; a leg
// not yet received is an empty pair.
class Route
{
public:
    using Leg = std::pair<std::shared_ptr<WayPoint>, std::shared_ptr<WayPoint>>;
    static constexpr unsigned cMaxLegs = 99;

    // Sets leg index (1-based) of a route of count legs, growing the list to count legs
    // when it is shorter; it never shrinks. Nothing happens unless 1 <= index <= count <= 99.
    void AddWayPoint(const std::shared_ptr<WayPoint>& from, const std::shared_ptr<WayPoint>& to, unsigned count,
                     unsigned index);

    std::vector<Leg> m_legs;
    eSenderId m_sender = eSenderNone;
    eSenderInstance m_instance = static_cast<eSenderInstance>(0);
};
