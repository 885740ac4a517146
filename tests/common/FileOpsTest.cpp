/*
 * Checks the file helpers on a real temporary folder. WriteFileAtomic must replace a file whole,
 * keep or set its mode, and follow links, and the hidden names from TempNameFor must be removed by
 * RemoveStaleTempFiles. Also covered: bounded reads, copies and new files that never replace a
 * name, file sizes, a writability probe, deleting and moving files and folders without following
 * links out, and IsInsideFolder's containment test. Names lists a folder sorted, so a test can
 * prove that no temporary or stray file was left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/FileOps.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
// directory_iterator gives no order, hence the sort, and hidden dot-names are listed too.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(FileOps, AtomicWriteReplacesAndKeepsMode)
{
    TTempFolder folder;
    const fs::path file = folder / "settings.xml";
    ASSERT_TRUE(WriteFileAtomic(file, "one"));
    EXPECT_EQ(ReadFileText(file), "one");
    ::chmod(file.c_str(), 0640);
    // The length 9 keeps the embedded NUL and the bytes after it. The mode set to 0640 above must
    // survive this second write.
    ASSERT_TRUE(WriteFileAtomic(file, std::string("two\0bytes", 9)));
    EXPECT_EQ(ReadFileText(file), std::string("two\0bytes", 9));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"settings.xml"}); // no temporary file left

    // Through a symbolic link: the file it names is replaced and the link stays.
    fs::create_directory(folder / "real");
    // The link's target does not exist yet. Writing through the link creates the target in real/
    // and leaves link.ini as a link.
    fs::create_symlink(folder / "real" / "target.ini", folder / "link.ini");
    ASSERT_TRUE(WriteFileAtomic(folder / "link.ini", "via link"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.ini"));
    EXPECT_EQ(ReadFileText(folder / "real" / "target.ini"), "via link");

    std::string error;
    EXPECT_FALSE(WriteFileAtomic(folder / "missing" / "x", "y", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
}

TEST(FileOps, AtomicWriteWithModeSetsExactBits)
{
    TTempFolder folder;
    const fs::path file = folder / "secret.bin";
    // With umask 0, any permission bits the write fails to clear would show up. The old mask is
    // put back at the end.
    const mode_t oldMask = ::umask(0); // the mode must not depend on a permissive umask
    const auto modeOf = [&file]
    {
        struct stat info
        {
        };
        // 0 stands for a failed stat.
        return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    ASSERT_TRUE(WriteFileAtomic(file, "new", 0600));
    EXPECT_EQ(modeOf(), 0600u);
    ::chmod(file.c_str(), 0644); // a wider copy is narrowed by the next write
    ASSERT_TRUE(WriteFileAtomic(file, "again", 0600));
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_EQ(ReadFileText(file), "again");
    ::umask(oldMask);
}

TEST(FileOps, StaleTempFilesAreRemoved)
{
    TTempFolder folder;
    // Only names of the form .Zenla.xml.tmp- followed by 16 hex digits belong to Zenla.xml.
    // .other.tmp-1 belongs to another name and must stay.
    folder.Write(".Zenla.xml.tmp-0123456789abcdef", "partial");
    folder.Write("Zenla.xml", "whole");
    folder.Write(".other.tmp-1", "not ours");
    RemoveStaleTempFiles(folder / "Zenla.xml");
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{".other.tmp-1", "Zenla.xml"}));
}

TEST(FileOps, TempNamesAreHiddenFreshAndFoundAgainAsStale)
{
    const std::string first = TempNameFor("Zenla.xml");
    // '.Zenla.xml.tmp-' is 15 characters, so a name is 31 long, and everything from index 15 on
    // must be lowercase hex.
    EXPECT_EQ(first.size(), std::string(".Zenla.xml.tmp-").size() + 16);
    EXPECT_EQ(first.rfind(".Zenla.xml.tmp-", 0), 0u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 15), std::string::npos);
    // A second call for the same name must give a different name.
    EXPECT_NE(TempNameFor("Zenla.xml"), first);

    TTempFolder folder;
    // A leftover carrying a genuine TempNameFor name is recognised as stale and removed.
    folder.Write(first, "left by a killed writer");
    RemoveStaleTempFiles(folder / "Zenla.xml");
    EXPECT_TRUE(Names(folder.Path()).empty());
}

TEST(FileOps, ReadFileBytesHonoursTheBound)
{
    TTempFolder folder;
    std::string bytes;
    // The bound is inclusive: 5 bytes are read under a bound of 5, while a bound of 4 fails with a
    // message containing 'larger'.
    ASSERT_TRUE(ReadFileBytes(folder.Write("a", "12345"), bytes, 5));
    EXPECT_EQ(bytes, "12345");
    std::string error;
    EXPECT_FALSE(ReadFileBytes(folder / "a", bytes, 4, &error));
    EXPECT_NE(error.find("larger"), std::string::npos);
    EXPECT_FALSE(ReadFileBytes(folder / "none", bytes, 4));
}

TEST(FileOps, ReadFileBytesFailsOnAReadError)
{
    // Reading this process's memory from address 0 always fails (nothing is mapped there).
    std::string bytes = "old";
    std::string error;
    // Even on failure the output string is cleared, so 'old' does not survive.
    EXPECT_FALSE(ReadFileBytes("/proc/self/mem", bytes, 1024, &error));
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(error.find("cannot read /proc/self/mem"), std::string::npos) << error;
}

TEST(FileOps, CopyNeverReplaces)
{
    TTempFolder folder;
    folder.Write("shipped.db", "default");
    // The copy succeeds only while the destination is absent. Once it exists, the call returns
    // false and leaves the file as it is.
    EXPECT_TRUE(CopyFileNoReplace(folder / "shipped.db", folder / "own.db"));
    EXPECT_EQ(ReadFileText(folder / "own.db"), "default");
    folder.Write("own.db", "changed by the user");
    EXPECT_FALSE(CopyFileNoReplace(folder / "shipped.db", folder / "own.db"));
    EXPECT_EQ(ReadFileText(folder / "own.db"), "changed by the user");
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"own.db", "shipped.db"}));
}

// A new file is written whole or not at all, and never over a name that is taken, not even
// a link that points nowhere yet.
TEST(FileOps, NewFileNeverReplacesAName)
{
    TTempFolder root;
    // TNewFileResult separates a completed write, a taken name and a failure.
    EXPECT_EQ(WriteNewFile(root / "a.png", "picture"), TNewFileResult::Written);
    EXPECT_EQ(ReadFileText(root / "a.png"), "picture");
    EXPECT_EQ(WriteNewFile(root / "a.png", "other"), TNewFileResult::Exists);
    EXPECT_EQ(ReadFileText(root / "a.png"), "picture");
    // A dangling link still takes the name, and nothing is created at its target.
    fs::create_symlink(root / "elsewhere", root / "b.png");
    EXPECT_EQ(WriteNewFile(root / "b.png", "other"), TNewFileResult::Exists);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    std::string error;
    // A missing parent folder fails with a message and leaves no temporary file.
    EXPECT_EQ(WriteNewFile(root / "missing" / "c.png", "x", &error), TNewFileResult::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Names(root.Path()), (std::vector<std::string>{"a.png", "b.png"})); // no temporary file left
}

TEST(FileOps, FileSize)
{
    TTempFolder folder;
    EXPECT_EQ(GetFileSize(folder.Write("f", std::string(5000, 'x'))), 5000u);
    // A missing file, an empty path and a folder all report 0.
    EXPECT_EQ(GetFileSize(folder / "none"), 0u);
    EXPECT_EQ(GetFileSize(""), 0u);
    EXPECT_EQ(GetFileSize(folder.Path()), 0u);
}

TEST(FileOps, FolderWritableProbeTouchesNoExistingFile)
{
    TTempFolder folder;
    // A user's file with the name a fixed probe would use survives.
    folder.Write("check.mp3", "my music");
    // The probe tests the folder of the given path and must not alter a file of that name.
    EXPECT_TRUE(IsFolderWritable(folder / "check.mp3"));
    EXPECT_EQ(ReadFileText(folder / "check.mp3"), "my music");
    // Missing folders on the way are created, and the probe leaves nothing inside them.
    EXPECT_TRUE(IsFolderWritable(folder / "new" / "deeper" / "file.bin"));
    EXPECT_TRUE(fs::is_directory(folder / "new" / "deeper"));
    EXPECT_EQ(Names(folder / "new" / "deeper"), std::vector<std::string>{});
    if (::geteuid() != 0) // root writes anywhere
    {
        fs::create_directory(folder / "locked");
        // The folder is left with read and search but no write. Full rights are restored
        // afterwards so the folder can be removed.
        fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(IsFolderWritable(folder / "locked" / "x"));
        fs::permissions(folder / "locked", fs::perms::owner_all);
    }
}

TEST(FileOps, DeleteAndMoveFiles)
{
    TTempFolder folder;
    // A missing file fails. With no destination, an existing file is deleted.
    EXPECT_FALSE(ShellDeleteOrMoveFile(folder / "none"));
    EXPECT_TRUE(ShellDeleteOrMoveFile(folder.Write("a.txt", "a")));
    EXPECT_FALSE(fs::exists(folder / "a.txt"));

    folder.Write("b.txt", "b");
    // A new destination name gets its folders made. An existing folder as destination receives the
    // file under its own name, and a folder as source is refused.
    EXPECT_TRUE(ShellDeleteOrMoveFile(folder / "b.txt", folder / "sub" / "c.txt")); // missing folders made
    EXPECT_EQ(ReadFileText(folder / "sub" / "c.txt"), "b");
    folder.Write("d.txt", "d");
    EXPECT_TRUE(ShellDeleteOrMoveFile(folder / "d.txt", folder / "sub")); // into an existing folder
    EXPECT_EQ(ReadFileText(folder / "sub" / "d.txt"), "d");
    EXPECT_FALSE(ShellDeleteOrMoveFile(folder / "sub")); // a folder is no file

    // Deleting a link removes the link, never the file it names.
    folder.Write("precious", "keep");
    fs::create_symlink(folder / "precious", folder / "link");
    EXPECT_TRUE(ShellDeleteOrMoveFile(folder / "link"));
    EXPECT_EQ(ReadFileText(folder / "precious"), "keep");
}

TEST(FileOps, FolderDeletionStaysInsideTheFolder)
{
    TTempFolder folder;
    fs::create_directories(folder / "outside" / "inner");
    folder.Write("outside/inner/precious", "keep");
    fs::create_directories(folder / "game" / "data" / "deep");
    folder.Write("game/data/deep/f", "x");
    folder.Write("game/g", "y");
    // Two links inside the tree, a folder link and a file link, both point outside it.
    fs::create_directory_symlink(folder / "outside", folder / "game" / "data" / "escape");
    fs::create_symlink(folder / "outside" / "inner" / "precious", folder / "game" / "filelink");

    // With a trailing slash the whole tree goes. Its links are removed as links, and the files
    // they point at stay.
    EXPECT_TRUE(ShellDeleteOrMoveFolder(folder / "game" / ""));
    // symlink_status is used so that a leftover dangling link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "game")));
    EXPECT_EQ(ReadFileText(folder / "outside" / "inner" / "precious"), "keep");

    // A link given as the folder itself: only the link goes.
    fs::create_directory_symlink(folder / "outside", folder / "gamelink");
    EXPECT_TRUE(ShellDeleteOrMoveFolder(folder / "gamelink"));
    EXPECT_TRUE(fs::exists(folder / "outside" / "inner" / "precious"));
    EXPECT_FALSE(ShellDeleteOrMoveFolder(folder / "none"));
}

TEST(FileOps, MoveFolder)
{
    TTempFolder folder;
    fs::create_directories(folder / "games" / "g1" / "sub");
    folder.Write("games/g1/sub/f", "data");
    fs::create_directory(folder / "newplace");
    // An existing destination folder receives g1 under its own name. A destination that does not
    // exist becomes the folder's new name.
    EXPECT_TRUE(ShellDeleteOrMoveFolder(folder / "games" / "g1", folder / "newplace"));
    EXPECT_EQ(ReadFileText(folder / "newplace" / "g1" / "sub" / "f"), "data");
    EXPECT_TRUE(ShellDeleteOrMoveFolder(folder / "newplace" / "g1", folder / "renamed"));
    EXPECT_EQ(ReadFileText(folder / "renamed" / "sub" / "f"), "data");
}

// Game folders and the Flash movie folder both rely on this check before opening a path.
TEST(FileOps, IsInsideFolderFollowsLinksAndDotDot)
{
    TTempFolder temp;
    const fs::path root = temp / "games";
    fs::create_directories(root / "sub");
    temp.Write("games/sub/a.swf", "x");
    temp.Write("secret", "y");
    fs::create_directories(temp / "games-other");
    fs::create_symlink(temp / "secret", root / "link-out");
    fs::create_symlink(root / "sub" / "a.swf", root / "link-in");
    fs::create_directory_symlink(temp.Path(), root / "dir-out");

    struct TCase
    {
        fs::path path;
        bool inside;
    };
    // Links and '..' are resolved before comparing, and the path must lie strictly below root, so
    // root itself and sub/.. are outside. Whole folder names are compared, so games-other is not
    // inside games.
    const TCase cases[] = {
        {root / "sub" / "a.swf", true},
        {root / "sub", true},
        {root / "sub" / "", true},
        {root / "not-yet" / "made.txt", true}, // parts that do not exist count as written
        {root / "link-in", true},
        {root, false},
        {root / "", false},
        {root / "sub" / "..", false},
        {root / ".." / "secret", false},
        {root / "link-out", false},
        {root / "dir-out" / "games" / "sub", true}, // out and back in again
        {root / "dir-out" / "secret", false},
        {temp / "games-other" / "x", false}, // a name that only starts like the folder
        {fs::path(), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsInsideFolder(root, c.path), c.inside) << c.path;
    // An empty root contains nothing, and a trailing slash on root changes nothing.
    EXPECT_FALSE(IsInsideFolder({}, root / "sub"));
    EXPECT_TRUE(IsInsideFolder(root / "", root / "sub")); // a trailing slash names the folder
}
