// The database benchmark's program. Modes:
//   db_bench prepare <file> <key>   a database of 10 000 games and 20 000 share-file rows
//   db_bench run <file> <key>       open (check, backup), load the catalogue, then commit
//                                   batches of 1, 100 and 10 000 full-row game updates;
//                                   prints "phase <name> <ms>" lines and "total <ms>"
//   db_bench script <file> <key>    the same updates as literal SQL for the command-line
//                                   shell, one batch per transaction
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/GameManager.h"
#include "data/QbDatabase.h"

namespace
{
// The three batches total 1 + 100 + 10000 = 10101 updates, one more than kGames by 101, so Run and
// Script wrap round and the last 101 updates fall on the first 101 items again.
constexpr int kGames = 10000;
constexpr int kShareFiles = 20000;
constexpr int kBatches[] = {1, 100, 10000};

using TClock = std::chrono::steady_clock;

// Fractional milliseconds since the given point, so short phases are not rounded to zero.
double Ms(TClock::time_point since)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - since).count();
}

// Makes an SQL string literal by doubling each single quote, e.g. it's becomes 'it''s'.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Fixed six decimals, e.g. 45000.5 gives "45000.500000".
std::string Real(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

// What PlayGame queues for an item, written out as literal SQL.
std::string UpdateSql(const TGameItem& g)
{
    using std::to_string;
    // Values come from the item as loaded, so an item reached twice by the wrap-round gets the
    // same PlayCount both times; LastPlayTime is the same constant for every row and LinkCreated
    // is written as 0 or 1.
    return "Update GameItems Set GameName=" + Quote(g.GameName) + ", GameHash=" + Quote(g.GameHash) +
           ", GameType=" + to_string(g.GameType) + ", GroupType=" + to_string(g.GroupType) +
           ", GamePath=" + Quote(g.GamePath) + ", SourceFile=" + Quote(g.SourceFile) + ", GameUrl=" + Quote(g.GameUrl) +
           ", GameVer=" + Quote(g.GameVer) + ", HomePage=" + Quote(g.HomePage) + ", PayPage=" + Quote(g.PayPage) +
           ", UpdateTime=" + Real(g.UpdateTime) + ", FileSize=" + to_string(g.FileSize) + ", Tips=" + Quote(g.Tips) +
           ", Infors=" + Quote(g.Infors) + ", BestWidth=" + to_string(g.BestWidth) +
           ", BestHeight=" + to_string(g.BestHeight) + ", BBSUrl=" + Quote(g.BBSUrl) +
           ", SupportUrl=" + Quote(g.SupportUrl) + ", LastPlayTime=" + Real(45000.5) +
           ", PlayCount=" + to_string(g.PlayCount + 1) + ", CmdString=" + Quote(g.CmdString) +
           ", DownType=" + to_string(g.DownType) + ", GameState=" + to_string(g.GameState) +
           ", InstallName=" + Quote(g.InstallName) + ", LinkCreated=" + to_string(g.LinkCreated ? 1 : 0) +
           " Where GameID=" + to_string(g.GameID) + ";\n";
}

// Expects a database already opened by main; the games and share-file rows are queued and written
// by the single Flush at the end.
int Prepare(TQbDatabase& db)
{
    TGameManager games(db);
    for (int i = 1; i <= kGames; ++i)
    {
        const std::string n = std::to_string(i);
        // The last argument is the number UpdateGame then uses to find the game; the two middle
        // values cycle, e.g. i = 7 gives 1 and 3.
        games.AddGame("游戏 " + n, "0123456789abcdef0123456789abcdef", i % 2, 1 + i % 5, 100000 + i);
        games.UpdateGame(100000 + i,
                         [&](TGameItem& g)
                         {
                             g.GameUrl = "http://game.example/play/" + n;
                             g.HomePage = "http://home.example/" + n;
                             g.Tips = "A game about things, number " + n;
                         });
    }
    for (int i = 1; i <= kShareFiles; ++i)
        db.AddInsert(
            "ShareFiles", i,
            {"INSERT INTO ShareFiles (ShareFileID, ShareFolderID, FileName, Hash, FileSize) VALUES (?, ?, ?, ?, ?)",
             {std::int64_t{i}, std::int64_t{i % 50}, "/games/" + std::to_string(i) + "/data.pak", std::string(32, 'a'),
              std::int64_t{i * 1000}}});
    // The exit status is 0 when the flush succeeds, 1 when it fails.
    return db.Flush() ? 0 : 1;
}

int Run(TQbDatabase& db, const char* file)
{
    // start times the whole run, while at restarts before each phase.
    const auto start = TClock::now();
    auto at = TClock::now();
    if (!db.OpenDatabase(file))
        return 1;
    std::printf("phase open %.1f\n", Ms(at));
    at = TClock::now();
    TGameManager games(db);
    // auto deduces a value, so this list is a snapshot: the plays below do not change the GameIDs
    // read from it.
    const auto items = games.Items();
    std::printf("phase load %.1f (%zu games)\n", Ms(at), items.size());
    std::size_t next = 0;
    for (const int batch : kBatches)
    {
        at = TClock::now();
        for (int i = 0; i < batch; ++i)
            games.PlayGame(items[next++ % items.size()].GameID);
        // Flushing after each batch makes each phase time one batch's commit; a failed flush
        // returns 1 without closing.
        if (!db.Flush())
            return 1;
        std::printf("phase commit%d %.1f\n", batch, Ms(at));
    }
    // Closing comes before the total, so the total includes it.
    db.Close();
    std::printf("total %.1f\n", Ms(start));
    return 0;
}

// Walks the items in the same order as Run, printing SQL to stdout instead of playing the games.
int Script(TQbDatabase& db, const char* file)
{
    if (!db.OpenDatabase(file))
        return 1;
    TGameManager games(db);
    const auto items = games.Items();
    std::size_t next = 0;
    for (const int batch : kBatches)
    {
        // Each batch is its own transaction, matching Run's one flush per batch.
        std::fputs("BEGIN DEFERRED TRANSACTION;\n", stdout);
        for (int i = 0; i < batch; ++i)
            std::fputs(UpdateSql(items[next++ % items.size()]).c_str(), stdout);
        std::fputs("COMMIT TRANSACTION;\n", stdout);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: db_bench prepare|run|script <file> <key>\n");
        return 2;
    }
    // argv[3] is the key.
    TQbDatabase db(argv[3], "/dev/null");
    // The interval is far longer than a run, so the timings rest on the explicit Flush calls.
    db.SetFlushInterval(std::chrono::hours(1));
    if (std::strcmp(argv[1], "prepare") == 0)
        return db.OpenDatabase(argv[2]) ? Prepare(db) : 1;
    if (std::strcmp(argv[1], "run") == 0)
        return Run(db, argv[2]);
    if (std::strcmp(argv[1], "script") == 0)
        return Script(db, argv[2]);
    // An unknown mode gets the same status as a wrong argument count.
    return 2;
}
