#pragma once

#include "core/IDataItemObserver.h"
#include "link/IHandler.h"

// The Expedition input handler: created and owned by the application object and
// closed with the other input handlers. Only its place among the handlers is
// declared so far; no object of it is made yet.
class ExpeditionHandler : public IDataItemObserver, public IHandler
{
public:
    using IDataItemObserver::IDataItemObserver;
};
