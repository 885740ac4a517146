/*
 * Pins the host record wire format with golden bytes written out in hex. Every record is a
 * little-endian 32-bit id, then a 32-bit payload length, then the payload. Payloads use
 * fixed-width integer fields, UTF-16LE text, and newline-separated cookies. Encoders must match
 * the golden bytes exactly and decoders must read them back. Every decoder must refuse short,
 * odd-length, overlong or trailing input by returning empty. A final table fixes which addresses
 * IsOpenableAddress accepts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hosting/HostRecords.h"

namespace
{
// "c8 00 00 00" -> bytes; written by hand from the record tables, not by our encoder.
TBytes Hex(const std::string& text)
{
    // Spaces are dropped and then digits are read in pairs; an odd trailing digit is ignored, and
    // a non-hex digit makes stoi throw.
    TBytes bytes;
    std::string digits;
    for (const char c : text)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// One golden case: its label, the encoder's actual output, and the expected bytes in hex.
struct TGolden
{
    const char* Name;
    TBytes Encoded;
    const char* Expected;
};

TEST(HostRecordsTest, EveryRecordHasItsGoldenBytes)
{
    TKeyRecord f11;
    f11.Window = 0x00600010;
    f11.VirtualKey = kVkF11;
    f11.KeyData = 0x00570001; // repeat 1, scan code 0x57
    f11.Time = 0x01020304;
    f11.X = 640;
    // A negative Y checks the sign, which shows up as feffffff in the last word.
    f11.Y = -2;

    // Ready is two signed 64-bit fields. A web call is two 32-bit ids, then each text as a byte
    // length followed by UTF-16 without a terminator ("a|\"" has length 6). Open url is
    // NUL-terminated: 9 units plus NUL make 20 bytes. Cookies are joined by a single 0a: 11 + 1 +
    // 3 = 15 bytes.
    const std::vector<TGolden> cases = {
        {"200 ready", EncodeRecord(HM_READY, EncodeReady({501, 0x00600010})),
         "c8000000 10000000 f501000000000000 1000600000000000"},
        {"200 negative host id", EncodeReady({-2, 1}), "feffffffffffffff 0100000000000000"},
        {"201 key", EncodeRecord(HM_KEY, EncodeKey(f11)),
         "c9000000 1c000000 10006000 00010000 7a000000 01005700 04030201 80020000 feffffff"},
        {"202 web call", EncodeRecord(HM_WEBCALL, *EncodeWebCall({501, 103, u"{\"id\":5}", u""})),
         "ca000000 20000000 f5010000 67000000 10000000 7b002200690064002200 3a003500 7d00 00000000"},
        {"202 web call, negative ids and text after a bar", *EncodeWebCall({-1, -7, u"a|\"", u"\u6e38"}),
         "ffffffff f9ffffff 06000000 61007c002200 02000000 386e"},
        {"203 open url", EncodeRecord(HM_OPENURL, *EncodeText(u"http://a/")),
         "cb000000 14000000 6800 7400 7400 7000 3a00 2f00 2f00 6100 2f00 0000"},
        {"100 close", EncodeRecord(HC_CLOSE), "64000000 00000000"},
        {"101 reload", EncodeRecord(HC_RELOAD), "65000000 00000000"},
        {"102 resize", EncodeRecord(HC_RESIZE, EncodeResize({0, -1, 800, 600})),
         "66000000 10000000 00000000 ffffffff 20030000 58020000"},
        {"103 sound on", EncodeRecord(HC_SOUND_ON), "67000000 00000000"},
        {"104 sound off", EncodeRecord(HC_SOUND_OFF), "68000000 00000000"},
        {"105 scale mode", EncodeRecord(HC_SCALE_MODE, EncodeScaleMode(3)), "69000000 04000000 03000000"},
        {"106 focus", EncodeRecord(HC_FOCUS), "6a000000 00000000"},
        {"108 detach", EncodeRecord(HC_DETACH), "6c000000 00000000"},
        {"109 attach", EncodeRecord(HC_ATTACH), "6d000000 00000000"},
        {"110 net on", EncodeRecord(HC_NET_ON), "6e000000 00000000"},
        {"111 net off", EncodeRecord(HC_NET_OFF), "6f000000 00000000"},
        {"112 block input", EncodeRecord(HC_BLOCK_INPUT), "70000000 00000000"},
        {"113 unblock input", EncodeRecord(HC_UNBLOCK_INPUT), "71000000 00000000"},
        {"120 cookies", EncodeRecord(HC_SET_COOKIES, *EncodeCookies({"a=1; Path=/", "b=2"})),
         "78000000 0f000000 613d313b20506174683d2f 0a 623d32"},
        {"122 clear browser data", EncodeRecord(HC_CLEAR_BROWSER_DATA, EncodeBrowserData({7, 5})),
         "7a000000 08000000 07000000 05000000"},
        {"123 browser data cleared", EncodeRecord(HM_BROWSER_DATA_CLEARED, EncodeBrowserData({0x01020304, 1})),
         "7b000000 08000000 04030201 01000000"},
    };
    // Compares the whole byte vectors, so an extra or missing byte fails just like a wrong value.
    for (const auto& c : cases)
        EXPECT_EQ(c.Encoded, Hex(c.Expected)) << c.Name;
}

TEST(HostRecordsTest, DecodersReadTheGoldenBytesBack)
{
    const auto frame = DecodeRecord(Hex("c8000000 10000000 f501000000000000 1000600000000000"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Id, HM_READY);
    const auto ready = DecodeReady(frame->Payload);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->HostId, 501);
    EXPECT_EQ(ready->Window, 0x00600010u);

    const auto key = DecodeKey(Hex("10006000 00010000 7a000000 01005700 04030201 80020000 feffffff"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Message, kWmKeyDown);
    EXPECT_EQ(key->VirtualKey, kVkF11);
    EXPECT_EQ(key->Y, -2);

    const auto call = DecodeWebCall(Hex("ffffffff f9ffffff 06000000 61007c002200 02000000 386e"));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->HostId, -1);
    EXPECT_EQ(call->CommandId, -7);
    EXPECT_EQ(call->Param, u"a|\"");
    EXPECT_EQ(call->Param2, u"\u6e38");

    EXPECT_EQ(DecodeText(Hex("6800 7400 7400 7000 3a00 2f00 2f00 6100 2f00 0000")), std::u16string(u"http://a/"));
    EXPECT_EQ(DecodeScaleMode(Hex("03000000")), 3u);
    const auto cleared = DecodeBrowserData(Hex("04030201 00000000"));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->Request, 0x01020304u);
    EXPECT_EQ(cleared->Value, 0u);
    const auto rect = DecodeResize(Hex("00000000 ffffffff 20030000 58020000"));
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->Top, -1);
    EXPECT_EQ(rect->Right, 800);
    // CR before a newline is stripped and the empty line between is dropped, so "a=1\r\n\nb=2"
    // yields two cookies.
    EXPECT_EQ(DecodeCookies(Hex("613d31 0d0a 0a 623d32")), (std::vector<std::string>{"a=1", "b=2"}));
}

TEST(HostRecordsTest, StreamHeaderIsReadWithoutItsPayload)
{
    // A stream's reader takes the header before the payload has arrived, and bounds the
    // length itself: more than a packet's limit is still read back as it was sent.
    const auto header = PeekRecordHeader(Hex("0a000000 04000300 6800"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Id, 10u);
    // 0x30004 is above the 0x20001 that DecodeRecord refuses below, yet the peek returns it
    // unchanged.
    EXPECT_EQ(header->Length, 0x30004u);
}

TEST(HostRecordsTest, MalformedInputIsRefused)
{
    std::string error;
    // Six bytes, fewer than the eight-byte header.
    EXPECT_FALSE(DecodeRecord(Hex("c8000000 1000"), &error));
    EXPECT_EQ(error, "shorter than a record header");
    // The header announces 2 payload bytes but only 1 follows.
    EXPECT_FALSE(DecodeRecord(Hex("c8000000 02000000 00"), &error));
    EXPECT_EQ(error, "length field disagrees with the packet size");
    // Too many bytes is refused as well: the length must match the packet exactly.
    EXPECT_FALSE(DecodeRecord(Hex("c8000000 01000000 0000"), &error));
    TBytes huge = Hex("c8000000 01000200"); // 0x20001 bytes announced
    // Sized so the announced length agrees with the packet, which leaves only the limit check to
    // fail.
    huge.resize(kRecordHeaderSize + 0x20001);
    EXPECT_FALSE(DecodeRecord(huge, &error));
    EXPECT_EQ(error, "payload longer than the limit");
    EXPECT_TRUE(DecodeRecord(Hex("64000000 00000000")));
    // Seven bytes, one short of a header.
    EXPECT_FALSE(PeekRecordHeader(Hex("0a000000 040000")));

    EXPECT_FALSE(DecodeReady(Hex("f501000000000000")));            // the window is missing
    EXPECT_FALSE(DecodeResize(Hex("00000000 00000000 20030000"))); // 12 bytes
    EXPECT_FALSE(DecodeKey(Hex("10006000 00010000 7a000000 01005700 04030201 80020000")));
    EXPECT_FALSE(DecodeScaleMode(Hex("0300")));
    EXPECT_FALSE(DecodeBrowserData(Hex("04030201 000000")));
    EXPECT_FALSE(DecodeText(Hex("6800")));   // no terminator
    EXPECT_FALSE(DecodeText(Hex("680000"))); // odd length
    EXPECT_FALSE(DecodeText({}));
    EXPECT_EQ(DecodeText(Hex("6800 0000 6900 0000")), std::u16string(u"h")); // text ends at the first NUL

    // Each case is one way the length-prefixed layout can fail: missing fields, an odd byte count,
    // a length past the end, or leftover bytes.
    const std::vector<std::pair<const char*, const char*>> badCalls = {
        {"no parameters", "f5010000 67000000"},
        {"odd text length", "f5010000 67000000 01000000 61 00000000"},
        {"text beyond the end", "f5010000 67000000 08000000 6100 00000000"},
        {"bytes after param2", "f5010000 67000000 00000000 00000000 00"},
        {"param2 length missing", "f5010000 67000000 02000000 6100"},
    };
    for (const auto& [name, hex] : badCalls)
        EXPECT_FALSE(DecodeWebCall(Hex(hex))) << name;
}

TEST(HostRecordsTest, WebCallsUpToTheLimitFitAndLongerOnesAreRefused)
{
    // kMaxWebCallChars - 1 units in Param plus one in Param2 total exactly kMaxWebCallChars, which
    // still fits; "yz" below pushes the total one over.
    TWebCallRecord call{1, 2, std::u16string(kMaxWebCallChars - 1, u'x'), u"y"};
    const auto payload = EncodeWebCall(call);
    ASSERT_TRUE(payload);
    EXPECT_LE(payload->size(), kMaxRecordPayload);
    EXPECT_EQ(DecodeWebCall(*payload)->Param.size(), kMaxWebCallChars - 1);

    call.Param2 = u"yz";
    EXPECT_FALSE(EncodeWebCall(call));
    // kMaxRecordPayload / 2 units already fill the payload, so the NUL terminator would overflow
    // it.
    EXPECT_FALSE(EncodeText(std::u16string(kMaxRecordPayload / 2, u'x')));
    // Refused because a decoder stops at the first NUL and would lose "b".
    EXPECT_FALSE(EncodeText(std::u16string(u"a\0b", 3)));
    // A CR or LF inside a cookie would split it into two on decode.
    EXPECT_FALSE(EncodeCookies({"a=1\nb=2"}));
    EXPECT_FALSE(EncodeCookies({"a=1\rb=2"}));
}
TEST(HostRecordsTest, OnlyWebAddressesAndOwnLinksMayBeOpened)
{
    // Accepted are http and https with a host, in any letter case, and zenla links with something
    // after "//". Other schemes, an empty or userinfo-only host, missing slashes, leading space,
    // spaces and control characters are refused.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"http://games.example/play?id=1", true},
        {u"https://games.example:8443/", true},
        {u"HTTPS://Games.Example/", true},
        {u"http://127.0.0.1:5000/e2e/popup-1.html?n=1", true},
        {u"http://xn--fsq.example/%E6%B8%B8", true},
        {u"zenla://12|title|http://games.example/", true},
        {u"ZENLA://12%7Ctitle", true},
        {u"data:text/html,<script>alert(1)</script>", false},
        {u"javascript:alert(1)", false},
        {u"mailto:someone@example.com", false},
        {u"myapp://open?x=1", false},
        {u"file:///etc/passwd", false},
        {u"ftp://files.example/a", false},
        {u"about:blank", false},
        {u"blob:http://games.example/1234", false},
        {u"", false},
        {u"http://", false},
        {u"http:///path", false},
        {u"http://@evil.example/", false},
        {u"http:games.example", false},
        {u"zenla://", false},
        {u" http://games.example/", false},
        {u"http://games.example/a b", false},
        {u"http://games.example/\r\nx", false},
        {u"http://games.example/\tx", false},
        {u"httpx://games.example/", false},
        {u"xhttp://games.example/", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(IsOpenableAddress(url), expected) << std::string(url, url + std::char_traits<char16_t>::length(url));
}
} // namespace
