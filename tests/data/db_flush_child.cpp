// Commits batches of rows in a loop until it is killed. Usage: db_flush_child <db> <errlog> <key>
// Prints "flushed" after every committed batch.
#include <cstdio>
#include <string>

#include "data/QbDatabase.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    TQbDatabase db(argv[3], argv[2]);
    if (!db.OpenDatabase(argv[1]))
        return 1;
    const std::string text(2000, 'x');
    for (;;)
    {
        for (int i = 0; i < 500; ++i)
        {
            const auto id = db.GetTableNewId("DeleteFile");
            db.AddInsert("DeleteFile", id,
                         {"INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?)", {id, text + std::to_string(id)}});
        }
        if (!db.Flush())
            return 3;
        std::printf("flushed\n");
        std::fflush(stdout);
    }
}
