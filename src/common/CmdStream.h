#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A cursor over a caller's buffer for building and reading the flat little-endian byte
// strings of the transfer network. It never allocates, frees or throws: a write that
// would pass the capacity is dropped whole (cursor and size unchanged), and a read that
// would pass the content size returns the caller's default without moving the cursor.
// Callers check Size() after building a command and the values they read.
//
// Layout of the values (no alignment, no padding):
//   byte           1 byte
//   word           2 bytes, little-endian (command numbers, ports, result codes, lengths)
//   integer        4 bytes, little-endian (ids, sizes, block indices)
//   IPv4 address   4 bytes in network order (the address as it lies in a sockaddr_in)
//   bytes          n raw bytes (hashes are 16 bytes, MAC addresses 6)
//   short string   byte length n (0..255), then n bytes of 8-bit text, no terminator
//   long string    word length n, then n bytes of 8-bit text (read only)
class TCmdStream final
{
public:
    static constexpr std::size_t kMaxShortString = 255;

    TCmdStream() = default;

    // Writing: cursor 0, size 0, writes allowed up to capacity bytes.
    void AttachForWrite(void* buffer, std::size_t capacity);
    // Reading: cursor 0, content size bytes. A stream attached for reading never writes.
    void AttachForRead(const void* buffer, std::size_t size);
    // Reads the same buffer again from the start with a new content size (kept within the
    // buffer's known length).
    void Rewind(std::size_t size);

    // Writers advance the cursor. The content size grows to cover what was written unless
    // overwrite is set (patching a value in place after moving the cursor back).
    void WriteByte(std::uint8_t value, bool overwrite = false);
    void WriteWord(std::uint16_t value, bool overwrite = false);
    void WriteInteger(std::uint32_t value, bool overwrite = false);
    // networkOrderAddress is the address as stored in memory (in_addr::s_addr).
    void WriteIPv4(std::uint32_t networkOrderAddress, bool overwrite = false);
    void WriteBytes(const void* data, std::size_t count);
    // Texts longer than 255 bytes are cut to their first 255 bytes.
    void WriteShortString(std::string_view text);

    std::uint8_t ReadByte(std::uint8_t defaultValue = 0);
    std::uint16_t ReadWord(std::uint16_t defaultValue = 0);
    std::uint32_t ReadInteger(std::uint32_t defaultValue = 0);
    std::int32_t ReadInt32(std::int32_t defaultValue = 0)
    {
        return static_cast<std::int32_t>(ReadInteger(defaultValue));
    }
    // The address in network order, as WriteIPv4 takes it.
    std::uint32_t ReadIPv4(std::uint32_t defaultValue = 0);
    // False (cursor unchanged) when fewer than count bytes remain; a null target only skips.
    bool ReadBytes(void* target, std::size_t count);
    // The length is consumed even when the text is longer than what remains; the text then
    // reads as empty. A missing length reads as 0.
    std::string ReadShortString();
    std::string ReadLongString();

    // origin 0 = from the start, 1 = from the cursor, 2 = from the end of the content; the
    // new position is clamped to 0..Size(). Returns it.
    std::size_t Seek(std::int64_t offset, int origin);

    const std::uint8_t* Buffer() const { return m_buffer; }
    std::size_t Size() const { return m_size; }
    std::size_t Position() const { return m_position; }
    std::size_t Capacity() const { return m_capacity; }
    std::size_t Remaining() const { return m_position < m_size ? m_size - m_position : 0; }

private:
    bool Write(const void* data, std::size_t count, bool overwrite);
    bool Read(void* target, std::size_t count);

    std::uint8_t* m_buffer = nullptr;
    std::size_t m_capacity = 0; // bytes that may be written (0 when attached for reading)
    std::size_t m_length = 0;   // bytes of the buffer that may be read at all
    std::size_t m_size = 0;
    std::size_t m_position = 0;
};
