#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/ServerDocument.h"

class IClock;
class TInternetDownloader;
class TServerApi;

// One server of a web game: starting it starts the web game with this id.
struct TGame
{
    std::int64_t GameID = 0;
    std::string Caption; // UTF-8
};

// One web game of the server's list with its servers.
struct TGames
{
    std::int64_t ID = -1;
    std::string Caption;
    std::vector<TGame> Games;
};

// The server's list of web games and their servers ("WebGames.xml"), which the group
// manager offers when the user assigns a game server to a group. The cached copy carries
// the date of its last check with the server ("updatetime", "yyyy-m-d"); the list is
// checked at most once per run and, while a cached copy exists, at most once per calendar
// day: the date is written before the request, so a failed check is not repeated that day.
class TServerMsgManager final
{
public:
    static constexpr const char* kFileName = "WebGames.xml";
    // A longer version text is no version the server wrote: "0" is sent instead.
    static constexpr std::size_t kMaxVersionBytes = 256;

    // Only constructs; the owner calls EnsureLoaded(true).
    TServerMsgManager(std::filesystem::path folder, const TServerApi& api, TInternetDownloader* downloader,
                      const IClock& clock);

    // Reads the cached list (stamping a stale one with today's date) and asks the server
    // when it is stale and this run has not asked yet. True when the cached file has at
    // least one child element below its root.
    bool LoadWebGames();
    // Loads when not loaded yet or when forced; otherwise whether the list holds games.
    bool EnsureLoaded(bool force);

    std::size_t GroupCount() const { return m_groups.size(); }
    // Null for an index out of range.
    const TGames* GetGroup(std::size_t index) const;

    // The version text of the cached copy ("0" without one), sent with the next request.
    const std::string& Version() const { return m_version; }
    bool Requested() const { return m_requested; }
    bool Loaded() const { return m_loaded; }
    // The last check with the server brought no new list.
    bool LoadFailed() const { return m_loadFailed; }

    // Today as the stamp is written: "yyyy-m-d", without leading zeros, local time.
    static std::string DateStamp(const IClock& clock);

    std::function<void()> OnLoaded;
    std::function<void()> OnClear;
    // After the request to the server has ended; true when it brought a new copy.
    std::function<void(bool replaced)> OnRequestDone;

private:
    void Request();
    // Writes the stamp into the cached file's bytes: only the root's "updatetime" changes.
    void Stamp(const std::string& bytes, const pugi::xml_document& document, const std::string& today);

    std::filesystem::path m_folder;
    const TServerApi& m_api;
    TInternetDownloader* m_downloader;
    const IClock& m_clock;
    TServerDocument m_document;
    std::vector<TGames> m_groups;
    std::string m_version = "0";
    bool m_requested = false;
    bool m_loaded = false;
    bool m_loadFailed = false;
};
