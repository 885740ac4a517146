#pragma once

#include <string>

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
