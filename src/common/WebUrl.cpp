/*
 * Parses an http or https address into a TWebUrl the way a browser normalises it, and writes it
 * back out. ParseWebUrl trims the input, reads the scheme, cuts out the authority, drops any user
 * part, splits off the port and hands the host to ParseHost. ParseHost takes bracketed IPv6
 * through inet_pton and inet_ntop, and otherwise percent-decodes and maps the name to ASCII,
 * treating it as IPv4 when its last label is numeric. The path goes to ParsePath and the query and
 * fragment to EscapeQueryOrFragment. A port equal to the scheme's default is stored as -1, so
 * Serialize omits it and EffectivePort supplies it.
 */
#include "common/WebUrl.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <idn2.h>

#include "common/GlobalFunc.h"

namespace
{
constexpr char kHex[] = "0123456789ABCDEF";

bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsUnreserved(unsigned char c)
{
    return IsAsciiAlpha(static_cast<char>(c)) || IsAsciiDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool IsSlash(char c)
{
    return c == '/' || c == '\\';
}

// Characters that can never be part of a domain, once decoded.
bool IsForbiddenDomainChar(unsigned char c)
{
    switch (c)
    {
    case ' ':
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return c < 0x20 || c == 0x7F;
    }
}

// Malformed escapes are kept literally; "a%2Eb" becomes "a.b", while "a%2" and "%zz" stay as they
// are.
std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0)
        {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; nullopt when it is
// not a number of that base. Values beyond 32 bits saturate (they fail later anyway).
std::optional<std::uint64_t> ParseIpv4Number(std::string_view part)
{
    // "0x" with no digits after it leaves an empty part and parses as 0; "08" is octal with a
    // digit out of range and fails.
    if (part.empty())
        return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X'))
    {
        part.remove_prefix(2);
        radix = 16;
    }
    else if (part.size() >= 2 && part[0] == '0')
    {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : part)
    {
        const int digit = HexDigit(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        // Once the value passes 2^40 it stops growing, so 64 bits never overflow and the range
        // checks in ParseIpv4 still reject it.
        value = value > (std::uint64_t{1} << 40) ? value : value * static_cast<std::uint64_t>(radix) + digit;
    }
    return value;
}

// Never returns an empty list; "a..b" yields an empty middle part and a trailing dot an empty last
// part.
std::vector<std::string_view> SplitDots(std::string_view host)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = host.find('.', start)) != std::string_view::npos; start = dot + 1)
        parts.push_back(host.substr(start, dot - start));
    parts.push_back(host.substr(start));
    return parts;
}

// A host whose last label (ignoring one trailing dot) is a number must be an IPv4 address.
bool EndsInNumber(std::string_view host)
{
    std::vector<std::string_view> parts = SplitDots(host);
    if (parts.back().empty())
    {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // A purely decimal label counts even when ParseIpv4Number would refuse it, so "09" as the last
    // label commits the host to IPv4 parsing, which then fails instead of accepting it as a
    // domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ParseIpv4Number(last).has_value();
}

std::optional<std::string> ParseIpv4(std::string_view host)
{
    std::vector<std::string_view> parts = SplitDots(host);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts)
    {
        const auto number = ParseIpv4Number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // With one part the limit is 2^32, with four parts 256.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::optional<std::string> ParseIpv6(std::string_view inner)
{
    const std::string text(inner);
    in6_addr address{};
    // Parsing and writing back gives the C library's canonical text, e.g. "0:0::1" comes back as
    // "::1".
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return std::nullopt;
    char buffer[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &address, buffer, sizeof buffer) == nullptr)
        return std::nullopt;
    return "[" + std::string(buffer) + "]";
}

// International names go through the IDNA mapping (which lower-cases, maps full-width
// dots and letters, normalises) and become punycode.
std::optional<std::string> DomainToAscii(const std::string& domain)
{
    // Pure ASCII names skip libidn2 and are only lower-cased; others go through nontransitional
    // IDNA processing with NFC input.
    const bool ascii =
        std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string result;
    if (ascii)
    {
        result = domain;
        for (char& c : result)
            c = LowerAscii(c);
    }
    else
    {
        char* converted = nullptr;
        if (::idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
            return std::nullopt;
        // Frees the libidn2 buffer on every path once its text has been copied.
        const std::unique_ptr<char, void (*)(void*)> owner(converted, ::idn2_free);
        result = converted;
        for (char& c : result)
            c = LowerAscii(c);
    }
    if (result.empty() || std::any_of(result.begin(), result.end(),
                                      [](char c) { return IsForbiddenDomainChar(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return result;
}

std::optional<std::string> ParseHost(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (text.front() == '[')
    {
        if (text.size() < 2 || text.back() != ']')
            return std::nullopt;
        return ParseIpv6(text.substr(1, text.size() - 2));
    }
    // Decoding comes before IDNA, so "%41" in a host becomes "A" and then "a".
    const std::string domain = PercentDecode(text);
    auto ascii = DomainToAscii(domain);
    if (!ascii)
        return std::nullopt;
    // Tested on the ASCII form, so full-width digits that IDNA maps to ASCII also make the host an
    // IPv4 address.
    if (EndsInNumber(*ascii))
        return ParseIpv4(*ascii);
    return ascii;
}

// Escapes what a browser escapes in a path and normalises existing escapes: unreserved
// characters written as escapes are decoded, the others get upper-case digits.
std::string NormaliseSegment(std::string_view segment)
{
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(segment[i]);
        if (c == '%' && i + 2 < segment.size() && HexDigit(segment[i + 1]) >= 0 && HexDigit(segment[i + 2]) >= 0)
        {
            const auto decoded = static_cast<unsigned char>(HexDigit(segment[i + 1]) * 16 + HexDigit(segment[i + 2]));
            if (IsUnreserved(decoded))
                out += static_cast<char>(decoded);
            else
            {
                out += '%';
                out += kHex[decoded >> 4];
                out += kHex[decoded & 0x0F];
            }
            i += 2;
            continue;
        }
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}')
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

bool IsSingleDot(std::string_view segment)
{
    return segment == "." || SameTextAscii(segment, "%2e");
}

bool IsDoubleDot(std::string_view segment)
{
    return segment == ".." || SameTextAscii(segment, ".%2e") || SameTextAscii(segment, "%2e.") ||
           SameTextAscii(segment, "%2e%2e");
}

// The path after the authority (starting with '/' or '\', or empty), its dot segments
// resolved.
std::string ParsePath(std::string_view text)
{
    // The leading separator is dropped so the first segment is not empty; backslashes separate
    // segments just as slashes do.
    if (!text.empty() && IsSlash(text.front()))
        text.remove_prefix(1);
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true)
    {
        std::size_t end = start;
        while (end < text.size() && !IsSlash(text[end]))
            ++end;
        const std::string_view segment = text.substr(start, end - start);
        const bool last = end >= text.size();
        // A ".." drops the previous segment but never climbs above the root; as the final segment,
        // "." or ".." leaves an empty segment so the path ends in '/'. Example: "/a/b/.." keeps
        // "a" and gives "/a/".
        if (IsDoubleDot(segment))
        {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.emplace_back();
        }
        else if (IsSingleDot(segment))
        {
            if (last)
                segments.emplace_back();
        }
        else
            segments.push_back(NormaliseSegment(segment));
        if (last)
            break;
        start = end + 1;
    }
    std::string path;
    for (const auto& segment : segments)
        path += '/' + segment;
    return path.empty() ? "/" : path;
}

// What a browser escapes in a query (the special-scheme set) and in a fragment.
std::string EscapeQueryOrFragment(std::string_view text, bool query)
{
    std::string out;
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        const bool escape =
            c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || (query ? (c == '#' || c == '\'') : c == '`');
        if (escape)
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
        else
            out += ch;
    }
    return out;
}
} // namespace

int TWebUrl::EffectivePort() const
{
    // -1 means the scheme's default port: 443 for https, 80 otherwise.
    if (Port >= 0)
        return Port;
    return Scheme == "https" ? 443 : 80;
}

std::string TWebUrl::LookupHost() const
{
    std::string host = Host;
    // Trailing dots are dropped for name lookup, e.g. "example.com." gives "example.com".
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

bool TWebUrl::HostIsAddress() const
{
    // True for bracketed IPv6 and for hosts ending in a number, which after parsing are dotted
    // IPv4.
    return !Host.empty() && (Host.front() == '[' || EndsInNumber(Host));
}

std::string TWebUrl::Serialize() const
{
    std::string text = Scheme + "://" + Host;
    if (Port >= 0)
        text += ':' + std::to_string(Port);
    text += Path;
    // HasQuery keeps "?" with an empty query apart from no query at all; HasFragment does the same
    // for '#'.
    if (HasQuery)
        text += '?' + Query;
    if (HasFragment)
        text += '#' + Fragment;
    return text;
}

std::optional<TWebUrl> ParseWebUrl(std::string_view address)
{
    // The length limit applies to the raw input, before trimming.
    if (address.size() > kMaxWebUrlLength)
        return std::nullopt;
    // Spaces and control characters are trimmed at both ends; tabs, carriage returns and line
    // feeds are then removed everywhere.
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20)
        address.remove_prefix(1);
    while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20)
        address.remove_suffix(1);
    std::string text;
    text.reserve(address.size());
    for (const char c : address)
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;

    // Scheme: a letter, then letters, digits, '+', '-' or '.', up to ':'.
    if (text.empty() || !IsAsciiAlpha(text.front()))
        return std::nullopt;
    std::size_t colon = 1;
    while (colon < text.size() && (IsAsciiAlpha(text[colon]) || IsAsciiDigit(text[colon]) || text[colon] == '+' ||
                                   text[colon] == '-' || text[colon] == '.'))
        ++colon;
    if (colon >= text.size() || text[colon] != ':')
        return std::nullopt;
    TWebUrl url;
    for (std::size_t i = 0; i < colon; ++i)
        url.Scheme += LowerAscii(text[i]);
    // The scheme is lower-cased first, so "HTTP:" is accepted; every other scheme is refused.
    if (url.Scheme != "http" && url.Scheme != "https")
        return std::nullopt;

    std::size_t pos = colon + 1;
    // Any number of slashes or backslashes after the colon is skipped, so "http:example.com" and
    // "http:\\example.com" both reach the host.
    while (pos < text.size() && IsSlash(text[pos]))
        ++pos;
    std::size_t authorityEnd = pos;
    while (authorityEnd < text.size() && !IsSlash(text[authorityEnd]) && text[authorityEnd] != '?' &&
           text[authorityEnd] != '#')
        ++authorityEnd;
    std::string_view authority = std::string_view(text).substr(pos, authorityEnd - pos);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    // The port starts at the last ':' outside brackets.
    std::string_view hostText = authority;
    std::string_view portText;
    bool inBrackets = false;
    // Colons inside brackets belong to an IPv6 address, so only a colon outside them starts the
    // port.
    for (std::size_t i = 0; i < authority.size(); ++i)
    {
        if (authority[i] == '[')
            inBrackets = true;
        else if (authority[i] == ']')
            inBrackets = false;
        else if (authority[i] == ':' && !inBrackets)
        {
            hostText = authority.substr(0, i);
            portText = authority.substr(i + 1);
            break;
        }
    }
    const auto host = ParseHost(hostText);
    if (!host)
        return std::nullopt;
    url.Host = *host;
    if (!portText.empty())
    {
        // Only digits are allowed; an empty port, as in "host:", leaves Port at -1.
        if (portText.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        // Leading zeros are stripped but one digit is kept: "0080" becomes "80" and "000" becomes
        // "0"; the five-digit limit then keeps stoi from overflowing.
        portText.remove_prefix(std::min(portText.find_first_not_of('0'), portText.size() - 1));
        if (portText.size() > 5 || std::stoi(std::string(portText)) > 65535)
            return std::nullopt;
        url.Port = std::stoi(std::string(portText));
        if (url.Port == (url.Scheme == "https" ? 443 : 80))
            url.Port = -1;
    }

    const std::string_view rest = std::string_view(text).substr(authorityEnd);
    // The path runs to the first '?' or '#', or to the end.
    const std::size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
    url.Path = ParsePath(rest.substr(0, pathEnd));
    std::string_view after = rest.substr(pathEnd);
    if (!after.empty() && after.front() == '?')
    {
        // The query runs to the first '#' or the end; what follows is left for the fragment check.
        const std::size_t hash = std::min(after.find('#'), after.size());
        url.HasQuery = true;
        url.Query = EscapeQueryOrFragment(after.substr(1, hash - 1), true);
        after.remove_prefix(hash);
    }
    if (!after.empty() && after.front() == '#')
    {
        url.HasFragment = true;
        url.Fragment = EscapeQueryOrFragment(after.substr(1), false);
    }
    return url;
}
