/*
 * Tests the settings dialog at three levels. TOptionControls is a snapshot of what the controls
 * show, built from TOptions and compared with DiffersFrom. SaveOptionControls writes that snapshot
 * into the options and the file and calls the save hooks. TfrmOption is driven through its named
 * child widgets, with hooks that count boss-key and clearing calls and TWhenModal answering any
 * message box. A second fixture builds a game tree with links aimed out of game folders. There it
 * checks which folder ConfineGameDeletion allows, what DeleteStaleGameFolders deletes and reports,
 * and how DeleteStaleGames clears the catalogue.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <chrono>

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "app/HotKeyEdit.h"
#include "app/OptionControls.h"
#include "app/Options.h"
#include "app/StaleGameCleaner.h"
#include "app/StaleGames.h"
#include "app/frmOption.h"
#include "common/GameFolders.h"
#include "data/GameManager.h"
#include "data/QbDatabase.h"
#include "skin/LumCheckBox.h"
#include "support/TempFolder.h"
#include "ui/WidgetInput.h"
#include "ui/dialogs/LumComboBox.h"
#include "ui/dialogs/frmMessage.h"

namespace fs = std::filesystem;

namespace
{
// Settings in a folder of their own, with a stored download limit of 120 and upload 0.
class OptionDialogTest : public ::testing::Test
{
protected:
    OptionDialogTest()
    {
        // The pictures folder and the game drive both live in the temporary folder; appending ""
        // gives each path a trailing separator.
        fs::create_directories(m_root / "desk");
        fs::create_directories(m_root / "drive");
        m_environment.PicturesFolder = [this] { return m_root / "desk" / ""; };
        m_environment.GameDrive = [this] { return m_root / "drive" / ""; };
        // A minimal stored file with a download limit of 120 and an upload limit of 0; every other
        // option takes its default.
        m_root.Write("Zenla.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Options Ver=\"4000\"><NetOption>"
                                  "<DownMaxSpeed>120</DownMaxSpeed><UpMaxSpeed>0</UpMaxSpeed></NetOption></Options>");
    }

    fs::path File() const { return m_root / "Zenla.xml"; }
    std::string StoredText() const { return ReadFileText(File()); }

    TTempFolder m_root;
    TOptionsEnvironment m_environment;
};

TEST_F(OptionDialogTest, ControlsShowTheStoredValues)
{
    TOptions options(File(), m_environment);
    const TOptionControls controls = TOptionControls::FromOptions(options);
    EXPECT_EQ(controls.DownItem, 4); // 120 shows "150"
    EXPECT_EQ(controls.UpItem, 0);   // 0 shows "15"
    // The file stores no boss key, so this is the default: 'B' (0x42) plus the 0x8000 bit, shown
    // as Alt+B.
    EXPECT_EQ(controls.BossKeyShortCut, 0x8042u);
    // The default game folder is ZenlaGames on the game drive.
    EXPECT_EQ(controls.GamePath, (m_root / "drive" / "ZenlaGames").string()); // shown without the '/'
    // The list stands for 150, not the stored 120: saving would change it.
    EXPECT_TRUE(controls.DiffersFrom(options));
    // Setting the options to what the lists show makes the snapshot equal to them.
    options.Down.DownMaxSpeed = 150;
    options.Down.UpMaxSpeed = 15;
    EXPECT_FALSE(controls.DiffersFrom(options));
}

TEST_F(OptionDialogTest, EveryControlsChangeIsSeen)
{
    TOptions options(File(), m_environment);
    // Set to the values the lists show, so an untouched snapshot equals the options and each
    // change below is the only difference.
    options.Down.DownMaxSpeed = 150;
    options.Down.UpMaxSpeed = 15;
    fs::create_directories(m_root / "Other");
    const std::vector<std::pair<const char*, std::function<void(TOptionControls&)>>> changes = {
        {"AutoStart", [](TOptionControls& c) { c.AutoStart = !c.AutoStart; }},
        {"CloseToTray", [](TOptionControls& c) { c.CloseToTray = !c.CloseToTray; }},
        {"CloseTabTip", [](TOptionControls& c) { c.CloseTabTip = !c.CloseTabTip; }},
        {"AutoCreateLink", [](TOptionControls& c) { c.AutoCreateLink = !c.AutoCreateLink; }},
        {"DisableFlashNet", [](TOptionControls& c) { c.DisableFlashNet = !c.DisableFlashNet; }},
        {"BossKeyEnabled", [](TOptionControls& c) { c.BossKeyEnabled = !c.BossKeyEnabled; }},
        {"BossKeyShortCut", [](TOptionControls& c) { c.BossKeyShortCut = 0x4000 | 'Q'; }},
        {"DownItem", [](TOptionControls& c) { c.DownItem = 6; }},
        {"UpItem", [](TOptionControls& c) { c.UpItem = 3; }},
        {"ScreenSavePath", [this](TOptionControls& c) { c.ScreenSavePath = (m_root / "Other").string(); }},
        // Linux file names are case-sensitive: another case is another folder.
        {"GamePath case", [this](TOptionControls& c) { c.GamePath = (m_root / "drive" / "zenlagames").string(); }},
    };
    for (const auto& [name, change] : changes)
    {
        // A fresh snapshot for each change, so exactly one field differs at a time.
        TOptionControls controls = TOptionControls::FromOptions(options);
        change(controls);
        EXPECT_TRUE(controls.DiffersFrom(options)) << name;
    }
    TOptionControls same = TOptionControls::FromOptions(options);
    same.GamePath += "/"; // a trailing '/' is no change
    EXPECT_FALSE(same.DiffersFrom(options));
}

TEST_F(OptionDialogTest, SavingWritesTheFileAtOnceAndRunsTheHooks)
{
    TOptions options(File(), m_environment);
    // Set to false so the file shows whether saving a change of CloseToTray turns it back on.
    options.General.NotifyExit = false;
    TOptionControls controls = TOptionControls::FromOptions(options);
    controls.CloseToTray = false;
    controls.AutoStart = true;
    controls.DownItem = 2; // 50
    // Item 3 of the upload list stands for no limit, stored as -1.
    controls.UpItem = 3;   // none
    controls.GamePath = (m_root / "new" / "games").string();
    std::vector<std::pair<int, int>> limits;
    std::vector<bool> autoStart;
    // The first hook gets the new limits as (down, up); the second switches auto-start and returns
    // whether that worked.
    const TOptionSaveResult result = SaveOptionControls(controls, options,
                                                        {[&](int down, int up) { limits.emplace_back(down, up); },
                                                         [&](bool on)
                                                         {
                                                             autoStart.push_back(on);
                                                             return true;
                                                         }});
    EXPECT_TRUE(result.Written) << result.Error;
    EXPECT_TRUE(result.GamePathSet);
    // The hook is called once, with the new limits and with -1 for no upload limit.
    EXPECT_EQ(limits, (std::vector<std::pair<int, int>>{{50, -1}}));
    EXPECT_EQ(autoStart, std::vector<bool>{true});
    EXPECT_TRUE(fs::is_directory(m_root / "new" / "games"));
    // Written before the options object goes away: a crash now loses nothing.
    const std::string text = StoredText();
    EXPECT_NE(text.find("<DownMaxSpeed>50</DownMaxSpeed>"), std::string::npos) << text;
    EXPECT_NE(text.find("<UpMaxSpeed>-1</UpMaxSpeed>"), std::string::npos);
    EXPECT_NE(text.find("<AutoStart>True</AutoStart>"), std::string::npos);
    EXPECT_NE(text.find("<CloseToTray>False</CloseToTray>"), std::string::npos);
    EXPECT_NE(text.find("<NotifyExit>True</NotifyExit>"), std::string::npos); // CloseToTray changed
    EXPECT_NE(text.find("<GamePath>" + (m_root / "new" / "games").string() + "/</GamePath>"), std::string::npos);

    // A folder that cannot be created keeps the old one.
    m_root.Write("file", "x");
    controls.GamePath = (m_root / "file" / "games").string();
    // Saved with empty hooks; the game path is reported as not set, and the old one stays.
    EXPECT_FALSE(SaveOptionControls(controls, options, {}).GamePathSet);
    EXPECT_EQ(options.Paths.GamePath(), (m_root / "new" / "games").string() + "/");
}

// The dialog itself, driven through its controls.
struct TDialogRun
{
    // Counts of how often the dialog called each hook.
    int unregistered = 0;
    int registered = 0;
    int cleared = 0;
};

// chosen is what the folder picker "returns"; it also checks that the dialog asks with the
// screen-save prompt.
TOptionDialogHooks HooksFor(TDialogRun& run, const fs::path& chosen = {})
{
    TOptionDialogHooks hooks;
    hooks.UnregisterBossKey = [&run] { ++run.unregistered; };
    hooks.RegisterBossKey = [&run] { ++run.registered; };
    hooks.DeleteStaleGames = [&run] { ++run.cleared; };
    hooks.ChooseFolder = [chosen](const QString& prompt, const QString&)
    {
        EXPECT_EQ(prompt, QStringLiteral("请选择保存路径："));
        return QString::fromStdString(chosen.string());
    };
    return hooks;
}

template <typename T>
T* Control(QWidget* dialog, const char* name)
{
    // A missing control fails the test but still returns nullptr.
    auto* control = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

TEST_F(OptionDialogTest, DialogShowsListsAndHidesTwoControls)
{
    TOptions options(File(), m_environment);
    TDialogRun run;
    {
        // Built without a skin manager (nullptr).
        TfrmOption dialog(nullptr, nullptr, options, HooksFor(run));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("设置"));
        EXPECT_EQ(Control<TLumComboBox>(&dialog, "cbDownSpeed")->Text(), QStringLiteral("150"));
        EXPECT_EQ(Control<TLumComboBox>(&dialog, "cbUpSpeed")->Text(), QStringLiteral("15"));
        // The download list holds 7 speeds.
        EXPECT_EQ(Control<TLumComboBox>(&dialog, "cbDownSpeed")->Items().size(), 7);
        EXPECT_EQ(Control<THotKeyEdit>(&dialog, "edtHotKey")->Text(), QStringLiteral("Alt+B"));
        EXPECT_TRUE(Control<TLumCheckBox>(&dialog, "chkCloseTabTip")->isHidden());
        EXPECT_TRUE(Control<TLumCheckBox>(&dialog, "chkAutoCreateLink")->isHidden());
        EXPECT_FALSE(Control<TLumCheckBox>(&dialog, "chkAutoCreateLink")->isEnabled());
        // Building the dialog releases the boss key once, and leaving the block, which destroys
        // the dialog, registers it again.
        EXPECT_EQ(run.unregistered, 1); // the boss key is free to be typed
        EXPECT_EQ(run.registered, 0);
    }
    EXPECT_EQ(run.registered, 1);
}

TEST_F(OptionDialogTest, OkWritesTheFileAndTheHotKeyFieldTakesOneCombination)
{
    TOptions options(File(), m_environment);
    TDialogRun run;
    // The picked folder is created after the dialog is built but before the browse button is
    // clicked.
    TfrmOption dialog(nullptr, nullptr, options, HooksFor(run, m_root / "pictures"));
    fs::create_directories(m_root / "pictures");
    auto* hotKey = Control<THotKeyEdit>(&dialog, "edtHotKey");
    QKeyEvent shiftCtrlQ(QEvent::KeyPress, Qt::Key_Q, Qt::ShiftModifier | Qt::ControlModifier);
    // Key events go to the inner editor, which turns a key press with modifiers into the shortcut
    // value.
    QApplication::sendEvent(&hotKey->Editor(), &shiftCtrlQ);
    QKeyEvent shiftAlone(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(&hotKey->Editor(), &shiftAlone); // a modifier alone changes nothing
    EXPECT_EQ(hotKey->ShortCut(), 0x2000u | 0x4000u | 'Q');
    // Item 2 of the download list is 50, as the stored file shows below.
    Control<TLumComboBox>(&dialog, "cbDownSpeed")->SetItemIndex(2);
    ClickWidget(Control<TLumCheckBox>(&dialog, "chkAutoStart"));
    // Runs the ChooseFolder hook and puts its answer into the screen-save path field.
    ClickWidget(Control<QWidget>(&dialog, "btnBrowseScreenSavePath"));
    EXPECT_EQ(Control<TLumEdit>(&dialog, "edtScreenSavePath")->Text().toStdString(), (m_root / "pictures").string());

    // open() shows the dialog without blocking, so the Ok click below can accept it and result()
    // can be read.
    dialog.open();
    ClickWidget(Control<QWidget>(&dialog, "btnOk"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const std::string text = StoredText();
    EXPECT_NE(text.find("<DownMaxSpeed>50</DownMaxSpeed>"), std::string::npos) << text;
    // The upload list showed 15 for the stored 0, and Ok stores what the list shows.
    EXPECT_NE(text.find("<UpMaxSpeed>15</UpMaxSpeed>"), std::string::npos);
    EXPECT_NE(text.find("<AutoStart>True</AutoStart>"), std::string::npos);
    EXPECT_NE(text.find("shortcut=\"24657\""), std::string::npos); // 0x6051
    EXPECT_NE(text.find("<ScreenSavePath>" + (m_root / "pictures").string() + "/</ScreenSavePath>"), std::string::npos);
}

TEST_F(OptionDialogTest, ClosingAsksWhenSomethingChanged)
{
    struct TCase
    {
        const char* name;
        bool change;
        const char* how;    // "close": close box, "cancel": 取消
        const char* answer; // button in the question; nullptr: no question expected
        bool saved;
    };
    const TCase cases[] = {
        {"close box, change, yes", true, "close", "btnOk", true},
        {"close box, change, no", true, "close", "btnCancel", false},
        {"cancel never asks", true, "cancel", nullptr, false},
        {"close box, no change", false, "close", nullptr, false},
    };
    for (const TCase& c : cases)
    {
        TOptions options(File(), m_environment);
        // With the options equal to what the lists show, a case without a change leaves nothing to
        // ask about.
        options.Down.DownMaxSpeed = 150; // as the list shows it: only a real change counts
        options.Down.UpMaxSpeed = 15;
        TDialogRun run;
        TfrmOption dialog(nullptr, nullptr, options, HooksFor(run));
        if (c.change)
            Control<TLumComboBox>(&dialog, "cbUpSpeed")->SetItemIndex(2);
        QString asked;
        // Any question is answered (with "否" where none is expected) and noted.
        const TWhenModal answer(
            [&asked, button = QString::fromLatin1(c.answer ? c.answer : "btnCancel")](QWidget* modal)
            {
                asked = static_cast<TfrmMessage*>(modal)->Text();
                ClickWidget(ChildNamed(modal, button));
            },
            QStringLiteral("frmMessage"));
        dialog.show();
        if (std::string(c.how) == "close")
            dialog.close();
        else
            ClickWidget(Control<QWidget>(&dialog, "btnCancel"));
        EXPECT_FALSE(dialog.isVisible()) << c.name;
        // Item 2 of the upload list is 50, so a saved change leaves 50 and an unsaved one leaves
        // 15.
        EXPECT_EQ(options.Down.UpMaxSpeed, c.saved ? 50 : 15) << c.name;
        EXPECT_EQ(asked, c.answer ? QStringLiteral("您更改了选项设置，是否保存？") : QString()) << c.name;
    }
}

TEST_F(OptionDialogTest, CleanAsksFirst)
{
    TOptions options(File(), m_environment);
    // btnCancel first, then btnOk: clearing runs only when the confirmation is accepted.
    for (const auto& [button, cleared] : {std::pair{"btnCancel", 0}, std::pair{"btnOk", 1}})
    {
        TDialogRun run;
        TfrmOption dialog(nullptr, nullptr, options, HooksFor(run));
        QString caption;
        const TWhenModal answer(
            [&caption, name = QString::fromLatin1(button)](QWidget* modal)
            {
                caption = modal->windowTitle();
                ClickWidget(ChildNamed(modal, name));
            },
            QStringLiteral("frmMessage"));
        // The clean button asks first, and the clearing hook runs only after that answer.
        ClickWidget(Control<QWidget>(&dialog, "btnClean"));
        EXPECT_EQ(caption, QStringLiteral("确认"));
        EXPECT_EQ(run.cleared, cleared) << button;
    }
}

// Stale game folders: only a game's own folder below the game root, never through a link.
class StaleGamesTest : public ::testing::Test
{
protected:
    StaleGamesTest()
    {
        // The tree: game 12 with bin/run.sh; game 13 with a file; 14 a link to the outside folder;
        // 15 a real folder holding a link named data to the outside folder; 16 a link to game 13.
        fs::create_directories(Root() / "Games" / "12" / "bin");
        fs::create_directories(Root() / "Games" / "13");
        fs::create_directories(m_folder / "outside");
        m_folder.Write("outside/keep.txt", "mine");
        m_folder.Write("root/Games/12/bin/run.sh", "#!/bin/sh");
        m_folder.Write("root/Games/13/game", "x");
        fs::create_directory_symlink(m_folder / "outside", Root() / "Games" / "14");
        fs::create_directories(Root() / "Games" / "15");
        fs::create_directory_symlink(m_folder / "outside", Root() / "Games" / "15" / "data");
        m_folder.Write("root/Games/15/run", "x");
        fs::create_directory_symlink(Root() / "Games" / "13", Root() / "Games" / "16");
    }

    fs::path Root() const { return m_folder / "root"; }

    TTempFolder m_folder;
};

// The folder the clearing of old games deletes for a catalogue path: the game's own folder,
// and only when the path lies in it without a link on the way.
TEST_F(StaleGamesTest, DeletableFolderTable)
{
    const std::string root = Root().string();
    struct TCase
    {
        std::int64_t id;
        std::string gamePath;
        fs::path folder; // empty: refused
    };
    const TCase cases[] = {
        {13, root + "/Games/13/game", Root() / "Games" / "13"},
        {12, root + "/Games/12/bin/run.sh", Root() / "Games" / "12"}, // the whole game, not only bin
        {12, root + "/Games/13/game", {}},                            // another game's folder
        {12, root + "/Games/12/../13/game", {}},                      // climbing into it
        {12, (m_folder / "outside" / "keep.txt").string(), {}},       // outside the root
        {12, root + "/Games/run.sh", {}},                             // the games folder itself
        {14, root + "/Games/14/keep.txt", {}},                        // the game's folder is a link
        {15, root + "/Games/15/data/keep.txt", {}},                   // a link inside the game's folder
        {16, root + "/Games/16/game", {}},                            // a link to another game's folder
        {12, "Games/12/bin/run.sh", {}},                              // not absolute
        {0, root + "/Games/0/x", {}},
        {12, "", {}},
    };
    // A refusal becomes an empty path, so refused cases compare equal to an empty folder.
    const auto folder = [](const fs::path& gameRoot, std::int64_t id, const std::string& path)
    { return ConfineGameDeletion(gameRoot, id, path, TGameDeletion::GameFolder).value_or(fs::path()); };
    for (const TCase& c : cases)
        EXPECT_EQ(folder(Root(), c.id, c.gamePath), c.folder) << c.id << " " << c.gamePath;
    // A trailing '/' on the root changes nothing.
    EXPECT_EQ(folder(root + "/", 13, root + "/Games/13/game"), Root() / "Games" / "13");
}

TEST_F(StaleGamesTest, DeletesOwnFoldersAndLeavesLinksAndOutsideAlone)
{
    // Games 16 and 17 are not paths ConfineGameDeletion produced: 16 points outside the root and
    // 17 has no folder at all. Only 13 and 15 are to be deleted.
    const std::vector<TStaleGame> games = {
        {13, "十三", Root() / "Games" / "13"},
        {15, "十五", Root() / "Games" / "15"},
        {16, "forged", m_folder / "outside"}, // a folder that was never checked
        {17, "refused", {}},
    };
    std::vector<std::size_t> progress;
    std::vector<std::int64_t> deleted;
    // The progress callback gets every index, refused ones included; the deleted callback gets
    // only the ids whose folders went, and the return value counts them.
    const int count = DeleteStaleGameFolders(
        games, Root(), std::stop_token{}, [&](std::size_t i) { progress.push_back(i); },
        [&](std::int64_t id) { deleted.push_back(id); });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(deleted, (std::vector<std::int64_t>{13, 15}));
    EXPECT_EQ(progress, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_FALSE(fs::exists(Root() / "Games" / "13"));
    EXPECT_FALSE(fs::exists(Root() / "Games" / "15"));
    // The link inside game 15 went as a link; what it pointed at is untouched.
    EXPECT_EQ(ReadFileText(m_folder / "outside" / "keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(Root() / "Games" / "12" / "bin" / "run.sh"));
}

TEST_F(StaleGamesTest, ClearsTheCatalogueGamesWithProgressOnAWorker)
{
    TQbDatabase database{"Test#Key-15chr!", m_folder / "DbErr.txt"};
    database.SetFlushInterval(std::chrono::hours(1));
    ASSERT_TRUE(database.OpenDatabase(m_folder / "ZNGame.db"));
    TGameManager games(database);
    // A game with a folder: its catalogue path is set to the main file, which decides the game
    // folder to delete.
    const auto addClientGame = [&games](std::int64_t id, const fs::path& mainFile)
    {
        ASSERT_TRUE(games.AddGame("game" + std::to_string(id), "h", 0, 2, id));
        games.SetSourceFile("", id);
        ASSERT_TRUE(games.UpdateGame(id, [&](TGameItem& item) { item.GamePath = mainFile.string(); }));
    };
    addClientGame(12, Root() / "Games" / "12" / "bin" / "run.sh");
    addClientGame(13, Root() / "Games" / "13" / "game");
    addClientGame(20, m_folder / "outside" / "keep.txt"); // a catalogue path pointing out of the root
    // Game 30 has only a URL, so it has no folder to delete.
    ASSERT_TRUE(games.AddGame("web", "h", 0, 5, 30));     // stale too, but without a folder
    ASSERT_TRUE(games.UpdateGame(30, [](TGameItem& item) { item.GameUrl = "http://127.0.0.1/game"; }));

    // Only 12 and 13 are deleted: 20's path points out of the root, and 30 has no folder. Deleted
    // games get an empty path, while a refused game keeps its path.
    EXPECT_EQ(DeleteStaleGames(nullptr, nullptr, games, Root(), 0), 2);
    EXPECT_FALSE(fs::exists(Root() / "Games" / "12"));
    EXPECT_FALSE(fs::exists(Root() / "Games" / "13"));
    EXPECT_EQ(ReadFileText(m_folder / "outside" / "keep.txt"), "mine");
    EXPECT_EQ(games.FindGame(12)->GamePath, "");
    EXPECT_EQ(games.FindGame(13)->GamePath, "");
    EXPECT_EQ(games.FindGame(20)->GamePath, (m_folder / "outside" / "keep.txt").string());
}

TEST_F(StaleGamesTest, StopsWhenCancelled)
{
    std::stop_source stop;
    const std::vector<TStaleGame> games = {{12, "a", Root() / "Games" / "12"}, {13, "b", Root() / "Games" / "13"}};
    const int count = DeleteStaleGameFolders(
        games, Root(), stop.get_token(), [&](std::size_t) {}, [&](std::int64_t) { stop.request_stop(); });
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(fs::exists(Root() / "Games" / "13"));
}
} // namespace
