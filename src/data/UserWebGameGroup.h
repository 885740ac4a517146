#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One entry of a quick-login group: a saved account (type 1 groups) or a favourite game
// server (type 2 groups).
struct TUserWebGameItem
{
    std::string UserName;       // trimmed
    std::int32_t UserID = 0;    // the account number
    std::string Password;       // the account's password, sent inside the login envelope
    std::int32_t GameIntID = 0; // integer game number (type 2)
    std::int64_t WebGameID = 0; // game id of the server (type 2)
    std::string GameName;       // trimmed
    std::string ServerName;     // trimmed
};

// A named group of entries, optionally protected by a group password. A plain value: the
// group manager keeps the stored ones under its lock and hands out copies.
class TUserWebGameGroup final
{
public:
    static constexpr int kAccountGroup = 1; // one game server, several accounts
    static constexpr int kServerGroup = 2;  // several game servers (favourites)

    int GroupID = 0;      // given by the manager, never stored
    bool Locked = true;   // until the group password has been entered once in this run
    std::string Password; // empty: unprotected
    int GroupType = kAccountGroup;
    std::int32_t GameIntID = 0; // type 1
    std::int64_t WebGameID = 0; // type 1

    const std::string& GroupName() const { return m_groupName; }
    const std::string& GameName() const { return m_gameName; }
    const std::string& ServerName() const { return m_serverName; }
    void SetGroupName(std::string_view name);
    void SetGameName(std::string_view name);
    void SetServerName(std::string_view name);
    void SetWebGameID(std::int64_t id) { WebGameID = id; }

    // Appends an entry; -1 (and nothing added) when its name is empty and its web game id
    // is 0. Names are trimmed. The index of the new entry otherwise.
    int AddAccount(std::string_view name, const std::string& password, std::int32_t accountNumber);
    int AddServer(std::int32_t gameNumber, std::string_view gameName, std::string_view serverName,
                  std::int64_t webGameId);
    // The first entry whose trimmed name matches (ASCII letters in either case) and whose
    // web game id is equal; -1 when none.
    int FindEntry(std::string_view name, std::int64_t webGameId) const;
    bool RemoveEntry(std::string_view name, std::int64_t webGameId);
    // The account entry of that name (web game id 0) gets the password and number, and its
    // game fields are cleared. False when there is none.
    bool UpdateAccount(std::string_view name, const std::string& password, std::int32_t accountNumber);
    // Copies every field and entry; GroupID too unless keepOwnId.
    void AssignFrom(const TUserWebGameGroup& group, bool keepOwnId);

    int EntryCount() const { return static_cast<int>(m_items.size()); }
    const TUserWebGameItem& GetEntry(int index) const { return m_items.at(static_cast<std::size_t>(index)); }
    const std::vector<TUserWebGameItem>& Entries() const { return m_items; }
    bool NeedsPassword() const { return Locked && !Password.empty(); }

private:
    int Append(TUserWebGameItem item);

    std::string m_groupName;
    std::string m_gameName;
    std::string m_serverName;
    std::vector<TUserWebGameItem> m_items;
};

// Blanks and control characters removed from both ends (the names of groups and entries).
std::string TrimGroupText(std::string_view text);
