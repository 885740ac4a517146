#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ClientVersion.h"
#include "common/QbCriticalSection.h"
#include "data/QbDbException.h"
#include "data/QbDbTable.h"
#include "data/QbQuery.h"
#include "data/SQLCache.h"
#include "data/SqlStatement.h"

struct sqlite3;

// The local database: one keyed file, checked, repaired and upgraded when it is opened.
// Reads run synchronously on the shared connection under the connection lock. Writes are
// queued and committed by a submit thread every FlushInterval in one transaction; a failed
// batch is written to the error log.
//
// Locks: the connection lock is taken before the queue lock and the queue lock is held
// only to copy or change the queue, never while a statement runs. A flush holds the
// connection lock from taking the queue to its commit, so whole batches commit in the
// order they were taken.
class TQbDatabase final
{
public:
    static constexpr int kSchemeVersion = 13;
    static constexpr int kFlushIntervalMs = 5000;
    static constexpr const char* kFileName = "ZNGame.db";
    static constexpr const char* kErrorFileName = "DbErr.txt";

    // Where the program keeps them: the database in the data folder (first copied there
    // from the resource folder when only that one has it), the error log in the config
    // folder.
    static std::filesystem::path DefaultFilePath();
    static std::filesystem::path DefaultErrorLog();

    // key: the connection key (deploy.ini [Database] Key). errorLog: where failed batches
    // are written.
    TQbDatabase(std::string key, std::filesystem::path errorLog);
    ~TQbDatabase();
    TQbDatabase(const TQbDatabase&) = delete;
    TQbDatabase& operator=(const TQbDatabase&) = delete;

    // Opens the file, checking it and falling back to its backup or a new file. A file
    // that cannot be opened with our key or fails its check is moved aside (".corrupt"),
    // never deleted; when it cannot be moved, nothing is touched and nothing is opened.
    // True when a connection is open. Writes queued before stay queued.
    bool OpenDatabase(const std::filesystem::path& file);
    // Commits what is queued, stops the submit thread and closes the connection. Safe when
    // nothing is open and when the caller holds the connection lock. Writes that cannot be
    // committed (no connection, no transaction) are written to the error log and dropped.
    void Close();
    bool IsConnected() const;
    std::filesystem::path FileName() const;

    void AddInsert(const std::string& table, std::int64_t key, TSqlStatement statement);
    void AddUpdate(const std::string& table, std::int64_t key, TSqlStatement statement);
    void AddSQL(TSqlStatement statement);
    // Cancels the queued writes of one row and queues its deletion unless the row is only
    // being created by the queue.
    void AddDelete(const std::string& table, std::int64_t key);
    // Executes the whole queue now in one transaction. False when nothing could be
    // committed (the queue is kept while no connection is open).
    bool Flush();
    std::vector<TSQLCache> PendingSnapshot() const; // a copy of the queue, for inspection

    // Executes one statement at once; the number of changed rows. The caller holds the
    // connection lock. EQbDbException on failure.
    int ExecSQL(const TSqlStatement& statement);
    bool OpenQuery(const TSqlStatement& statement, TQbQuery& query);
    std::unique_ptr<TQbQuery> CreateQuery(const TSqlStatement& statement);

    std::int64_t GetTableNewId(const std::string& table);
    TQbDbTable* FindTable(const std::string& table) const;

    void LockConnection() { m_connectionLock.Enter(); }
    void UnlockConnection() { m_connectionLock.Leave(); }
    TQbCriticalSection& ConnectionLock() { return m_connectionLock; }

    // For tests and tools: the submit thread's period and how long a statement waits for
    // another connection's lock.
    void SetFlushInterval(std::chrono::milliseconds interval) { m_flushInterval = interval; }
    void SetBusyTimeout(std::chrono::milliseconds timeout) { m_busyTimeout = timeout; }

    // Appends one entry to the error log (UTF-16LE with byte order mark, CR LF).
    void LogError(const std::string& text);

private:
    bool ConnectTo(const std::filesystem::path& file);
    bool CheckVersion(const std::filesystem::path& file);
    bool CreateNewDatabase(const std::filesystem::path& file);
    bool UpgradeScheme(const std::filesystem::path& file);
    // Boolean columns declared with the words False/True get numeric defaults and values.
    bool NormaliseBooleans(const std::filesystem::path& file);
    bool CheckIntegrity();
    void CloseConnection();
    // Close without dropping the queue: the last flush, the thread, the connection.
    void Disconnect();
    sqlite3* OpenKeyed(const std::filesystem::path& file, bool create, std::string* error);
    void Enqueue(TSQLCache entry);
    void StartSubmitThread();
    void StopSubmitThread();
    void SubmitLoop();

    const std::string m_key;
    const std::filesystem::path m_errorLog;
    std::vector<std::unique_ptr<TQbDbTable>> m_tables;
    std::chrono::milliseconds m_flushInterval{kFlushIntervalMs};
    std::chrono::milliseconds m_busyTimeout{2000};

    TQbCriticalSection m_connectionLock{"QbDatabase.Connection"};
    sqlite3* m_db = nullptr;
    std::filesystem::path m_fileName;

    mutable TQbCriticalSection m_queueLock{"QbDatabase.Queue"};
    std::vector<TSQLCache> m_pending;

    std::mutex m_errorLogLock;

    std::mutex m_threadLock; // guards m_stop with m_wake
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_submitThread;
};
