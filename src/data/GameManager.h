#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/QbCriticalSection.h"

class TQbDatabase;

// Game types: 1 Flash game in a host, 2..4 client games run as their own programs, 5 web
// game in a host.
constexpr int kGameTypeFlash = 1;
constexpr int kGameTypeWeb = 5;
// A start request for a game to download names one of types 1..3; type 4 comes only from
// the server's game information.
constexpr int kLastDownloadGameType = 3;

// One game known on this machine; mirrors one row of GameItems, field for field.
struct TGameItem
{
    std::int64_t GameID = 0;
    std::string GameName;
    std::string GameHash;
    std::uint8_t GameType = 0;
    std::uint8_t GroupType = 0; // 0..2
    std::string GamePath;       // the installed main file; empty when not installed
    std::string SourceFile;
    std::string GameUrl;
    std::string GameVer;
    std::string HomePage;
    std::string PayPage;
    TDateTime UpdateTime = 0;
    std::int32_t FileSize = 0;
    std::string Tips;
    std::string Infors;
    std::int32_t BestWidth = -1;
    std::int32_t BestHeight = -1;
    std::string BBSUrl;
    std::string SupportUrl;
    TDateTime LastPlayTime = 0; // 0 when never played
    std::int32_t PlayCount = 0;
    std::string CmdString;
    std::uint8_t DownType = 0;  // 0 plain package, 1 large game with a seed file
    std::uint8_t GameState = 0; // 1: the installer (InstallName) must still run
    std::string InstallName;
    bool LinkCreated = false;
};

// A web page's request to start a game.
struct TGameStartRequest
{
    std::int64_t GameID = 0;
    std::string Name;
    std::string Url, HomeUrl, PayUrl, SupportUrl, BbsUrl; // web games
    std::string Hash;                                     // downloaded games
    int DownType = 0;
    int GameType = 0; // none: a request must say what it starts
};

// The catalogue: every game item, sorted by the 64-bit id and mirrored in the database.
// Every change goes through the manager, which queues the row's write. Any thread may use
// it: items are changed under its lock, and readers get copies taken under that lock, so
// a copy does not follow later changes (read the item again for those).
class TGameManager final
{
public:
    static constexpr const char* kTableName = "GameItems";

    // clock dates the records (its calendar time); it must outlive the manager.
    explicit TGameManager(TQbDatabase& database, const IClock& clock = SystemClock());
    ~TGameManager();
    TGameManager(const TGameManager&) = delete;
    TGameManager& operator=(const TGameManager&) = delete;

    // Replaces the catalogue with the stored rows (columns are read by name).
    bool LoadFromDB();

    std::optional<TGameItem> FindGame(std::int64_t id) const;
    std::vector<TGameItem> Items() const; // in id order
    // Adds a game, or updates name, hash and both types of a known one. None for an id not
    // above 0 or a type outside 1..5.
    std::optional<TGameItem> AddGame(const std::string& name, const std::string& hash, int downType, int gameType,
                                     std::int64_t id);
    void RemoveGame(std::int64_t id);
    bool SaveGame(std::int64_t id);
    // Changes an item under the lock and queues its row; false when the id is unknown.
    bool UpdateGame(std::int64_t id, const std::function<void(TGameItem&)>& change);

    void PlayGame(std::int64_t id);
    void SetBestSize(int width, int height, std::int64_t id);
    void SetTipsInfors(const std::string& tips, const std::string& infors, std::int64_t id);
    void SetLastPlayTime(TDateTime time, std::int64_t id);
    void SetLinkCreated(bool created, std::int64_t id);
    void SetSourceFile(const std::string& path, std::int64_t id);

    bool IsGameAvailable(const TGameItem& item) const;
    // Ids of available games not played for more than days days (never played counts as
    // played at day 0).
    std::vector<std::int64_t> GetStaleGames(int days) const;
    std::int64_t LastWebGameID() const;

    // The server's game description (UTF-8 JSON). The item, or none when the document is
    // no game description or names an invalid id or type.
    std::optional<TGameItem> MergeGameInfo(const std::string& json);
    // A web page starting a web game: before the start (adds or replaces the item) and
    // after it (takes over changed page addresses).
    std::optional<TGameItem> PrepareWebGame(const TGameStartRequest& request);
    void UpdateWebGamePages(const TGameStartRequest& request);
    // A web page starting a game that needs a download (types 1..3; none for any other).
    std::optional<TGameItem> MergeDownloadGame(const TGameStartRequest& request);
    // A game package extracted into folder (a sub-folder of gameRoot): "preview.jpg" moves
    // to iconFolder as "<id>.jpg"; "cfg.ini" sets the main file, installer, size and
    // parameters. A folder whose cfg.ini names missing files is deleted. True when the
    // item was updated.
    bool MergeInstalledFolder(std::int64_t id, const std::filesystem::path& folder,
                              const std::filesystem::path& gameRoot, const std::filesystem::path& iconFolder);

private:
    std::pair<bool, std::size_t> Search(std::int64_t id) const;
    TGameItem* Find(std::int64_t id) const;
    // Under m_lock: the added or updated item, none when refused.
    TGameItem* AddLocked(const std::string& name, const std::string& hash, int downType, int gameType, std::int64_t id);
    static std::optional<TGameItem> Copy(const TGameItem* item);
    bool QueueUpdate(const TGameItem& item);
    bool QueueInsert(const TGameItem& item);

    TQbDatabase& m_database;
    const IClock& m_clock;
    mutable TQbCriticalSection m_lock{"GameManager"};
    std::vector<std::unique_ptr<TGameItem>> m_items;
    std::int64_t m_lastWebGameId = 0;
};

// A relative path from a game's own files, resolved inside folder: '\' separates, names
// match regardless of letter case, and a path that is absolute or leads outside folder
// (through ".." or a symbolic link) is refused (nullopt).
std::optional<std::filesystem::path> ResolveInsideFolder(const std::filesystem::path& folder,
                                                         const std::string& relative);
