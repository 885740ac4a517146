#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "data/QbDbField.h"

// One table of the declared schema: its name, key column and columns.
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
