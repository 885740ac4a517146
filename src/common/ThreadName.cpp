#include "common/ThreadName.h"

#include <pthread.h>

#include <algorithm>

void SetThreadName(std::string_view name)
{
    constexpr std::size_t kMaxNameBytes = 15; // the kernel's 16 bytes with the terminating NUL
    char text[kMaxNameBytes + 1] = {};
    name.copy(text, std::min(name.size(), kMaxNameBytes));
    ::pthread_setname_np(::pthread_self(), text);
}
