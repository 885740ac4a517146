/*
 * Checks that a skin loaded from a zip archive gives the same items and pictures as the same files
 * loaded from a folder. It also checks that archives without a skin, archives cut short, and files
 * that are not zips at all fail to load and leave the manager idle.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <QWidget>

#include "SkinFixture.h"
#include "skin/SkinManager.h"

namespace
{
// Zips the files of folder into archive with Python's zipfile (a writer independent of
// our reader), deflated; names maps a file to the name it gets in the archive.
void ZipFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
               const std::string& renames = "{}")
{
    // The script takes folder, archive and the renames dictionary as arguments and evaluates the
    // dictionary text. It writes the folder's files in sorted order, each under its renamed name
    // or its own.
    const std::string script = "import sys, os, zipfile\n"
                               "folder, archive, renames = sys.argv[1], sys.argv[2], eval(sys.argv[3])\n"
                               "with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    for name in sorted(os.listdir(folder)):\n"
                               "        z.write(os.path.join(folder, name), renames.get(name, name))\n";
    const std::filesystem::path scriptFile = archive.parent_path() / "zip_folder.py";
    std::ofstream(scriptFile) << script;
    // Paths are wrapped in single quotes and the renames in double quotes, so the dictionary's
    // single-quoted keys reach Python intact.
    const std::string command = "/usr/bin/python3 '" + scriptFile.string() + "' '" + folder.string() + "' '" +
                                archive.string() + "' \"" + renames + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The body names pictures in other cases than the files written (frame.png and BUTTON.png against
// Frame.png and Button.png), so every lookup relies on case-insensitive matching.
const std::string kBody =
    R"(<Zenla><dlgTest Image="frame.png" Margins="1,2,3,4"><btnOk Position="5,6,7,8"/></dlgTest></Zenla>
<Common><TLumButton Image="BUTTON.png"/></Common>)";
} // namespace

TEST(ZipSkinTest, AFolderAndTheSameFilesZippedGiveEqualItemsAndPictures)
{
    TSkinFolder folder(301, kBody);
    QImage frame = FilledPicture(12, 10, Qt::darkCyan);
    // One transparent pixel makes the comparison cover the alpha channel as well as colour.
    frame.setPixelColor(0, 0, Qt::transparent);
    folder.WritePicture("Frame.png", frame);
    folder.WritePicture("Button.png", FilledPicture(8, 4, Qt::yellow));
    TTempFolder out;
    // The archive stores one name in another case: files are matched ignoring case.
    ZipFolder(folder.Path(), out / "skin.zip", "{'Frame.png': 'FRAME.PNG'}");

    TSkinManager fromFolder;
    TSkinManager fromZip;
    ASSERT_TRUE(fromFolder.LoadSkin("Zenla", folder.Path()));
    ASSERT_TRUE(fromZip.LoadSkin("Zenla", out / "skin.zip"));
    EXPECT_EQ(fromZip.SkinID(), 301);
    fromFolder.SelectSkin(0, 0, true, false, 0);
    fromZip.SelectSkin(0, 0, true, false, 0);

    QWidget dialog;
    dialog.setObjectName("dlgTest");
    QWidget button(&dialog);
    button.setObjectName("btnOk");
    QWidget other(&dialog);
    other.setObjectName("btnOther");
    for (const TSkinManager* manager : {&fromFolder, &fromZip})
    {
        EXPECT_EQ(manager->GetSkinItem(&button).Rectangle("Position"), QRect(5, 6, 7, 8));
        EXPECT_EQ(manager->GetSkinItem(&dialog).Margins("Margins"), QMargins(1, 2, 3, 4));
    }
    const QImage folderFrame = fromFolder.GetSkinItem(&dialog).Picture("Image");
    const QImage zipFrame = fromZip.GetSkinItem(&dialog).Picture("Image");
    ASSERT_FALSE(zipFrame.isNull());
    // Both pictures are converted to one format first, so only pixels are compared, not how each
    // loader stored them.
    EXPECT_EQ(zipFrame.convertToFormat(QImage::Format_ARGB32), folderFrame.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(fromZip.GetPicture(QStringLiteral("button.PNG")).size(), QSize(8, 4));
    // A name that climbs out of the skin with ../ gives no picture, even though a file of that
    // name is in the archive.
    EXPECT_TRUE(fromZip.GetPicture(QStringLiteral("../Button.png")).isNull());
}

TEST(ZipSkinTest, DamagedOrForeignArchivesLeaveTheManagerIdle)
{
    TTempFolder out;
    TSkinFolder noSkin(302);
    std::filesystem::remove(noSkin.Path() / "SkinResDef.xml");
    noSkin.WriteFile("readme.txt", "no skin here");
    ZipFolder(noSkin.Path(), out / "noskin.zip");
    TSkinFolder good(303, kBody);
    ZipFolder(good.Path(), out / "good.zip");
    std::string truncated;
    {
        std::ifstream in(out / "good.zip", std::ios::binary);
        truncated.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Dropping the last 30 bytes removes the zip end-of-central-directory record, which is at
    // least 22 bytes long and kept last, so the reader cannot find the archive's index.
    truncated.resize(truncated.size() - 30);
    out.Write("truncated.zip", truncated);
    out.Write("garbage.zip", "this is not a zip archive at all");
    for (const char* name : {"noskin.zip", "truncated.zip", "garbage.zip"})
    {
        SCOPED_TRACE(name);
        TSkinManager manager;
        EXPECT_FALSE(manager.LoadSkin("Zenla", out / name));
        EXPECT_EQ(manager.State(), TSkinManager::ssIdle);
    }
}
