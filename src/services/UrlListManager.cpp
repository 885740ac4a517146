#include "services/UrlListManager.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/QbLog.h"
#include "services/ServerApi.h"

namespace
{
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsWebScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

pugi::xml_node FindDepthFirst(pugi::xml_node root, const char* name)
{
    return root.find_node([name](pugi::xml_node node)
                          { return node.type() == pugi::node_element && std::string_view(node.name()) == name; });
}

// The root carries an integer "version" and the lists are somewhere below it.
bool IsUrlList(const pugi::xml_document& document)
{
    const pugi::xml_node root = document.document_element();
    const pugi::xml_attribute version = root.attribute("version");
    if (!version || std::string_view(version.value()).find_first_not_of("0123456789") != std::string_view::npos ||
        std::string_view(version.value()).empty())
        return false;
    return FindDepthFirst(root, "WhiteList") || FindDepthFirst(root, "BlackList");
}

// Host and port of an authority ("user@host:port"); the user part is dropped.
void SplitAuthority(std::string authority, TUrlParts& parts)
{
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host = authority;
    if (!authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return;
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            parts.Port = authority.substr(close + 2);
    }
    else if (const auto colon = authority.find(':'); colon != std::string::npos)
    {
        host = authority.substr(0, colon);
        parts.Port = authority.substr(colon + 1);
    }
    host = Lower(host);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    parts.Host = host;
}

// "scheme://authority/path" or "authority/path" (list entries may omit the scheme).
TUrlParts Split(const std::string& text, bool schemeOptional)
{
    TUrlParts parts;
    std::string rest = text;
    const auto colon = rest.find(':');
    const auto firstStop = rest.find_first_of("/?#\\");
    const bool hasScheme =
        colon != std::string::npos && colon > 0 && (firstStop == std::string::npos || colon < firstStop) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }) &&
        std::isalpha(static_cast<unsigned char>(rest[0])) && (!schemeOptional || rest.compare(colon, 3, "://") == 0);
    if (hasScheme)
    {
        parts.Scheme = Lower(rest.substr(0, colon));
        rest.erase(0, colon + 1);
        if (rest.rfind("//", 0) != 0)
        {
            // No authority (mailto:, file:/x, javascript:): nothing a host entry can name.
            parts.Valid = !IsWebScheme(parts.Scheme);
            return parts;
        }
        rest.erase(0, 2);
    }
    else if (!schemeOptional)
        return parts;
    else if (rest.rfind("//", 0) == 0)
        rest.erase(0, 2);
    // Browsers end the authority at a backslash too.
    const auto end = rest.find_first_of("/?#\\");
    SplitAuthority(rest.substr(0, end), parts);
    std::string path = end == std::string::npos ? std::string() : rest.substr(end);
    if (const auto query = path.find_first_of("?#"); query != std::string::npos)
        path.erase(query);
    std::replace(path.begin(), path.end(), '\\', '/');
    parts.Path = path.empty() ? "/" : path;
    parts.Valid = !parts.Host.empty() || !IsWebScheme(parts.Scheme);
    return parts;
}
} // namespace

TUrlParts SplitUrl(const std::string& address)
{
    return Split(address, false);
}

bool UrlEntryMatches(const std::string& entry, const TUrlParts& address)
{
    if (entry.empty() || !address.Valid || address.Host.empty())
        return false;
    TUrlParts want = Split(entry, true);
    if (!want.Valid || want.Host.empty())
        return false;
    if (want.Scheme.empty() ? !IsWebScheme(address.Scheme) : want.Scheme != address.Scheme)
        return false;
    // A leading dot ("".portal.example") and a bare domain both cover the subdomains.
    std::string host = want.Host;
    if (!host.empty() && host.front() == '.')
        host.erase(0, 1);
    const bool hostMatches =
        address.Host == host || (address.Host.size() > host.size() &&
                                 address.Host.compare(address.Host.size() - host.size(), host.size(), host) == 0 &&
                                 address.Host[address.Host.size() - host.size() - 1] == '.');
    if (host.empty() || !hostMatches)
        return false;
    if (!want.Port.empty() && want.Port != address.Port)
        return false;
    if (want.Path == "/")
        return true;
    // A path prefix ends at a segment: "/mini" does not cover "/minihome".
    if (address.Path.compare(0, want.Path.size(), want.Path) != 0)
        return false;
    return want.Path.back() == '/' || address.Path.size() == want.Path.size() || address.Path[want.Path.size()] == '/';
}

TUrlListManager::TUrlListManager(std::filesystem::path folder, const TServerApi& api, TInternetDownloader* downloader,
                                 bool firstRun)
    : m_folder(std::move(folder)), m_api(api), m_downloader(downloader), m_document(m_folder / kFileName, IsUrlList)
{
    LoadUrlList();
    if (m_downloader != nullptr)
        RequestUrlList(firstRun);
}

void TUrlListManager::RequestUrlList(bool force)
{
    if (m_downloader == nullptr)
        return;
    const TServerRequest request = m_api.DocumentRequest("GetUrlList", force ? 0 : m_version);
    m_document.Refresh(*m_downloader, request.Url(),
                       [this](bool replaced)
                       {
                           if (replaced)
                               LoadUrlList();
                           if (OnRequestDone)
                               OnRequestDone(replaced);
                       });
}

void TUrlListManager::LoadUrlList()
{
    pugi::xml_document document;
    if (!m_document.LoadCached(document))
    {
        if (std::filesystem::exists(m_document.CacheFile()))
            QbLogFmt("TUrlListManager: %s cannot be read; the lists stay as they were", kFileName);
        return;
    }
    m_whiteList.clear();
    m_blackList.clear();
    const pugi::xml_node root = document.document_element();
    m_version = root.attribute("version").as_int(0);
    const auto fill = [&root](const char* name, std::vector<std::string>& list)
    {
        for (pugi::xml_node child : FindDepthFirst(root, name).children())
        {
            if (child.type() != pugi::node_element)
                continue;
            const std::string url = child.attribute("url").value();
            if (!url.empty())
                list.push_back(url);
        }
    };
    fill("WhiteList", m_whiteList);
    fill("BlackList", m_blackList);
    QbLogFmt("TUrlListManager: %s version %d loaded (%zu white, %zu black)", kFileName, m_version, m_whiteList.size(),
             m_blackList.size());
    if (OnLoaded)
        OnLoaded();
}

int TUrlListManager::CheckUrl(const std::string& address) const
{
    const TUrlParts parts = SplitUrl(address);
    if (!parts.Valid || !IsWebScheme(parts.Scheme) || parts.Host.empty())
        return kDrop;
    const auto matches = [&parts](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&parts](const std::string& e) { return UrlEntryMatches(e, parts); });
    };
    if (matches(m_whiteList))
        return kOpenInTab;
    if (matches(m_blackList))
        return kDrop;
    return kOpenInBrowser;
}
