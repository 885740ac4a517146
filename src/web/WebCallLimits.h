#pragma once

#include <cstddef>

// The longest web call a page may make: both parameters together, in UTF-16 units. A game
// host carries a call in one record, so the record format is sized to hold it.
inline constexpr std::size_t kMaxWebCallChars = 65528;
