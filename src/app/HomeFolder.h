#pragma once

#include <string>

// The folder $HOME names, which holds every file of the processor: it must be a folder the
// processor's account can write into and search, and read as well (the processor and the
// repair lock the folder itself, which opens it for reading).
class HomeFolder
{
public:
    // Why a start on the home (the value of HOME, null when unset) must end, as the line
    // the start ends with says it; empty when the home can be used.
    static std::string Refusal(const char* home);
};
