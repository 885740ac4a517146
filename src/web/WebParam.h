#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "web/WebCallLimits.h"

// How deeply a Param may nest objects and arrays.
inline constexpr int kMaxParamDepth = 32;

// The Param of a page command: a JSON object read by key.
//
// Strict JSON is read first. Pages written for the old reader also send single-quoted
// strings and unquoted member names ({uid:42,uname:'a'}); exactly those two forms are
// rewritten to strict JSON and read again. Comments, trailing commas, bare words as
// values, NaN and hexadecimal numbers stay malformed.
//
// Reading: a missing text is "", a missing integer 0. Integers are JSON integers or
// strings of decimal digits (an optional '-'), both within the int64 range; a value of
// another type reads as missing.
class TWebParam final
{
public:
    enum class TForm
    {
        kStrict,
        kLenient, // it needed the rewrite of quotes or names
    };

    // nullopt when text is not a JSON object in one of the forms above, holds more than
    // kMaxWebCallChars UTF-16 units, or nests deeper than kMaxParamDepth.
    static std::optional<TWebParam> Parse(std::string_view text);

    TForm Form() const { return m_form; }
    bool Has(std::string_view key) const;
    std::string Text(std::string_view key) const;
    std::int64_t Int(std::string_view key) const;
    // The key holds an integer (JSON or decimal text) that does not fit in int64; Int
    // reads it as missing.
    bool IntOutOfRange(std::string_view key) const;
    // A member that is itself an object; nullopt for anything else.
    std::optional<TWebParam> Object(std::string_view key) const;

private:
    TWebParam(nlohmann::json object, TForm form) : m_object(std::move(object)), m_form(form) {}
    const nlohmann::json* Member(std::string_view key) const;

    nlohmann::json m_object;
    TForm m_form = TForm::kStrict;
};

// The rewrite of the lenient forms: single-quoted strings become double-quoted ones
// (\' inside them is a quote, a bare " is escaped) and member names matching
// [A-Za-z_$][A-Za-z0-9_$]* are quoted. Everything else is copied as it is, for the JSON
// reader to judge. nullopt for a string that does not end.
std::optional<std::string> RewriteLenientJson(std::string_view text);

// The number of UTF-16 units the UTF-8 text takes.
std::size_t Utf16Length(std::string_view utf8);
