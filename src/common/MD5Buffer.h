#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A file hash: the 16-byte MD5 digest (RFC 1321 byte order) of a file's whole content.
// All zeros means "no hash" everywhere: a file without hash is never verified, and a
// hashing function that fails or is aborted returns it.
using TFileHash = std::array<std::uint8_t, 16>;
inline constexpr TFileHash kZeroHash{};

// The MD5 digest of bytes in memory.
TFileHash MD5Buffer(const void* data, std::size_t length);
