/*
 * Builds the declared schema in memory: DefineScheme makes one TQbDbTable per table, in creation
 * order, and MakeTable fills each from a list of column name and declaration pairs. Each added
 * column becomes a TQbDbField whose constructor classifies its declaration with KindOf, so an
 * unknown type word throws EQbDbException out of DefineScheme and no table list is returned. The
 * caller receives sole ownership of the tables through the vector of unique_ptr.
 */
#include "data/QbDbScheme.h"

#include <algorithm>

#include "common/GlobalFunc.h"
#include "data/QbDatabase.h"

namespace
{
// The type word of a declaration: lower case, cut before the first '(' or, without one,
// before the first blank.
TQbDataKind KindOf(const std::string& declaration)
{
    // Traced for "nvarchar(260) NOT NULL DEFAULT ''": lowered, the '(' is at index 8, so the word
    // is "nvarchar". For "Boolean DEFAULT 0" there is no '(' and the first blank, at index 7,
    // gives "boolean". For plain "integer" both finds fail and substr with npos keeps the whole
    // string.
    std::string word = LowerAscii(declaration);
    const auto paren = word.find('(');
    // The '(' is searched for in the whole declaration, so a declaration whose first '(' comes
    // after a blank is cut at that '(' rather than at the blank. Every declaration in DefineScheme
    // has its '(' directly after the type word or has none at all.
    word = word.substr(0, paren != std::string::npos ? paren : word.find(' '));
    if (word == "integer" || word == "int" || word == "bigint" || word == "smallint")
        return TQbDataKind::Integer;
    if (word == "nvarchar" || word == "char" || word == "varchar")
        return TQbDataKind::WideString;
    if (word == "boolean")
        return TQbDataKind::Boolean;
    // Date and time words share the Float kind with real. The schema itself declares its time
    // columns as real or as integer types.
    if (word == "datetime" || word == "date" || word == "time" || word == "smalldatetime" || word == "real")
        return TQbDataKind::Float;
    // An empty word is not an error: it comes from an empty declaration or from one that starts
    // with a blank, and the field keeps the Unknown kind. Any other unlisted word, such as "text",
    // throws.
    if (word.empty())
        return TQbDataKind::Unknown;
    throw EQbDbException("未处理的字段类型" + word);
}

// These are plain pointers to string literals, so the initializer lists in DefineScheme copy no
// strings until AddField builds its arguments.
struct TColumn
{
    const char* Name;
    const char* Declaration;
};

// The key column name is stored as given, apart from the column list. Columns are added in list
// order, and the table's fields keep that order.
std::unique_ptr<TQbDbTable> MakeTable(const char* name, const char* key, std::initializer_list<TColumn> columns)
{
    auto table = std::make_unique<TQbDbTable>(name, key);
    for (const auto& column : columns)
        table->AddField(column.Name, column.Declaration);
    return table;
}
} // namespace

// m_kind is initialised from m_declaration. This works because the class declares m_declaration
// before m_kind; reordering those members would make KindOf read a string that is not yet
// constructed.
TQbDbField::TQbDbField(std::string name, std::string declaration)
    : m_name(std::move(name)), m_declaration(std::move(declaration)), m_kind(KindOf(m_declaration))
{
}

// Boolean columns default to the numbers 0 and 1: SQLite before 3.23 stores a default
// written as the word False as the text 'False', which "= 0" does not match.
std::vector<std::unique_ptr<TQbDbTable>> DefineScheme()
{
    std::vector<std::unique_ptr<TQbDbTable>> tables;
    // ShareFolders and ShareFiles declare their keys as "int PRIMARY KEY", which SQLite does not
    // treat as an alias of the rowid, unlike the "integer PRIMARY KEY" keys of the other tables.
    tables.push_back(MakeTable("ShareFolders", "ShareFolderID",
                               {
                                   {"ShareFolderID", "int PRIMARY KEY NOT NULL"},
                                   {"FolderPath", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"LastModifyTime", "integer"},
                                   {"Special", "Boolean DEFAULT 0"},
                               }));
    tables.push_back(MakeTable("ShareFiles", "ShareFileID",
                               {
                                   {"ShareFileID", "int PRIMARY KEY NOT NULL"},
                                   {"ShareFolderID", "int NOT NULL DEFAULT 0"},
                                   {"FileName", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"Hash", "char(32) not null default ''"},
                                   {"FileSize", "int NOT NULL DEFAULT 0"},
                                   {"LastModifyTime", "bigint NOT NULL DEFAULT -1"},
                                   {"OwnerCount", "int NOT NULL DEFAULT 0"},
                                   {"ShareUpdateTime", "int NOT NULL DEFAULT 0"},
                                   {"ShareType", "smallint NOT NULL DEFAULT 0"},
                               }));
    // With AUTOINCREMENT, SQLite records the largest key used in sqlite_sequence and never hands
    // out a key at or below it again, even after the row with the largest key is deleted.
    tables.push_back(MakeTable("DownTasks", "ID",
                               {
                                   {"ID", "integer PRIMARY KEY AUTOINCREMENT NOT NULL"},
                                   {"GameID", "integer NOT NULL DEFAULT -1"},
                                   {"TaskName", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"TaskType", "smallint not null DEFAULT 0"},
                                   {"GameType", "smallint not null DEFAULT 0"},
                               }));
    // No column in this schema carries a REFERENCES clause, so SQLite enforces no relation between
    // tables, whatever the column names suggest.
    tables.push_back(MakeTable("DownFiles", "ID",
                               {
                                   {"ID", "integer PRIMARY KEY AUTOINCREMENT NOT NULL"},
                                   {"FileOrder", "integer NOT NULL DEFAULT -1"},
                                   {"TaskID", "integer NOT NULL DEFAULT -1"},
                                   {"FileName", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"DestFileName", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"FileSize", "int NOT NULL DEFAULT 0"},
                                   {"FileHash", "char(32) NOT NULL DEFAULT ''"},
                                   {"Url", "nvarchar(300) NOT NULL DEFAULT ''"},
                                   {"Method", "smallint not null default 0"},
                                   {"RecvSize", "integer NOT NULL DEFAULT 0"},
                                   {"Finish", "boolean not null DEFAULT 0"},
                                   {"InetSize", "int NOT NULL DEFAULT 0"},
                               }));
    tables.push_back(MakeTable("DeleteFile", "ID",
                               {
                                   {"ID", "integer PRIMARY KEY AUTOINCREMENT NOT NULL"},
                                   {"FileName", "nvarchar(260) NOT NULL DEFAULT ''"},
                               }));
    // GameHash, GameType and GameVer have neither NOT NULL nor a default, so a row inserted
    // without them holds NULL there. Every other column of this table gets a value.
    tables.push_back(MakeTable("GameItems", "GameID",
                               {
                                   {"GameID", "integer PRIMARY KEY AUTOINCREMENT NOT NULL"},
                                   {"GameName", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"GameHash", "char(32)"},
                                   {"GameType", "smallint"},
                                   {"GroupType", "smallint NOT NULL DEFAULT 0"},
                                   {"GamePath", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"SourceFile", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"GameUrl", "nvarchar(300) NOT NULL DEFAULT ''"},
                                   {"GameVer", "char(32)"},
                                   {"HomePage", "nvarchar(300) NOT NULL DEFAULT ''"},
                                   {"PayPage", "nvarchar(300) NOT NULL DEFAULT ''"},
                                   {"UpdateTime", "real NOT NULL DEFAULT 0"},
                                   {"FileSize", "int NOT NULL DEFAULT 0"},
                                   {"Tips", "nvarchar(500) NOT NULL DEFAULT ''"},
                                   {"Infors", "nvarchar(500) NOT NULL DEFAULT ''"},
                                   {"BestWidth", "integer NOT NULL DEFAULT -1"},
                                   {"BestHeight", "integer NOT NULL DEFAULT -1"},
                                   {"BBSUrl", "nvarchar(300) NOT NULL DEFAULT ''"},
                                   {"SupportUrl", "nvarchar(300) NOT NULL DEFAULT ''"},
                                   {"LastPlayTime", "real NOT NULL DEFAULT 0"},
                                   {"PlayCount", "integer NOT NULL DEFAULT 0"},
                                   {"CmdString", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"DownType", "smallint NOT NULL DEFAULT 0"},
                                   {"GameState", "smallint NOT NULL DEFAULT 0"},
                                   {"InstallName", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"LinkCreated", "boolean not null DEFAULT 0"},
                               }));
    tables.push_back(MakeTable("GameListItems", "ItemID",
                               {
                                   {"ItemID", "integer PRIMARY KEY AUTOINCREMENT NOT NULL"},
                                   {"GameID", "integer NOT NULL DEFAULT 0"},
                                   {"ListID", "integer NOT NULL DEFAULT 0"},
                                   {"SortID", "integer NOT NULL DEFAULT -1"},
                                   {"AddTime", "real NOT NULL DEFAULT 0"},
                               }));
    tables.push_back(MakeTable("GameLists", "ListID",
                               {
                                   {"ListID", "integer PRIMARY KEY AUTOINCREMENT NOT NULL"},
                                   {"UserID", "integer NOT NULL DEFAULT 0"},
                                   {"ListName", "nvarchar(260) NOT NULL DEFAULT ''"},
                                   {"ListType", "smallint"},
                                   {"SortID", "integer NOT NULL DEFAULT -1"},
                               }));
    tables.push_back(MakeTable("DownHistory", "ID",
                               {
                                   {"ID", "integer PRIMARY KEY AUTOINCREMENT NOT NULL"},
                                   {"GameID", "integer NOT NULL DEFAULT -1"},
                                   {"TaskName", "nvarchar(260) NOT NULL DEFAULT ''"},
                               }));
    return tables;
}
