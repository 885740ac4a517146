// Shows every control of the skin toolkit over a backdrop of a known colour, for the
// end-to-end tests and for looking at a skin:
//
//   skin_gallery [--skin FOLDER] [--log FILE] [--screenshots DIR] [--no-gallery]
//
// Two skinned forms sit on a full-screen backdrop (#FF8000): the sample dialog "dlgSample"
// (at 100,100; caption "Zenla游戏盒"; a button, a label, a link, a check box and an edit)
// and, unless --no-gallery, the gallery form "dlgGallery" with every control. Events go to
// --log (or standard output) as one JSON object per line: ready, closed, geometry, pixel,
// controls, font, missing (the "Common" entries the skin lacks), pong. Commands, one per line
// on standard input:
//
//   geometry                 logs the sample dialog's frame geometry and window state
//   pixel X Y                logs the colour of the screen at X,Y
//   controls                 logs every named control of the sample dialog and its bounds
//   font                     logs the caption's font family and whether it has every character
//   maximize | normal        changes the sample dialog's window state
//   show-close 0|1           hides or shows the sample dialog's close button
//   missing                  logs the missing "Common" entries
//   shot FILE                saves the screen as a PNG
//   tree, tree-hint          the list page's state (--tree-page; TreeGalleryPage.h)
//   ping                     logs "pong"
//   tabs                     logs the tab strip "tabMain" of the tab dialog (TabGalleryPage.h)
//   hint                     logs whether the hint window shows and its text
//   quit                     ends the program
//
// With the gallery, the dialog "dlgTabs" holds the tab strips (TabGalleryPage.h).
//
// --screenshots DIR writes one PNG per control and state (each state made with the Qt
// events a user's mouse would cause), the dialog in its states, and an index.html, then
// ends.
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include "TabGalleryPage.h"
#include "TreeGalleryPage.h"
#include "common/Folders.h"
#include "qtsys/QtEnvironment.h"
#include "skin/HintWindow.h"
#include "skin/LumButton.h"
#include "skin/LumCheckBox.h"
#include "skin/LumEdit.h"
#include "skin/LumForm.h"
#include "skin/LumImage.h"
#include "skin/LumLabel.h"
#include "skin/LumPanel.h"
#include "skin/LumPopupMenu.h"
#include "skin/SkinManager.h"

namespace
{
// The colour every screen pixel outside the forms should have. The pixel command logs it as
// "#ff8000".
const QColor kBackdrop(0xFF, 0x80, 0x00);
// This is the sample dialog's title. The font command checks each of its characters against the
// caption font.
const QString kCaption = QStringLiteral("Zenla游戏盒");

// The x/y/width/height object shared by the ready, geometry and controls events.
QJsonObject Bounds(const QRect& rect)
{
    return {{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

// The parent owns the new control. Object names need not be unique, as the four "btnState" buttons
// show.
template <typename T>
T* Make(QWidget* parent, const char* name, QRect bounds)
{
    auto* control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(bounds);
    return control;
}

// One screenshot: a control in a state, made by a function that puts it there and one that
// takes it back.
struct TShot
{
    QString Name;
    QWidget* Control;
    // Enter runs before the settle and grab. Leave then undoes it, so the next shot starts from
    // the control's normal state.
    std::function<void()> Enter;
    std::function<void()> Leave;
};

void SendEnter(QWidget* control)
{
    // The position is the control's centre, given in the control's, its window's and the screen's
    // coordinates. sendEvent delivers the event before returning.
    const QPointF centre = QRectF(control->rect()).center();
    QEnterEvent enter(centre, control->mapTo(control->window(), centre), control->mapToGlobal(centre));
    QCoreApplication::sendEvent(control, &enter);
}

void SendLeave(QWidget* control)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(control, &leave);
}

void SendRelease(QWidget* control, QPointF at)
{
    // The left button is the one that changed, and no button is still held afterwards.
    QMouseEvent release(QEvent::MouseButtonRelease, at, control->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(control, &release);
}

void SendPress(QWidget* control)
{
    const QPointF centre = QRectF(control->rect()).center();
    // The left button is both the changed button and the one now held.
    QMouseEvent press(QEvent::MouseButtonPress, centre, control->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(control, &press);
}

// Owns the backdrop, the sample dialog and the optional gallery, tab and list pages. It writes
// events as compact JSON lines and reads commands from standard input through a socket notifier.
class TGallery final : public QObject
{
public:
    TGallery(TSkinManager& skins, const QString& logFile, bool withGallery) : m_skins(skins)
    {
        // An empty name sends the events to standard output instead.
        if (!logFile.isEmpty())
        {
            m_log.setFileName(logFile);
            m_log.open(QIODevice::WriteOnly | QIODevice::Append);
        }
        else
            m_log.open(stdout, QIODevice::WriteOnly);

        m_backdrop.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        m_backdrop.setWindowTitle(QStringLiteral("Skin gallery backdrop"));
        QPalette colours = m_backdrop.palette();
        colours.setColor(QPalette::Window, kBackdrop);
        m_backdrop.setPalette(colours);
        m_backdrop.setAutoFillBackground(true);
        // Covering the primary screen means any pixel outside the forms reads kBackdrop.
        m_backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());

        BuildSample();
        if (withGallery)
            BuildGallery();
        // The tab page, with its dialog "dlgTabs", exists only with the gallery. Show and Execute
        // check for it.
        if (withGallery)
            m_tabs = std::make_unique<TTabGalleryPage>(m_skins, [this](const QJsonObject& entry) { Log(entry); });
        // Readable standard input calls ReadCommands on this thread's event loop.
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, &TGallery::ReadCommands);
    }

    void Show()
    {
        m_backdrop.show();
        m_sample.show();
        // m_gallery is null under --no-gallery.
        if (m_gallery)
            m_gallery->show();
        if (m_tabs)
            m_tabs->Show();
        // Makes the sample dialog the active window once all the others have been shown.
        m_sample.activateWindow();
        // Ready once the window manager has mapped the dialog where it was asked to be.
        QTimer::singleShot(300, this,
                           [this] {
                               Log({{"event", "ready"}, {"dialog", Bounds(m_sample.frameGeometry())}});
                           });
    }

    void WriteScreenshots(const QString& folder);

    // The page of the list controls; shown over the gallery form only when asked, its
    // screenshots are taken either way.
    void AddTreePage(bool show)
    {
        // The page logs through this object's Log, so its events share the same stream.
        m_trees = std::make_unique<TTreeGalleryPage>(m_skins, [this](const QJsonObject& entry) { Log(entry); });
        if (show)
            m_trees->Show();
    }

    void Log(const QJsonObject& entry)
    {
        // Flushing after each entry lets a reader polling the file see the entry at once.
        m_log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        m_log.flush();
    }

private:
    void BuildSample()
    {
        m_sample.setObjectName(QStringLiteral("dlgSample"));
        m_sample.setWindowTitle(kCaption);
        m_sample.resize(344, 181); // the client area; the frame grows around it
        m_sample.move(100, 100);
        // m_sampleSkin is kept for the font and show-close commands and for the close button's
        // screenshots.
        m_sampleSkin = new TLumForm(&m_sample);
        auto* label = Make<TLumLabel>(&m_sample, "lblMessage", QRect(20, 48, 300, 20));
        label->SetCaption(QStringLiteral("欢迎使用 Zenla — skinned controls"));
        auto* link = Make<TLumLabel>(&m_sample, "lblLink", QRect(20, 74, 200, 20));
        link->SetStyleName(QStringLiteral("Link"));
        link->SetLink(true);
        link->SetCaption(QStringLiteral("打开游戏中心"));
        auto* edit = Make<TLumEdit>(&m_sample, "edtName", QRect(20, 102, 220, 28));
        edit->SetText(QStringLiteral("玩家一号"));
        auto* check = Make<TLumCheckBox>(&m_sample, "chkRemember", QRect(20, 140, 200, 20));
        check->SetCaption(QStringLiteral("记住我"));
        auto* ok = Make<TLumButton>(&m_sample, "btnOk", QRect(234, 136, 90, 28));
        ok->SetStyleName(QStringLiteral("Primary"));
        ok->SetCaption(QStringLiteral("确定"));
        ok->SetHint(QStringLiteral("保存并关闭"));
        ok->SetShowHint(true);
        // Lets eventFilter log the dialog's close.
        m_sample.installEventFilter(this);
        // Registered once all its children exist.
        m_skins.RegisterComponent(&m_sample, false);
    }

    void BuildGallery()
    {
        // Without a parent, the gallery is its own top-level window.
        m_gallery = new QWidget;
        m_gallery->setObjectName(QStringLiteral("dlgGallery"));
        m_gallery->setWindowTitle(QStringLiteral("Skin gallery"));
        m_gallery->resize(704, 600);
        m_gallery->move(520, 40);
        // The form object is held only by its parent, unlike m_sampleSkin.
        new TLumForm(m_gallery);
        int y = 44;
        // row hands out the top of the next row and moves y past it plus a 14 px gap. Starting at
        // 44, row(28) gives 44 and leaves y at 86; the next row(28) gives 86, then row(20) gives
        // 128.
        const auto row = [&y](int height)
        {
            const int top = y;
            y += height + 14;
            return top;
        };
        int top = row(28);
        for (int i = 0; i < 4; ++i)
        {
            // Four buttons sit 110 px apart (x = 20, 130, 240, 350). The screenshots use only the
            // first; the others only show in the gallery.
            m_buttons[i] = Make<TLumButton>(m_gallery, "btnState", QRect(20 + i * 110, top, 96, 28));
            m_buttons[i]->SetCaption(QStringLiteral("按钮 Button"));
        }
        top = row(28);
        for (int i = 0; i < 4; ++i)
        {
            m_primaries[i] = Make<TLumButton>(m_gallery, "btnPrimary", QRect(20 + i * 110, top, 96, 28));
            m_primaries[i]->SetStyleName(QStringLiteral("Primary"));
            m_primaries[i]->SetCaption(QStringLiteral("开始游戏"));
        }
        top = row(20);
        // Three labels share one row at x = 20, 230 and 440.
        m_label = Make<TLumLabel>(m_gallery, "lblPlain", QRect(20, top, 200, 20));
        m_label->SetCaption(QStringLiteral("普通文字 Label"));
        m_secondary = Make<TLumLabel>(m_gallery, "lblSecondary", QRect(230, top, 200, 20));
        m_secondary->SetStyleName(QStringLiteral("Secondary"));
        m_secondary->SetCaption(QStringLiteral("次要文字 Secondary"));
        m_link = Make<TLumLabel>(m_gallery, "lblLink", QRect(440, top, 200, 20));
        m_link->SetStyleName(QStringLiteral("Link"));
        m_link->SetLink(true);
        m_link->SetCaption(QStringLiteral("链接 Link"));
        top = row(20);
        m_check = Make<TLumCheckBox>(m_gallery, "chkOption", QRect(20, top, 200, 20));
        m_check->SetCaption(QStringLiteral("复选框 Check box"));
        m_radio = Make<TLumCheckBox>(m_gallery, "rbOption", QRect(230, top, 200, 20));
        // The radio is a check box switched to radio style.
        m_radio->SetRadio(true);
        m_radio->SetCaption(QStringLiteral("单选 Radio"));
        top = row(28);
        m_edit = Make<TLumEdit>(m_gallery, "edtText", QRect(20, top, 260, 28));
        m_edit->SetText(QStringLiteral("编辑框 Edit"));
        top = row(120);
        // The panel row is 120 px high. The 32×32 image sits beside the panel at x = 300.
        m_panel = Make<TLumPanel>(m_gallery, "pnlBox", QRect(20, top, 260, 120));
        auto* inPanel = Make<TLumLabel>(m_panel, "lblInPanel", QRect(12, 10, 230, 20));
        inPanel->SetCaption(QStringLiteral("面板 Panel"));
        m_image = Make<TLumImage>(m_gallery, "imgIcon", QRect(300, top, 32, 32));
        m_imageList = new TLumImageList(m_gallery, {QStringLiteral("Icon")});
        m_imageList->setObjectName(QStringLiteral("imgList"));
        // Whenever the image list emits OnChange, the image takes the "Icon" picture of the skin's
        // "Form" common item.
        connect(m_imageList, &TLumImageList::OnChange, this,
                [this] { m_image->SetPicture(m_skins.GetCommonItem(QStringLiteral("Form")).Picture("Icon")); });
        m_menu = new TLumPopupMenu(m_gallery);
        m_menu->addAction(QStringLiteral("打开 Open"));
        m_menu->addAction(QStringLiteral("收藏 Favourite"));
        m_menu->addSeparator();
        // The disabled item also appears in the pop-up menu's screenshot.
        QAction* disabled = m_menu->addAction(QStringLiteral("删除 Delete"));
        disabled->setEnabled(false);
        m_skins.RegisterComponent(m_gallery, false);
        // The shared hint window is registered too. WriteScreenshots grabs it.
        m_skins.RegisterComponent(&THintWindow::Instance(), false);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning false lets the dialog's close go ahead after it has been logged.
        if (watched == &m_sample && event->type() == QEvent::Close)
            Log({{"event", "closed"}, {"name", m_sample.objectName()}});
        return false;
    }

    void ReadCommands()
    {
        char buffer[4096];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        // On end of input or a read error, the notifier is switched off. The program keeps running
        // until a quit command or some other exit.
        if (size <= 0)
        {
            m_input->setEnabled(false);
            return;
        }
        // Bytes wait in m_pending until their line feed arrives. For example, "pix" followed by
        // "el 5 6\n" makes the single command "pixel 5 6".
        m_pending.append(buffer, size);
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0)
        {
            // trimmed also drops a trailing carriage return, so CRLF lines work.
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (!line.isEmpty())
                Execute(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
    }

    void Execute(const QStringList& words)
    {
        // words is never empty: the caller skips blank lines, and split drops empty parts.
        const QString& command = words.front();
        // Commands are tried in order: the sample dialog's own, then the list page, then ping and
        // quit, then the tab page. A known word with the wrong number of arguments, such as "pixel
        // 5", falls through to the pages and then to unknown-command, as does any word nobody
        // takes.
        if (command == QLatin1String("geometry"))
            Log({{"event", "geometry"},
                 {"dialog", Bounds(m_sample.frameGeometry())},
                 {"visible", m_sample.isVisible()},
                 {"maximized", m_sample.isMaximized()}});
        else if (command == QLatin1String("pixel") && words.size() == 3)
        {
            // Non-numeric coordinates become 0 through toInt.
            const int x = words[1].toInt();
            const int y = words[2].toInt();
            // Window id 0 grabs from the whole screen, so the pixel is what the screen shows
            // there, whichever window covers it.
            const QImage pixel = QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage();
            Log({{"event", "pixel"}, {"x", x}, {"y", y}, {"rgb", pixel.pixelColor(0, 0).name()}});
        }
        else if (command == QLatin1String("controls"))
        {
            QJsonObject controls;
            // Only direct children with a name are listed, so unnamed helpers and nested controls
            // stay out.
            for (QWidget* child : m_sample.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (!child->objectName().isEmpty())
                    controls[child->objectName()] = Bounds(child->geometry());
            Log({{"event", "controls"}, {"controls", controls}});
        }
        else if (command == QLatin1String("font"))
        {
            const QFont font = m_sampleSkin->CaptionStrip().font();
            const QFontMetrics metrics(font);
            // all ends false as soon as one caption character is missing from the font.
            bool all = true;
            for (const QChar c : kCaption)
                all = all && metrics.inFont(c);
            Log({{"event", "font"},
                 {"family", QFontInfo(font).family()},
                 {"pixelSize", QFontInfo(font).pixelSize()},
                 {"allInFont", all}});
        }
        else if (command == QLatin1String("maximize"))
            m_sample.showMaximized();
        else if (command == QLatin1String("normal"))
            m_sample.showNormal();
        else if (command == QLatin1String("show-close") && words.size() == 2)
            m_sampleSkin->SetShowClose(words[1] == QLatin1String("1"));
        else if (command == QLatin1String("missing"))
            LogMissing();
        else if (command == QLatin1String("shot") && words.size() == 2)
            QGuiApplication::primaryScreen()->grabWindow(0).save(words[1], "PNG");
        else if (m_trees && m_trees->Execute(words))
            return;
        else if (command == QLatin1String("ping"))
            Log({{"event", "pong"}});
        else if (command == QLatin1String("quit"))
            QCoreApplication::quit();
        else if (m_tabs && m_tabs->Execute(words))
            return;
        else
            Log({{"event", "unknown-command"}, {"command", words.join(QLatin1Char(' '))}});
    }

    void LogMissing()
    {
        QJsonArray missing;
        // These are recorded because main calls SetRecordMissing(true) before loading the skin.
        for (const QString& entry : m_skins.MissingCommon())
            missing.append(entry);
        Log({{"event", "missing"}, {"entries", missing}});
    }

    // The manager is owned by main and declared before the gallery, so it outlives the gallery.
    TSkinManager& m_skins;
    QFile m_log;
    // These are value members, so the controls made with them as parent are destroyed with them.
    QWidget m_backdrop;
    QWidget m_sample;
    TLumForm* m_sampleSkin = nullptr;
    // Null under --no-gallery. WriteScreenshots needs it, which is why main forces the gallery on
    // with --screenshots.
    QWidget* m_gallery = nullptr;
    // Only index 0 of each array is photographed.
    TLumButton* m_buttons[4] = {};
    TLumButton* m_primaries[4] = {};
    TLumLabel* m_label = nullptr;
    TLumLabel* m_secondary = nullptr;
    TLumLabel* m_link = nullptr;
    TLumCheckBox* m_check = nullptr;
    TLumCheckBox* m_radio = nullptr;
    TLumEdit* m_edit = nullptr;
    TLumPanel* m_panel = nullptr;
    TLumImage* m_image = nullptr;
    TLumImageList* m_imageList = nullptr;
    TLumPopupMenu* m_menu = nullptr;
    QSocketNotifier* m_input = nullptr;
    // Standard input bytes not yet ended by a line feed.
    QByteArray m_pending;
    std::unique_ptr<TTabGalleryPage> m_tabs;
    std::unique_ptr<TTreeGalleryPage> m_trees;
};

// Five rounds of event processing 20 ms apart, about 100 ms in all, so repaints from a state
// change are done before a grab.
void Settle()
{
    for (int i = 0; i < 5; ++i)
    {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

void TGallery::WriteScreenshots(const QString& folder)
{
    // Runs only with the gallery built. mkpath makes the folder and any missing parents.
    QDir().mkpath(folder);
    std::vector<TShot> shots;
    // Makes four shots per control: normal, hot (mouse over), pressed (mouse over and held) and
    // disabled, each named <name>-<state>.
    const auto states = [&shots](const QString& name, QWidget* control)
    {
        shots.push_back({name + QStringLiteral("-normal"), control, [] {}, [] {}});
        shots.push_back({name + QStringLiteral("-hot"), control, [control] { SendEnter(control); },
                         [control] { SendLeave(control); }});
        shots.push_back({name + QStringLiteral("-pressed"), control,
                         [control]
                         {
                             SendEnter(control);
                             SendPress(control);
                         },
                         [control]
                         {
                             // Released outside, as a hand that changed its mind: no click.
                             SendLeave(control);
                             // (-10,-10) lies outside the control's rectangle.
                             SendRelease(control, QPointF(-10, -10));
                         }});
        // Re-enabled on leave, so later shots of the same control start enabled.
        shots.push_back({name + QStringLiteral("-disabled"), control, [control] { control->setEnabled(false); },
                         [control] { control->setEnabled(true); }});
    };
    states(QStringLiteral("button"), m_buttons[0]);
    states(QStringLiteral("button-primary"), m_primaries[0]);
    shots.push_back({QStringLiteral("label"), m_label, [] {}, [] {}});
    shots.push_back({QStringLiteral("label-secondary"), m_secondary, [] {}, [] {}});
    states(QStringLiteral("label-link"), m_link);
    states(QStringLiteral("checkbox"), m_check);
    // The check box gets extra checked shots that states does not make.
    shots.push_back({QStringLiteral("checkbox-checked"), m_check, [this] { m_check->SetChecked(true); },
                     [this] { m_check->SetChecked(false); }});
    shots.push_back({QStringLiteral("checkbox-checked-disabled"), m_check,
                     [this]
                     {
                         m_check->SetChecked(true);
                         m_check->setEnabled(false);
                     },
                     [this]
                     {
                         m_check->setEnabled(true);
                         m_check->SetChecked(false);
                     }});
    states(QStringLiteral("radio"), m_radio);
    shots.push_back({QStringLiteral("radio-checked"), m_radio, [this] { m_radio->SetChecked(true); },
                     [this] { m_radio->SetChecked(false); }});
    shots.push_back({QStringLiteral("edit-normal"), m_edit, [] {}, [] {}});
    shots.push_back({QStringLiteral("edit-hot"), m_edit, [this] { SendEnter(m_edit); }, [this] { SendLeave(m_edit); }});
    shots.push_back({QStringLiteral("edit-focused"), m_edit,
                     [this]
                     {
                         m_gallery->activateWindow();
                         m_edit->Editor().setFocus();
                         m_edit->Editor().selectAll();
                     },
                     [this] { m_edit->Editor().clearFocus(); }});
    shots.push_back({QStringLiteral("edit-disabled"), m_edit, [this] { m_edit->setEnabled(false); },
                     [this] { m_edit->setEnabled(true); }});
    shots.push_back({QStringLiteral("panel"), m_panel, [] {}, [] {}});
    shots.push_back({QStringLiteral("image"), m_image, [] {}, [] {}});

    // The page background matches the backdrop colour, and each figure gets a white frame.
    QString index = QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>Skin gallery</title>"
                                   "<style>body{background:#FF8000;font-family:sans-serif}figure{display:inline-block;"
                                   "margin:8px;background:#fff;padding:4px}</style>\n");
    QJsonArray written;
    // save writes <name>.png, adds a figure to the index and adds the name to the logged list. The
    // tab and list pages take save too, so their shots land in the same folder and index.
    const auto save = [&](const QString& name, const QImage& image)
    {
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
        index += QStringLiteral("<figure><img src=\"%1.png\"><figcaption>%1</figcaption></figure>\n").arg(name);
        written.append(name);
    };
    for (const TShot& shot : shots)
    {
        shot.Enter();
        Settle();
        // Each photographed control is a direct child of the gallery, so its geometry is in
        // gallery coordinates. 4 px are added on every side, so a 96×28 button at 20,44 gives the
        // area 16,40 with size 104×36.
        const QRect area = shot.Control->geometry().adjusted(-4, -4, 4, 4);
        save(shot.Name, m_gallery->grab(area).toImage());
        // Leave runs after the grab, restoring the control for its next shot.
        shot.Leave();
    }

    if (m_tabs)
        m_tabs->WriteScreenshots(save);

    // The pop-up menu with its second item under the mouse.
    m_menu->popup(m_gallery->mapToGlobal(QPoint(460, 320)));
    Settle();
    // Index 1 is the second action, "收藏 Favourite". The separator and the disabled item come after
    // it.
    m_menu->setActiveAction(m_menu->actions().at(1));
    Settle();
    save(QStringLiteral("popupmenu"), m_menu->grab().toImage());
    m_menu->hide();

    // ShowNow shows the hint for the first button at once, 40,40 into the gallery.
    THintWindow::Instance().ShowNow(m_buttons[0], QStringLiteral("提示 Hint"), m_gallery->mapToGlobal(QPoint(40, 40)));
    Settle();
    save(QStringLiteral("hintwindow"), THintWindow::Instance().grab().toImage());
    THintWindow::Instance().hide();

    // The dialog as the screen shows it, corners over the backdrop.
    const auto onScreen = [&](const QString& name, QWidget& window, const std::function<void()>& enter,
                              const std::function<void()>& leave)
    {
        enter();
        Settle();
        // Grabbed from the screen rather than the widget, with 6 px around the frame, so the
        // window frame and the backdrop at its corners are in the image.
        const QRect frame = window.frameGeometry().adjusted(-6, -6, 6, 6);
        save(name, QGuiApplication::primaryScreen()
                       ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                       .toImage());
        leave();
    };
    // The sample dialog's close button, taken from its form, gets hot and pressed shots.
    TLumButton& close = m_sampleSkin->CloseButton();
    onScreen(
        QStringLiteral("dialog"), m_sample, [] {}, [] {});
    onScreen(
        QStringLiteral("dialog-close-hot"), m_sample, [&close] { SendEnter(&close); }, [&close] { SendLeave(&close); });
    onScreen(
        QStringLiteral("dialog-close-pressed"), m_sample,
        [&close]
        {
            SendEnter(&close);
            SendPress(&close);
        },
        [&close]
        {
            // Released outside: the dialog stays open.
            SendLeave(&close);
            SendRelease(&close, QPointF(-10, -10));
        });
    // The whole gallery window as the screen shows it.
    onScreen(
        QStringLiteral("gallery"), *m_gallery, [] {}, [] {});
    if (m_trees)
        m_trees->WriteScreenshots(save);
    // index.html is written last, after the tab and list pages have added their figures.
    QFile html(QDir(folder).filePath(QStringLiteral("index.html")));
    if (html.open(QIODevice::WriteOnly | QIODevice::Truncate))
        html.write(index.toUtf8());
    // names lists every saved shot in the order it was saved.
    Log({{"event", "screenshots"}, {"names", written}, {"folder", folder}});
}
} // namespace

int main(int argc, char** argv)
{
    PrepareQtEnvironment();
    QApplication application(argc, argv);
    QCommandLineParser options;
    options.addOptions({{"skin", "The skin package (folder).", "FOLDER"},
                        {"log", "Where the events go (default: standard output).", "FILE"},
                        {"screenshots", "Write the screenshots and index.html there, then end.", "DIR"},
                        {"no-gallery", "Show only the sample dialog."},
                        {"tree-page", "Show the page of the list controls."}});
    options.process(application);
    // Without --skin, the package is the SkinRes folder under the folder GetAppFolder returns.
    const QString skin =
        options.isSet("skin") ? options.value("skin") : QString::fromStdString((GetAppFolder() / "SkinRes").string());

    TSkinManager skins;
    // Switched on before loading, so the missing command can list what the skin lacks.
    skins.SetRecordMissing(true);
    if (!skins.LoadSkin(QStringLiteral("Zenla"), skin.toStdString()))
        std::fprintf(stderr, "skin_gallery: the skin at %s did not load; the controls show their built-in look\n",
                     qPrintable(skin));
    // The gallery is built whenever screenshots are asked for, even with --no-gallery, since
    // WriteScreenshots uses its controls.
    TGallery gallery(skins, options.value("log"), !options.isSet("no-gallery") || options.isSet("screenshots"));
    // The skin is selected after both forms have been built and registered.
    skins.SelectSkin(0, 0, true, false, 0);
    gallery.Show();
    // --screenshots builds the list page hidden unless --tree-page is also given.
    if (options.isSet("tree-page") || options.isSet("screenshots"))
        gallery.AddTreePage(options.isSet("tree-page"));
    if (options.isSet("screenshots"))
    {
        // 800 ms gives the windows time to map and comes after the 300 ms ready event. quit then
        // ends exec once the shots are written.
        QTimer::singleShot(800, &gallery,
                           [&]
                           {
                               gallery.WriteScreenshots(options.value("screenshots"));
                               QCoreApplication::quit();
                           });
    }
    return application.exec();
}
