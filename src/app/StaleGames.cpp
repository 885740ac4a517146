/*
 * Builds the list of stale games with the folders they may lose, then deletes those folders one at
 * a time. Each path goes through ConfineGameDeletion twice, the second time right before deletion.
 */
#include "app/StaleGames.h"

#include <system_error>

#include "common/FileOps.h"
#include "common/GameFolders.h"
#include "common/QbLog.h"
#include "data/GameManager.h"

namespace fs = std::filesystem;

namespace
{
fs::path ConfinedGameFolder(const fs::path& gameRoot, std::int64_t id, const fs::path& path)
{
    // A refused path becomes empty, which both functions read as nothing to delete.
    return ConfineGameDeletion(gameRoot, id, path, TGameDeletion::GameFolder).value_or(fs::path());
}
} // namespace

std::vector<TStaleGame> CollectStaleGames(const TGameManager& games, int days, const fs::path& gameRoot)
{
    std::vector<TStaleGame> stale;
    for (const std::int64_t id : games.GetStaleGames(days))
    {
        const std::optional<TGameItem> item = games.FindGame(id);
        if (!item || item->GamePath.empty()) // web games have no folder
            continue;
        // A game whose folder is refused is still listed, with an empty Folder, so its progress
        // step still appears.
        stale.push_back({id, item->GameName, ConfinedGameFolder(gameRoot, id, item->GamePath)});
        if (stale.back().Folder.empty())
            QbLogFmt("DeleteStaleGames: the folder of game %lld lies outside its own game folder, kept",
                     static_cast<long long>(id));
    }
    return stale;
}

int DeleteStaleGameFolders(const std::vector<TStaleGame>& games, const fs::path& gameRoot, std::stop_token stop,
                           const std::function<void(std::size_t index)>& progress,
                           const std::function<void(std::int64_t id)>& deleted)
{
    int count = 0;
    // The stop is checked only before each game, never during a deletion.
    for (std::size_t i = 0; i < games.size() && !stop.stop_requested(); ++i)
    {
        const TStaleGame& game = games[i];
        if (progress)
            progress(i);
        if (game.Folder.empty())
            continue;
        // Checked again: the folder may have changed since it was collected.
        if (ConfinedGameFolder(gameRoot, game.Id, game.Folder) != game.Folder)
            continue;
        std::error_code error;
        // A folder that is already gone, or whose existence cannot be checked, is skipped without
        // counting, so its path stays in the catalogue.
        if (!fs::exists(game.Folder, error))
            continue;
        if (ShellDeleteOrMoveFolder(game.Folder))
        {
            ++count;
            if (deleted)
                deleted(game.Id);
        }
        else
            QbLogFmt("DeleteStaleGames: the folder of game %lld could not be deleted", static_cast<long long>(game.Id));
    }
    return count;
}
