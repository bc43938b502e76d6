#pragma once

// The software version: start banner, stored version, statistics and web replies.
constexpr const char* cSoftwareVersion = "V2_14_4";
