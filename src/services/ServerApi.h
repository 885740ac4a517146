#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/DeployConfig.h"
#include "download/HttpTransfer.h" // UrlForLog

// The one place where addresses of requests to the operator's servers are made. An address
// is the base address of a server kind (deploy.ini) followed by a path and a query whose
// values are percent-encoded. Parameters that carry user names, passwords or machine data
// travel only inside the encrypted envelope ("data" and "md5"); an address holding an
// envelope or a credential is marked secret, and only its form without the query may
// appear in a log.

// "api/game/Handler.ashx?fun=": the function dispatcher on the API server.
inline constexpr std::string_view kHandlerPath = "api/game/Handler.ashx";

// RFC 3986 percent-encoding: every byte but the unreserved characters becomes %XX.
std::string PercentEncode(std::string_view value);

// Named parameters in order, values as UTF-8 text.
using TQueryParams = std::vector<std::pair<std::string, std::string>>;
// "name=value&name=value" with names and values percent-encoded, so that a '+', '&', '='
// or '%' in a value reaches the server's query reader as itself. The envelope's plain
// parameter text is built only through this.
std::string BuildQueryText(const TQueryParams& params);

// A request address being built.
class TServerRequest final
{
public:
    TServerRequest(std::string base, std::string_view path);

    // name=value, the value percent-encoded. Names are the servers' own spellings.
    TServerRequest& Add(std::string_view name, std::string_view value);
    TServerRequest& Add(std::string_view name, std::int64_t value);
    // "data" and "md5" of the envelope over the parameters' text (BuildQueryText, which
    // the server reads as a query after decryption). Marks the address secret.
    TServerRequest& AddEnvelope(const TQueryParams& params, const TEnvelopeKey& key);
    // For a value that is itself a credential outside an envelope (a login token).
    TServerRequest& MarkSecret();

    const std::string& Url() const { return m_url; }
    bool Secret() const { return m_secret; }
    // The address as a log may show it: whole unless secret, else without its query.
    std::string LogText() const;

private:
    std::string m_url;
    bool m_hasQuery = false;
    bool m_secret = false;
};

// Builds the requests of every service from the deployment's base addresses and key.
class TServerApi final
{
public:
    explicit TServerApi(const TDeployConfig& deploy);
    // For tests: the base addresses in TServerKind order, and the envelope key.
    TServerApi(std::vector<std::string> bases, TEnvelopeKey key);

    const std::string& Base(TServerKind kind) const;
    const TEnvelopeKey& EnvelopeKey() const { return m_key; }

    // Base of the kind + path (no query yet).
    TServerRequest Request(TServerKind kind, std::string_view path) const;
    // API server, "api/game/Handler.ashx?fun=<function>".
    TServerRequest Handler(std::string_view function) const;
    // Handler + function + "&version=<version>&clientver=4000": the refresh request of a
    // cached server document.
    TServerRequest DocumentRequest(std::string_view function, int version) const;
    // The same for a document whose version is text (the web game list's).
    TServerRequest DocumentRequest(std::string_view function, std::string_view version) const;

private:
    std::vector<std::string> m_bases;
    TEnvelopeKey m_key;
};
