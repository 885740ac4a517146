#include "common/CmdStream.h"

#include <algorithm>
#include <cstring>

void TCmdStream::AttachForWrite(void* buffer, std::size_t capacity)
{
    m_buffer = static_cast<std::uint8_t*>(buffer);
    m_capacity = buffer ? capacity : 0;
    m_length = m_capacity;
    m_size = 0;
    m_position = 0;
}

void TCmdStream::AttachForRead(const void* buffer, std::size_t size)
{
    // The buffer is only ever read through this pointer: the capacity stays 0.
    m_buffer = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer));
    m_capacity = 0;
    m_length = buffer ? size : 0;
    m_size = m_length;
    m_position = 0;
}

void TCmdStream::Rewind(std::size_t size)
{
    m_size = std::min(size, m_length);
    m_position = 0;
}

bool TCmdStream::Write(const void* data, std::size_t count, bool overwrite)
{
    if (count > m_capacity || m_position > m_capacity - count)
        return false;
    std::memcpy(m_buffer + m_position, data, count);
    m_position += count;
    // Covering what was written (rather than adding count) keeps the size within the
    // buffer when a value is written without overwrite after moving the cursor back.
    if (!overwrite)
        m_size = std::max(m_size, m_position);
    return true;
}

void TCmdStream::WriteByte(std::uint8_t value, bool overwrite)
{
    Write(&value, 1, overwrite);
}

void TCmdStream::WriteWord(std::uint16_t value, bool overwrite)
{
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    Write(bytes, sizeof bytes, overwrite);
}

void TCmdStream::WriteInteger(std::uint32_t value, bool overwrite)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    Write(bytes, sizeof bytes, overwrite);
}

void TCmdStream::WriteIPv4(std::uint32_t networkOrderAddress, bool overwrite)
{
    // The bytes as they lie in memory, whatever the host's byte order.
    Write(&networkOrderAddress, 4, overwrite);
}

void TCmdStream::WriteBytes(const void* data, std::size_t count)
{
    if (count == 0 || !data)
        return;
    Write(data, count, false);
}

void TCmdStream::WriteShortString(std::string_view text)
{
    const std::size_t length = std::min(text.size(), kMaxShortString);
    // Length and text go in together or not at all, so that a full buffer never leaves a
    // length byte without its text.
    if (1 + length > m_capacity || m_position > m_capacity - (1 + length))
        return;
    WriteByte(static_cast<std::uint8_t>(length));
    WriteBytes(text.data(), length);
}

bool TCmdStream::Read(void* target, std::size_t count)
{
    if (count > Remaining())
        return false;
    if (target && count)
        std::memcpy(target, m_buffer + m_position, count);
    m_position += count;
    return true;
}

std::uint8_t TCmdStream::ReadByte(std::uint8_t defaultValue)
{
    std::uint8_t value = 0;
    return Read(&value, 1) ? value : defaultValue;
}

std::uint16_t TCmdStream::ReadWord(std::uint16_t defaultValue)
{
    std::uint8_t b[2];
    if (!Read(b, sizeof b))
        return defaultValue;
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t TCmdStream::ReadInteger(std::uint32_t defaultValue)
{
    std::uint8_t b[4];
    if (!Read(b, sizeof b))
        return defaultValue;
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint32_t TCmdStream::ReadIPv4(std::uint32_t defaultValue)
{
    std::uint32_t value = 0;
    return Read(&value, 4) ? value : defaultValue;
}

bool TCmdStream::ReadBytes(void* target, std::size_t count)
{
    return Read(target, count);
}

std::string TCmdStream::ReadShortString()
{
    const std::size_t length = ReadByte(0);
    if (length > Remaining())
        return {};
    std::string text(reinterpret_cast<const char*>(m_buffer + m_position), length);
    m_position += length;
    return text;
}

std::string TCmdStream::ReadLongString()
{
    const std::size_t length = ReadWord(0);
    if (length > Remaining())
        return {};
    std::string text(reinterpret_cast<const char*>(m_buffer + m_position), length);
    m_position += length;
    return text;
}

std::size_t TCmdStream::Seek(std::int64_t offset, int origin)
{
    std::int64_t base = 0;
    switch (origin)
    {
    case 1: base = static_cast<std::int64_t>(m_position); break;
    case 2: base = static_cast<std::int64_t>(m_size); break;
    default: base = 0; break;
    }
    // Computed without overflow: offsets far outside the content clamp to its ends. The
    // cursor itself may lie past the content after an overwrite, so a step back from it
    // is clamped too.
    const auto size = static_cast<std::int64_t>(m_size);
    std::int64_t target = 0;
    if (offset < 0)
        target = offset < -base ? 0 : std::min(base + offset, size);
    else
        target = offset > size - base ? size : base + offset;
    m_position = static_cast<std::size_t>(target);
    return m_position;
}
