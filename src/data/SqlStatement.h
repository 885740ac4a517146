#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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
