#include "app/StaleGames.h"

#include <system_error>

#include "common/FileOps.h"
#include "common/QbLog.h"
#include "data/GameManager.h"

namespace fs = std::filesystem;

namespace
{
// Whether inner is outer itself or lies below it, compared by whole path elements.
bool IsAtOrBelow(const fs::path& outer, const fs::path& inner)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

fs::path WithoutTrailingSeparator(fs::path p)
{
    while (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p;
}
} // namespace

fs::path DeletableGameFolder(const fs::path& gameRoot, std::int64_t id, const std::string& gamePath)
{
    if (gameRoot.empty() || id <= 0 || gamePath.empty())
        return {};
    const fs::path file = fs::path(gamePath).lexically_normal();
    if (!file.is_absolute())
        return {};
    const fs::path folder = WithoutTrailingSeparator(file.parent_path());
    const fs::path games = WithoutTrailingSeparator(gameRoot.lexically_normal()) / "Games";
    const fs::path own = games / std::to_string(id);
    if (!IsAtOrBelow(own, folder))
        return {};
    // No link from "Games" down to the folder: each step must be a real folder.
    std::error_code error;
    fs::path step = WithoutTrailingSeparator(gameRoot.lexically_normal());
    for (auto part = std::next(folder.begin(), std::distance(step.begin(), step.end())); part != folder.end(); ++part)
    {
        step /= *part;
        const fs::file_status status = fs::symlink_status(step, error);
        if (error || fs::is_symlink(status) || !fs::is_directory(status))
            return {};
    }
    // The root itself may be a link the user chose; the folder must still resolve inside it.
    if (!IsInsideFolder(gameRoot, folder))
        return {};
    return folder;
}

std::vector<TStaleGame> CollectStaleGames(const TGameManager& games, int days, const fs::path& gameRoot)
{
    std::vector<TStaleGame> stale;
    for (const std::int64_t id : games.GetStaleGames(days))
    {
        const std::optional<TGameItem> item = games.FindGame(id);
        if (!item || item->GamePath.empty()) // web games have no folder
            continue;
        stale.push_back({id, item->GameName, DeletableGameFolder(gameRoot, id, item->GamePath)});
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
    for (std::size_t i = 0; i < games.size() && !stop.stop_requested(); ++i)
    {
        const TStaleGame& game = games[i];
        if (progress)
            progress(i);
        if (game.Folder.empty())
            continue;
        // Checked again: the folder may have changed since it was collected.
        const std::string mainFile = (game.Folder / "_").string();
        if (DeletableGameFolder(gameRoot, game.Id, mainFile) != game.Folder)
            continue;
        std::error_code error;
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
