/*
 * Builds server addresses. TServerApi holds one base address per TServerKind, taken from the
 * deployment or given directly, and makes TServerRequest objects that append a path and then query
 * parameters one at a time, each name and value percent-encoded. Handler and DocumentRequest add
 * the dispatcher's "fun=" query and version fields. AddEnvelope packs parameters into "data" and
 * "md5" through BuildEnvelope and marks the request secret, after which LogText returns
 * UrlForLog's form.
 */
#include "services/ServerApi.h"

#include <stdexcept>

#include "common/ClientVersion.h"

namespace
{
bool IsUnreserved(unsigned char c)
{
    // These are the RFC 3986 unreserved characters; every other byte, including a space and each
    // byte of a multi-byte UTF-8 character, is escaped.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
} // namespace

std::string PercentEncode(std::string_view value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reserves the unescaped size only, since escaping can triple it.
    out.reserve(value.size());
    for (const char ch : value)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c))
        {
            out += ch;
            continue;
        }
        out += '%';
        // Two upper-case hex digits, high nibble first: a space (0x20) becomes "%20" and the byte
        // 0xE6 becomes "%E6".
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

std::string BuildQueryText(const TQueryParams& params)
{
    std::string text;
    for (const auto& [name, value] : params)
    {
        // '&' goes only between pairs, so an empty list gives "" and a single pair gives "a=1".
        if (!text.empty())
            text += '&';
        text += PercentEncode(name);
        text += '=';
        text += PercentEncode(value);
    }
    return text;
}

TServerRequest::TServerRequest(std::string base, std::string_view path) : m_url(std::move(base))
{
    m_url += path;
    // If the path already has a query, the first Add uses '&': "x.aspx?fun=y" followed by Add("a",
    // 1) gives "x.aspx?fun=y&a=1".
    m_hasQuery = path.find('?') != std::string_view::npos;
}

TServerRequest& TServerRequest::Add(std::string_view name, std::string_view value)
{
    m_url += m_hasQuery ? '&' : '?';
    m_hasQuery = true;
    // Each parameter goes through BuildQueryText, so single parameters and envelope contents are
    // encoded the same way.
    m_url += BuildQueryText({{std::string(name), std::string(value)}});
    return *this;
}

TServerRequest& TServerRequest::Add(std::string_view name, std::int64_t value)
{
    return Add(name, std::to_string(value));
}

TServerRequest& TServerRequest::AddEnvelope(const TQueryParams& params, const TEnvelopeKey& key)
{
    // The parameters are encoded into query text first, and that text is what the envelope packs.
    const TEnvelope envelope = BuildEnvelope(BuildQueryText(params), key);
    Add("data", envelope.Data);
    Add("md5", envelope.Md5);
    // No member here clears the flag, so once secret, a request stays secret.
    m_secret = true;
    return *this;
}

TServerRequest& TServerRequest::MarkSecret()
{
    m_secret = true;
    return *this;
}

std::string TServerRequest::LogText() const
{
    return m_secret ? UrlForLog(m_url) : m_url;
}

TServerApi::TServerApi(const TDeployConfig& deploy) : m_key(deploy.EnvelopeKey())
{
    // One base per kind in enum order, so Base can index directly by the kind's value.
    for (int kind = 0; kind <= static_cast<int>(TServerKind::InstallStatistics); ++kind)
        m_bases.push_back(deploy.ServerBase(static_cast<TServerKind>(kind)));
}

TServerApi::TServerApi(std::vector<std::string> bases, TEnvelopeKey key) : m_bases(std::move(bases)), m_key(key)
{
    // Throws std::invalid_argument unless exactly one base per kind is given, which keeps Base's
    // indexing valid.
    if (m_bases.size() != static_cast<std::size_t>(TServerKind::InstallStatistics) + 1)
        throw std::invalid_argument("TServerApi: one base address per server kind is needed");
}

const std::string& TServerApi::Base(TServerKind kind) const
{
    // at() throws std::out_of_range for a kind beyond the stored bases.
    return m_bases.at(static_cast<std::size_t>(kind));
}

TServerRequest TServerApi::Request(TServerKind kind, std::string_view path) const
{
    return TServerRequest(Base(kind), path);
}

TServerRequest TServerApi::Handler(std::string_view function) const
{
    // The function name is the dispatcher's own word, part of the fixed "fun=" text.
    return TServerRequest(Base(TServerKind::Api), std::string(kHandlerPath) + "?fun=" + PercentEncode(function));
}

TServerRequest TServerApi::DocumentRequest(std::string_view function, int version) const
{
    return DocumentRequest(function, std::to_string(version));
}

TServerRequest TServerApi::DocumentRequest(std::string_view function, std::string_view version) const
{
    TServerRequest request = Handler(function);
    request.Add("version", version).Add("clientver", kClientVersion);
    // The version and client version travel as plain query parameters after "fun=".
    return request;
}
