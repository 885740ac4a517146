#pragma once

#include <cstdint>
#include <string_view>

#include "common/IEHelper.h"

// Fills a progress record: the state, the text as UTF-16 cut to 259 units (never in the
// middle of a surrogate pair; a byte that is not UTF-8 becomes U+FFFD) with its NUL, and -1.
TCleanupProgress MakeCleanupProgress(std::int32_t state, std::string_view utf8Text);
