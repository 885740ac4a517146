#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/ServerDocument.h"

class TInternetDownloader;
class TServerApi;

// One list entry as read for matching (see TUrlListManager).
struct TUrlListEntry
{
    std::string Scheme;      // "" for http and https
    std::string Host;        // "" when the entry names no host
    bool Subdomains = false; // the host's subdomains too (never for an IP address)
    int Port = -1;           // -1 for any port
    std::string PathPrefix;  // "" for any path
    std::string PathPiece;   // black list only: whole path segments anywhere in the path
};

// The server's white and black lists of addresses ("UrlList.xml"), which decide how an
// address that a page opens in a new window is handled.
//
// Addresses are read as a browser reads them (TWebUrl: escapes, tabs, dot segments,
// user information, IPv4 forms and international names resolved), so an entry is matched
// against the address that will really be opened. Entry forms:
// - host: "evil.example" (also ".evil.example" or "*.evil.example") names the host and
//   its subdomains, on http and https and any port; an IP address names only itself;
// - host and port: "evil.example:8080" only on that port;
// - with a scheme: "https://evil.example" only on that scheme (a port written as the
//   scheme's default counts as none);
// - host and path: "games.example/play/" or "http://games.example/play" also needs the
//   path to begin with the entry's path in whole segments ("/play" covers "/play" and
//   "/play/x", not "/player");
// - path only: "/ads/" names that path, in whole segments, anywhere in the path of an
//   address on any host ("/x/ads/1.png").
// Host names are compared without regard to case; on the white list paths are compared
// with case, on the black list without (servers that ignore case must not let a change
// of case slip past it).
// A black-list entry written without a scheme is also read as a path: "ad.aspx" or
// "ads/" drop any address with such a path piece ("/show/ad.aspx?id=3"), as well as the
// host of that name. The white list trusts only what names a host: a path-only entry,
// one with a query or fragment, or one that is not an http/https address matches
// nothing there.
class TUrlListManager final
{
public:
    static constexpr const char* kFileName = "UrlList.xml";

    // CheckUrl results.
    static constexpr int kDrop = 0;
    static constexpr int kOpenInTab = 1;
    static constexpr int kOpenInBrowser = 2;

    // Loads the cached list, then (with a downloader) asks for a newer one; on the
    // client's first run the request asks for version 0.
    TUrlListManager(std::filesystem::path folder, const TServerApi& api, TInternetDownloader* downloader,
                    bool firstRun);

    // Requests the list with the cached version (0 when forced); on success the list is
    // reloaded.
    void RequestUrlList(bool force);
    // Reads the cached file when there is one.
    void LoadUrlList();

    // 1: open in a tab (white-listed), 0: drop (black-listed, or not an http/https address
    // that a browser would open: see TWebUrl), 2: hand to the system's browser (any other
    // http/https address). The white list is tried first. Callers open the address as
    // ParseWebUrl writes it, so that what is opened is what was checked.
    int CheckUrl(const std::string& address) const;

    int Version() const { return m_version; }
    const std::vector<std::string>& WhiteList() const { return m_whiteList; }
    const std::vector<std::string>& BlackList() const { return m_blackList; }
    const std::filesystem::path& Folder() const { return m_folder; }

    std::function<void()> OnLoaded; // after each load of the file
    // After each request to the server has ended; true when it brought a new copy.
    std::function<void(bool replaced)> OnRequestDone;

private:
    std::filesystem::path m_folder;
    const TServerApi& m_api;
    TInternetDownloader* m_downloader;
    TServerDocument m_document;
    std::vector<std::string> m_whiteList;
    std::vector<std::string> m_blackList;
    std::vector<TUrlListEntry> m_whiteEntries; // the lists as read for matching
    std::vector<TUrlListEntry> m_blackEntries;
    int m_version = 0;
};
