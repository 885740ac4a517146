/*
 * Keeps the names and entries of one quick-login group. Every setter and adder passes names
 * through TrimGroupText before storing them. Both kinds of entry go through Append, which drops an
 * entry that has neither a name nor a web game id. FindEntry is the lookup that RemoveEntry and
 * UpdateAccount build on.
 */
#include "data/UserWebGameGroup.h"

#include "common/GlobalFunc.h"

namespace
{
bool IsBlankOrControl(char c)
{
    // Only bytes up to 0x20 (space, tab, NUL and the other control codes) and 0x7F count. Bytes
    // from 0x80 up are kept, so multi-byte UTF-8 characters at either end stay whole.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}
} // namespace

std::string TrimGroupText(std::string_view text)
{
    while (!text.empty() && IsBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlankOrControl(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

void TUserWebGameGroup::SetGroupName(std::string_view name)
{
    m_groupName = TrimGroupText(name);
}

void TUserWebGameGroup::SetGameName(std::string_view name)
{
    m_gameName = TrimGroupText(name);
}

void TUserWebGameGroup::SetServerName(std::string_view name)
{
    m_serverName = TrimGroupText(name);
}

int TUserWebGameGroup::Append(TUserWebGameItem item)
{
    // An account entry never sets WebGameID, so an account with an empty trimmed name is dropped
    // here.
    if (item.UserName.empty() && item.WebGameID == 0)
        return -1;
    m_items.push_back(std::move(item));
    // The new entry is last, so its index is the count minus one, read after the push.
    return EntryCount() - 1;
}

int TUserWebGameGroup::AddAccount(std::string_view name, const std::string& password, std::int32_t accountNumber)
{
    TUserWebGameItem item;
    item.UserName = TrimGroupText(name);
    item.Password = password;
    item.UserID = accountNumber;
    return Append(std::move(item));
}

int TUserWebGameGroup::AddServer(std::int32_t gameNumber, std::string_view gameName, std::string_view serverName,
                                 std::int64_t webGameId)
{
    TUserWebGameItem item;
    item.GameIntID = gameNumber;
    item.GameName = TrimGroupText(gameName);
    item.ServerName = TrimGroupText(serverName);
    item.WebGameID = webGameId;
    return Append(std::move(item));
}

int TUserWebGameGroup::FindEntry(std::string_view name, std::int64_t webGameId) const
{
    const std::string wanted = TrimGroupText(name);
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].WebGameID == webGameId && SameTextAscii(TrimGroupText(m_items[i].UserName), wanted))
            return static_cast<int>(i);
    return -1;
}

bool TUserWebGameGroup::RemoveEntry(std::string_view name, std::int64_t webGameId)
{
    const int index = FindEntry(name, webGameId);
    if (index < 0)
        return false;
    m_items.erase(m_items.begin() + index);
    return true;
}

bool TUserWebGameGroup::UpdateAccount(std::string_view name, const std::string& password, std::int32_t accountNumber)
{
    // Web game id 0 limits the search to account entries, since server entries added with id 0 and
    // an empty name never get in.
    const int index = FindEntry(name, 0);
    if (index < 0)
        return false;
    TUserWebGameItem& item = m_items[static_cast<std::size_t>(index)];
    item.Password = password;
    item.UserID = accountNumber;
    item.GameIntID = 0;
    item.WebGameID = 0;
    item.GameName.clear();
    item.ServerName.clear();
    return true;
}

void TUserWebGameGroup::AssignFrom(const TUserWebGameGroup& group, bool keepOwnId)
{
    // The copy assignment overwrites GroupID, so it is saved first and put back afterwards.
    const int ownId = GroupID;
    *this = group;
    if (keepOwnId)
        GroupID = ownId;
}
