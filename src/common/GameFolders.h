#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The folders of client games under the game root (the option GamePath):
//   Backup/                  packages of small games, "<id><hash>.qb"
//   Backup/<id>/             seed file and parts of a large game
//   Games/<id>/              the installed game
namespace GameFolders
{
std::filesystem::path Backup(const std::filesystem::path& root);
std::filesystem::path BackupOf(const std::filesystem::path& root, std::int64_t gameId);
std::filesystem::path Games(const std::filesystem::path& root, std::int64_t gameId);
// "<id><hash>.qb"
std::string PackageName(std::int64_t gameId, const std::string& hashText);
// Creates the folder with its missing parents; false when it cannot be made.
bool Create(const std::filesystem::path& folder);
} // namespace GameFolders

// What of a game is to be deleted.
enum class TGameDeletion
{
    Package,    // a small game's package: a file "<id><hash>.qb" directly in Backup/
    SeedFolder, // a large game's download folder: Backup/<id>/ itself
    GameFolder, // the installed game: Games/<id>/, given its main file or any path in it
};

// The one check before a game's files are deleted: returns what may be deleted for path
// (the path itself, or for GameFolder the game's folder), or nullopt when that would
// leave the game root, touch another game's files, or go through a symbolic link (the
// path, or a folder on its way, that is a link). Nothing is deleted here.
std::optional<std::filesystem::path> ConfineGameDeletion(const std::filesystem::path& root, std::int64_t gameId,
                                                         const std::filesystem::path& path, TGameDeletion what);
