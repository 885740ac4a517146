#pragma once

#include <chrono>
#include <functional>
#include <string>

// Flushes the system resolver's cache with systemd-resolved's own tool
// ("resolvectl flush-caches"), started directly from a fixed absolute path: no shell, no
// search of PATH. A flush counts only when the tool ends with status 0; a missing tool, a
// resolver that is not running, a refusal or no end within the limit is a failure with its
// reason.
struct TDnsFlushResult
{
    bool Flushed = false;
    std::string Reason; // why not, when not flushed
};

constexpr std::chrono::milliseconds kDnsFlushLimit{10000};

// program: the tool to run, empty for the system's at its fixed places. waitQuit(ms) waits
// up to ms and returns true when the cleanup is being stopped (the tool is then ended).
TDnsFlushResult FlushResolverCache(const std::string& program, std::chrono::milliseconds limit,
                                   const std::function<bool(int ms)>& waitQuit);
