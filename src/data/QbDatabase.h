#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/QbCriticalSection.h"

struct sqlite3;
struct sqlite3_stmt;

// Raised by the schema layer (bad declarations, unknown tables, failed key queries).
class EQbDbException final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One value bound to a '?' of a statement. Values never become part of SQL text, so a
// name from a server, a page or a file cannot change what a statement does.
using TSqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// A date-time as stored: rounded to six decimals (a day count written with "%.6f" keeps
// exactly this much), whatever the locale.
TSqlValue SqlDateTime(double value);

// SQL text with '?' placeholders and the values that go with them.
struct TSqlStatement
{
    std::string Sql;
    std::vector<TSqlValue> Values;

    // For logs: the text followed by the values, numbers in the C locale.
    std::string Describe() const;
};

enum class TQbDataKind
{
    Unknown,
    Integer,
    WideString,
    Boolean,
    Float,
};

// One column declaration; the declaration text is used verbatim in CREATE and ALTER.
class TQbDbField final
{
public:
    TQbDbField(std::string name, std::string declaration); // EQbDbException for an unknown type

    const std::string& Name() const { return m_name; }
    const std::string& Declaration() const { return m_declaration; }
    TQbDataKind DataKind() const { return m_kind; }

private:
    std::string m_name;
    std::string m_declaration;
    TQbDataKind m_kind = TQbDataKind::Unknown;
};

class TQbDbTable final
{
public:
    TQbDbTable(std::string name, std::string keyField) : m_name(std::move(name)), m_keyField(std::move(keyField)) {}

    const std::string& TableName() const { return m_name; }
    const std::string& KeyField() const { return m_keyField; }
    const std::vector<TQbDbField>& Fields() const { return m_fields; }
    void AddField(std::string name, std::string declaration)
    {
        m_fields.emplace_back(std::move(name), std::move(declaration));
    }

    // The largest key handed out so far; raised only atomically.
    std::int64_t NextID() const { return m_nextId.load(); }
    void SetNextID(std::int64_t value) { m_nextId.store(value); }
    std::int64_t IncrementNextID() { return m_nextId.fetch_add(1) + 1; }

private:
    std::string m_name;
    std::string m_keyField;
    std::vector<TQbDbField> m_fields;
    std::atomic<std::int64_t> m_nextId{0};
};

// The declared schema, in creation order (QbDbVer is not part of it).
std::vector<std::unique_ptr<TQbDbTable>> DefineScheme();

// A forward-only cursor over one SELECT. Fields are read by name (case-insensitive) or by
// position. The reader holds the database's connection lock while it iterates.
class TQbQuery final
{
public:
    TQbQuery() = default;
    ~TQbQuery();
    TQbQuery(const TQbQuery&) = delete;
    TQbQuery& operator=(const TQbQuery&) = delete;

    bool Active() const { return m_stmt != nullptr; }
    bool Eof() const { return m_eof; }
    void Next(); // EQbDbException when the step fails
    void Close();

    int FieldCount() const;
    std::string FieldName(int index) const;
    int FieldIndex(const std::string& name) const; // -1 when absent
    bool IsNull(int index) const;
    std::int64_t AsInteger(int index) const;
    double AsFloat(int index) const;
    std::string AsString(int index) const;
    std::int64_t IntegerByName(const std::string& name) const; // EQbDbException when absent
    double FloatByName(const std::string& name) const;
    std::string StringByName(const std::string& name) const;

private:
    friend class TQbDatabase;
    void Open(sqlite3* db, const TSqlStatement& statement);
    int RequireField(const std::string& name) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_eof = true;
};

// One queued write.
struct TSQLCache
{
    enum TKind
    {
        kInsert = 0,
        kUpdate = 1,
        kOther = 2,
    };
    TKind Kind = kOther;
    std::string TableName; // empty for statements queued by AddSQL
    std::int64_t KeyValue = -1;
    TSqlStatement Statement;
};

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
    static constexpr int kSoftVersion = 4000;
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
