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
    // The game's own folder "<gameRoot>/Games/<id>" as ConfineGameDeletion allows it;
    // empty: nothing that may be deleted.
    std::filesystem::path Folder;
};

// The games not played for more than days days, each with its deletable folder.
std::vector<TStaleGame> CollectStaleGames(const TGameManager& games, int days, const std::filesystem::path& gameRoot);

// Deletes the folders of games one after the other until stop is requested. progress is
// called before each game with its index; deleted after each folder that was deleted.
// Folders are checked again right before deletion. Links inside a folder are removed as
// links, never followed. Returns how many folders were deleted.
int DeleteStaleGameFolders(const std::vector<TStaleGame>& games, const std::filesystem::path& gameRoot,
                           std::stop_token stop, const std::function<void(std::size_t index)>& progress,
                           const std::function<void(std::int64_t id)>& deleted);
