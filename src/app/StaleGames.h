#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

class TGameManager;

// A game whose folder is to be cleared because it has not been played for a while.
struct TStaleGame
{
    std::int64_t Id = 0;
    std::string Name;
    std::filesystem::path Folder; // empty: nothing that may be deleted
};

// The folder of an installed game's main file, when it may be deleted: it must be the
// game's own folder "<gameRoot>/Games/<id>" or lie inside it, with no symbolic link on the
// way from "<gameRoot>/Games" down to it. Empty otherwise: a catalogue path can point
// anywhere (another game, the user's files), and a link inside the game root could lead
// out of it.
std::filesystem::path DeletableGameFolder(const std::filesystem::path& gameRoot, std::int64_t id,
                                          const std::string& gamePath);

// The games not played for more than days days, each with its deletable folder.
std::vector<TStaleGame> CollectStaleGames(const TGameManager& games, int days, const std::filesystem::path& gameRoot);

// Deletes the folders of games one after the other until stop is requested. progress is
// called before each game with its index; deleted after each folder that was deleted.
// Folders are checked again right before deletion. Links inside a folder are removed as
// links, never followed. Returns how many folders were deleted.
int DeleteStaleGameFolders(const std::vector<TStaleGame>& games, const std::filesystem::path& gameRoot,
                           std::stop_token stop, const std::function<void(std::size_t index)>& progress,
                           const std::function<void(std::int64_t id)>& deleted);
