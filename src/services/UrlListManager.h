#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/ServerDocument.h"

class TInternetDownloader;
class TServerApi;

// The server's white and black lists of addresses ("UrlList.xml"), which decide how an
// address that a page opens in a new window is handled.
//
// An entry is a scheme (optional), a host (with an optional port) and an optional path
// prefix, e.g. "www.portal.example", "http://www.portal.example/minihome/". It matches an
// address on those parts, never as a piece of text anywhere in the address: a query or a
// user name that spells a listed host matches nothing.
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

    // 1: open in a tab (white-listed http/https address), 0: drop (black-listed, or not
    // an http/https address), 2: hand to the system's browser (any other http/https
    // address).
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
    int m_version = 0;
};

// The parts of an address that list entries are matched on; Valid is false when the text
// has no scheme or an http/https address has no host.
struct TUrlParts
{
    bool Valid = false;
    std::string Scheme; // lower case
    std::string Host;   // lower case, without user name and trailing dot
    std::string Port;   // "" when none was written
    std::string Path;   // from the first '/', without query and fragment; "/" when empty
};
TUrlParts SplitUrl(const std::string& address);
// True when the list entry names the address (see TUrlListManager).
bool UrlEntryMatches(const std::string& entry, const TUrlParts& address);
