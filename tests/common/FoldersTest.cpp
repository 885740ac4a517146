/*
 * Tests for the folder helpers: where the data file comes from, how ZENLA_HOME or the XDG
 * variables and user-dirs.dirs place the config, data, desktop, pictures, autostart and temp
 * folders, the trailing-slash helpers and the version text. Each test builds its tree in a
 * TTempFolder and sets variables through TScopedEnv, so every result can be compared with a path
 * under that root.
 */
#include <gtest/gtest.h>

#include "common/Folders.h"
#include "common/QbExceptionLog.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

TEST(Folders, DataFileIsCopiedOnceFromTheResources)
{
    TTempFolder root;
    fs::create_directories(root / "share");
    fs::create_directories(root / "data");
    root.Write("share/ZNGame.db", "shipped");

    // The data folder lacks the file, so the shipped copy under share is copied there and the data
    // folder's path is returned.
    const fs::path path = GetDataFilePath("ZNGame.db", root / "data", root / "share");
    EXPECT_EQ(path, root / "data" / "ZNGame.db");
    EXPECT_EQ(ReadFileText(path), "shipped");
    // Overwriting the copy shows that a second call keeps what is there instead of copying the
    // shipped file again.
    root.Write("data/ZNGame.db", "the user's own");
    EXPECT_EQ(GetDataFilePath("ZNGame.db", root / "data", root / "share"), path);
    EXPECT_EQ(ReadFileText(path), "the user's own"); // a later call leaves the copy alone

    // Neither copy: the data folder's name all the same, nothing created.
    EXPECT_EQ(GetDataFilePath("ZNGroup.bin", root / "data", root / "share"), root / "data" / "ZNGroup.bin");
    EXPECT_FALSE(fs::exists(root / "data" / "ZNGroup.bin"));
    // No data folder: the shipped file is used where it is.
    EXPECT_EQ(GetDataFilePath("ZNGame.db", {}, root / "share"), root / "share" / "ZNGame.db");
}

TEST(Folders, SelfContainedUnderZenlaHome)
{
    TTempFolder root;
    TScopedEnv home("ZENLA_HOME", root.Path().string());
    EXPECT_EQ(GetConfigFolder(), root / "config");
    EXPECT_EQ(GetDataFolder(), root / "data");
    // Desktop and pictures come back with a trailing slash, which root / "desktop" / "" produces,
    // and both folders are created when asked for.
    EXPECT_EQ(GetDesktopFolder(), root / "desktop" / "");
    EXPECT_TRUE(fs::is_directory(root / "desktop"));
    EXPECT_EQ(GetPicturesFolder(), root / "pictures" / "");
    EXPECT_TRUE(fs::is_directory(root / "pictures"));
    EXPECT_EQ(GetAutostartFolder(), root / "autostart");
    EXPECT_EQ(GetTempFolder(), root / "cache" / "tmp");
    // The temp folder is made with owner-only rights, nothing for group or others.
    EXPECT_EQ(fs::status(root / "cache" / "tmp").permissions(), fs::perms::owner_all);
    EXPECT_EQ(ExpandAppPath("config.ini"), root / "config" / "config.ini");
    // Relative names resolve against the config folder and are normalised, so the ".." removes
    // "UP"; an absolute path passes through unchanged.
    EXPECT_EQ(ExpandAppPath("UP/../upgrade.ini"), root / "config" / "upgrade.ini");
    EXPECT_EQ(ExpandAppPath("/etc/x.ini"), "/etc/x.ini");
}

TEST(Folders, DesktopFromTheUserDirectoriesFile)
{
    TTempFolder root;
    // An empty ZENLA_HOME must count as unset, or every folder would land under the self-contained
    // layout of the test above.
    TScopedEnv noZenlaHome("ZENLA_HOME", "");
    TScopedEnv home("HOME", root.Path().string());
    TScopedEnv config("XDG_CONFIG_HOME", (root / "cfg").string());
    fs::create_directories(root / "cfg");
    // $HOME inside the quoted values is expanded with the HOME set above, giving root/Schreibtisch
    // and root/Bilder.
    root.Write("cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(GetDesktopFolder(), root / "Schreibtisch" / "");
    EXPECT_TRUE(fs::is_directory(root / "Schreibtisch"));
    EXPECT_EQ(GetPicturesFolder(), root / "Bilder" / "");
    EXPECT_TRUE(fs::is_directory(root / "Bilder"));
    EXPECT_EQ(GetAutostartFolder(), root / "cfg" / "autostart");
    TScopedEnv cache("XDG_CACHE_HOME", (root / "cache-home").string());
    EXPECT_EQ(GetTempFolder(), root / "cache-home" / "Zenla" / "tmp");
}

TEST(Folders, TrailingSlashes)
{
    EXPECT_EQ(IncludeTrailingSlash(""), "");
    EXPECT_EQ(IncludeTrailingSlash("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingSlash("/a/"), "/a/");
    EXPECT_EQ(ExcludeTrailingSlash("/a/"), "/a");
    // Only one trailing slash is removed, so a doubled slash leaves one behind.
    EXPECT_EQ(ExcludeTrailingSlash("/a//"), "/a/");
    EXPECT_EQ(ExcludeTrailingSlash(""), "");
}

TEST(Folders, VersionText)
{
    // With no argument the text must equal the build's ZENLA_EXPECTED_VERSION; /bin/sh yields an
    // empty string rather than an error.
    EXPECT_EQ(GetFileVersionText(), ZENLA_EXPECTED_VERSION);
    EXPECT_EQ(GetFileVersionText("/bin/sh"), "");
}
