#pragma once

#include <string_view>

// Names the calling thread as debuggers, top and crash reports show it. The system keeps
// at most 15 bytes of a name; a longer one is cut to them rather than refused.
void SetThreadName(std::string_view name);
