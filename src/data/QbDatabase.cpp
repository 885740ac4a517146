#define SQLITE_HAS_CODEC 1
#include "data/QbDatabase.h"
#include "data/QbDbScheme.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "common/Folders.h"
#include "common/GlobalFunc.h"
#include "common/QbLog.h"
#include "common/TextEncoding.h"

namespace fs = std::filesystem;

namespace
{
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Removes every "UNIQUE" (any case) from a declaration: SQLite cannot add a unique column.
std::string WithoutUnique(std::string declaration)
{
    for (std::string upper = Upper(declaration);;)
    {
        const auto at = upper.find("UNIQUE");
        if (at == std::string::npos)
            return declaration;
        declaration.erase(at, 6);
        upper.erase(at, 6);
    }
}

// A second connection used while a file is checked, created or upgraded.
class TTempConnection final
{
public:
    explicit TTempConnection(sqlite3* db) : m_db(db) {}
    ~TTempConnection()
    {
        if (m_db)
            sqlite3_close_v2(m_db);
    }
    TTempConnection(const TTempConnection&) = delete;
    TTempConnection& operator=(const TTempConnection&) = delete;
    sqlite3* Get() const { return m_db; }

private:
    sqlite3* m_db;
};

void Bind(sqlite3* db, sqlite3_stmt* stmt, const std::vector<TSqlValue>& values)
{
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt))
        throw EQbDbException("wrong number of values for the statement");
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const int at = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<std::int64_t>(&values[i]))
            rc = sqlite3_bind_int64(stmt, at, *n);
        else if (const auto* d = std::get_if<double>(&values[i]))
            rc = sqlite3_bind_double(stmt, at, *d);
        else if (const auto* s = std::get_if<std::string>(&values[i]))
            rc = sqlite3_bind_text(stmt, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(stmt, at);
        if (rc != SQLITE_OK)
            throw EQbDbException(sqlite3_errmsg(db));
    }
}

// Compiled statements of one batch, by their text: a batch repeats few distinct texts
// (the same UPDATE for many rows), which are compiled once each.
class TStatementCache final
{
public:
    explicit TStatementCache(sqlite3* db) : m_db(db) {}
    ~TStatementCache()
    {
        for (auto& [text, stmt] : m_statements)
            sqlite3_finalize(stmt);
    }
    TStatementCache(const TStatementCache&) = delete;
    TStatementCache& operator=(const TStatementCache&) = delete;

    // Runs one statement to its end; the number of changed rows. EQbDbException on failure.
    int Execute(const TSqlStatement& statement)
    {
        if (!m_db)
            throw EQbDbException("no database is open");
        sqlite3_stmt*& stmt = m_statements[statement.Sql];
        if (!stmt && sqlite3_prepare_v2(m_db, statement.Sql.c_str(), static_cast<int>(statement.Sql.size()), &stmt,
                                        nullptr) != SQLITE_OK)
        {
            sqlite3_finalize(stmt);
            stmt = nullptr;
            throw EQbDbException(sqlite3_errmsg(m_db));
        }
        if (!stmt) // only blanks or comments
            return 0;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        Bind(m_db, stmt, statement.Values);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        {
        }
        if (rc != SQLITE_DONE)
        {
            const std::string message = sqlite3_errmsg(m_db);
            sqlite3_reset(stmt);
            throw EQbDbException(message);
        }
        sqlite3_reset(stmt);
        return sqlite3_changes(m_db);
    }

private:
    sqlite3* m_db;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

int Execute(sqlite3* db, const TSqlStatement& statement)
{
    return TStatementCache(db).Execute(statement);
}

// First column of every row as text.
std::vector<std::string> Column(sqlite3* db, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw EQbDbException(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        rows.emplace_back(text ? text : "");
    }
    if (rc != SQLITE_DONE)
        throw EQbDbException(sqlite3_errmsg(db));
    return rows;
}

// Copies a file so that the target shows either its old content or the whole copy, and
// the copy is on disk before it replaces anything.
bool CopyFileOver(const fs::path& from, const fs::path& to)
{
    const fs::path tmp = to.string() + ".tmp";
    std::error_code ec;
    if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec))
        return false;
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    fs::rename(tmp, to, ec);
    if (!synced || ec)
    {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

fs::path JournalOf(const fs::path& file)
{
    return file.string() + "-journal";
}

// Moves a database that cannot be used (with its rollback journal, which belongs to it)
// to "<name>.corrupt", or "<name>.corrupt.N" when that exists, so that nothing is lost.
// False when the file is still where it was.
bool MoveAside(const fs::path& file)
{
    std::error_code ec;
    fs::path target = file.string() + ".corrupt";
    for (int n = 1; fs::exists(fs::symlink_status(target, ec)) || fs::exists(JournalOf(target), ec); ++n)
        target = file.string() + ".corrupt." + std::to_string(n);
    fs::rename(file, target, ec);
    if (ec)
    {
        QbLog().Log("database: cannot move " + file.string() + " aside: " + ec.message(), 1);
        return false;
    }
    QbLog().Log("database: " + file.string() + " failed its check and was moved to " + target.string(), 1);
    if (fs::exists(JournalOf(file), ec))
        fs::rename(JournalOf(file), JournalOf(target), ec);
    return true;
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The CREATE TABLE text with every "DEFAULT False" / "DEFAULT True" (any case) written as
// DEFAULT 0 / DEFAULT 1. SQLite before 3.23 knows no such words and stores the default as
// the text 'False', which "= 0" never matches.
std::string WithNumericBooleanDefaults(const std::string& sql)
{
    const std::string upper = Upper(sql);
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = upper.find("DEFAULT"); at != std::string::npos; at = upper.find("DEFAULT", at + 7))
    {
        std::size_t word = at + 7;
        while (word < upper.size() && std::isspace(static_cast<unsigned char>(upper[word])))
            ++word;
        const std::size_t length = upper.compare(word, 5, "FALSE") == 0  ? 5
                                   : upper.compare(word, 4, "TRUE") == 0 ? 4
                                                                         : 0;
        const bool whole = length != 0 && word > at + 7 && (at == 0 || !IsNameChar(upper[at - 1])) &&
                           (word + length == upper.size() || !IsNameChar(upper[word + length]));
        if (!whole)
            continue;
        out += sql.substr(done, word - done) + (length == 5 ? "0" : "1");
        done = word + length;
    }
    return out + sql.substr(done);
}

std::string FormatDouble(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}
} // namespace

TSqlValue SqlDateTime(double value)
{
    return std::round(value * 1e6) / 1e6;
}

std::string TSqlStatement::Describe() const
{
    std::string text = Sql;
    if (Values.empty())
        return text;
    text += " [";
    for (std::size_t i = 0; i < Values.size(); ++i)
    {
        if (i)
            text += ", ";
        if (const auto* n = std::get_if<std::int64_t>(&Values[i]))
            text += std::to_string(*n);
        else if (const auto* d = std::get_if<double>(&Values[i]))
            text += FormatDouble(*d);
        else if (const auto* s = std::get_if<std::string>(&Values[i]))
        {
            text += '\'';
            for (const char c : *s)
                text += c == '\'' ? std::string("''") : std::string(1, c);
            text += '\'';
        }
        else
            text += "NULL";
    }
    return text + "]";
}

// ---------------------------------------------------------------------------------------
// TQbQuery

TQbQuery::~TQbQuery()
{
    Close();
}

void TQbQuery::Close()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_db = nullptr;
    m_eof = true;
}

void TQbQuery::Open(sqlite3* db, const TSqlStatement& statement)
{
    Close();
    if (sqlite3_prepare_v2(db, statement.Sql.c_str(), static_cast<int>(statement.Sql.size()), &m_stmt, nullptr) !=
            SQLITE_OK ||
        !m_stmt)
    {
        m_stmt = nullptr;
        throw EQbDbException(sqlite3_errmsg(db));
    }
    m_db = db;
    Bind(db, m_stmt, statement.Values);
    m_eof = false;
    Next();
}

void TQbQuery::Next()
{
    if (!m_stmt || m_eof)
        return;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return;
    m_eof = true;
    if (rc != SQLITE_DONE)
        throw EQbDbException(sqlite3_errmsg(m_db));
}

int TQbQuery::FieldCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

std::string TQbQuery::FieldName(int index) const
{
    const char* name = m_stmt ? sqlite3_column_name(m_stmt, index) : nullptr;
    return name ? name : "";
}

int TQbQuery::FieldIndex(const std::string& name) const
{
    for (int i = 0; i < FieldCount(); ++i)
        if (SameTextAscii(FieldName(i), name))
            return i;
    return -1;
}

int TQbQuery::RequireField(const std::string& name) const
{
    const int index = FieldIndex(name);
    if (index < 0)
        throw EQbDbException("no field " + name);
    return index;
}

bool TQbQuery::IsNull(int index) const
{
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

std::int64_t TQbQuery::AsInteger(int index) const
{
    return sqlite3_column_int64(m_stmt, index);
}

double TQbQuery::AsFloat(int index) const
{
    return sqlite3_column_double(m_stmt, index);
}

std::string TQbQuery::AsString(int index) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index))) : std::string();
}

std::int64_t TQbQuery::IntegerByName(const std::string& name) const
{
    return AsInteger(RequireField(name));
}

double TQbQuery::FloatByName(const std::string& name) const
{
    return AsFloat(RequireField(name));
}

std::string TQbQuery::StringByName(const std::string& name) const
{
    return AsString(RequireField(name));
}

// ---------------------------------------------------------------------------------------
// TQbDatabase

fs::path TQbDatabase::DefaultFilePath()
{
    return GetDataFilePath(kFileName);
}

fs::path TQbDatabase::DefaultErrorLog()
{
    return GetConfigFolder() / kErrorFileName;
}

TQbDatabase::TQbDatabase(std::string key, fs::path errorLog)
    : m_key(std::move(key)), m_errorLog(std::move(errorLog)), m_tables(DefineScheme())
{
}

TQbDatabase::~TQbDatabase()
{
    Close();
}

sqlite3* TQbDatabase::OpenKeyed(const fs::path& file, bool create, std::string* error)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_key(db, m_key.data(), static_cast<int>(m_key.size()));
    if (rc == SQLITE_OK)
    {
        sqlite3_busy_timeout(db, static_cast<int>(m_busyTimeout.count()));
        sqlite3_extended_result_codes(db, 1);
        return db;
    }
    if (error)
        *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db)
        sqlite3_close_v2(db);
    return nullptr;
}

bool TQbDatabase::IsConnected() const
{
    std::lock_guard lock(const_cast<TQbCriticalSection&>(m_connectionLock));
    return m_db != nullptr;
}

fs::path TQbDatabase::FileName() const
{
    std::lock_guard lock(const_cast<TQbCriticalSection&>(m_connectionLock));
    return m_fileName;
}

bool TQbDatabase::OpenDatabase(const fs::path& file)
{
    std::lock_guard lock(m_connectionLock);
    Disconnect(); // what is queued stays queued for the file about to be opened
    fs::path backup = file;
    backup.replace_extension(".bak");
    std::error_code ec;

    bool ok = false;
    if (fs::exists(file, ec))
    {
        ok = ConnectTo(file) && CheckIntegrity();
        if (ok)
        {
            if (!CopyFileOver(file, backup))
                QbLog().Log("database: cannot refresh the backup " + backup.string(), 1);
        }
        else
        {
            CloseConnection();
            if (!MoveAside(file))
            {
                // Restoring or creating would put something over the only copy of this
                // file (and its journal): it stays as it is and nothing is opened. Writes
                // stay queued.
                QbLog().Log("database: " + file.string() + " is left as it is; no database is open", 1);
                StartSubmitThread();
                return false;
            }
        }
    }
    if (!ok && fs::exists(backup, ec))
    {
        // The journal beside the file belonged to the file that was moved aside.
        fs::remove(JournalOf(file), ec);
        if (CopyFileOver(backup, file))
        {
            ok = ConnectTo(file) && CheckIntegrity();
            if (ok)
                QbLog().Log("database: restored " + file.string() + " from its backup", 1);
            else
            {
                // The restored file is a copy of the backup, which is kept (as ".corrupt")
                // so that the next good start does not replace it.
                CloseConnection();
                fs::remove(file, ec);
                fs::remove(JournalOf(file), ec);
                MoveAside(backup);
            }
        }
    }
    if (!ok)
    {
        ok = ConnectTo(file);
        if (!ok && fs::exists(file, ec))
            MoveAside(file);
    }
    StartSubmitThread();
    return IsConnected();
}

bool TQbDatabase::ConnectTo(const fs::path& file)
{
    std::lock_guard lock(m_connectionLock);
    if (m_db && SameTextAscii(m_fileName.string(), file.string()))
        return true;
    CloseConnection();
    bool ok = false;
    try
    {
        std::error_code ec;
        // An existing file is checked on the shared connection itself: keying a connection
        // derives the key from the password, which is the slow part of opening.
        const bool exists = fs::exists(file, ec);
        ok = exists || CreateNewDatabase(file);
        if (ok)
        {
            std::string error;
            m_db = OpenKeyed(file, false, &error);
            if (!m_db)
                throw EQbDbException(error);
            // A larger page cache than the default: a batch of many updates touches many
            // pages, and each page read from the file is decrypted again.
            sqlite3_exec(m_db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
            // A keyed connection reads nothing until asked; this read proves the key.
            ok = !Column(m_db, "SELECT count(*) FROM sqlite_master").empty() && (!exists || CheckVersion(file));
        }
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("database: cannot open ") + file.string() + ": " + e.what(), 1);
        ok = false;
    }
    if (ok)
        m_fileName = file;
    else
        CloseConnection();
    return ok;
}

bool TQbDatabase::CheckIntegrity()
{
    if (!m_db)
        return false;
    try
    {
        const auto rows = Column(m_db, "PRAGMA integrity_check");
        if (rows.size() == 1 && rows[0] == "ok")
            return true;
        QbLog().Log("database: integrity check failed: " + (rows.empty() ? std::string() : rows[0]), 1);
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("database: integrity check failed: ") + e.what(), 1);
    }
    return false;
}

bool TQbDatabase::CheckVersion(const fs::path& file)
{
    // Runs on the shared connection, which is open and holds no transaction.
    int stored = 0;
    if (Column(m_db, "SELECT * FROM sqlite_master WHERE tbl_name = 'QbDbVer' AND type = 'table' ").empty())
        Execute(m_db, {"CREATE TABLE QbDbVer(softver integer, dbver integer)", {}});
    const auto version = Column(m_db, "SELECT dbver FROM QbDbVer");
    if (version.empty())
        Execute(m_db, {"INSERT INTO QbDbVer (softver, dbver) VALUES (" + std::to_string(kClientVersion) + " ,0)", {}});
    else
        stored = std::atoi(version[0].c_str());
    if (stored < kSchemeVersion)
    {
        // The upgrade commits on a connection of its own; this one sees the new schema
        // when it reads the keys below.
        if (!UpgradeScheme(file))
            return false;
    }
    if (stored <= kSchemeVersion && !NormaliseBooleans(file))
        return false;
    for (const auto& table : m_tables)
    {
        if (table->KeyField().empty())
            throw EQbDbException(table->TableName() + ": KeyField不能为空");
        TQbQuery query;
        query.Open(m_db, {"Select Max(" + table->KeyField() + ") As MaxKeyID From " + table->TableName(), {}});
        if (query.Eof())
            throw EQbDbException("GetMaxId Error:" + table->TableName());
        table->SetNextID(query.IsNull(0) ? 0 : query.AsInteger(0));
    }
    return true;
}

bool TQbDatabase::CreateNewDatabase(const fs::path& file)
{
    std::string error;
    {
        TTempConnection db(OpenKeyed(file, true, &error));
        if (!db.Get())
            throw EQbDbException(error);
        Execute(db.Get(), {"CREATE TABLE QbDbVer(softver integer, dbver integer)", {}});
        Execute(db.Get(),
                {"INSERT INTO QbDbVer (softver, dbver) VALUES ( " + std::to_string(kClientVersion) + ", 0)", {}});
    }
    const bool result = UpgradeScheme(file);
    for (const auto& table : m_tables)
        table->SetNextID(0);
    return result;
}

bool TQbDatabase::UpgradeScheme(const fs::path& file)
{
    std::string error;
    TTempConnection db(OpenKeyed(file, false, &error));
    if (!db.Get())
        throw EQbDbException(error);
    try
    {
        std::vector<std::string> statements;
        for (const auto& table : m_tables)
        {
            const std::string exists =
                "SELECT * FROM sqlite_master WHERE name like '" + Upper(table->TableName()) + "'  AND type = 'table'";
            if (!Column(db.Get(), exists).empty())
            {
                TQbQuery probe;
                probe.Open(db.Get(), {"SELECT * FROM " + table->TableName() + " WHERE 1 = 0", {}});
                for (const auto& field : table->Fields())
                    if (probe.FieldIndex(field.Name()) < 0)
                        statements.push_back("ALTER TABLE " + table->TableName() + " ADD COLUMN " + field.Name() + " " +
                                             WithoutUnique(field.Declaration()));
            }
            else
            {
                std::string create = "CREATE TABLE " + table->TableName() + " ( ";
                for (const auto& field : table->Fields())
                    create += field.Name() + " " + field.Declaration() + ",";
                create.pop_back();
                statements.push_back(create + ")");
            }
        }
        Execute(db.Get(), {"BEGIN DEFERRED TRANSACTION", {}});
        try
        {
            for (const auto& statement : statements)
                Execute(db.Get(), {statement, {}});
            Execute(db.Get(), {"UPDATE QbDbVer SET softver = " + std::to_string(kClientVersion) +
                                   ", dbver = " + std::to_string(kSchemeVersion),
                               {}});
            Execute(db.Get(), {"COMMIT TRANSACTION", {}});
        }
        catch (...)
        {
            sqlite3_exec(db.Get(), "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
            throw;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("database: upgrade of ") + file.string() + " failed: " + e.what(), 1);
        return false;
    }
}

bool TQbDatabase::NormaliseBooleans(const fs::path& file)
{
    // Files made before Boolean columns were declared with numeric defaults hold the text
    // 'False'/'True' wherever a row took the default, and their tables still declare it.
    // Both are rewritten once, in one transaction: the declared default (the documented
    // way for a change that leaves the stored rows as they are) and the stored values.
    std::string error;
    TTempConnection db(OpenKeyed(file, false, &error));
    if (!db.Get())
        throw EQbDbException(error);
    try
    {
        std::vector<std::pair<std::string, std::string>> schemas; // table, new CREATE text
        std::vector<std::string> values;
        for (const auto& table : m_tables)
        {
            const auto sql = Column(db.Get(), "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" +
                                                  table->TableName() + "' COLLATE NOCASE");
            if (sql.empty() || WithNumericBooleanDefaults(sql[0]) == sql[0])
                continue;
            schemas.emplace_back(table->TableName(), WithNumericBooleanDefaults(sql[0]));
            TQbQuery probe;
            probe.Open(db.Get(), {"SELECT * FROM " + table->TableName() + " WHERE 1 = 0", {}});
            for (const auto& field : table->Fields())
                if (field.DataKind() == TQbDataKind::Boolean && probe.FieldIndex(field.Name()) >= 0)
                    values.push_back("UPDATE " + table->TableName() + " SET " + field.Name() + " = (lower(" +
                                     field.Name() + ") = 'true') WHERE typeof(" + field.Name() +
                                     ") = 'text' AND lower(" + field.Name() + ") IN ('true', 'false')");
        }
        if (schemas.empty())
            return true;
        Execute(db.Get(), {"BEGIN IMMEDIATE TRANSACTION", {}});
        try
        {
            // The values first, while the old default still reads as text in rows that
            // are older than their column.
            for (const auto& statement : values)
                Execute(db.Get(), {statement, {}});
            const auto version = Column(db.Get(), "PRAGMA schema_version");
            Execute(db.Get(), {"PRAGMA writable_schema = ON", {}});
            for (const auto& [table, create] : schemas)
                Execute(db.Get(),
                        {"UPDATE sqlite_master SET sql = ? WHERE type = 'table' AND name = ?", {create, table}});
            // Other connections (the shared one) read the schema again when its version moves.
            Execute(db.Get(), {"PRAGMA schema_version = " +
                                   std::to_string((version.empty() ? 0 : std::atoll(version[0].c_str())) + 1),
                               {}});
            Execute(db.Get(), {"PRAGMA writable_schema = OFF", {}});
            Execute(db.Get(), {"COMMIT TRANSACTION", {}});
        }
        catch (...)
        {
            sqlite3_exec(db.Get(), "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
            sqlite3_exec(db.Get(), "PRAGMA writable_schema = OFF", nullptr, nullptr, nullptr);
            throw;
        }
        QbLog().Log("database: Boolean defaults of " + file.string() + " are stored as numbers now", 1);
        return true;
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("database: upgrade of ") + file.string() + " failed: " + e.what(), 1);
        return false;
    }
}

void TQbDatabase::CloseConnection()
{
    std::lock_guard lock(m_connectionLock);
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_fileName.clear();
}

void TQbDatabase::Disconnect()
{
    // The thread is stopped first and never waits for the connection lock once told to
    // stop, so a caller holding that lock cannot deadlock here; the last batch is
    // committed on this thread instead.
    StopSubmitThread();
    std::lock_guard lock(m_connectionLock);
    if (m_db)
        Flush();
    CloseConnection();
}

void TQbDatabase::Close()
{
    Disconnect();
    // What is still queued now (no connection was ever opened, or the last transaction
    // could not begin) will never reach the file: it is recorded instead of vanishing.
    std::vector<TSQLCache> left;
    {
        std::lock_guard queue(m_queueLock);
        left.swap(m_pending);
    }
    if (left.empty())
        return;
    for (const auto& entry : left)
        LogError(entry.Statement.Describe());
    LogError("Closed with " + std::to_string(left.size()) + (left.size() == 1 ? " write" : " writes") +
             " above not committed: no transaction could take them");
}

void TQbDatabase::Enqueue(TSQLCache entry)
{
    std::lock_guard lock(m_queueLock);
    m_pending.push_back(std::move(entry));
}

void TQbDatabase::AddInsert(const std::string& table, std::int64_t key, TSqlStatement statement)
{
    Enqueue({TSQLCache::kInsert, table, key, std::move(statement)});
}

void TQbDatabase::AddUpdate(const std::string& table, std::int64_t key, TSqlStatement statement)
{
    Enqueue({TSQLCache::kUpdate, table, key, std::move(statement)});
}

void TQbDatabase::AddSQL(TSqlStatement statement)
{
    Enqueue({TSQLCache::kOther, {}, -1, std::move(statement)});
}

void TQbDatabase::AddDelete(const std::string& table, std::int64_t key)
{
    const TQbDbTable* declared = FindTable(table);
    if (!declared)
        throw EQbDbException("AddDelete: 未找到表定义" + table);
    std::lock_guard lock(m_queueLock);
    // The oldest queued write of the row tells whether the row is in the file: when it is
    // an insert, the row exists only in the queue and dropping the queue's writes is
    // enough. Otherwise (an update, or a delete followed by a new insert) the row is in
    // the file and must be deleted there.
    bool found = false;
    bool createdByQueue = false;
    std::erase_if(m_pending,
                  [&](const TSQLCache& entry)
                  {
                      if (entry.TableName.empty() || entry.KeyValue != key || !SameTextAscii(entry.TableName, table))
                          return false;
                      if (!found)
                          createdByQueue = entry.Kind == TSQLCache::kInsert;
                      found = true;
                      return true;
                  });
    if (!createdByQueue)
        m_pending.push_back(
            {TSQLCache::kOther,
             declared->TableName(),
             key,
             {"DELETE FROM " + declared->TableName() + " WHERE " + declared->KeyField() + " = ?", {key}}});
}

std::vector<TSQLCache> TQbDatabase::PendingSnapshot() const
{
    std::lock_guard lock(m_queueLock);
    return m_pending;
}

bool TQbDatabase::Flush()
{
    // Held from taking the batch to its commit: a second flush (the submit thread's or
    // another caller's) waits, so batches reach the file in the order they were queued.
    std::lock_guard connection(m_connectionLock);
    if (!m_db)
        return false; // the queue is kept until a connection is open
    std::vector<TSQLCache> batch;
    {
        std::lock_guard queue(m_queueLock);
        if (m_pending.empty())
            return true;
        batch.swap(m_pending);
    }
    if (sqlite3_exec(m_db, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        const std::string message = sqlite3_errmsg(m_db);
        LogError("Begin transaction failed, the batch stays queued: " + message);
        std::lock_guard queue(m_queueLock);
        batch.insert(batch.end(), std::make_move_iterator(m_pending.begin()), std::make_move_iterator(m_pending.end()));
        m_pending.swap(batch);
        return false;
    }
    TStatementCache statements(m_db);
    for (std::size_t i = 0; i < batch.size(); ++i)
    {
        try
        {
            statements.Execute(batch[i].Statement);
        }
        catch (const std::exception& e)
        {
            // One bad statement does not cost the rest of the batch, but it is recorded.
            LogError(batch[i].Statement.Describe());
            LogError(std::string("Statement failed: ") + e.what());
            if (sqlite3_get_autocommit(m_db))
            {
                // SQLite ended the transaction itself (a full disk, an I/O error, a
                // conflict resolved by ROLLBACK): what ran before is undone. Running the
                // rest would commit each statement on its own, so the batch ends here,
                // all of it lost, and the log says so.
                for (const auto& entry : batch)
                    LogError(entry.Statement.Describe());
                LogError("Statement " + std::to_string(i + 1) + " rolled the transaction back (" + e.what() +
                         "): none of these " + std::to_string(batch.size()) + " statements was committed");
                return false;
            }
        }
    }
    if (sqlite3_exec(m_db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_exec(m_db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
        for (const auto& entry : batch)
            LogError(entry.Statement.Describe());
        LogError("Commit failed: " + message);
        return false;
    }
    return true;
}

int TQbDatabase::ExecSQL(const TSqlStatement& statement)
{
    std::lock_guard lock(m_connectionLock);
    return Execute(m_db, statement);
}

bool TQbDatabase::OpenQuery(const TSqlStatement& statement, TQbQuery& query)
{
    std::lock_guard lock(m_connectionLock);
    query.Close();
    if (statement.Sql.empty() || !m_db)
        return false;
    try
    {
        query.Open(m_db, statement);
        return true;
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("database: query failed: ") + e.what(), 1);
        query.Close();
        return false;
    }
}

std::unique_ptr<TQbQuery> TQbDatabase::CreateQuery(const TSqlStatement& statement)
{
    auto query = std::make_unique<TQbQuery>();
    if (!OpenQuery(statement, *query))
        return nullptr;
    return query;
}

TQbDbTable* TQbDatabase::FindTable(const std::string& table) const
{
    for (const auto& t : m_tables)
        if (SameTextAscii(t->TableName(), table))
            return t.get();
    return nullptr;
}

std::int64_t TQbDatabase::GetTableNewId(const std::string& table)
{
    // The next ids are read when the file is opened: an id asked for meanwhile waits.
    std::lock_guard lock(m_connectionLock);
    TQbDbTable* declared = FindTable(table);
    if (!declared)
        throw EQbDbException("GetTableNewId: 未找到表定义" + table);
    return declared->IncrementNextID();
}

void TQbDatabase::LogError(const std::string& text)
{
    std::string utf16;
    if (auto converted = Utf8ToUtf16Le(text + "\r\n"))
        utf16 = std::move(*converted);
    else
        for (const char c : text + "\r\n")
            utf16 += {static_cast<unsigned char>(c) < 0x80 ? c : '?', '\0'};
    std::lock_guard lock(m_errorLogLock);
    const int fd = ::open(m_errorLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        QbLog().Log("database: cannot write " + m_errorLog.string() + ": " + text, 1);
        return;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_size == 0)
        utf16.insert(0, "\xFF\xFE");
    const char* data = utf16.data();
    std::size_t left = utf16.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, data, left);
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

void TQbDatabase::StartSubmitThread()
{
    StopSubmitThread();
    {
        std::lock_guard lock(m_threadLock);
        m_stop = false;
    }
    m_submitThread = std::thread([this] { SubmitLoop(); });
}

void TQbDatabase::StopSubmitThread()
{
    if (!m_submitThread.joinable())
        return;
    {
        std::lock_guard lock(m_threadLock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_submitThread.join();
}

void TQbDatabase::SubmitLoop()
{
    std::unique_lock lock(m_threadLock);
    for (;;)
    {
        if (m_wake.wait_for(lock, m_flushInterval, [this] { return m_stop; }))
            return;
        lock.unlock();
        // Waits for the connection without blocking a Close that holds it.
        bool entered = false;
        while (!(entered = m_connectionLock.TryEnter()))
        {
            {
                std::lock_guard check(m_threadLock);
                if (m_stop)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (entered)
        {
            try
            {
                Flush();
            }
            catch (const std::exception& e)
            {
                LogError(e.what());
            }
            m_connectionLock.Leave();
        }
        lock.lock();
    }
}
