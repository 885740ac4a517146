/*
 * Builds a skinned dialog holding three tab strips, answers two text commands by logging JSON, and
 * renders one picture per visual state. The constructor fills the strips and connects their
 * signals to the log. Execute routes a command to Describe or to the shared hint window.
 * WriteScreenshots walks a table of shots: it drives each state with synthetic mouse events sent
 * straight to a strip, lets the event loop run, grabs the strip, then withdraws the mouse so the
 * next shot starts from rest. All three strips live in m_dialog and are owned through Qt
 * parenting.
 */
#include "TabGalleryPage.h"

#include <vector>

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>

#include "skin/HintWindow.h"
#include "skin/LumForm.h"
#include "skin/LumTabControl.h"
#include "skin/SkinManager.h"

namespace
{
// Shared by tabMain and tabIndex, so both strips start with the same four captions.
const QStringList kPageTitles = {QStringLiteral("游戏中心"), QStringLiteral("新闻 News"), QStringLiteral("神仙道"),
                                 QStringLiteral("Zenla 充值中心")};

QJsonObject Bounds(const QRect& rect)
{
    return {{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

TLumTabControl* MakeStrip(QWidget* parent, const char* name, QRect bounds)
{
    auto* strip = new TLumTabControl(parent);
    strip->setObjectName(QString::fromLatin1(name));
    strip->setGeometry(bounds);
    return strip;
}

void Send(TLumTabControl* strip, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::NoButton)
{
    // A Qt mouse event's buttons field is the set held after the event. So a press reports the
    // pressed button as held, while a move or release reports none. For example, Withdraw's
    // release names LeftButton as the button that changed but holds nothing.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    // The global position is derived from the local one, so a strip that reads either coordinate
    // sees the same point.
    QMouseEvent event(type, at, strip->mapToGlobal(at), button, buttons, Qt::NoModifier);
    // sendEvent delivers synchronously, so the strip has handled the event before this returns.
    QCoreApplication::sendEvent(strip, &event);
}

void Hover(TLumTabControl* strip, QPoint at)
{
    Send(strip, QEvent::MouseMove, at);
}

void Press(TLumTabControl* strip, QPoint at)
{
    // Moving first puts the pointer over the point before the button goes down, as a real mouse
    // would.
    Hover(strip, at);
    Send(strip, QEvent::MouseButtonPress, at, Qt::LeftButton);
}

// Released away from where it went down, as a hand that changed its mind: nothing is clicked.
void Withdraw(TLumTabControl* strip)
{
    Send(strip, QEvent::MouseButtonRelease, QPoint(-10, -10), Qt::LeftButton);
    // The Leave event follows the release, matching a pointer that moves off the strip.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(strip, &leave);
}

void Settle()
{
    // Five rounds of processEvents with 20 ms sleeps, about 100 ms in all, let pending paints and
    // queued work run before a grab.
    for (int i = 0; i < 5; ++i)
    {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

// A point on a tab's body clear of its caption and buttons.
QPoint Body(const TLumTabControl* strip, int index)
{
    const QRect tab = strip->TabRect(index);
    // Takes a point 6 px in from the left edge, halfway down. For a tab rect at (100,0) sized
    // 80x30, that gives (106,15).
    return {tab.left() + 6, tab.top() + tab.height() / 2};
}
} // namespace

TTabGalleryPage::TTabGalleryPage(TSkinManager& skins, TLog log) : m_log(std::move(log))
{
    m_dialog.setObjectName(QStringLiteral("dlgTabs"));
    m_dialog.setWindowTitle(QStringLiteral("Tab strips"));
    // Left of the gallery form and below the sample dialog: nothing covers it.
    m_dialog.resize(488, 220);
    m_dialog.move(10, 360);
    new TLumForm(&m_dialog);

    m_main = MakeStrip(&m_dialog, "tabMain", QRect(16, 44, 400, 30));
    m_main->SetAutoWidth(true);
    for (const QString& title : kPageTitles)
        m_main->AddTab(title, {}, true);
    // Index 1 is selected; the screenshot table takes its close-button point from this tab.
    m_main->SetTabIndex(1);
    QObject::connect(m_main, &TLumTabControl::OnBtnClick, m_main,
                     [this](int index)
                     {
                         // The caption is read before DeleteTab because afterwards the index no
                         // longer names the same tab.
                         m_log({{"event", "tab-closed"}, {"index", index}, {"caption", m_main->Captions(index)}});
                         m_main->DeleteTab(index);
                     });
    QObject::connect(m_main, &TLumTabControl::OnTabChanged, m_main,
                     [this] {
                         m_log({{"event", "tab-changed"}, {"index", m_main->TabIndex()}});
                     });
    QObject::connect(m_main, &TLumTabControl::OnGetHint, m_main,
                     [this](int, int, int, int index, QString& hint) { hint = m_main->Captions(index); });

    m_overflow = MakeStrip(&m_dialog, "tabOverflow", QRect(16, 100, 300, 30));
    // Eight numbered tabs go into a 300 px strip, the narrowest of the three.
    for (int i = 1; i <= 8; ++i)
        m_overflow->AddTab(QStringLiteral("页面 %1").arg(i), {}, true);
    m_overflow->SetTabIndex(0);

    m_index = MakeStrip(&m_dialog, "tabIndex", QRect(16, 156, 400, 30));
    m_index->SetOnlyShowIndexCaption(true);
    for (const QString& title : kPageTitles)
        m_index->AddTab(title);
    m_index->SetTabIndex(2);

    skins.RegisterComponent(&m_dialog, false);
}

TTabGalleryPage::~TTabGalleryPage() = default;

void TTabGalleryPage::Show()
{
    m_dialog.show();
}

QJsonObject TTabGalleryPage::Describe(const TLumTabControl& strip) const
{
    // Converts a strip-local rect to global coordinates, and turns an empty rect into an empty
    // object. A tab with no close-button rect therefore reports {} for it. For example, with the
    // strip at global (26,404), a tab rect at (0,0) becomes x 26, y 404.
    const auto global = [&strip](const QRect& rect)
    { return rect.isEmpty() ? QJsonObject() : Bounds(rect.translated(strip.mapToGlobal(QPoint(0, 0)))); };
    QJsonArray tabs;
    for (int i = 0; i < strip.TabCount(); ++i)
        tabs.append(QJsonObject{{"caption", strip.Captions(i)},
                                {"rect", global(strip.TabRect(i))},
                                {"close", global(strip.CloseButtonRect(i))}});
    return {{"event", "tabs"},
            {"name", strip.objectName()},
            {"index", strip.TabIndex()},
            {"hot", strip.HotIndex()},
            {"hotCode", strip.HotCode()},
            {"offset", strip.ScrollOffset()},
            {"overflowing", strip.Overflowing()},
            {"strip", global(strip.rect())},
            {"tabs", tabs}};
}

bool TTabGalleryPage::Execute(const QStringList& words)
{
    // words must not be empty, since front() is read before any check.
    const QString& command = words.front();
    if (command == QLatin1String("tabs"))
        m_log(Describe(*m_main));
    else if (command == QLatin1String("hint"))
        m_log({{"event", "hint"},
               {"visible", THintWindow::Instance().isVisible()},
               {"text", THintWindow::Instance().Text()}});
    else
        return false;
    return true;
}

void TTabGalleryPage::WriteScreenshots(const TSave& save)
{
    struct TShot
    {
        QString Name;
        TLumTabControl* Strip;
        std::function<void()> Enter;
    };
    // The three target points are computed once, before any shot changes a strip.
    const QPoint close = m_main->CloseButtonRect(1).center();
    const QPoint scrollLeft = m_overflow->ScrollButtonRect(false).center();
    const QPoint scrollRight = m_overflow->ScrollButtonRect(true).center();
    // Returns a closure, so a scroll position can sit in the table as a plain Enter action.
    const auto scrollTo = [this](int offset) { return [this, offset] { m_overflow->SetScrollOffset(offset); }; };
    const std::vector<TShot> shots = {
        {QStringLiteral("tabs-normal"), m_main, [] {}},
        {QStringLiteral("tabs-hot"), m_main, [this] { Hover(m_main, Body(m_main, 2)); }},
        {QStringLiteral("tabs-pressed"), m_main, [this] { Press(m_main, Body(m_main, 2)); }},
        {QStringLiteral("tabs-selected-hot"), m_main, [this] { Hover(m_main, Body(m_main, 1)); }},
        {QStringLiteral("tabs-close-hot"), m_main, [this, close] { Hover(m_main, close); }},
        {QStringLiteral("tabs-close-pressed"), m_main, [this, close] { Press(m_main, close); }},
        {QStringLiteral("tabs-disabled"), m_main, [this] { m_main->setEnabled(false); }},
        {QStringLiteral("tabs-overflow-start"), m_overflow, scrollTo(0)},
        {QStringLiteral("tabs-overflow-right-hot"), m_overflow,
         [this, scrollRight] { Hover(m_overflow, scrollRight); }},
        {QStringLiteral("tabs-overflow-right-pressed"), m_overflow,
         [this, scrollRight] { Press(m_overflow, scrollRight); }},
        {QStringLiteral("tabs-overflow-middle"), m_overflow, scrollTo(150)},
        {QStringLiteral("tabs-overflow-end"), m_overflow, scrollTo(100000)},
        {QStringLiteral("tabs-overflow-left-hot"), m_overflow,
         [this, scrollLeft]
         {
             // Setting the offset again inside the shot keeps it independent of which shot ran
             // before it.
             m_overflow->SetScrollOffset(100000);
             Hover(m_overflow, scrollLeft);
         }},
        {QStringLiteral("tabs-overflow-left-pressed"), m_overflow,
         [this, scrollLeft]
         {
             m_overflow->SetScrollOffset(100000);
             Press(m_overflow, scrollLeft);
         }},
        {QStringLiteral("tabs-index-caption"), m_index, [] {}},
    };
    // Order per shot: enter the state, settle, grab, withdraw, re-enable. The re-enable undoes
    // tabs-disabled only after its grab.
    for (const TShot& shot : shots)
    {
        shot.Enter();
        Settle();
        // The grab covers the strip plus 4 px on each side. For tabMain at (16,44) sized 400x30,
        // that is (12,40) sized 408x38.
        save(shot.Name, m_dialog.grab(shot.Strip->geometry().adjusted(-4, -4, 4, 4)).toImage());
        Withdraw(shot.Strip);
        shot.Strip->setEnabled(true);
    }
    // Scrolled back to the start so the whole-window picture shows the first overflow tabs.
    m_overflow->SetScrollOffset(0);
    Settle();
    // The frame geometry includes the title bar, and 6 px are added on each side. This grab reads
    // the screen area, not the widget, so whatever is on screen there appears in the picture.
    const QRect frame = m_dialog.frameGeometry().adjusted(-6, -6, 6, 6);
    save(
        QStringLiteral("tabs-window"),
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage());
}
