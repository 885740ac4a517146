#pragma once

#include <cstdint>

// What kind of source feeds a file: an HTTP server, a peer, or a peer that is not held to
// the speed limit.
enum class TDownSourceKind
{
    Http,
    Peer,
    UnlimitedPeer,
};

// One source of one file. It hands every block it gets to TDownFile::OnBlockData and
// tells the file when it ends or fails; it never touches the file's data or map itself.
class IDownSource
{
public:
    virtual ~IDownSource() = default;

    // Starts fetching the blocks the file is missing. Called without any task or file lock.
    virtual void Start() = 0;
    // Returns when the source will deliver nothing more. Called without any task or file
    // lock, never from the source's own delivery.
    virtual void Stop() = 0;
    // Bytes per second; 0 or less: no limit.
    virtual void SetSpeedLimit(std::int64_t bytesPerSecond) = 0;
    virtual TDownSourceKind Kind() const = 0;
    // Bytes delivered so far, and the recent rate in bytes per second.
    virtual std::int64_t ReceivedBytes() const = 0;
    virtual std::int64_t Speed() const = 0;
};
