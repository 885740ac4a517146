#pragma once

#include <cstdint>
#include <string>

#include "data/SqlStatement.h"

struct sqlite3;
struct sqlite3_stmt;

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
