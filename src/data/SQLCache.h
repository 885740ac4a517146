#pragma once

#include <cstdint>
#include <string>

#include "data/SqlStatement.h"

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
