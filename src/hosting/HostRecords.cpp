/*
 * Encodes and decodes the records that travel over the host channel. TWriter appends little-endian
 * integers and UTF-16LE units to a byte vector. TReader reads them back from a span, checking the
 * bounds before every read. EncodeRecord and DecodeRecord frame a payload with its id and length,
 * while each per-record Encode and Decode pair handles only the payload. Fixed-size decoders
 * compare the exact size first, so their individual reads cannot run out. The variable-size
 * decoders check each read instead and require every byte to be used.
 */
#include "hosting/HostRecords.h"

namespace
{
// Little-endian writing and reading, independent of the machine's byte order.
class TWriter final
{
public:
    void U32(std::uint32_t value)
    {
        // Byte i holds bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void U64(std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // Negative values keep their two's-complement bits, so -1 is written as FF FF FF FF.
    void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
    void Utf16(const std::u16string& text)
    {
        for (const char16_t unit : text)
        {
            m_bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            m_bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
    }
    void Bytes(std::span<const std::uint8_t> bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    TBytes Take() { return std::move(m_bytes); }

private:
    TBytes m_bytes;
};

class TReader final
{
public:
    explicit TReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // m_pos never passes the span's size, because every read advances only after checking Left.
    std::size_t Left() const { return m_bytes.size() - m_pos; }
    bool U32(std::uint32_t& value)
    {
        if (Left() < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(m_bytes[m_pos + i]) << (8 * i);
        m_pos += 4;
        return true;
    }
    bool U64(std::uint64_t& value)
    {
        if (Left() < 8)
            return false;
        value = 0;
        for (int i = 0; i < 8; ++i)
            value |= static_cast<std::uint64_t>(m_bytes[m_pos + i]) << (8 * i);
        m_pos += 8;
        return true;
    }
    bool I32(std::int32_t& value)
    {
        std::uint32_t raw = 0;
        if (!U32(raw))
            return false;
        value = static_cast<std::int32_t>(raw);
        return true;
    }
    // byteCount bytes of UTF-16LE; fails for an odd count or one beyond the end.
    bool Utf16(std::size_t byteCount, std::u16string& text)
    {
        // The length is compared with Left before anything is read, so a huge length taken from a
        // packet cannot read past the span or push m_pos beyond it.
        if (byteCount % 2 != 0 || byteCount > Left())
            return false;
        text.resize(byteCount / 2);
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(m_bytes[m_pos + 2 * i] | (m_bytes[m_pos + 2 * i + 1] << 8));
        m_pos += byteCount;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};
} // namespace

TBytes EncodeRecord(std::uint32_t id, std::span<const std::uint8_t> payload)
{
    TWriter writer;
    writer.U32(id);
    writer.U32(static_cast<std::uint32_t>(payload.size()));
    writer.Bytes(payload);
    return writer.Take();
}

std::optional<TRecordHeader> PeekRecordHeader(std::span<const std::uint8_t> bytes)
{
    TReader reader(bytes);
    TRecordHeader header;
    if (!reader.U32(header.Id) || !reader.U32(header.Length))
        return std::nullopt;
    return header;
}

std::optional<THostRecord> DecodeRecord(std::span<const std::uint8_t> packet, std::string* error)
{
    auto fail = [error](const char* reason) -> std::optional<THostRecord>
    {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const auto header = PeekRecordHeader(packet);
    if (!header)
        return fail("shorter than a record header");
    if (header->Length > kMaxRecordPayload)
        return fail("payload longer than the limit");
    // Length has already been limited, and the packet holds at least the 8 header bytes here, so
    // the subtraction cannot wrap. An 8-byte packet with length 0 passes with an empty payload.
    if (header->Length != packet.size() - kRecordHeaderSize)
        return fail("length field disagrees with the packet size");
    return THostRecord{header->Id, TBytes(packet.begin() + kRecordHeaderSize, packet.end())};
}

TBytes EncodeReady(const TReadyRecord& ready)
{
    TWriter writer;
    writer.U64(static_cast<std::uint64_t>(ready.HostId));
    writer.U64(ready.Window);
    return writer.Take();
}

std::optional<TReadyRecord> DecodeReady(std::span<const std::uint8_t> payload)
{
    // The exact size is checked first, so the reads below cannot fail and their results need not
    // be tested.
    if (payload.size() != 16)
        return std::nullopt;
    TReader reader(payload);
    std::uint64_t id = 0;
    TReadyRecord ready;
    reader.U64(id);
    reader.U64(ready.Window);
    // The u64 is cast back to signed, so a negative HostId written by EncodeReady comes back
    // unchanged.
    ready.HostId = static_cast<std::int64_t>(id);
    return ready;
}

TBytes EncodeKey(const TKeyRecord& key)
{
    TWriter writer;
    writer.U32(key.Window);
    writer.U32(key.Message);
    writer.U32(key.VirtualKey);
    writer.U32(key.KeyData);
    writer.U32(key.Time);
    writer.I32(key.X);
    writer.I32(key.Y);
    return writer.Take();
}

std::optional<TKeyRecord> DecodeKey(std::span<const std::uint8_t> payload)
{
    // 28 bytes are the seven 4-byte fields in the order EncodeKey writes them.
    if (payload.size() != 28)
        return std::nullopt;
    TReader reader(payload);
    TKeyRecord key;
    reader.U32(key.Window);
    reader.U32(key.Message);
    reader.U32(key.VirtualKey);
    reader.U32(key.KeyData);
    reader.U32(key.Time);
    reader.I32(key.X);
    reader.I32(key.Y);
    return key;
}

std::optional<TBytes> EncodeWebCall(const TWebCallRecord& call)
{
    // The second test subtracts instead of adding, so the sum of the two sizes cannot overflow.
    // For example, a Param of exactly kMaxWebCallChars units leaves room for an empty Param2 only.
    if (call.Param.size() > kMaxWebCallChars || call.Param2.size() > kMaxWebCallChars - call.Param.size())
        return std::nullopt;
    TWriter writer;
    writer.I32(call.HostId);
    writer.I32(call.CommandId);
    // Length fields count bytes, two per UTF-16 unit, so a 5-unit Param is announced as 10.
    writer.U32(static_cast<std::uint32_t>(call.Param.size() * 2));
    writer.Utf16(call.Param);
    writer.U32(static_cast<std::uint32_t>(call.Param2.size() * 2));
    writer.Utf16(call.Param2);
    return writer.Take();
}

std::optional<TWebCallRecord> DecodeWebCall(std::span<const std::uint8_t> payload)
{
    TReader reader(payload);
    TWebCallRecord call;
    std::uint32_t length = 0;
    if (!reader.I32(call.HostId) || !reader.I32(call.CommandId))
        return std::nullopt;
    if (!reader.U32(length) || !reader.Utf16(length, call.Param))
        return std::nullopt;
    if (!reader.U32(length) || !reader.Utf16(length, call.Param2))
        return std::nullopt;
    // Bytes left after Param2 make the record invalid, so the two lengths must account for every
    // byte of the payload.
    if (reader.Left() != 0)
        return std::nullopt;
    return call;
}

std::optional<TBytes> EncodeText(const std::u16string& text)
{
    // With its terminator a text takes (size + 1) * 2 bytes. A 65535-unit text needs 131072 bytes
    // and just fits the limit; an embedded NUL is refused because DecodeText would cut the text
    // there.
    if (text.find(u'\0') != std::u16string::npos || (text.size() + 1) * 2 > kMaxRecordPayload)
        return std::nullopt;
    TWriter writer;
    writer.Utf16(text);
    writer.Utf16(std::u16string(1, u'\0'));
    return writer.Take();
}

bool IsOpenableAddress(std::u16string_view url)
{
    const auto startsWith = [url](std::u16string_view prefix)
    {
        if (url.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
        {
            const char16_t c = url[i];
            if ((c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c) != prefix[i])
                return false;
        }
        return true;
    };
    // Space and every C0 control character fall under c <= u' '. They are refused anywhere in the
    // address, before any scheme is looked at.
    for (const char16_t c : url)
        if (c <= u' ' || c == u'\x7F')
            return false;
    for (const std::u16string_view prefix : {u"http://", u"https://", u"zenla://"})
    {
        if (!startsWith(prefix))
            continue;
        // A web address needs a host right after its slashes.
        const std::u16string_view rest = url.substr(prefix.size());
        return !rest.empty() && (prefix == u"zenla://" ||
                                 std::u16string_view(u"/?#\\@:").find(rest.front()) == std::u16string_view::npos);
    }
    return false;
}

std::optional<std::u16string> DecodeText(std::span<const std::uint8_t> payload)
{
    std::u16string text;
    TReader reader(payload);
    // The payload needs an even byte count, at least one unit and a NUL as its last unit, so the
    // bytes 41 00 00 00 give "A".
    if (payload.size() < 2 || !reader.Utf16(payload.size(), text) || text.back() != u'\0')
        return std::nullopt;
    // The text is cut at the first NUL, so anything between an earlier NUL and the terminator is
    // dropped.
    text.resize(text.find(u'\0'));
    return text;
}

TBytes EncodeResize(const TResizeRecord& rect)
{
    TWriter writer;
    writer.I32(rect.Left);
    writer.I32(rect.Top);
    writer.I32(rect.Right);
    writer.I32(rect.Bottom);
    return writer.Take();
}

std::optional<TResizeRecord> DecodeResize(std::span<const std::uint8_t> payload)
{
    if (payload.size() != 16)
        return std::nullopt;
    TReader reader(payload);
    TResizeRecord rect;
    reader.I32(rect.Left);
    reader.I32(rect.Top);
    reader.I32(rect.Right);
    reader.I32(rect.Bottom);
    return rect;
}

TBytes EncodeScaleMode(std::uint32_t mode)
{
    TWriter writer;
    writer.U32(mode);
    return writer.Take();
}

std::optional<std::uint32_t> DecodeScaleMode(std::span<const std::uint8_t> payload)
{
    // Only exactly four bytes are read as a mode; a longer or shorter payload is refused.
    if (payload.size() != 4)
        return std::nullopt;
    TReader reader(payload);
    std::uint32_t mode = 0;
    reader.U32(mode);
    return mode;
}

TBytes EncodeBrowserData(const TBrowserDataRecord& record)
{
    TWriter writer;
    writer.U32(record.Request);
    writer.U32(record.Value);
    return writer.Take();
}

std::optional<TBrowserDataRecord> DecodeBrowserData(std::span<const std::uint8_t> payload)
{
    // Two 4-byte fields, Request then Value, in the order EncodeBrowserData writes them.
    if (payload.size() != 8)
        return std::nullopt;
    TReader reader(payload);
    TBrowserDataRecord record;
    reader.U32(record.Request);
    reader.U32(record.Value);
    return record;
}

std::optional<TBytes> EncodeCookies(const std::vector<std::string>& setCookieLines)
{
    TBytes bytes;
    for (const auto& line : setCookieLines)
    {
        // The search set is built with an explicit length of 3 so that the NUL belongs to it; a
        // plain literal would end before the NUL.
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return std::nullopt;
        if (!bytes.empty())
            bytes.push_back('\n');
        bytes.insert(bytes.end(), line.begin(), line.end());
        // The size is checked after each line is appended, so the limit covers the joined text
        // including its '\n' separators.
        if (bytes.size() > kMaxRecordPayload)
            return std::nullopt;
    }
    return bytes;
}

std::vector<std::string> DecodeCookies(std::span<const std::uint8_t> payload)
{
    std::vector<std::string> lines;
    std::string line;
    for (const std::uint8_t byte : payload)
    {
        if (byte == '\n')
        {
            // Empty lines are skipped and '\r' is dropped wherever it appears, so "a\r\n\nb"
            // yields "a" and "b".
            if (!line.empty())
                lines.push_back(std::move(line));
            line.clear();
        }
        else if (byte != '\r')
            line.push_back(static_cast<char>(byte));
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}
