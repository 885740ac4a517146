/*
 * Checks ConfineGameDeletion, which takes a root, a game id, a path and a kind of deletion and
 * returns the path that may be deleted, or nullopt to refuse. A table covers the three kinds: a
 * package file directly in root/Backup named by the id, the id's seed folder root/Backup/<id>, and
 * the game folder root/Games/<id> reached from any file inside it. Links leading out of the root
 * or into another game's folder, "..", relative paths, look-alike names and id 0 must all be
 * refused, and the call itself must delete nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/GameFolders.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
// Thirty-two hex digits, the part of a package name between the game id and ".qb" in the cases
// below.
const std::string kHash = "0123456789abcdef0123456789abcdef";
} // namespace

TEST(GameFolders, DeletionsStayInTheGamesOwnFoldersUnderTheRoot)
{
    TTempFolder temp;
    const fs::path root = temp.Path() / "root";
    const fs::path outside = temp.Path() / "outside";
    // Folders for games 7 and 8, plus "70" to test a name that merely starts with 7, and a folder
    // outside the root to serve as a link target.
    for (const fs::path& folder : {root / "Backup" / "7", root / "Backup" / "8", root / "Games" / "7" / "bin",
                                   root / "Games" / "8", root / "Games" / "70", outside})
        fs::create_directories(folder);
    const fs::path package = root / "Backup" / ("7" + kHash + ".qb");
    temp.Write("root/Backup/7" + kHash + ".qb", "package");
    // Links: a package, a seed folder and a game folder that lead out of the root.
    fs::create_symlink(outside / "x.qb", root / "Backup" / ("9" + kHash + ".qb"));
    fs::create_directories(root / "Games");
    fs::create_directory_symlink(outside, root / "Games" / "9");
    fs::create_directory_symlink(outside, root / "Backup" / "9");
    // Backup/6 points at game 8's seed folder, so id 6 would pass a name check but must still be
    // refused.
    fs::create_directory_symlink(root / "Backup" / "8", root / "Backup" / "6");

    struct TCase
    {
        const char* Name;
        std::int64_t Id;
        fs::path Path;
        TGameDeletion What;
        // nullopt means the deletion is refused; otherwise the path to delete, which for a game
        // folder is root/Games/<id> and not the file that was passed in.
        std::optional<fs::path> Expected;
    };
    const TCase cases[] = {
        {"own package", 7, package, TGameDeletion::Package, package},
        {"own package, not yet there", 7, root / "Backup" / ("7" + std::string(32, 'f') + ".qb"),
         TGameDeletion::Package, root / "Backup" / ("7" + std::string(32, 'f') + ".qb")},
        {"another game's package", 8, package, TGameDeletion::Package, std::nullopt},
        {"a package below the seed folder", 7, root / "Backup" / "7" / ("7" + kHash + ".qb"), TGameDeletion::Package,
         std::nullopt},
        {"a package outside the root", 7, outside / ("7" + kHash + ".qb"), TGameDeletion::Package, std::nullopt},
        {"dot-dot out of Backup", 7, root / "Backup" / ".." / ("7" + kHash + ".qb"), TGameDeletion::Package,
         std::nullopt},
        {"a package that is a link", 9, root / "Backup" / ("9" + kHash + ".qb"), TGameDeletion::Package, std::nullopt},
        {"not a package name", 7, root / "Backup" / "7notes.txt", TGameDeletion::Package, std::nullopt},
        {"own seed folder", 7, root / "Backup" / "7", TGameDeletion::SeedFolder, root / "Backup" / "7"},
        {"another game's seed folder (a part lent)", 7, root / "Backup" / "8", TGameDeletion::SeedFolder, std::nullopt},
        {"Backup itself", 7, root / "Backup", TGameDeletion::SeedFolder, std::nullopt},
        {"the root", 7, root, TGameDeletion::SeedFolder, std::nullopt},
        {"a seed folder that is a link out", 9, root / "Backup" / "9", TGameDeletion::SeedFolder, std::nullopt},
        {"a seed folder that is a link to another's", 6, root / "Backup" / "6", TGameDeletion::SeedFolder,
         std::nullopt},
        {"the main file of the game", 7, root / "Games" / "7" / "bin" / "game.sh", TGameDeletion::GameFolder,
         root / "Games" / "7"},
        {"the game folder itself", 7, root / "Games" / "7", TGameDeletion::GameFolder, root / "Games" / "7"},
        {"another game's folder", 7, root / "Games" / "8" / "game.sh", TGameDeletion::GameFolder, std::nullopt},
        {"a folder whose name starts alike", 7, root / "Games" / "70" / "game.sh", TGameDeletion::GameFolder,
         std::nullopt},
        {"dot-dot into another game", 7, root / "Games" / "7" / ".." / "8" / "x", TGameDeletion::GameFolder,
         std::nullopt},
        {"a main file outside the root", 7, fs::path("/usr/bin/env"), TGameDeletion::GameFolder, std::nullopt},
        {"a game folder that is a link", 9, root / "Games" / "9" / "x", TGameDeletion::GameFolder, std::nullopt},
        {"a relative path", 7, fs::path("Games/7/x"), TGameDeletion::GameFolder, std::nullopt},
        {"no game id", 0, root / "Games" / "0", TGameDeletion::GameFolder, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfineGameDeletion(root, c.Id, c.Path, c.What), c.Expected) << c.Name;

    // A root reached through a link is the same root.
    fs::create_directory_symlink(root, temp.Path() / "alias");
    // The result keeps the alias spelling the caller used; it is not rewritten to the link's
    // target.
    EXPECT_EQ(ConfineGameDeletion(temp.Path() / "alias", 7, temp.Path() / "alias" / "Backup" / "7",
                                  TGameDeletion::SeedFolder),
              temp.Path() / "alias" / "Backup" / "7");
    // Nothing was deleted on the way.
    EXPECT_TRUE(fs::exists(package));
    EXPECT_TRUE(fs::exists(outside));
}
