/*
 * Reads the cached white and black lists of addresses and decides, for each address, whether to
 * open it in a tab, drop it or hand it to the browser. LoadUrlList fills the raw URL texts, and
 * ReadEntry turns each text into a TUrlListEntry. CheckUrl parses the address once and tests it
 * against the white entries, then the black entries, through EntryMatches. The constructor loads
 * the cache before any request. A later replacement of the cache reloads both lists.
 */
#include "services/UrlListManager.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "common/GlobalFunc.h"
#include "common/QbLog.h"
#include "common/WebUrl.h"
#include "services/ServerApi.h"

namespace
{
bool IsWebScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

// The root carries an integer "version" and the lists are somewhere below it.
bool IsUrlList(const pugi::xml_document& document)
{
    const pugi::xml_node root = document.document_element();
    const pugi::xml_attribute version = root.attribute("version");
    // The version must be a non-empty run of decimal digits. A root with neither list anywhere
    // below it is rejected too.
    if (!version || std::string_view(version.value()).find_first_not_of("0123456789") != std::string_view::npos ||
        std::string_view(version.value()).empty())
        return false;
    return FindDepthFirst(root, "WhiteList") || FindDepthFirst(root, "BlackList");
}

// A scheme written before "://" ("http://", "ftp://").
std::optional<std::string> WrittenScheme(const std::string& text)
{
    const auto colon = text.find("://");
    // A scheme must start with a letter and hold only letters, digits, '+', '-' and '.'. Anything
    // else before "://" means no scheme was written.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return LowerAscii(text.substr(0, colon));
}

// The entry as the white or black list reads it; nullopt when it can match nothing there.
std::optional<TUrlListEntry> ReadEntry(std::string text, bool black)
{
    // Every control byte and the space count as blank when trimming both ends.
    const auto isBlank = [](unsigned char c) { return c <= 0x20; };
    while (!text.empty() && isBlank(text.back()))
        text.pop_back();
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), isBlank));
    if (text.empty())
        return std::nullopt;
    const auto scheme = WrittenScheme(text);
    if (scheme && !IsWebScheme(*scheme))
        return std::nullopt;
    TUrlListEntry entry;
    // A single leading slash marks a path-only entry; "//host" is read as an address without a
    // scheme.
    const bool pathOnly = !scheme && text.front() == '/' && text.rfind("//", 0) != 0;
    if (black && !scheme)
    {
        // Also read as whole path segments: "ad.aspx" and "/ad.aspx" are "/ad.aspx".
        const std::size_t start = std::min(text.find_first_not_of('/'), text.size());
        // The text is read as the path of a placeholder host. For the black entry "ads/", this
        // gives the piece "/ads/". The same text is then also read below as the host "ads". A lone
        // "/" gives no piece.
        if (const auto asPath = ParseWebUrl("http://host/" + text.substr(start)); asPath && asPath->Path != "/")
            entry.PathPiece = LowerAscii(asPath->Path);
    }
    if (!pathOnly)
    {
        const std::string address = scheme ? text : text.rfind("//", 0) == 0 ? "http:" + text : "http://" + text;
        // A white entry with a query or fragment gives no host, and with no path piece it yields
        // nullopt.
        if (const auto url = ParseWebUrl(address); url && (black || (!url->HasQuery && !url->HasFragment)))
        {
            std::string host = url->LookupHost();
            // "*.evil.example" loses its '*', and then every leading dot goes, leaving
            // "evil.example".
            if (host.rfind("*.", 0) == 0)
                host.erase(0, 1);
            while (!host.empty() && host.front() == '.')
                host.erase(0, 1);
            if (!host.empty())
            {
                entry.Scheme = scheme ? url->Scheme : std::string();
                entry.Host = host;
                entry.Subdomains = !url->HostIsAddress();
                entry.Port = url->Port;
                // A root path means any path. Black prefixes are lowercased to match the
                // lowercased address path.
                entry.PathPrefix = url->Path == "/" ? std::string() : black ? LowerAscii(url->Path) : url->Path;
            }
        }
    }
    if (entry.Host.empty() && entry.PathPiece.empty())
        return std::nullopt;
    return entry;
}

// "/play" covers "/play" and "/play/x"; "/play/" covers what lies below it.
bool PathHasPrefix(const std::string& path, const std::string& prefix)
{
    // The prefix is never empty here, because EntryMatches checks for that first. For "/play", the
    // path "/player" fails at 'e' while "/play/x" passes at '/'.
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    return prefix.back() == '/' || path.size() == prefix.size() || path[prefix.size()] == '/';
}

// The piece (starting with '/') stands in the path as whole segments.
bool PathHasPiece(const std::string& path, const std::string& piece)
{
    // Every occurrence is tried. Since the piece starts with '/', its start is a segment boundary.
    // In "/show/ad.aspx", the piece "/ad.aspx" ends at the path's end, so it matches. In
    // "/ad.aspxx", it does not.
    for (auto at = path.find(piece); at != std::string::npos; at = path.find(piece, at + 1))
    {
        const std::size_t end = at + piece.size();
        if (piece.back() == '/' || end == path.size() || path[end] == '/')
            return true;
    }
    return false;
}

bool EntryMatches(const TUrlListEntry& entry, const TWebUrl& url, bool black)
{
    const std::string path = black ? LowerAscii(url.Path) : url.Path;
    // A path piece matches on any host, scheme and port.
    if (!entry.PathPiece.empty() && PathHasPiece(path, entry.PathPiece))
        return true;
    if (entry.Host.empty() || (!entry.Scheme.empty() && entry.Scheme != url.Scheme))
        return false;
    const std::string host = url.LookupHost();
    // A subdomain match needs a dot just before the suffix. "a.evil.example" matches
    // "evil.example", but "notevil.example" does not, because the byte before the suffix is 't'.
    const bool hostMatches =
        host == entry.Host || (entry.Subdomains && host.size() > entry.Host.size() &&
                               host.compare(host.size() - entry.Host.size(), entry.Host.size(), entry.Host) == 0 &&
                               host[host.size() - entry.Host.size() - 1] == '.');
    if (!hostMatches || (entry.Port >= 0 && entry.Port != url.EffectivePort()))
        return false;
    return entry.PathPrefix.empty() || PathHasPrefix(path, entry.PathPrefix);
}
} // namespace

TUrlListManager::TUrlListManager(std::filesystem::path folder, const TServerApi& api, TInternetDownloader* downloader,
                                 bool firstRun)
    : m_folder(std::move(folder)), m_api(api), m_downloader(downloader), m_document(m_folder / kFileName, IsUrlList)
{
    LoadUrlList();
    // The cache is loaded first, so matching works before any answer arrives.
    if (m_downloader != nullptr)
        RequestUrlList(firstRun);
}

void TUrlListManager::RequestUrlList(bool force)
{
    if (m_downloader == nullptr)
        return;
    // Version 0 asks for the list whatever the cached version is.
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
    // When the cache cannot be loaded, the lists from the last successful load stay as they were;
    // they are cleared only after a load succeeds.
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
        // A list absent from the file is an empty node with no children, so its vector stays
        // empty.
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
    const auto read = [](const std::vector<std::string>& list, bool black, std::vector<TUrlListEntry>& entries)
    {
        entries.clear();
        for (const auto& text : list)
            if (auto entry = ReadEntry(text, black))
                entries.push_back(std::move(*entry));
        // The number of texts that yielded no entry.
        return list.size() - entries.size();
    };
    const std::size_t ignored = read(m_whiteList, false, m_whiteEntries) + read(m_blackList, true, m_blackEntries);
    if (ignored > 0)
        QbLogFmt("TUrlListManager: %zu entries of %s name nothing their list can use; they are ignored", ignored,
                 kFileName);
    QbLogFmt("TUrlListManager: %s version %d loaded (%zu white, %zu black)", kFileName, m_version, m_whiteList.size(),
             m_blackList.size());
    if (OnLoaded)
        OnLoaded();
}

int TUrlListManager::CheckUrl(const std::string& address) const
{
    const auto url = ParseWebUrl(address);
    if (!url)
        return kDrop;
    const auto matches = [&url](const std::vector<TUrlListEntry>& entries, bool black)
    {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const TUrlListEntry& entry) { return EntryMatches(entry, *url, black); });
    };
    // The white list is tried first, so an address on both lists opens in a tab.
    if (matches(m_whiteEntries, false))
        return kOpenInTab;
    if (matches(m_blackEntries, true))
        return kDrop;
    return kOpenInBrowser;
}
