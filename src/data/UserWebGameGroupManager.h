#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Envelope.h"
#include "common/QbCriticalSection.h"
#include "data/UserWebGameGroup.h"

// What starting a web game with a saved account of a group needs (the login address is
// signed with the account number as the user name and the password).
struct TGroupLogin
{
    std::int32_t UserID = 0;
    std::string Password;
    std::int64_t WebGameID = 0; // the group's game server
};

// The quick-login groups, kept in "ZNGroup.bin": 32 upper-case hexadecimal digits of the
// MD5 of the JSON text followed by the per-user identifier, then the JSON text encrypted
// as the request envelope is. The passwords in it must stay recoverable (a saved account's
// start sends them inside the login envelope), so the file is only ever readable by its
// user (mode 0600) and every rewrite is atomic. A file that fails its check is set aside
// under a new name, never overwritten.
//
// One lock guards all groups; readers on any thread get copies. OnGroupsChanged runs after
// the lock is released.
class TUserWebGameGroupManager final
{
public:
    static constexpr const char* kFileName = "ZNGroup.bin";
    static constexpr const char* kDefaultGroupName = "新建快捷登录";
    static constexpr std::uintmax_t kMaxFileBytes = 4 * 1024 * 1024;
    static constexpr int kMaxCount = 1000; // groups in a file, entries in a group
    static constexpr int kKeptRejected = 5;

    // Loads file at once. guid: the per-user identifier that binds the file to this user.
    TUserWebGameGroupManager(std::filesystem::path file, std::string guid, TEnvelopeKey key,
                             const IClock& clock = SystemClock());
    ~TUserWebGameGroupManager();
    TUserWebGameGroupManager(const TUserWebGameGroupManager&) = delete;
    TUserWebGameGroupManager& operator=(const TUserWebGameGroupManager&) = delete;

    void SetOnGroupsChanged(std::function<void()> handler);

    // Each change saves the file and notifies. The index of the group, -1 when not found
    // (or, for AddGroup, when kMaxCount groups exist).
    int AddGroup(const TUserWebGameGroup& group);
    int UpdateGroup(const TUserWebGameGroup& group);
    int DeleteGroup(int groupId);

    std::optional<TUserWebGameGroup> FindGroup(int groupId) const;
    std::optional<TUserWebGameGroup> GetGroup(int index) const;
    std::vector<TUserWebGameGroup> Groups() const;
    int GroupCount() const;
    std::string UniqueGroupName(const std::string& base) const;

    // Whether starting through the group needs its password first.
    bool NeedsPassword(int groupId) const;
    // typed must equal the group password exactly; then the group stays unlocked for the
    // rest of the run.
    bool Unlock(int groupId, const std::string& typed);
    // The account entry at entryIndex of a type 1 group, for a start; nullopt while the
    // group still needs its password (NeedsPassword, then Unlock first), for a bad index or
    // an entry without account.
    std::optional<TGroupLogin> AccountLogin(int groupId, int entryIndex) const;

    const std::filesystem::path& FileName() const { return m_file; }

    // The file's bytes for groups (for tools and tests): header and ciphertext.
    static std::string EncodeFile(const std::vector<TUserWebGameGroup>& groups, const std::string& guid,
                                  const TEnvelopeKey& key);
    // The groups in a file's bytes, or why the file is refused (a text without secrets).
    struct TDecoded
    {
        std::vector<TUserWebGameGroup> Groups;
        std::string Error;
    };
    static TDecoded DecodeFile(const std::string& bytes, const std::string& guid, const TEnvelopeKey& key);

private:
    void LoadGroups();
    void SaveLocked();
    void SetAside(const std::string& reason);
    int IndexOf(int groupId) const;
    void Notify();

    const std::filesystem::path m_file;
    const std::string m_guid;
    const TEnvelopeKey m_key;
    const IClock& m_clock;
    mutable TQbCriticalSection m_lock{"UserWebGameGroupManager"};
    std::vector<TUserWebGameGroup> m_groups;
    int m_nextId = 0;
    bool m_loading = false;
    bool m_keepOffFile = false; // a refused file could not be set aside
    std::shared_ptr<const std::function<void()>> m_onGroupsChanged;
};
