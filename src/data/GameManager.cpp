/*
 * Keeps the game catalogue from the GameItems table in memory as a vector sorted by GameID,
 * guarded by m_lock, and turns each change into a queued database insert, update or delete.
 * LoadFromDB reads every row under the database connection lock, skips rows with a non-positive id
 * or a type outside 1..5, and swaps the sorted result in. Lookups binary search that vector.
 * Public methods hand out copies, while Find and AddLocked return pointers that are only used with
 * m_lock held. The Merge and Prepare methods compare a description (JSON, a start request, or an
 * installed folder's cfg.ini) with the stored item and queue an update only when something
 * differs.
 */
#include "data/GameManager.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/FileOps.h"
#include "common/Folders.h"
#include "common/GlobalFunc.h"
#include "common/IniFile.h"
#include "common/QbLog.h"
#include "data/QbDatabase.h"

namespace fs = std::filesystem;

namespace
{
// Column order is shared by the `at` index table in LoadFromDB, RowValues, InsertText and
// UpdateText. GameID must stay first, because UpdateText skips index 0 and QueueUpdate moves the
// first value to the end.
constexpr const char* kColumns[] = {
    "GameID",    "GameName",  "GameHash",   "GameType",    "GroupType",   "GamePath",     "SourceFile",
    "GameUrl",   "GameVer",   "HomePage",   "PayPage",     "UpdateTime",  "FileSize",     "Tips",
    "Infors",    "BestWidth", "BestHeight", "BBSUrl",      "SupportUrl",  "LastPlayTime", "PlayCount",
    "CmdString", "DownType",  "GameState",  "InstallName", "LinkCreated",
};
constexpr std::size_t kColumnCount = std::size(kColumns);

bool ValidType(int type)
{
    // Rows or requests with any other type are never stored. LoadFromDB and MergeGameInfo clamp
    // wide integers before narrowing, so an out-of-range value cannot wrap into this range.
    return type >= 1 && type <= 5;
}

std::uint8_t ZeroOrOne(std::int64_t value)
{
    // Only exactly 1 counts. A stored 2 or -1 becomes 0, so DownType and GameState stay 0 or 1.
    return value == 1 ? 1 : 0;
}

// The row's values in column order, GameID first.
std::vector<TSqlValue> RowValues(const TGameItem& item)
{
    return {item.GameID,
            item.GameName,
            item.GameHash,
            std::int64_t{item.GameType},
            std::int64_t{item.GroupType},
            item.GamePath,
            item.SourceFile,
            item.GameUrl,
            item.GameVer,
            item.HomePage,
            item.PayPage,
            SqlDateTime(item.UpdateTime),
            std::int64_t{item.FileSize},
            item.Tips,
            item.Infors,
            std::int64_t{item.BestWidth},
            std::int64_t{item.BestHeight},
            item.BBSUrl,
            item.SupportUrl,
            SqlDateTime(item.LastPlayTime),
            std::int64_t{item.PlayCount},
            item.CmdString,
            std::int64_t{item.DownType},
            std::int64_t{item.GameState},
            item.InstallName,
            std::int64_t{item.LinkCreated ? 1 : 0}};
}

std::string InsertText()
{
    std::string names;
    std::string marks;
    for (const char* column : kColumns)
    {
        // Builds the names "GameID, GameName, ..." and the same number of "?" marks, so each of
        // the 26 values binds to its column.
        names += (names.empty() ? "" : ", ") + std::string(column);
        marks += marks.empty() ? "?" : ", ?";
    }
    return "Insert Into GameItems (" + names + ") Values (" + marks + ")";
}

std::string UpdateText()
{
    std::string sets;
    // Starting at 1 leaves GameID out of the Set list: "GameName=?, GameHash=?, ...". The id is
    // bound last, to the Where mark.
    for (std::size_t i = 1; i < kColumnCount; ++i)
        sets += (sets.empty() ? "" : ", ") + std::string(kColumns[i]) + "=?";
    return "Update GameItems Set " + sets + " Where GameID=?";
}

// A file in folder whose name matches regardless of letter case (an exact match first).
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& name)
{
    std::error_code ec;
    // The exact name is tried first with symlink_status, so a link counts as present even when its
    // target is missing. Only if it is absent are the entries scanned ignoring ASCII case.
    if (fs::exists(fs::symlink_status(folder / name, ec)))
        return folder / name;
    // The error_code form of the iterator ends the scan quietly on an unreadable or missing
    // folder, and the function then returns nullopt.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (SameTextAscii(it->path().filename().string(), name))
            return it->path();
    return std::nullopt;
}

bool IsRegularFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

} // namespace

std::optional<fs::path> ResolveInsideFolder(const fs::path& folder, const std::string& relative)
{
    std::string text = relative;
    // Backslashes become slashes, so "Bin\Game.exe" splits into the parts "Bin" and "Game.exe".
    std::replace(text.begin(), text.end(), '\\', '/');
    const fs::path given(text);
    // An empty name, an absolute path or one with a root name such as "C:game.exe" is refused
    // before anything is appended to folder.
    if (text.empty() || given.is_absolute() || given.has_root_name())
        return std::nullopt;
    fs::path result = folder;
    // lexically_normal folds "a/./b/../c" into "a/c". Any ".." left over would climb above folder,
    // so it makes the result nullopt, as in "../x". An empty part from a trailing slash is
    // skipped.
    for (const auto& part : given.lexically_normal())
    {
        const std::string name = part.string();
        if (name == "..")
            return std::nullopt;
        if (name.empty() || name == ".")
            continue;
        const auto found = FindEntry(result, name);
        // Each part takes the on-disk spelling when one matches ignoring case, and the given
        // spelling otherwise. So "bin/GAME.EXE" resolves to folder/Bin/game.exe when those exist,
        // and missing parts are kept as written.
        result = found ? *found : result / name;
    }
    // Symbolic links inside the game's folder must not lead out of it. A folder that does
    // not resolve (an error, or nothing at all) has nothing inside it.
    if (!IsInsideFolder(folder, result))
        return std::nullopt;
    return result;
}

TGameManager::TGameManager(TQbDatabase& database, const IClock& clock) : m_database(database), m_clock(clock)
{
    // The load's result is not checked here. When it fails, nothing is swapped into m_items.
    LoadFromDB();
}

TGameManager::~TGameManager() = default;

bool TGameManager::LoadFromDB()
{
    std::vector<std::unique_ptr<TGameItem>> loaded;
    std::int64_t lastWebGame = 0;
    TDateTime lastWebPlay = -1;
    {
        // The connection lock is held only for the query, and the scope closes before m_lock is
        // taken. Readers of the catalogue are therefore not blocked while rows are read.
        std::lock_guard connection(m_database.ConnectionLock());
        TQbQuery query;
        if (!m_database.OpenQuery({"Select * From GameItems Order By GameID", {}}, query))
            return false;
        int at[kColumnCount];
        for (std::size_t i = 0; i < kColumnCount; ++i)
        {
            // Every column is looked up by name once. One missing column aborts the whole load, so
            // nothing partial is swapped in.
            at[i] = query.FieldIndex(kColumns[i]);
            if (at[i] < 0)
            {
                QbLog().Log(std::string("Assertion failure: GameItems has no column ") + kColumns[i] + " (GameManager)",
                            1);
                return false;
            }
        }
        try
        {
            for (; !query.Eof(); query.Next())
            {
                auto item = std::make_unique<TGameItem>();
                item->GameID = query.AsInteger(at[0]);
                const std::int64_t type = query.AsInteger(at[3]);
                // The clamp keeps a huge stored type from being narrowed into 1..5. For example,
                // 4294967297 becomes 6 and is rejected.
                if (item->GameID <= 0 || !ValidType(static_cast<int>(std::clamp<std::int64_t>(type, -1, 6))))
                    continue;
                item->GameName = query.AsString(at[1]);
                item->GameHash = query.AsString(at[2]);
                item->GameType = static_cast<std::uint8_t>(type);
                const std::int64_t group = query.AsInteger(at[4]);
                // A group outside 0..2 is stored as 0.
                item->GroupType = group >= 0 && group <= 2 ? static_cast<std::uint8_t>(group) : 0;
                item->GamePath = query.AsString(at[5]);
                item->SourceFile = query.AsString(at[6]);
                item->GameUrl = query.AsString(at[7]);
                item->GameVer = query.AsString(at[8]);
                item->HomePage = query.AsString(at[9]);
                item->PayPage = query.AsString(at[10]);
                item->UpdateTime = query.AsFloat(at[11]);
                item->FileSize = static_cast<std::int32_t>(query.AsInteger(at[12]));
                item->Tips = query.AsString(at[13]);
                item->Infors = query.AsString(at[14]);
                item->BestWidth = static_cast<std::int32_t>(query.AsInteger(at[15]));
                item->BestHeight = static_cast<std::int32_t>(query.AsInteger(at[16]));
                item->BBSUrl = query.AsString(at[17]);
                item->SupportUrl = query.AsString(at[18]);
                item->LastPlayTime = query.AsFloat(at[19]);
                item->PlayCount = static_cast<std::int32_t>(query.AsInteger(at[20]));
                item->CmdString = query.AsString(at[21]);
                item->DownType = ZeroOrOne(query.AsInteger(at[22]));
                item->GameState = ZeroOrOne(query.AsInteger(at[23]));
                item->InstallName = query.AsString(at[24]);
                item->LinkCreated = query.AsInteger(at[25]) != 0;
                // lastWebPlay starts at -1, so a web game with play time 0 still qualifies. Rows
                // arrive in ascending id order and the test is strict, so on equal times the lower
                // id wins.
                if (item->GameType == kGameTypeWeb && item->LastPlayTime > lastWebPlay)
                {
                    lastWebPlay = item->LastPlayTime;
                    lastWebGame = item->GameID;
                }
                loaded.push_back(std::move(item));
            }
        }
        catch (const std::exception& e)
        {
            QbLog().Log(std::string("GameManager: loading the catalogue failed: ") + e.what(), 1);
            return false;
        }
    }
    // Search relies on ascending GameID. The sort keeps that order whatever order the rows arrived
    // in.
    std::sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) { return a->GameID < b->GameID; });
    std::lock_guard lock(m_lock);
    m_items = std::move(loaded);
    m_lastWebGameId = lastWebGame;
    return true;
}

std::pair<bool, std::size_t> TGameManager::Search(std::int64_t id) const
{
    // found tells whether the id is present. When it is not, index is the insertion point, which
    // AddLocked uses to insert while keeping the order.
    return BinarySearch(m_items, id,
                        [](const std::unique_ptr<TGameItem>& item, std::int64_t key)
                        { return item->GameID < key ? -1 : (item->GameID > key ? 1 : 0); });
}

TGameItem* TGameManager::Find(std::int64_t id) const
{
    const auto [found, index] = Search(id);
    // The pointer is valid only while m_lock is held and the item stays in place. Every caller
    // here holds the lock.
    return found ? m_items[index].get() : nullptr;
}

std::optional<TGameItem> TGameManager::Copy(const TGameItem* item)
{
    // Turns a pointer into a copy, so callers outside the lock never keep a pointer into m_items.
    return item ? std::optional<TGameItem>(*item) : std::nullopt;
}

std::optional<TGameItem> TGameManager::FindGame(std::int64_t id) const
{
    std::lock_guard lock(m_lock);
    return Copy(Find(id));
}

std::vector<TGameItem> TGameManager::Items() const
{
    std::lock_guard lock(m_lock);
    std::vector<TGameItem> items;
    items.reserve(m_items.size());
    for (const auto& item : m_items)
        items.push_back(*item);
    return items;
}

bool TGameManager::QueueInsert(const TGameItem& item)
{
    try
    {
        // The text is built once, on the first call. A failure to queue is only logged, and the
        // in-memory item keeps its change.
        static const std::string text = InsertText();
        m_database.AddInsert(kTableName, item.GameID, {text, RowValues(item)});
        return true;
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("GameManager: cannot queue the insert: ") + e.what(), 1);
        return false;
    }
}

bool TGameManager::QueueUpdate(const TGameItem& item)
{
    try
    {
        auto values = RowValues(item);
        // Rotates GameID from the front to the back: [GameID, GameName, ..., LinkCreated] becomes
        // [GameName, ..., LinkCreated, GameID]. That matches the 25 Set marks followed by the
        // Where mark.
        values.push_back(values.front());
        values.erase(values.begin());
        static const std::string text = UpdateText();
        m_database.AddUpdate(kTableName, item.GameID, {text, std::move(values)});
        return true;
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("GameManager: cannot queue the update: ") + e.what(), 1);
        return false;
    }
}

std::optional<TGameItem> TGameManager::AddGame(const std::string& name, const std::string& hash, int downType,
                                               int gameType, std::int64_t id)
{
    std::lock_guard lock(m_lock);
    return Copy(AddLocked(name, hash, downType, gameType, id));
}

TGameItem* TGameManager::AddLocked(const std::string& name, const std::string& hash, int downType, int gameType,
                                   std::int64_t id)
{
    // A non-positive id or an invalid type yields nullptr, which callers pass on as nullopt.
    if (id <= 0 || !ValidType(gameType))
        return nullptr;
    const auto [found, index] = Search(id);
    if (found)
    {
        TGameItem& item = *m_items[index];
        item.GameName = name;
        item.GameHash = hash;
        item.GameType = static_cast<std::uint8_t>(gameType);
        item.DownType = ZeroOrOne(downType);
        QueueUpdate(item);
        return &item;
    }
    auto item = std::make_unique<TGameItem>();
    item->GameID = id;
    item->GameName = name;
    item->GameHash = hash;
    item->GameType = static_cast<std::uint8_t>(gameType);
    item->DownType = ZeroOrOne(downType);
    // A new item gets the current time as UpdateTime. Every other field keeps its default until a
    // later update.
    item->UpdateTime = ToDateTime(m_clock.WallNow());
    TGameItem* added = item.get();
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    QueueInsert(*added);
    return added;
}

void TGameManager::RemoveGame(std::int64_t id)
{
    std::lock_guard lock(m_lock);
    const auto [found, index] = Search(id);
    if (!found)
        return;
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    // The last web game is forgotten when it is the one removed, so LastWebGameID never names a
    // game missing from the catalogue.
    if (m_lastWebGameId == id)
        m_lastWebGameId = 0;
    try
    {
        m_database.AddDelete(kTableName, id);
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("GameManager: cannot queue the delete: ") + e.what(), 1);
    }
}

bool TGameManager::SaveGame(std::int64_t id)
{
    std::lock_guard lock(m_lock);
    const TGameItem* item = Find(id);
    return item && QueueUpdate(*item);
}

bool TGameManager::UpdateGame(std::int64_t id, const std::function<void(TGameItem&)>& change)
{
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(id);
    if (!item)
        return false;
    change(*item);
    // The id is restored after the callback, so a change cannot move the item out of its sorted
    // place or write it under another key.
    item->GameID = id; // the id never changes
    return QueueUpdate(*item);
}

void TGameManager::PlayGame(std::int64_t id)
{
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(id);
    if (!item)
        return;
    ++item->PlayCount;
    item->LastPlayTime = ToDateTime(m_clock.WallNow());
    // Only web games become the last web game. Other types leave it as it was.
    if (item->GameType == kGameTypeWeb)
        m_lastWebGameId = id;
    QueueUpdate(*item);
}

void TGameManager::SetBestSize(int width, int height, std::int64_t id)
{
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(id);
    // This setter and the ones below queue a write only when the value really changes. Repeated
    // calls with the same value cost no database work.
    if (item && (item->BestWidth != width || item->BestHeight != height))
    {
        item->BestWidth = width;
        item->BestHeight = height;
        QueueUpdate(*item);
    }
}

void TGameManager::SetTipsInfors(const std::string& tips, const std::string& infors, std::int64_t id)
{
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(id);
    if (item && (item->Tips != tips || item->Infors != infors))
    {
        item->Tips = tips;
        item->Infors = infors;
        QueueUpdate(*item);
    }
}

void TGameManager::SetLastPlayTime(TDateTime time, std::int64_t id)
{
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(id);
    if (item && item->LastPlayTime != time)
    {
        item->LastPlayTime = time;
        QueueUpdate(*item);
    }
}

void TGameManager::SetLinkCreated(bool created, std::int64_t id)
{
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(id);
    if (item && item->LinkCreated != created)
    {
        item->LinkCreated = created;
        QueueUpdate(*item);
    }
}

void TGameManager::SetSourceFile(const std::string& path, std::int64_t id)
{
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(id);
    if (item && item->SourceFile != path)
    {
        item->SourceFile = path;
        QueueUpdate(*item);
    }
}

bool TGameManager::IsGameAvailable(const TGameItem& item) const
{
    // Types 1..4 are available only when GamePath names an existing regular file. Any other type
    // only needs a non-empty GameUrl.
    if (item.GameType >= 1 && item.GameType <= 4)
        return !item.GamePath.empty() && IsRegularFile(item.GamePath);
    return !item.GameUrl.empty();
}

std::vector<std::int64_t> TGameManager::GetStaleGames(int days) const
{
    // The time is read before the lock is taken. Unavailable games are never reported, however old
    // their last play is.
    const TDateTime now = ToDateTime(m_clock.WallNow());
    std::lock_guard lock(m_lock);
    std::vector<std::int64_t> ids;
    for (const auto& item : m_items)
        if (IsGameAvailable(*item) && now - item->LastPlayTime > days)
            ids.push_back(item->GameID);
    return ids;
}

std::int64_t TGameManager::LastWebGameID() const
{
    std::lock_guard lock(m_lock);
    return m_lastWebGameId;
}

std::optional<TGameItem> TGameManager::MergeGameInfo(const std::string& json)
{
    std::int64_t id = 0;
    int type = 0;
    int downType = 0;
    std::string name, hash;
    std::string pages[7];
    try
    {
        const auto doc = nlohmann::json::parse(json);
        auto text = [&](const char* key) -> std::string
        {
            const auto it = doc.find(key);
            // A missing key, or one of the wrong JSON type, reads as "" or 0 and does not fail the
            // parse.
            return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto number = [&](const char* key) -> std::int64_t
        {
            const auto it = doc.find(key);
            return it != doc.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
        };
        if (!doc.is_object())
            return std::nullopt;
        id = number("Id");
        // The clamps keep narrowing from wrapping. The type clamp lets ValidType reject
        // out-of-range values, and downType is later reduced to 0 or 1 by ZeroOrOne.
        type = static_cast<int>(std::clamp<std::int64_t>(number("Type"), -1, 6));
        downType = static_cast<int>(std::clamp<std::int64_t>(number("downtype"), -1, 2));
        name = text("Name");
        hash = text("Hash");
        const char* keys[7] = {"GameURL", "HomeURL", "PayURL", "SupportURL", "BBSURL", "Info", "Tips"};
        for (int i = 0; i < 7; ++i)
            pages[i] = text(keys[i]);
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("GameManager: not a game description: ") + e.what(), 1);
        return std::nullopt;
    }

    std::lock_guard lock(m_lock);
    bool changed = false;
    TGameItem* item = Find(id);
    if (item)
    {
        // Name and hash are compared ignoring ASCII case, and an empty incoming hash alone is not
        // a difference.
        if (item->DownType != ZeroOrOne(downType) || !SameTextAscii(item->GameName, name) ||
            (!hash.empty() && !SameTextAscii(hash, item->GameHash)))
        {
            item->DownType = ZeroOrOne(downType);
            item->GameName = name;
            item->GameHash = hash;
            changed = true;
        }
    }
    else
    {
        // A new id goes through AddLocked. An id of 0 or a type outside 1..5 returns nullopt
        // without adding anything.
        item = AddLocked(name, hash, downType, type, id);
        if (!item)
            return std::nullopt;
    }
    std::string* fields[7] = {&item->GameUrl, &item->HomePage, &item->PayPage, &item->SupportUrl,
                              &item->BBSUrl,  &item->Tips,     &item->Infors};
    bool pagesDiffer = false;
    // The seven text fields are compared ignoring ASCII case. If any one differs, all seven are
    // replaced together.
    for (int i = 0; i < 7; ++i)
        pagesDiffer = pagesDiffer || !SameTextAscii(*fields[i], pages[i]);
    if (pagesDiffer)
    {
        for (int i = 0; i < 7; ++i)
            *fields[i] = pages[i];
        changed = true;
    }
    if (changed)
        QueueUpdate(*item);
    return *item;
}

std::optional<TGameItem> TGameManager::PrepareWebGame(const TGameStartRequest& request)
{
    std::lock_guard lock(m_lock);
    // A stored item of another type is removed, so that the id is added again as a web game.
    if (const TGameItem* existing = Find(request.GameID); existing && existing->GameType != kGameTypeWeb)
        RemoveGame(request.GameID);
    // An existing web game is returned unchanged. Its pages are refreshed only by
    // UpdateWebGamePages.
    if (const TGameItem* item = Find(request.GameID))
        return *item;
    // The item is added with an empty hash and DownType 0. Its pages are filled in afterwards, so
    // an update is queued after the insert.
    TGameItem* item = AddLocked(request.Name, "", 0, kGameTypeWeb, request.GameID);
    if (!item)
        return std::nullopt;
    item->GameName = request.Name;
    item->GameUrl = request.Url;
    item->HomePage = request.HomeUrl;
    item->PayPage = request.PayUrl;
    item->SupportUrl = request.SupportUrl;
    item->BBSUrl = request.BbsUrl;
    QueueUpdate(*item);
    return *item;
}

void TGameManager::UpdateWebGamePages(const TGameStartRequest& request)
{
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(request.GameID);
    if (!item)
        return;
    // All five addresses are compared ignoring ASCII case. When they all match, nothing is
    // written.
    if (SameTextAscii(item->GameUrl, request.Url) && SameTextAscii(item->HomePage, request.HomeUrl) &&
        SameTextAscii(item->PayPage, request.PayUrl) && SameTextAscii(item->SupportUrl, request.SupportUrl) &&
        SameTextAscii(item->BBSUrl, request.BbsUrl))
        return;
    item->GameUrl = request.Url;
    item->HomePage = request.HomeUrl;
    item->PayPage = request.PayUrl;
    item->SupportUrl = request.SupportUrl;
    item->BBSUrl = request.BbsUrl;
    QueueUpdate(*item);
}

std::optional<TGameItem> TGameManager::MergeDownloadGame(const TGameStartRequest& request)
{
    // Only Flash and client games are downloaded; anything else is not a download request.
    if (request.GameType < kGameTypeFlash || request.GameType > kLastDownloadGameType)
        return std::nullopt;
    std::lock_guard lock(m_lock);
    TGameItem* item = Find(request.GameID);
    if (!item)
        return Copy(AddLocked(request.Name, request.Hash, request.DownType, request.GameType, request.GameID));
    // This is the same reconciliation as in MergeGameInfo: a DownType or name difference, or a
    // non-empty differing hash, triggers the rewrite and one queued update.
    if (item->DownType != ZeroOrOne(request.DownType) || !SameTextAscii(item->GameName, request.Name) ||
        (!request.Hash.empty() && !SameTextAscii(request.Hash, item->GameHash)))
    {
        item->DownType = ZeroOrOne(request.DownType);
        item->GameName = request.Name;
        item->GameHash = request.Hash;
        QueueUpdate(*item);
    }
    return *item;
}

bool TGameManager::MergeInstalledFolder(std::int64_t id, const fs::path& folder, const fs::path& gameRoot,
                                        const fs::path& iconFolder)
{
    // A preview image in the package is handed to ShellDeleteOrMoveFile, with the icon folder
    // named by the id, e.g. 42.jpg, as target.
    if (const auto preview = FindEntry(folder, "preview.jpg"); preview && IsRegularFile(*preview))
        ShellDeleteOrMoveFile(*preview, iconFolder / (std::to_string(id) + ".jpg"));

    const auto cfg = FindEntry(folder, "cfg.ini");
    std::string bytes;
    // The file is read with TIniFile::kMaxFileSize as its limit. A package without a readable
    // cfg.ini is not merged and is not removed.
    if (!cfg || !ReadFileBytes(*cfg, bytes, TIniFile::kMaxFileSize))
        return false;
    const TIniFile ini = TIniFile::ParseBytes(bytes);
    const std::string mainName = ini.ReadString("game", "main");
    const std::string installName = ini.ReadString("game", "install");
    const std::int64_t isInstall = ini.ReadInteger("game", "isinstall", 0);
    const auto main = ResolveInsideFolder(folder, mainName);
    const auto installer = ResolveInsideFolder(folder, installName);
    const bool mainExists = main && IsRegularFile(*main);
    const bool installerExists = installer && IsRegularFile(*installer);

    // With isinstall 0 the main file must exist, and with 1 the installer must exist. Any other
    // value passes with neither present.
    if ((isInstall != 0 || mainExists) && (isInstall != 1 || installerExists))
    {
        const std::int64_t width = ini.ReadInteger("game", "Bestw", 0);
        const std::int64_t height = ini.ReadInteger("game", "Besth", 0);
        return UpdateGame(id,
                          [&](TGameItem& item)
                          {
                              // When the main name does not resolve, GamePath becomes the folder
                              // with a trailing separator. GameUrl always mirrors GamePath.
                              item.GamePath = (main ? *main : folder / "").string();
                              item.GameUrl = item.GamePath;
                              item.UpdateTime = ToDateTime(m_clock.WallNow());
                              item.CmdString = ini.ReadString("game", "Paramstr");
                              // The best size is taken only when both values are positive and fit
                              // in 32 bits. Otherwise the stored size is kept.
                              if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX)
                              {
                                  item.BestWidth = static_cast<std::int32_t>(width);
                                  item.BestHeight = static_cast<std::int32_t>(height);
                              }
                              item.GameState = isInstall == 1 ? 1 : 0;
                              // GameState is 1 only when isinstall is 1. The condition above then
                              // required installerExists, so installer holds a path here.
                              item.InstallName = item.GameState == 1 ? installer->string() : std::string();
                          });
    }

    // The package does not hold what its cfg.ini names: it is removed, but only when it
    // really is a game's folder below the game root (never the root itself, never a link
    // that leads elsewhere).
    std::error_code ec;
    // The trailing slash is removed so that symlink_status looks at the folder entry itself and
    // not at what a link points to. If canonical fails, the folder is left in place.
    const fs::path clean = fs::path(ExcludeTrailingSlash(folder.string()));
    const fs::path realFolder = fs::canonical(clean, ec);
    if (!ec && !fs::is_symlink(fs::symlink_status(clean, ec)) && IsInsideFolder(gameRoot, realFolder))
    {
        QbLog().Log("GameManager: removing the incomplete game folder " + realFolder.string(), 1);
        ShellDeleteOrMoveFolder(realFolder);
    }
    else
        QbLog().Log("GameManager: not removing " + folder.string() + ": not a folder below the game root", 1);
    // Both branches return false, because the game is not marked as installed.
    return false;
}
