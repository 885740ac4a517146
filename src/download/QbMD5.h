#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "common/MD5Buffer.h"

// Hashing reads the data in steps of 5 blocks of 4,096 bytes. After each step the
// caller's progress callback gets the percentage done, the abort flag is looked at, and,
// with Yield, a background hash sleeps 1 ms so that it never competes with the player's
// game for disk and processor. Without Yield (verifying a downloaded file) the data is read
// in large blocks at full speed and a step ends after every read.
inline constexpr std::size_t kMD5BlockSize = 4096;
inline constexpr int kMD5BlocksPerStep = 5;
inline constexpr std::size_t kMD5StepBytes = kMD5BlockSize * kMD5BlocksPerStep; // 20,480
inline constexpr std::size_t kMD5FastReadSize = 256 * 1024;

struct TMD5Options
{
    // Set from any thread to stop the hash; the result is then the all-zero hash.
    const std::atomic<bool>* Abort = nullptr;
    // Small reads and a 1 ms sleep after every step (never on the main thread, which must
    // not be held up; it never processes its events from inside a hash either).
    bool Yield = false;
    // Percentage done (bytes read x 100 / size, rounded), called on the hashing thread.
    std::function<void(int percent)> OnProgress;
};

// Hashes the whole stream from position 0 up to its size (or until a read returns
// nothing); the stream's position and state are restored afterwards. All-zero when
// aborted or on a read error.
TFileHash MD5Stream(std::istream& stream, const TMD5Options& options = {});
// Hashes a regular file; all-zero when it cannot be opened or read, is not a regular
// file, or the hash is aborted.
TFileHash MD5File(const std::filesystem::path& file, const TMD5Options& options = {});

// The MD5 digest of data that comes piece by piece (a download's blocks as they arrive).
class TMD5Stream final
{
public:
    TMD5Stream();
    ~TMD5Stream();
    TMD5Stream(const TMD5Stream&) = delete;
    TMD5Stream& operator=(const TMD5Stream&) = delete;

    void Update(const void* data, std::size_t length);
    // The digest of everything given so far.
    TFileHash Digest() const;

private:
    struct TContext;
    std::unique_ptr<TContext> m_context;
};

// 32 lower-case hexadecimal digits, first byte first, high nibble first.
std::string HashToText(const TFileHash& hash);
// Exactly 32 hexadecimal digits of either case; anything else gives the all-zero hash.
TFileHash TextToHash(std::string_view text);
bool IsZeroHash(const TFileHash& hash);
