#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

#include "hosting/HostCommandLine.h"
#include "hosting/HostRecords.h"

// A started game host: its process and the main program's end of their private channel
// (non-blocking, closed on exec, so no other program started later inherits it).
struct THostProcess
{
    pid_t ProcessId = -1;
    int Channel = -1;
};

// Creates the private channel (a SOCK_SEQPACKET socket pair), queues firstFrames on it,
// and starts program with the command line of start, whose Callback names the host's end
// of the channel. Only the host inherits that end. The host reads the queued frames before
// its first navigation. nullopt with a reason when anything fails (nothing is left open).
// The caller reaps the process (waitpid) and closes Channel.
std::optional<THostProcess> LaunchHost(const std::filesystem::path& program, THostStart start,
                                       std::span<const TBytes> firstFrames, std::string& error);
