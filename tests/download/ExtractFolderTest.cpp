/*
 * Checks TExtractFolder, which places archive entries under a destination folder. Its static
 * SafePath and SafeLinkTarget are table-tested for which entry names and link targets become
 * component lists and which are refused with a reason. A folder object is then opened on a real
 * temporary tree and driven through BeginFile, Write, and CommitFile or AbandonFile, along with
 * MakeFolder, MakeSymlink and CopyWrittenFile. The tests show that links already in the tree are
 * never followed, that an unfinished file leaves nothing behind, and that only files this object
 * wrote can be copied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "download/ExtractFolder.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

// Backslashes count as separators, and '.' and empty components drop out, while names such as
// '..a' are kept. Any bare '..' component refuses the whole name, even 'a/..', which would stay
// inside.
TEST(ExtractFolder, SafePathKeepsNamesBelowTheFolder)
{
    struct TCase
    {
        std::string name;
        std::vector<std::string> path; // empty: refused
        std::string reason;
    };
    const TCase cases[] = {
        {"a/b.txt", {"a", "b.txt"}, ""},
        {"game\\data\\x.dat", {"game", "data", "x.dat"}, ""},
        {"./a//b/./c", {"a", "b", "c"}, ""},
        {"..a/b..", {"..a", "b.."}, ""},
        {"../evil.txt", {}, "'..' component"},
        {"..\\evil.txt", {}, "'..' component"},
        {"a/../../evil.txt", {}, "'..' component"},
        {"a/..", {}, "'..' component"},
        {"/etc/passwd", {}, "absolute path"},
        {"\\\\server\\share\\x", {}, "absolute path"},
        {"C:\\Windows\\x.dll", {}, "drive letter"},
        {"c:x", {}, "drive letter"},
        {"", {}, "empty name"},
        {"./", {}, "no name left"},
    };
    for (const auto& c : cases)
    {
        std::string reason;
        // The reason is compared only on refusal; on success it is just printed if the assertion
        // fails.
        const auto path = TExtractFolder::SafePath(c.name, reason);
        if (c.path.empty())
        {
            EXPECT_FALSE(path) << c.name;
            EXPECT_EQ(reason, c.reason) << c.name;
        }
        else
        {
            ASSERT_TRUE(path) << c.name << ": " << reason;
            EXPECT_EQ(*path, c.path) << c.name;
        }
    }
}

// A target is judged from the link's own folder. From a/b/link, '../../c' climbs two levels to the
// root and is allowed, while from a top-level link any '..' leaves the folder.
TEST(ExtractFolder, LinkTargetsMustStayInside)
{
    struct TCase
    {
        TEntryPath link;
        std::string target;
        std::string expected; // empty: refused
    };
    const TCase cases[] = {
        {{"data_link"}, "data.txt", "data.txt"},
        {{"a", "b", "link"}, "../../c/./d", "../../c/d"},
        {{"a", "link"}, "..\\x.dll", "../x.dll"},
        {{"link"}, ".", "."},
        {{"random_link"}, "../random123", ""},
        {{"up"}, "..", ""},
        {{"a", "link"}, "b/../../..", ""},
        {{"a", "link"}, "b/../c", ""}, // b may itself be a link: ".." after a name is never trusted
        {{"link"}, "/etc/passwd", ""},
        {{"link"}, "C:\\Windows", ""},
        {{"link"}, "", ""},
    };
    for (const auto& c : cases)
    {
        std::string reason;
        // An accepted target comes back with '/' separators and without '.' components; a lone '.'
        // is kept as it is.
        const auto target = TExtractFolder::SafeLinkTarget(c.link, c.target, reason);
        if (c.expected.empty())
        {
            EXPECT_FALSE(target) << c.target;
            // Every refusal must come with a non-empty reason.
            EXPECT_FALSE(reason.empty());
        }
        else
        {
            ASSERT_TRUE(target) << c.target << ": " << reason;
            EXPECT_EQ(*target, c.expected);
        }
    }
}

TEST(ExtractFolder, NeverWritesThroughALink)
{
    // A link to an outside folder and a link to an outside file are planted in the destination
    // before it is opened.
    TTempFolder temp;
    const fs::path outside = temp / "outside";
    const fs::path root = temp / "dest";
    fs::create_directories(outside);
    fs::create_directories(root);
    temp.Write("outside/target.txt", "keep me");
    fs::create_directory_symlink(outside, root / "evil");
    fs::create_symlink(outside / "target.txt", root / "victim");

    TExtractFolder folder(root);
    std::string error;
    ASSERT_TRUE(folder.Open(error)) << error;

    // Each operation whose path passes through the folder link fails, and the error names the
    // component that stopped it.
    EXPECT_FALSE(folder.BeginFile({"evil", "x.txt"}, 0644, error));
    EXPECT_EQ(error, "'evil' is a link or a file, not a folder");
    EXPECT_FALSE(folder.MakeFolder({"evil", "sub"}, error));
    EXPECT_FALSE(folder.MakeSymlink({"evil", "link"}, "x", error));

    // A link where a file goes is replaced; its target stays as it was.
    ASSERT_TRUE(folder.BeginFile({"victim"}, 0644, error)) << error;
    ASSERT_TRUE(folder.Write("new", 3, error)) << error;
    ASSERT_TRUE(folder.CommitFile(std::nullopt, error)) << error;
    EXPECT_FALSE(fs::is_symlink(root / "victim"));
    EXPECT_EQ(ReadFileText(root / "victim"), "new");

    // The outside folder still holds only its original file, so nothing was created through either
    // link.
    EXPECT_EQ(ReadFileText(outside / "target.txt"), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator{}), 1);
}

TEST(ExtractFolder, UnfinishedFileLeavesTheOldOneAndNoTrace)
{
    TTempFolder temp;
    temp.Write("dest/a.txt", "old");
    TExtractFolder folder(temp / "dest");
    std::string error;
    ASSERT_TRUE(folder.Open(error)) << error;
    ASSERT_TRUE(folder.BeginFile({"a.txt"}, 0644, error)) << error;
    ASSERT_TRUE(folder.Write("new data", 8, error));
    // AbandonFile drops what was written since BeginFile. The folder then holds only the old
    // a.txt, so no temporary file is left beside it.
    folder.AbandonFile();

    EXPECT_EQ(ReadFileText(temp / "dest/a.txt"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "dest"), fs::directory_iterator{}), 1);

    // A finished file takes the archive's permission bits and time.
    ASSERT_TRUE(folder.BeginFile({"bin", "run.sh"}, 0755, error)) << error;
    // The commit time is given in nanoseconds since the epoch. 1'577'836'800'000'000'000 ns is the
    // 1'577'836'800 s that last_write_time must show.
    ASSERT_TRUE(folder.CommitFile(1'577'836'800'000'000'000, error)) << error; // 2020-01-01
    const auto status = fs::status(temp / "dest/bin/run.sh");
    EXPECT_EQ(status.permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    const auto time = fs::last_write_time(temp / "dest/bin/run.sh");
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch());
    EXPECT_EQ(seconds.count(), 1'577'836'800);
}

TEST(ExtractFolder, CopiesOnlyFilesItWrote)
{
    TTempFolder temp;
    temp.Write("dest/foreign.txt", "not from the archive");
    TExtractFolder folder(temp / "dest");
    std::string error;
    ASSERT_TRUE(folder.Open(error)) << error;
    // foreign.txt exists but was not written through this folder object, so the copy is refused
    // and no target is created.
    EXPECT_FALSE(folder.CopyWrittenFile({"foreign.txt"}, {"copy.txt"}, error));
    EXPECT_FALSE(fs::exists(temp / "dest/copy.txt"));

    ASSERT_TRUE(folder.BeginFile({"a", "orig.txt"}, 0644, error));
    ASSERT_TRUE(folder.Write("content", 7, error));
    ASSERT_TRUE(folder.CommitFile(std::nullopt, error));
    // A file committed by this object can be copied, and the target's folder b is created for it.
    ASSERT_TRUE(folder.CopyWrittenFile({"a", "orig.txt"}, {"b", "copy.txt"}, error)) << error;
    EXPECT_EQ(ReadFileText(temp / "dest/b/copy.txt"), "content");
}
