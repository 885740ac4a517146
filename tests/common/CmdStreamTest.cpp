/*
 * Tests TCmdStream, a cursor over a caller's buffer that encodes and decodes command fields. Words
 * and integers are little-endian, IPv4 addresses keep their network byte order, short strings
 * carry a one-byte length and long strings a two-byte one. A stream attached for writing tracks a
 * position and a content size within its buffer, and a failed write changes neither them nor the
 * bytes past the content. Failed reads return a default the caller gives.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/CmdStream.h"

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Copies from the start of the buffer up to Size(), not just up to the cursor.
Bytes Content(const TCmdStream& stream)
{
    return Bytes(stream.Buffer(), stream.Buffer() + stream.Size());
}

std::uint32_t Address(const char* text)
{
    // inet_pton stores the address in network order, so its bytes match the dotted text from first
    // to last.
    in_addr address{};
    ::inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

struct TWriteCase
{
    const char* Name;
    std::function<void(TCmdStream&)> Write;
    Bytes Expected; // written by hand from the value layout
};
} // namespace

TEST(CmdStream, EveryFieldKindIsWrittenInItsWireLayout)
{
    // A 255-byte string fits the one-byte length exactly; the 300-byte case below must come out
    // the same after being cut.
    const std::string text255(255, 'x');
    Bytes long255 = {0xFF};
    long255.insert(long255.end(), 255, 'x');
    const std::vector<TWriteCase> cases = {
        {"byte", [](TCmdStream& s) { s.WriteByte(0xA5); }, {0xA5}},
        {"word", [](TCmdStream& s) { s.WriteWord(0x1234); }, {0x34, 0x12}},
        {"word max", [](TCmdStream& s) { s.WriteWord(0xFFFE); }, {0xFE, 0xFF}},
        {"integer", [](TCmdStream& s) { s.WriteInteger(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
        {"negative integer",
         [](TCmdStream& s) { s.WriteInteger(static_cast<std::uint32_t>(-2)); },
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"IPv4 in network order", [](TCmdStream& s) { s.WriteIPv4(Address("10.1.2.3")); }, {10, 1, 2, 3}},
        {"IPv4 high octet", [](TCmdStream& s) { s.WriteIPv4(Address("192.168.0.200")); }, {192, 168, 0, 200}},
        {"bytes (MAC)",
         [](TCmdStream& s) { s.WriteBytes("\x00\x1b\x21\x3c\x4d\x5e", 6); },
         {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}},
        {"no bytes", [](TCmdStream& s) { s.WriteBytes("abc", 0); }, {}},
        {"short string", [](TCmdStream& s) { s.WriteShortString("abc"); }, {0x03, 'a', 'b', 'c'}},
        {"empty short string", [](TCmdStream& s) { s.WriteShortString(""); }, {0x00}},
        {"8-bit text", [](TCmdStream& s) { s.WriteShortString("\xC4\xE3\xBA\xC3"); }, {0x04, 0xC4, 0xE3, 0xBA, 0xC3}},
        {"255-byte short string", [&](TCmdStream& s) { s.WriteShortString(text255); }, long255},
        {"300-byte short string is cut to 255", [](TCmdStream& s) { s.WriteShortString(std::string(300, 'x')); },
         long255},
        {"command: number, id, port, name",
         [](TCmdStream& s)
         {
             // 38 is 0x26, written 26 00; 123456 is 0x0001E240, written 40 E2 01 00; 7000 is
             // 0x1B58, written 58 1B; then length 2 and the text.
             s.WriteWord(38);
             s.WriteInteger(123456);
             s.WriteWord(7000);
             s.WriteShortString("ab");
         },
         {0x26, 0x00, 0x40, 0xE2, 0x01, 0x00, 0x58, 0x1B, 0x02, 'a', 'b'}},
    };
    for (const auto& c : cases)
    {
        // Far larger than any case, so no write reaches the capacity and Position must equal the
        // bytes written.
        std::uint8_t buffer[2048] = {};
        TCmdStream stream;
        stream.AttachForWrite(buffer, sizeof buffer);
        c.Write(stream);
        EXPECT_EQ(Content(stream), c.Expected) << c.Name;
        EXPECT_EQ(stream.Position(), c.Expected.size()) << c.Name;
    }
}

TEST(CmdStream, ReadsEveryFieldKindFromWireBytes)
{
    const std::uint8_t wire[] = {
        0x26, 0x00,                               // word 38
        0xA5,                                     // byte
        0x78, 0x56, 0x34, 0x12,                   // integer
        0xFE, 0xFF, 0xFF, 0xFF,                   // integer -2
        10,   1,    2,    3,                      // IPv4 10.1.2.3
        0x03, 'a',  'b',  'c',                    // short string
        0x04, 0x00, 'w',  'x',  'y',  'z',        // long string
        0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E, 0x77, // 6 bytes + 1
    };
    TCmdStream s;
    s.AttachForRead(wire, sizeof wire);
    EXPECT_EQ(s.ReadWord(), 38);
    EXPECT_EQ(s.ReadByte(), 0xA5);
    EXPECT_EQ(s.ReadInteger(), 0x12345678u);
    EXPECT_EQ(s.ReadInt32(), -2);
    EXPECT_EQ(s.ReadIPv4(), Address("10.1.2.3"));
    EXPECT_EQ(s.ReadShortString(), "abc");
    EXPECT_EQ(s.ReadLongString(), "wxyz");
    std::uint8_t mac[6] = {};
    EXPECT_TRUE(s.ReadBytes(mac, 6));
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}));
    EXPECT_TRUE(s.ReadBytes(nullptr, 1)) << "a null target skips";
    EXPECT_EQ(s.Position(), sizeof wire);
    // The stream is exhausted, so the default 7 comes back.
    EXPECT_EQ(s.ReadByte(7), 7);
}

TEST(CmdStream, WriteThatWouldOverflowIsDroppedWhole)
{
    struct TCase
    {
        const char* Name;
        std::size_t Room; // bytes left before the capacity
        std::function<void(TCmdStream&)> Write;
    };
    // Each write needs at least one byte more than Room: the cut 300-byte string still needs 256,
    // and a length of size_t(-1) makes position plus length wrap.
    const std::vector<TCase> cases = {
        {"byte into 0", 0, [](TCmdStream& s) { s.WriteByte(1); }},
        {"word into 1", 1, [](TCmdStream& s) { s.WriteWord(1); }},
        {"integer into 3", 3, [](TCmdStream& s) { s.WriteInteger(1); }},
        {"IPv4 into 3", 3, [](TCmdStream& s) { s.WriteIPv4(1); }},
        {"16 bytes into 15", 15, [](TCmdStream& s) { s.WriteBytes(std::string(16, 'h').data(), 16); }},
        {"short string of 4 into 4", 4, [](TCmdStream& s) { s.WriteShortString("abcd"); }},
        {"cut short string into 255", 255, [](TCmdStream& s) { s.WriteShortString(std::string(300, 'x')); }},
        {"length that wraps", 3, [](TCmdStream& s) { s.WriteBytes("abc", static_cast<std::size_t>(-1)); }},
    };
    for (const auto& c : cases)
    {
        // Five bytes for the head plus Room, filled with 0xEE so any byte written past the head
        // shows.
        std::vector<std::uint8_t> buffer(5 + c.Room, 0xEE);
        TCmdStream s;
        s.AttachForWrite(buffer.data(), buffer.size());
        // "HEAD" with its terminating zero is five bytes, filling the head exactly.
        s.WriteBytes("HEAD", 5);
        c.Write(s);
        EXPECT_EQ(s.Size(), 5u) << c.Name;
        EXPECT_EQ(s.Position(), 5u) << c.Name;
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 5, buffer.end()), Bytes(c.Room, 0xEE))
            << c.Name << ": nothing written past the content";
    }
}

TEST(CmdStream, ShortReadReturnsTheDefaultAndKeepsTheCursor)
{
    const std::uint8_t wire[] = {0x01, 0x02, 0x03};
    TCmdStream s;
    s.AttachForRead(wire, sizeof wire);
    // Only one byte remains after position 2, so every multi-byte read below fails.
    s.Seek(2, 0);
    EXPECT_EQ(s.ReadWord(146), 146) << "a missing result code";
    EXPECT_EQ(s.ReadInteger(0xDEADBEEF), 0xDEADBEEFu);
    EXPECT_EQ(s.ReadIPv4(9), 9u);
    std::uint8_t two[2] = {0xAA, 0xAA};
    EXPECT_FALSE(s.ReadBytes(two, 2));
    EXPECT_EQ(two[0], 0xAA);
    // Failed reads leave the cursor where it was.
    EXPECT_EQ(s.Position(), 2u);
    EXPECT_EQ(s.ReadByte(0), 0x03);
    EXPECT_EQ(s.ReadByte(0x55), 0x55);
    EXPECT_EQ(s.ReadShortString(), "") << "a missing length reads as 0";
    EXPECT_EQ(s.ReadLongString(), "");
    EXPECT_EQ(s.Position(), 3u);
}

TEST(CmdStream, TextLongerThanTheRestReadsEmptyAfterItsLength)
{
    // Length 5 with only three bytes after it.
    const std::uint8_t shortWire[] = {0x05, 'a', 'b', 'c'};
    TCmdStream s;
    s.AttachForRead(shortWire, sizeof shortWire);
    EXPECT_EQ(s.ReadShortString(), "");
    EXPECT_EQ(s.Position(), 1u) << "the length byte is consumed";
    EXPECT_EQ(s.ReadByte(), 'a');

    const std::uint8_t longWire[] = {0x00, 0x01, 'a'}; // length 256
    s.AttachForRead(longWire, sizeof longWire);
    EXPECT_EQ(s.ReadLongString(), "");
    // Both length bytes are consumed, as with the short string.
    EXPECT_EQ(s.Position(), 2u);

    const std::uint8_t oddWire[] = {0x07}; // a long string's length cut in half
    s.AttachForRead(oddWire, sizeof oddWire);
    // A length that cannot be read whole consumes nothing.
    EXPECT_EQ(s.ReadLongString(), "");
    EXPECT_EQ(s.Position(), 0u);
}

TEST(CmdStream, OverwritePatchesInPlaceWithoutGrowing)
{
    std::uint8_t buffer[16] = {};
    TCmdStream s;
    s.AttachForWrite(buffer, sizeof buffer);
    s.WriteWord(12); // command number
    s.WriteWord(0);  // count, patched below
    s.WriteInteger(0x0A0B0C0D);
    s.Seek(2, 0);
    // The overwrite flag writes at the cursor without moving the content's end, so patching the
    // count at 2 leaves Size at 8.
    s.WriteWord(3, true);
    EXPECT_EQ(s.Position(), 4u);
    EXPECT_EQ(s.Size(), 8u);
    EXPECT_EQ(Content(s), (Bytes{0x0C, 0x00, 0x03, 0x00, 0x0D, 0x0C, 0x0B, 0x0A}));

    // Without overwrite, a write inside the content covers it but never inflates the size.
    s.Seek(0, 0);
    // Inside the content a plain write also overwrites; Size grows only when a write passes the
    // end, as the byte appended after seeking to the end (origin 2) shows.
    s.WriteInteger(0x04030201);
    EXPECT_EQ(s.Size(), 8u);
    s.Seek(0, 2);
    s.WriteByte(0x99);
    EXPECT_EQ(s.Size(), 9u);
    EXPECT_EQ(Content(s), (Bytes{0x01, 0x02, 0x03, 0x04, 0x0D, 0x0C, 0x0B, 0x0A, 0x99}));
}

TEST(CmdStream, SeekIsClampedToTheContent)
{
    const std::uint8_t wire[10] = {};
    TCmdStream s;
    s.AttachForRead(wire, sizeof wire);
    struct TCase
    {
        std::int64_t Start, Offset;
        int Origin;
        std::size_t Expected;
    };
    // Origin 0 counts from the start, 1 from the cursor and 2 from the end, and the result is
    // clamped to 0..Size(); for example start 3 with offset -5 gives -2 and lands on 0, and the
    // INT64 extremes clamp without overflowing.
    const TCase cases[] = {
        {0, 4, 0, 4},  {0, -1, 0, 0}, {0, 11, 0, 10},       {3, 2, 1, 5},          {3, -5, 1, 0},  {3, 100, 1, 10},
        {0, -3, 2, 7}, {0, 1, 2, 10}, {5, INT64_MIN, 1, 0}, {5, INT64_MAX, 1, 10}, {0, -20, 2, 0},
    };
    for (const auto& c : cases)
    {
        s.Seek(c.Start, 0);
        EXPECT_EQ(s.Seek(c.Offset, c.Origin), c.Expected) << c.Start << " " << c.Offset << " " << c.Origin;
        EXPECT_EQ(s.Position(), c.Expected);
    }
}

TEST(CmdStream, SeekAfterAnOverwritePastTheEndLandsWithinTheContent)
{
    // An overwrite may leave the cursor past the content; every seek from there still
    // lands within 0..Size().
    std::uint8_t buffer[8] = {};
    TCmdStream s;
    s.AttachForWrite(buffer, sizeof buffer);
    s.WriteWord(0x0102);
    // Overwriting four bytes at position 2 leaves the cursor at 6 while Size stays 2.
    s.WriteInteger(7, true);
    ASSERT_EQ(s.Position(), 6u);
    ASSERT_EQ(s.Size(), 2u);
    // From 6, offset -1 gives 5, clamped down to Size 2; after each later overwrite the cursor is
    // 6 again, so offset 0 clamps to 2 and offset -5 gives 1.
    EXPECT_EQ(s.Seek(-1, 1), 2u);
    EXPECT_EQ(s.Position(), 2u);
    s.WriteInteger(7, true);
    EXPECT_EQ(s.Seek(0, 1), 2u);
    s.WriteInteger(7, true);
    EXPECT_EQ(s.Seek(-5, 1), 1u);
}

TEST(CmdStream, RewindReadsBackWhatWasWrittenWithinTheBuffer)
{
    std::uint8_t buffer[8] = {};
    TCmdStream s;
    s.AttachForWrite(buffer, sizeof buffer);
    s.WriteWord(0x4142);
    s.WriteWord(0x4344);
    // Rewind takes the given count as the content and reads it back from the start.
    s.Rewind(4);
    EXPECT_EQ(s.ReadWord(), 0x4142);
    EXPECT_EQ(s.ReadWord(), 0x4344);
    // The count is capped at the buffer's capacity, so 1000 gives 8.
    s.Rewind(1000);
    EXPECT_EQ(s.Size(), sizeof buffer) << "never past the buffer";

    const std::uint8_t wire[2] = {1, 2};
    s.AttachForRead(wire, sizeof wire);
    // The write is ignored: the source stays unchanged and the cursor does not move.
    s.WriteByte(9);
    EXPECT_EQ(wire[0], 1) << "a stream attached for reading never writes";
    EXPECT_EQ(s.Position(), 0u);
}
