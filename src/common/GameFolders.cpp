/*
 * Builds the paths of a game's backup package, seed folder and game folder under a root. It also
 * checks that a path handed in for deletion is one of these. The root and the path are both
 * resolved through their links and compared with paths built from the resolved root, so a link
 * anywhere on the way leads somewhere else and fails the check. The path to delete is returned, or
 * nullopt when the path is not of the requested kind.
 */
#include "common/GameFolders.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace GameFolders
{
fs::path Backup(const fs::path& root)
{
    return root / "Backup";
}

fs::path BackupOf(const fs::path& root, std::int64_t gameId)
{
    return Backup(root) / std::to_string(gameId);
}

fs::path Games(const fs::path& root, std::int64_t gameId)
{
    return root / "Games" / std::to_string(gameId);
}

std::string PackageName(std::int64_t gameId, const std::string& hashText)
{
    // Example: game 12 and a 32-digit hash give "12<hash>.qb", the only shape IsPackageName
    // accepts.
    return std::to_string(gameId) + hashText + ".qb";
}

bool Create(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}
} // namespace GameFolders

namespace
{
bool IsLink(const fs::path& path)
{
    std::error_code ec;
    // symlink_status does not follow the link, so only the last part itself is tested; an error
    // counts as no link.
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// The path with every link on its way resolved; empty when it cannot be resolved.
fs::path Resolved(const fs::path& path)
{
    std::error_code ec;
    // Resolves the part of the path that exists and appends the rest as written.
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? fs::path() : resolved;
}

bool IsPackageName(const std::string& name, std::int64_t gameId)
{
    const std::string prefix = std::to_string(gameId);
    const std::string suffix = ".qb";
    // The length is checked first, so both compares stay in range; for game 7 a name must be
    // 1+32+3 = 36 characters long.
    if (name.size() != prefix.size() + 32 + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}
} // namespace

std::optional<fs::path> ConfineGameDeletion(const fs::path& root, std::int64_t gameId, const fs::path& path,
                                            TGameDeletion what)
{
    // Relative paths and game ids of zero or less are refused before anything is resolved.
    if (root.empty() || !root.is_absolute() || gameId <= 0 || path.empty() || !path.is_absolute())
        return std::nullopt;
    const fs::path realRoot = Resolved(root);
    const fs::path target = path.lexically_normal();
    if (realRoot.empty() || IsLink(target))
        return std::nullopt;
    // Compared after resolving links: a folder on the way that is a link to elsewhere
    // gives another resolved path than the one the game's folder should have.
    const fs::path resolved = Resolved(target);
    switch (what)
    {
    case TGameDeletion::Package:
        // The parent must be exactly the Backup folder; a package lying in a subfolder of it is
        // refused.
        if (resolved.parent_path() != GameFolders::Backup(realRoot) ||
            !IsPackageName(resolved.filename().string(), gameId))
            return std::nullopt;
        return target;
    case TGameDeletion::SeedFolder:
        if (resolved != GameFolders::BackupOf(realRoot, gameId))
            return std::nullopt;
        return target;
    case TGameDeletion::GameFolder:
    {
        const fs::path folder = GameFolders::Games(realRoot, gameId);
        const auto relative = resolved.lexically_relative(folder);
        // An empty relative path means the two paths share no base, and a leading ".." means the
        // path lies outside. The folder itself gives "." and passes, as does anything below it,
        // and in both cases the whole game folder is returned.
        if (resolved.empty() || relative.empty() || *relative.begin() == "..")
            return std::nullopt;
        // Built from the root as the caller wrote it, not the resolved one; refused when the game
        // folder itself is a link.
        const fs::path own = GameFolders::Games(root.lexically_normal(), gameId);
        if (IsLink(own))
            return std::nullopt;
        return own;
    }
    }
    // Reached only for a value outside the three kinds.
    return std::nullopt;
}
