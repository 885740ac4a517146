#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/WebCallLimits.h"

// The records exchanged between the main program and a game host over their private
// channel (a SOCK_SEQPACKET socket pair, one packet per record). A frame is
//
//     u32 id | u32 payload length | payload            (little-endian)
//
// All texts are UTF-16LE. Integers are little-endian. Which payload belongs to which id:
//
// Host -> main program
//   200 HM_READY    16 bytes: i64 host id, u64 X window id of the host's game window
//   201 HM_KEY      28 bytes: seven 32-bit fields of the key press: window (low 32 bits of
//                   the X id), message (0x0100 = key down), virtual-key code (27 Escape,
//                   114 F3, 115 F4, 122 F11), key data (repeat count 1 | scan code << 16 |
//                   1 << 30 for an auto-repeat), time (ms), cursor x, cursor y (screen)
//   202 HM_WEBCALL  i32 low 32 bits of the host id | i32 command id |
//                   u32 n1 | n1 bytes param | u32 n2 | n2 bytes param2 (texts without NUL)
//   203 HM_OPENURL  the URL, UTF-16LE with a terminating NUL
//
// Main program -> host
//   100 HC_CLOSE, 101 HC_RELOAD, 103 HC_SOUND_ON, 104 HC_SOUND_OFF, 106 HC_FOCUS,
//   108 HC_DETACH, 109 HC_ATTACH, 110 HC_NET_ON, 111 HC_NET_OFF, 112 HC_BLOCK_INPUT,
//   113 HC_UNBLOCK_INPUT: no payload
//   102 HC_RESIZE      16 bytes: i32 left, top, right, bottom (only this exact size counts)
//   105 HC_SCALE_MODE  4 bytes: u32 mode (Flash scale mode 0..3)
//   120 HC_SET_COOKIES UTF-8 text: one Set-Cookie header value per line ('\n' between
//                      them), each naming its Domain and Path. The main program queues it
//                      on the channel before it starts the host; the host reads every record
//                      queued at its start before the game's first navigation, so a game
//                      started while the user is logged in sees the portal's session.
//   121 HC_START_URL   the web game's start address, UTF-16LE with a terminating NUL. The
//                      command line of a process can be read by every local user, and a
//                      start address may hold a login (a signed one, a session in its
//                      query): the command line names the address without its query and
//                      fragment, and the whole address follows as this record, queued
//                      before the host starts. The host takes it only before its first
//                      navigation and only for the command line's scheme, host and port.
//
// A web call travels with its command id and both parameters as separate fields, so a
// page's text can neither change the command id nor break the record.

constexpr std::uint32_t HM_READY = 200;
constexpr std::uint32_t HM_KEY = 201;
constexpr std::uint32_t HM_WEBCALL = 202;
constexpr std::uint32_t HM_OPENURL = 203;

constexpr std::uint32_t HC_CLOSE = 100;
constexpr std::uint32_t HC_RELOAD = 101;
constexpr std::uint32_t HC_RESIZE = 102;
constexpr std::uint32_t HC_SOUND_ON = 103;
constexpr std::uint32_t HC_SOUND_OFF = 104;
constexpr std::uint32_t HC_SCALE_MODE = 105;
constexpr std::uint32_t HC_FOCUS = 106;
constexpr std::uint32_t HC_DETACH = 108;
constexpr std::uint32_t HC_ATTACH = 109;
constexpr std::uint32_t HC_NET_ON = 110;
constexpr std::uint32_t HC_NET_OFF = 111;
constexpr std::uint32_t HC_BLOCK_INPUT = 112;
constexpr std::uint32_t HC_UNBLOCK_INPUT = 113;
constexpr std::uint32_t HC_SET_COOKIES = 120;
constexpr std::uint32_t HC_START_URL = 121;

constexpr std::size_t kRecordHeaderSize = 8;
// The largest payload either side sends or accepts. One record is one packet of the
// socket pair, which must fit in the socket's send buffer (about 200 KiB by default).
constexpr std::size_t kMaxRecordPayload = 128 * 1024;
// A web call (two 32-bit ids, two lengths and the parameters) fits one record.
static_assert(16 + 2 * kMaxWebCallChars <= kMaxRecordPayload);

using TBytes = std::vector<std::uint8_t>;

struct THostRecord
{
    std::uint32_t Id = 0;
    TBytes Payload;
};

struct TRecordHeader
{
    std::uint32_t Id = 0;
    std::uint32_t Length = 0; // of the payload that follows
};
// The header at the start of bytes, for a stream that carries frames back to back (the
// stream's reader bounds the length itself); nullopt when fewer than kRecordHeaderSize
// bytes are there.
std::optional<TRecordHeader> PeekRecordHeader(std::span<const std::uint8_t> bytes);

// One frame; the payload must not exceed kMaxRecordPayload (checked by the caller).
TBytes EncodeRecord(std::uint32_t id, std::span<const std::uint8_t> payload = {});
// One received packet: nullopt (with the reason) when it is shorter than a header, its
// length field disagrees with its size, or its payload is too long.
std::optional<THostRecord> DecodeRecord(std::span<const std::uint8_t> packet, std::string* error = nullptr);

struct TReadyRecord
{
    std::int64_t HostId = 0;
    std::uint64_t Window = 0;
};
TBytes EncodeReady(const TReadyRecord& ready);
std::optional<TReadyRecord> DecodeReady(std::span<const std::uint8_t> payload);

constexpr std::uint32_t kWmKeyDown = 0x0100;
constexpr std::uint32_t kVkEscape = 27;
constexpr std::uint32_t kVkF3 = 114;
constexpr std::uint32_t kVkF4 = 115;
constexpr std::uint32_t kVkF11 = 122;

struct TKeyRecord
{
    std::uint32_t Window = 0;
    std::uint32_t Message = kWmKeyDown;
    std::uint32_t VirtualKey = 0;
    std::uint32_t KeyData = 0;
    std::uint32_t Time = 0;
    std::int32_t X = 0;
    std::int32_t Y = 0;
};
TBytes EncodeKey(const TKeyRecord& key);
std::optional<TKeyRecord> DecodeKey(std::span<const std::uint8_t> payload);

struct TWebCallRecord
{
    std::int32_t HostId = 0; // low 32 bits of the host id
    std::int32_t CommandId = 0;
    std::u16string Param;
    std::u16string Param2;
};
// nullopt when the parameters are longer than kMaxWebCallChars together.
std::optional<TBytes> EncodeWebCall(const TWebCallRecord& call);
std::optional<TWebCallRecord> DecodeWebCall(std::span<const std::uint8_t> payload);

// Texts with a terminating NUL (record 203). Encoding fails for a text that holds a NUL or
// does not fit; decoding requires the terminator and takes the text before it.
std::optional<TBytes> EncodeText(const std::u16string& text);
std::optional<std::u16string> DecodeText(std::span<const std::uint8_t> payload);

// Whether an address may travel as record 203 and be opened by the main program: an
// http or https address with a host, or one of the program's own "zenla://" links (scheme
// letters in any case), and nothing else: no data:, javascript:, file:, mail or other
// schemes, no about:blank. An address with a blank or control character is refused too
// (a browser writes them escaped). The host checks before it sends, and the receiver again
// before it opens.
bool IsOpenableAddress(std::u16string_view url);

struct TResizeRecord
{
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
};
TBytes EncodeResize(const TResizeRecord& rect);
std::optional<TResizeRecord> DecodeResize(std::span<const std::uint8_t> payload);

TBytes EncodeScaleMode(std::uint32_t mode);
std::optional<std::uint32_t> DecodeScaleMode(std::span<const std::uint8_t> payload);

// Set-Cookie header values, one per line. Encoding fails for a value holding a line break
// or a NUL, or when the whole does not fit; decoding skips empty lines.
std::optional<TBytes> EncodeCookies(const std::vector<std::string>& setCookieLines);
std::vector<std::string> DecodeCookies(std::span<const std::uint8_t> payload);
