#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// An http or https address read the way a browser reads it, so that a decision taken on
// it (the URL lists, a page's request to open a window) is about the address that will
// really be opened. The rules are those of the WHATWG URL standard for the two web
// schemes:
// - leading and trailing control characters and spaces are stripped, and tab, CR and LF
//   are removed wherever they stand ("ev<TAB>il.example" is "evil.example");
// - the scheme is read in any case; any run of '/' and '\' may follow it ("http:evil.example",
//   "http:\\evil.example" and "http:///evil.example" all lead to evil.example);
// - a backslash separates like a slash; the host ends at the first '/', '\', '?' or '#';
//   everything before the last '@' of the authority is user information, which is dropped;
// - the host is percent-decoded, lower-cased and, when it holds other than ASCII
//   characters, mapped and converted to its ASCII ("xn--") form by the IDNA rules that
//   browsers apply (UTS #46, non-transitional); a host that these rules refuse, or that
//   holds a character no host may hold, makes the address invalid;
// - a host whose last label is a number is an IPv4 address in any form a browser accepts
//   (decimal, octal "0177", hexadecimal "0x7f", fewer than four parts: "0x7f.1" is
//   127.0.0.1); an invalid one makes the address invalid;
// - the port is decimal, at most 65535;
// - in the path, "." and ".." segments (also written "%2e") are resolved, escapes of
//   unreserved characters (letters, digits, "-._~") are decoded, other escapes get
//   upper-case digits, and characters a browser escapes are escaped.
struct TWebUrl
{
    std::string Scheme; // "http" or "https"
    // Lower-case ASCII: a domain (trailing dots kept as written), dotted IPv4, or [IPv6].
    std::string Host;
    int Port = -1;        // as written, -1 when none or the scheme's default
    std::string Path;     // starts with '/'
    std::string Query;    // without its '?'
    std::string Fragment; // without its '#'
    bool HasQuery = false;
    bool HasFragment = false;

    // The written port, else the scheme's default (80 or 443).
    int EffectivePort() const;
    // The host without trailing dots, as a name is looked up ("example." is "example").
    std::string LookupHost() const;
    // True for an IPv4 or IPv6 address, which has no subdomains.
    bool HostIsAddress() const;
    // The address as a browser writes it: scheme://host[:port]path[?query][#fragment],
    // without user information.
    std::string Serialize() const;
};

// Longer addresses are refused: no page has a reason to open one.
inline constexpr std::size_t kMaxWebUrlLength = 64 * 1024;

// The address read as above; nullopt when it is not an http or https address, has no
// host, or a browser would refuse it.
std::optional<TWebUrl> ParseWebUrl(std::string_view address);
