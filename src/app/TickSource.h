#pragma once

// The beat of the maintenance loop: whether it is to go on, and the wait before each tick.
class TickSource
{
public:
    virtual ~TickSource() = default;

    // False once a stop was asked for.
    virtual bool Running() = 0;
    // Waits one second, or less when a stop comes first.
    virtual void WaitForTick() = 0;
};
