/*
 * Keeps the quick-login groups in memory and in one file. The constructor loads the file under the
 * lock, and each loaded group gets a fresh run-local GroupID and starts locked. DecodeFile checks
 * the 32-digit header against the decrypted JSON and this user's identifier before it reads any
 * group. A file that fails is renamed aside rather than overwritten. Each change saves the whole
 * list through SaveLocked while holding the lock, then calls Notify after the lock is released.
 * Readers get copies, so callers never hold references into m_groups.
 */
#include "data/UserWebGameGroupManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include <sys/stat.h>

#include "common/DateTime.h"
#include "common/FileOps.h"
#include "common/GlobalFunc.h"
#include "common/MD5Buffer.h"
#include "common/QbLog.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace
{
constexpr std::size_t kCheckDigits = 32;
constexpr unsigned kFileMode = 0600;
constexpr const char* kRejectedMarker = ".rejected-";

// Upper-case hexadecimal MD5 of the JSON text followed by the per-user identifier.
std::string CheckValue(const std::string& text, const std::string& guid)
{
    // The identifier is appended to the text before hashing. A file copied from another user's
    // profile therefore fails the check even when it decrypts.
    const std::string bound = text + guid;
    const TFileHash hash = MD5Buffer(bound.data(), bound.size());
    return TextToHex(std::string(hash.begin(), hash.end()));
}

// A member as text, or "" when it is missing or not text.
std::string TextOf(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A member as an integer in [low, high], or 0 when it is missing, no integer or outside.
std::int64_t NumberOf(const json& object, const char* key, std::int64_t low, std::int64_t high)
{
    const auto found = object.find(key);
    if (found == object.end())
        return 0;
    // An unsigned value cannot be below low, because every caller passes a low of 0 or less. Only
    // the upper bound is tested. For example, Int32Of on 3000000000 gives 0.
    if (found->is_number_unsigned())
    {
        const auto value = found->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(high) ? static_cast<std::int64_t>(value) : 0;
    }
    if (found->is_number_integer())
    {
        const auto value = found->get<std::int64_t>();
        return value >= low && value <= high ? value : 0;
    }
    return 0;
}

std::int32_t Int32Of(const json& object, const char* key)
{
    return static_cast<std::int32_t>(
        NumberOf(object, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t Int64Of(const json& object, const char* key)
{
    return NumberOf(object, key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

// How many numbered members to read: the stated count, at most kMaxCount (a larger count
// still reads the members that are there).
int CountOf(const json& object, const char* key)
{
    const std::int64_t count = Int64Of(object, key);
    // For example, a stated count of 5000 reads members 0 to 999 and a count of -3 reads none.
    // Members missing below the count are skipped by the callers.
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, TUserWebGameGroupManager::kMaxCount));
}

ordered_json EntryJson(const TUserWebGameItem& item)
{
    ordered_json entry;
    entry["iun"] = item.UserName;
    entry["iui"] = item.UserID;
    entry["iupw"] = item.Password;
    entry["iigi"] = item.GameIntID;
    entry["iwgi"] = item.WebGameID;
    entry["ign"] = item.GameName;
    entry["isn"] = item.ServerName;
    return entry;
}

ordered_json GroupJson(const TUserWebGameGroup& group)
{
    ordered_json object;
    object["gt"] = group.GroupType;
    object["gn"] = group.GroupName();
    object["gpw"] = group.Password;
    // A group-level account that nothing uses; kept for readers that expect the keys.
    object["gun"] = "";
    object["gui"] = 0;
    object["gupw"] = "";
    object["ggn"] = group.GameName();
    object["gsn"] = group.ServerName();
    object["gigi"] = group.GameIntID;
    object["gwgi"] = group.WebGameID;
    // Entries are written as "ii0", "ii1" and so on, with their number in "ic". GroupFromJson
    // reads them back in that order, so entry indexes survive a round trip.
    for (int i = 0; i < group.EntryCount(); ++i)
        object["ii" + std::to_string(i)] = EntryJson(group.GetEntry(i));
    object["ic"] = group.EntryCount();
    return object;
}

// A group as stored; nullopt for one without entries (it is not kept).
std::optional<TUserWebGameGroup> GroupFromJson(const json& object)
{
    if (!object.is_object())
        return std::nullopt;
    TUserWebGameGroup group;
    // A type other than 1 or 2 adds no entries in the loop below, so such a group ends as nullopt.
    group.GroupType = Int32Of(object, "gt");
    group.SetGroupName(TextOf(object, "gn"));
    group.Password = TextOf(object, "gpw");
    group.GameIntID = Int32Of(object, "gigi");
    group.WebGameID = Int64Of(object, "gwgi");
    group.SetGameName(TextOf(object, "ggn"));
    group.SetServerName(TextOf(object, "gsn"));
    const int count = CountOf(object, "ic");
    for (int i = 0; i < count; ++i)
    {
        const auto found = object.find("ii" + std::to_string(i));
        if (found == object.end() || !found->is_object())
            continue;
        const json& entry = *found;
        // An account entry ignores "iwgi" and a server entry ignores "iun" and "iui". Which fields
        // survive is decided by the group's type.
        if (group.GroupType == TUserWebGameGroup::kAccountGroup)
            group.AddAccount(TextOf(entry, "iun"), TextOf(entry, "iupw"), Int32Of(entry, "iui"));
        else if (group.GroupType == TUserWebGameGroup::kServerGroup)
            group.AddServer(Int32Of(entry, "iigi"), TextOf(entry, "ign"), TextOf(entry, "isn"), Int64Of(entry, "iwgi"));
    }
    if (group.EntryCount() == 0)
        return std::nullopt;
    return group;
}

// "(n)" or bare digits as a number; -1 for anything else, also for a number beyond int.
long long NameNumber(const std::string& rest)
{
    // The base name itself counts as number 0. UniqueGroupName then proposes "(1)" for the next
    // group.
    if (rest.empty())
        return 0;
    // Anything shorter than three characters, such as "7", gives -1. So do longer texts with
    // non-digits, such as "(x)" or " (2)". For example, "(12)" gives 12 and "123" gives 123.
    if (rest.size() < 3)
        return -1;
    std::string digits = rest;
    if (rest.front() == '(' && rest.back() == ')')
        digits = rest.substr(1, rest.size() - 2);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    long long value = 0;
    for (const char c : digits)
    {
        value = value * 10 + (c - '0');
        // The check runs after each digit, so value never grows past int's maximum plus one step
        // before it stops.
        if (value > std::numeric_limits<int>::max())
            return -1;
    }
    return value;
}

mode_t ModeOf(const fs::path& file)
{
    struct stat info
    {
    };
    // Only the permission and special bits are kept. A failed stat gives 0, which makes the caller
    // skip its chmod.
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}
} // namespace

TUserWebGameGroupManager::TUserWebGameGroupManager(fs::path file, std::string guid, TEnvelopeKey key,
                                                   const IClock& clock)
    : m_file(std::move(file)), m_guid(std::move(guid)), m_key(key), m_clock(clock)
{
    LoadGroups();
}

TUserWebGameGroupManager::~TUserWebGameGroupManager() = default;

void TUserWebGameGroupManager::SetOnGroupsChanged(std::function<void()> handler)
{
    std::lock_guard lock(m_lock);
    // An empty handler is stored as null, which Notify skips. The handler is shared, so a call
    // already running keeps its own copy alive.
    m_onGroupsChanged = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
}

std::string TUserWebGameGroupManager::EncodeFile(const std::vector<TUserWebGameGroup>& groups, const std::string& guid,
                                                 const TEnvelopeKey& key)
{
    ordered_json root;
    // "gc" is written before the groups, but DecodeFile looks groups up by name, so key order does
    // not matter to reading.
    root["gc"] = groups.size();
    for (std::size_t i = 0; i < groups.size(); ++i)
        root["gi" + std::to_string(i)] = GroupJson(groups[i]);
    // ASCII only: the file is 8-bit text, so every other character is written as \u escapes.
    const std::string text = root.dump(-1, ' ', true, json::error_handler_t::replace);
    // The check is taken over exactly the text that is encrypted, so DecodeFile can recompute it
    // from the decrypted text.
    return CheckValue(text, guid) + EncryptEnvelope(text, key);
}

TUserWebGameGroupManager::TDecoded
TUserWebGameGroupManager::DecodeFile(const std::string& bytes, const std::string& guid, const TEnvelopeKey& key)
{
    TDecoded result;
    // A file of exactly 32 bytes has a header and no ciphertext, so it is refused too.
    if (bytes.size() <= kCheckDigits)
    {
        result.Error = "too short (" + std::to_string(bytes.size()) + " bytes)";
        return result;
    }
    const std::string_view check(bytes.data(), kCheckDigits);
    const bool hexCheck = std::all_of(check.begin(), check.end(), [](char c) { return HexDigit(c) >= 0; });
    // Decryption runs before the check because the check value is over the plaintext.
    const auto text = DecryptEnvelope(bytes.substr(kCheckDigits), key);
    if (!text)
    {
        result.Error = "the encrypted part is not valid (hexadecimal digits, block length or padding)";
        return result;
    }
    // A malformed check value counts as all zeros, which no text matches.
    if (!hexCheck || !SameTextAscii(check, CheckValue(*text, guid)))
    {
        result.Error = "the check value does not match this user's identifier";
        return result;
    }
    // Parsing with exceptions off gives a discarded value instead of throwing on bad text.
    json root = json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
    {
        // The parser's message quotes the text it read, which holds passwords.
        result.Error = "the content is no JSON object";
        return result;
    }
    // Every early return above leaves Groups empty, so a refused file contributes no groups.
    // Groups without any kept entries are dropped, so the result can hold fewer groups than "gc"
    // says.
    const int count = CountOf(root, "gc");
    for (int i = 0; i < count; ++i)
    {
        const auto found = root.find("gi" + std::to_string(i));
        if (found == root.end())
            continue;
        if (auto group = GroupFromJson(*found))
            result.Groups.push_back(std::move(*group));
    }
    return result;
}

void TUserWebGameGroupManager::LoadGroups()
{
    std::lock_guard lock(m_lock);
    // While m_loading is set, AddGroup, UpdateGroup and DeleteGroup change memory only, without
    // saving or notifying.
    m_loading = true;
    m_groups.clear();
    // Left by a write that was killed; the file itself is whole either way.
    RemoveStaleTempFiles(m_file);
    std::error_code ec;
    // symlink_status counts a dangling link as an existing file. Such a file then fails to read
    // and is set aside.
    if (fs::exists(fs::symlink_status(m_file, ec)))
    {
        // A copy from the program folder may be readable by others.
        if ((ModeOf(m_file) & 077) != 0 && ::chmod(m_file.c_str(), kFileMode) != 0)
            QbLog().Log("UserWebGameGroupManager: cannot narrow the permissions of " + m_file.string(), 1);
        std::string bytes;
        std::string error;
        TDecoded decoded;
        if (!ReadFileBytes(m_file, bytes, kMaxFileBytes, &error))
            decoded.Error = error;
        else
            decoded = DecodeFile(bytes, m_guid, m_key);
        // Both a read failure and a decode failure rename the file. The next save then writes a
        // new file instead of replacing the refused one.
        if (!decoded.Error.empty())
            SetAside(decoded.Error);
        for (TUserWebGameGroup& group : decoded.Groups)
        {
            // IDs count up from 1 across the whole run and are never reused. A deleted group's ID
            // can therefore never reach another group.
            group.GroupID = ++m_nextId;
            group.Locked = true;
            m_groups.push_back(std::move(group));
        }
    }
    m_loading = false;
}

void TUserWebGameGroupManager::SetAside(const std::string& reason)
{
    // The stamp is local date and time from the injected clock, so tests can fix the name.
    const TDateTimeParts now = DecodeDateTime(ToDateTime(m_clock.WallNow()));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.Year, now.Month, now.Day, now.Hour, now.Minute,
                  now.Second);
    const std::string prefix = m_file.filename().string() + kRejectedMarker;
    // Several refusals in one second are numbered on from the highest number of that
    // second, so that the names keep their order.
    std::error_code ec;
    const std::string stamped = prefix + stamp;
    int highest = -1;
    for (const auto& entry : fs::directory_iterator(m_file.parent_path(), ec))
    {
        const std::string name = entry.path().filename().string();
        // A bare stamped name counts as number 1, so the next refusal in that second gets "-2".
        // For example, with the bare name and "-2" present, highest is 2 and the new name ends
        // "-3".
        if (name == stamped)
            highest = std::max(highest, 1);
        else if (name.rfind(stamped + "-", 0) == 0)
            highest = std::max(highest, std::atoi(name.c_str() + stamped.size() + 1));
    }
    const fs::path aside = m_file.parent_path() / (highest < 0 ? stamped : stamped + "-" + std::to_string(highest + 1));
    // On this failure the file keeps its name. m_keepOffFile then stops SaveLocked from replacing
    // it for the rest of the run.
    if (::rename(m_file.c_str(), aside.c_str()) != 0)
    {
        QbLog().Log("UserWebGameGroupManager: " + m_file.string() + " is refused (" + reason +
                        ") and cannot be set aside; the groups are not saved this run",
                    1);
        // Never overwrite the only copy: without a place for it, this run keeps off the file.
        m_keepOffFile = true;
        return;
    }
    ::chmod(aside.c_str(), kFileMode);
    QbLog().Log("UserWebGameGroupManager: " + m_file.string() + " is refused (" + reason + "); kept as " +
                    aside.filename().string(),
                1);
    // Only the newest few are kept. The time in the name says which are newest (a file's
    // own time is when it was written, not when it was refused); the number after it
    // orders refusals of one second.
    const auto order = [&prefix](const fs::path& path)
    {
        const std::string rest = path.filename().string().substr(prefix.size());
        // The dash searched for is the one after "hhmmss". Without it the number is taken as 1,
        // matching the count given to the bare name above.
        const std::size_t dash = rest.find('-', 9); // after "yyyymmdd-"
        // The time part has fixed-width digits, so comparing it as text orders it by time. The
        // pair compares the time first and then the number.
        return std::pair(rest.substr(0, dash), dash == std::string::npos ? 1 : std::atoi(rest.c_str() + dash + 1));
    };
    std::vector<fs::path> rejected;
    for (const auto& entry : fs::directory_iterator(m_file.parent_path(), ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            rejected.push_back(entry.path());
    std::sort(rejected.begin(), rejected.end(),
              [&order](const fs::path& a, const fs::path& b) { return order(a) > order(b); });
    // The list is sorted newest first, so removing from kKeptRejected onward keeps the five
    // newest. This includes the file just set aside.
    for (std::size_t i = kKeptRejected; i < rejected.size(); ++i)
        fs::remove(rejected[i], ec);
}

void TUserWebGameGroupManager::SaveLocked()
{
    // Changes still apply in memory, and only writing is skipped.
    if (m_keepOffFile)
        return;
    std::string error;
    // The whole list is encoded on every change. WriteFileAtomic gets mode 0600 so the new file is
    // never readable by others.
    if (!WriteFileAtomic(m_file, EncodeFile(m_groups, m_guid, m_key), kFileMode, &error))
        QbLog().Log("UserWebGameGroupManager: cannot save the groups: " + error, 1);
}

int TUserWebGameGroupManager::IndexOf(int groupId) const
{
    for (std::size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].GroupID == groupId)
            return static_cast<int>(i);
    return -1;
}

int TUserWebGameGroupManager::AddGroup(const TUserWebGameGroup& group)
{
    int index = -1;
    {
        std::lock_guard lock(m_lock);
        // A file holds at most kMaxCount groups; one more could not be read back.
        if (m_groups.size() >= static_cast<std::size_t>(kMaxCount))
            return -1;
        TUserWebGameGroup stored = group;
        // The caller's GroupID and Locked are ignored. The stored copy always gets a new ID and
        // starts locked.
        stored.GroupID = ++m_nextId;
        stored.Locked = true;
        m_groups.push_back(std::move(stored));
        index = static_cast<int>(m_groups.size()) - 1;
        if (m_loading)
            return index;
        // SaveLocked runs inside the lock so that two changes cannot save out of order. Notify
        // runs after the block so that a handler may call back into the manager.
        SaveLocked();
    }
    Notify();
    return index;
}

int TUserWebGameGroupManager::UpdateGroup(const TUserWebGameGroup& group)
{
    int index = -1;
    {
        std::lock_guard lock(m_lock);
        // The group is found by its GroupID, so an editor must pass a copy it got from this
        // manager.
        index = IndexOf(group.GroupID);
        if (index < 0)
            return -1;
        TUserWebGameGroup& stored = m_groups[static_cast<std::size_t>(index)];
        const bool locked = stored.Locked;
        stored.AssignFrom(group, true);
        stored.Locked = locked; // unlocking is the password check's, not an editor's
        if (m_loading)
            return index;
        SaveLocked();
    }
    Notify();
    return index;
}

int TUserWebGameGroupManager::DeleteGroup(int groupId)
{
    int index = -1;
    {
        std::lock_guard lock(m_lock);
        index = IndexOf(groupId);
        if (index < 0)
            return -1;
        // The returned index is where the group used to be. Later groups move down by one.
        m_groups.erase(m_groups.begin() + index);
        if (m_loading)
            return index;
        SaveLocked();
    }
    Notify();
    return index;
}

std::optional<TUserWebGameGroup> TUserWebGameGroupManager::FindGroup(int groupId) const
{
    std::lock_guard lock(m_lock);
    const int index = IndexOf(groupId);
    return index < 0 ? std::nullopt : std::optional(m_groups[static_cast<std::size_t>(index)]);
}

std::optional<TUserWebGameGroup> TUserWebGameGroupManager::GetGroup(int index) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_groups.size())
        return std::nullopt;
    return m_groups[static_cast<std::size_t>(index)];
}

std::vector<TUserWebGameGroup> TUserWebGameGroupManager::Groups() const
{
    std::lock_guard lock(m_lock);
    return m_groups;
}

int TUserWebGameGroupManager::GroupCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_groups.size());
}

std::string TUserWebGameGroupManager::UniqueGroupName(const std::string& given) const
{
    // For example, with groups named base and base(3), highest is 3 and the result is base(4).
    // With no group starting with base, highest stays -1 and base is returned as is.
    const std::string base = given.empty() ? std::string(kDefaultGroupName) : given;
    long long highest = -1;
    {
        std::lock_guard lock(m_lock);
        for (const TUserWebGameGroup& group : m_groups)
            if (group.GroupName().rfind(base, 0) == 0)
                highest = std::max(highest, NameNumber(group.GroupName().substr(base.size())));
    }
    return highest + 1 <= 0 ? base : base + "(" + std::to_string(highest + 1) + ")";
}

bool TUserWebGameGroupManager::NeedsPassword(int groupId) const
{
    std::lock_guard lock(m_lock);
    const int index = IndexOf(groupId);
    return index >= 0 && m_groups[static_cast<std::size_t>(index)].NeedsPassword();
}

bool TUserWebGameGroupManager::Unlock(int groupId, const std::string& typed)
{
    std::lock_guard lock(m_lock);
    const int index = IndexOf(groupId);
    if (index < 0)
        return false;
    TUserWebGameGroup& group = m_groups[static_cast<std::size_t>(index)];
    // The comparison is exact and case-sensitive. A group with an empty password unlocks with an
    // empty string.
    if (typed != group.Password)
        return false;
    group.Locked = false;
    return true;
}

std::optional<TGroupLogin> TUserWebGameGroupManager::AccountLogin(int groupId, int entryIndex) const
{
    std::lock_guard lock(m_lock);
    const int index = IndexOf(groupId);
    if (index < 0)
        return std::nullopt;
    const TUserWebGameGroup& group = m_groups[static_cast<std::size_t>(index)];
    // Only a type 1 group's own WebGameID is sent. A group that is locked but has no password
    // passes, since NeedsPassword is false for it.
    if (group.NeedsPassword() || group.GroupType != TUserWebGameGroup::kAccountGroup || entryIndex < 0 ||
        entryIndex >= group.EntryCount())
        return std::nullopt;
    const TUserWebGameItem& entry = group.GetEntry(entryIndex);
    // An entry with no positive account number cannot log in, and it yields nullopt like a bad
    // index.
    if (entry.UserID <= 0)
        return std::nullopt;
    return TGroupLogin{entry.UserID, entry.Password, group.WebGameID};
}

void TUserWebGameGroupManager::Notify()
{
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard lock(m_lock);
        // Only the pointer is copied under the lock. A handler set during the call takes effect
        // from the next Notify.
        handler = m_onGroupsChanged;
    }
    if (handler)
        (*handler)();
}
