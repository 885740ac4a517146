#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/QbCriticalSection.h"

class TQbDatabase;

// One game that finished downloading on this machine.
struct TDownHistoryItem
{
    std::int64_t ID = 0; // key of DownHistory
    std::int64_t GameID = 0;
    std::string TaskName;
};

// The download history: each game that finished downloading is recorded once, across
// runs. The rows are read on the first AddHistory of a run.
class TDownHistroyMgr final
{
public:
    explicit TDownHistroyMgr(TQbDatabase& database); // database must outlive the manager
    TDownHistroyMgr(const TDownHistroyMgr&) = delete;
    TDownHistroyMgr& operator=(const TDownHistroyMgr&) = delete;

    void AddHistory(const std::string& taskName, std::int64_t gameId);
    bool Loaded() const;
    std::vector<TDownHistoryItem> Items() const; // a copy, in id order

private:
    void LoadLocked();

    TQbDatabase& m_database;
    mutable TQbCriticalSection m_lock{"TDownHistroyMgr"};
    bool m_loaded = false;
    bool m_usable = true; // false when the table lacks a column
    std::vector<TDownHistoryItem> m_items;
};
