// Shows the main window's dialogs with the shipped skin on a real display.
//   dialog_gallery --screenshots DIR   one PNG per dialog (as the screen shows it), then ends
//   dialog_gallery --settings          the settings dialog over the user's settings (ZENLA_HOME),
//                                      modal, as the program shows it; --state FILE gets the
//                                      screen rectangles of its named controls once it shows
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "app/Options.h"
#include "app/frmOption.h"
#include "common/DesktopEntry.h"
#include "common/Folders.h"
#include "qtsys/QtEnvironment.h"
#include "skin/LumPopupMenu.h"
#include "skin/SkinManager.h"
#include "support/TempFolder.h"
#include "ui/dialogs/GameToolTip.h"
#include "ui/dialogs/LumComboBox.h"
#include "ui/dialogs/frmAbout.h"
#include "ui/dialogs/frmCloseConfirm.h"
#include "ui/dialogs/frmDownTip.h"
#include "ui/dialogs/frmLogout.h"
#include "ui/dialogs/frmMessage.h"
#include "ui/dialogs/frmProgress.h"

namespace
{
// Pumps events in 20 ms slices with a 20 ms sleep after each, so the window manager can map, place
// and paint a window; the default 400 ms gives 20 rounds, and a zero or negative ms returns at
// once.
void Settle(int ms = 400)
{
    for (int waited = 0; waited < ms; waited += 20)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

// Grabs from the root window (id 0) of the primary screen, so the image is what the display shows
// in that area, including any window above it; the frame is widened by 6 pixels on each side to
// take in the border and any shadow around it.
QImage GrabOnScreen(const QWidget& window)
{
    const QRect frame = window.frameGeometry().adjusted(-6, -6, 6, 6);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .toImage();
}

// The named controls' rectangles in the window, for a test that clicks them. Relative to
// the window: where the window is, the X server knows better than Qt right after a window
// manager took it over.
QJsonObject ControlRects(const QWidget& window)
{
    QJsonObject rects;
    // findChildren searches the whole tree, not only direct children; unnamed or hidden widgets
    // are left out, and a later widget with a name already seen replaces the earlier one's
    // rectangle.
    for (const QWidget* child : window.findChildren<QWidget*>())
    {
        if (child->objectName().isEmpty() || !child->isVisible())
            continue;
        // mapTo gives the child's position in the window's own coordinates, not the screen's, so
        // the frame's position never enters the result.
        const QPoint topLeft = child->mapTo(&window, QPoint(0, 0));
        rects[child->objectName()] =
            QJsonObject{{"x", topLeft.x()}, {"y", topLeft.y()}, {"width", child->width()}, {"height", child->height()}};
    }
    return rects;
}

// Every dialog works over settings in a temporary folder, so the user's own settings are neither
// read nor changed; the pictures folder and the game drive both point into that folder.
int WriteScreenshots(TSkinManager& skins, const QString& folder)
{
    QDir().mkpath(folder);
    TTempFolder settingsFolder;
    TOptionsEnvironment environment;
    environment.PicturesFolder = [&] { return settingsFolder / "桌面/"; };
    environment.GameDrive = [&] { return settingsFolder.Path() / ""; };
    TOptions options(settingsFolder / "Zenla.xml", environment);
    // Stored before any dialog is built, so the settings dialog opens showing this download limit.
    options.Down.DownMaxSpeed = 120;
    // No hooks are set, so the settings dialog gets empty ones for the screenshot.
    TOptionDialogHooks hooks;
    // Make builds a fresh widget for each shot; its lambdas capture this function's locals by
    // reference, so they may only be called while this function runs.
    struct TShot
    {
        QString Name;
        std::function<std::unique_ptr<QWidget>()> Make;
    };
    // The rectangle the download tip and the game tooltip place themselves against, standing in
    // for the page they would point at.
    const QRect pageArea(120, 120, 680, 380);
    const std::vector<TShot> shots = {
        {"settings", [&] { return std::make_unique<TfrmOption>(nullptr, &skins, options, hooks); }},
        {"close-question", [&] { return std::make_unique<TfrmCloseConfirm>(nullptr, &skins); }},
        {"about", [&] { return std::make_unique<TfrmAbout>(nullptr, &skins, QStringLiteral(ZENLA_VERSION)); }},
        {"logout-temporary", [&] { return std::make_unique<TfrmTempLogout>(nullptr, &skins); }},
        {"question",
         [&]
         {
             // The same question the settings dialog asks when it is closed with unsaved changes.
             return std::make_unique<TfrmMessage>(nullptr, &skins, QStringLiteral("提示"),
                                                  QStringLiteral("您更改了选项设置，是否保存？"),
                                                  TfrmMessage::TButtons::YesNo);
         }},
        {"progress",
         [&]
         {
             auto progress = std::make_unique<TfrmProgress>(nullptr, &skins, QStringLiteral("清除历史进度"));
             progress->SetText(QStringLiteral("正在清除：") + QStringLiteral("仙境传说"));
             // Two of five steps done, so the bar is shown part-filled.
             progress->SetProgress(2, 5);
             return progress;
         }},
        {"download-tip",
         [&]
         {
             auto tip = std::make_unique<TfrmDownTip>(nullptr, &skins);
             tip->ShowTip(TfrmDownTip::dmInstalled, 7, QStringLiteral("仙境传说"),
                          QApplication::windowIcon().pixmap(32, 32).toImage());
             // Placed only after ShowTip has filled the tip, so the placement works with the tip's
             // final size.
             tip->Place(pageArea, 180);
             return tip;
         }},
        {"game-tool-tip",
         [&]
         {
             auto tip = std::make_unique<TGameToolTip>(nullptr, &skins);
             tip->ShowAt(pageArea);
             return tip;
         }},
    };
    for (const TShot& shot : shots)
    {
        // Each window lives for one round of the loop only: shown, settled, grabbed, hidden, then
        // destroyed when the unique_ptr goes out of scope.
        std::unique_ptr<QWidget> window = shot.Make();
        window->show();
        // Without this wait the grab could catch the area before the window manager has mapped or
        // painted the window.
        Settle();
        // The save's result is not checked; the line below prints the path and the frame size
        // either way.
        GrabOnScreen(*window).save(QDir(folder).filePath(shot.Name + QStringLiteral(".png")), "PNG");
        std::printf("dialog_gallery: %s %dx%d\n", qPrintable(QDir(folder).filePath(shot.Name + QStringLiteral(".png"))),
                    window->frameGeometry().width(), window->frameGeometry().height());
        window->hide();
    }
    // Returns 0 whatever happened to the individual saves.
    return 0;
}

// What the settings dialog shows now, and the title of a question over it.
QJsonObject SettingsState(const TfrmOption& dialog)
{
    // A snapshot of what the controls show at this moment, not of the stored options.
    const TOptionControls controls = dialog.Controls();
    // When a message box is up over the dialog, it is the active modal widget and its title goes
    // into "question"; when the dialog itself is the modal widget, "question" is an empty string.
    const QWidget* modal = QApplication::activeModalWidget();
    return {{"rects", ControlRects(dialog)},
            {"AutoStart", controls.AutoStart},
            {"CloseToTray", controls.CloseToTray},
            {"DownItem", controls.DownItem},
            {"listOpen", dialog.findChild<TLumComboBox*>(QStringLiteral("cbDownSpeed"))->Menu()->isVisible()},
            {"question", modal && modal != &dialog ? modal->windowTitle() : QString()}};
}

int RunSettings(TSkinManager& skins, const QString& stateFile)
{
    // Works over the user's real settings file at its default path, so an accepted dialog changes
    // them.
    TOptions options(TOptions::DefaultPath());
    TOptionDialogHooks hooks;
    // Only the auto-start hook is given, so saving can switch auto-start; every other hook stays
    // empty.
    hooks.Save.SetAutoStart = [](bool on) { return SetAutoStart(on); };
    TfrmOption dialog(nullptr, &skins, options, std::move(hooks));
    // The timer only fires while exec() below runs its event loop; both it and the dialog live
    // until this function returns.
    QTimer dump;
    if (!stateFile.isEmpty())
    {
        // Written again and again (renamed into place), so that a test sees each change.
        QObject::connect(&dump, &QTimer::timeout, &dialog,
                         [&dialog, stateFile]
                         {
                             // The state is written to a side file first and then moved into
                             // place, so a test never reads a half-written file; the old file is
                             // removed first because QFile::rename does not overwrite an existing
                             // file.
                             QFile state(stateFile + QStringLiteral(".tmp"));
                             if (state.open(QIODevice::WriteOnly | QIODevice::Truncate))
                             {
                                 state.write(QJsonDocument(SettingsState(dialog)).toJson());
                                 state.close();
                                 QFile::remove(stateFile);
                                 state.rename(stateFile);
                             }
                         });
        // Every 200 ms, so a test polling the file sees a change within about that time.
        dump.start(200);
    }
    // Blocks in its own event loop until the dialog closes; the process returns 0 whether it was
    // accepted or rejected.
    const int result = dialog.exec();
    std::printf("dialog_gallery: settings %s\n", result == QDialog::Accepted ? "accepted" : "rejected");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Runs before QApplication is constructed, since the environment has to be in place before Qt
    // starts.
    PrepareQtEnvironment();
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"skin", "The skin package (folder).", "FOLDER"},
                       {"screenshots", "Write one PNG per dialog there, then end.", "DIR"},
                       {"settings", "Show the settings dialog over the user's settings."},
                       {"state", "With --settings: where the control rectangles go.", "FILE"}});
    parser.process(application);
    // Without --skin, the skin comes from the SkinRes folder beside the program.
    const QString skin =
        parser.isSet("skin") ? parser.value("skin") : QString::fromStdString((GetAppFolder() / "SkinRes").string());
    TSkinManager skins;
    // A skin that fails to load is only reported; the dialogs are still shown.
    if (!skins.LoadSkin(QStringLiteral("Zenla"), skin.toStdString()))
        std::fprintf(stderr, "dialog_gallery: the skin at %s did not load\n", qPrintable(skin));
    skins.SelectSkin(0, 0, true, false, 0);
    // --screenshots wins when both modes are given.
    if (parser.isSet("screenshots"))
        return WriteScreenshots(skins, parser.value("screenshots"));
    if (parser.isSet("settings"))
        return RunSettings(skins, parser.value("state"));
    // Neither mode was chosen: showHelp prints the usage and ends the process with exit code 1.
    parser.showHelp(1);
}
