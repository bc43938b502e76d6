/*
 * Puts one leg into slot index - 1 of a route, so legs may arrive in any order and repeats
 * overwrite.
 */
#include "navigation/Route.h"

#include "navigation/WayPoint.h"

void Route::AddWayPoint(const std::shared_ptr<WayPoint>& from, const std::shared_ptr<WayPoint>& to, unsigned count,
                        unsigned index)
{
    if (index < 1 || index > count || count > cMaxLegs)
        return;
    if (m_legs.size() < count)
        m_legs.resize(count);
    m_legs[index - 1] = Leg(from, to);
}
