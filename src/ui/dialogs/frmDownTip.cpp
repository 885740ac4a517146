/*
 * Runs the download tip window. ShowTip stores the mode, game id and name, fills the text and the
 * two link captions from a four-row table, then places, shows and raises the window. Follow
 * watches the page area's top-level window, so each move or resize re-runs Place, which lays out
 * the icon, text, links and close button. Link clicks go to FirstAction and SecondAction, which
 * turn the current mode into signals. CloseTip hides the tip and zeroes the game id.
 */
#include "ui/dialogs/frmDownTip.h"

#include <QEvent>

#include "skin/LumButton.h"
#include "skin/LumImage.h"
#include "skin/LumLabel.h"
#include "skin/SkinManager.h"
#include "ui/dialogs/LumDialog.h"

namespace
{
// Each action link gets this fixed width; the text takes whatever room is left.
constexpr int kActionWidth = 64;
constexpr int kCloseSide = 20;

struct TModeTexts
{
    const char16_t* Text;
    // An empty First or Second hides that link. Only the installing row has none, so it shows text
    // alone.
    const char16_t* First; // empty: no action
    const char16_t* Second;
};
constexpr TModeTexts kModes[] = {
    {u"《%1》已开始下载...", u"查看下载", u"取消下载"},
    {u"《%1》已安装成功，是否启动？", u"启动游戏", u"打开目录"},
    {u"《%1》安装失败！", u"重新安装", u"游戏主页"},
    {u"《%1》已完成下载，正在安装...请稍候", u"", u""},
};

const TModeTexts& ModeTexts(int mode)
{
    // Modes outside 0..3 fall back to the started row instead of reading past the table.
    return kModes[mode >= 0 && mode < 4 ? mode : 0];
}
} // namespace

QRect TfrmDownTip::TipRect(QSize pageArea, int splitterRight)
{
    // Example: a 800x600 page area with the splitter edge at 200 gives x 240, y 555, width
    // 800-200-80 = 520 and height 43, which leaves 40 pixels free at the right edge.
    return {splitterRight + 40, pageArea.height() - 45, pageArea.width() - splitterRight - 80, kHeight};
}

QString TfrmDownTip::TextOf(int mode, const QString& gameName)
{
    return QString::fromUtf16(ModeTexts(mode).Text).arg(gameName);
}

TfrmDownTip::TfrmDownTip(QWidget* owner, TSkinManager* skins) : QWidget(owner, kTipWindowFlags)
{
    SetupTipWindow(this, QStringLiteral("frmDownTip"));
    m_icon = new TLumImage(this);
    m_icon->setObjectName(QStringLiteral("imgGame"));
    m_icon->SetStretch(true);
    m_text = new TLumLabel(this);
    m_text->setObjectName(QStringLiteral("lblText"));
    m_first = new TLumLabel(this);
    m_first->setObjectName(QStringLiteral("lblAction1"));
    m_second = new TLumLabel(this);
    m_second->setObjectName(QStringLiteral("lblAction2"));
    for (TLumLabel* action : {m_first, m_second})
    {
        action->SetStyleName(QStringLiteral("Link"));
        action->SetLink(true);
        action->SetAlignment(Qt::AlignCenter);
    }
    m_close = new TLumButton(this);
    m_close->setObjectName(QStringLiteral("btnClose"));
    m_close->SetCaption(QStringLiteral("X"));
    m_close->SetHint(QStringLiteral("关闭"));
    connect(m_first, &TLumLabel::OnClick, this, &TfrmDownTip::FirstAction);
    connect(m_second, &TLumLabel::OnClick, this, &TfrmDownTip::SecondAction);
    connect(m_close, &TLumButton::OnClick, this, &TfrmDownTip::CloseTip);
    resize(400, kHeight);
    if (skins)
        skins->RegisterComponent(this, true);
}

QString TfrmDownTip::Text() const
{
    return m_text->Caption();
}

void TfrmDownTip::ShowTip(int mode, qint64 gameId, const QString& gameName, const QImage& icon)
{
    // The same fallback as ModeTexts, so Mode() never reports an out-of-range value.
    m_mode = mode >= 0 && mode < 4 ? mode : dmStarted;
    m_gameId = gameId;
    m_name = gameName;
    const TModeTexts& texts = ModeTexts(m_mode);
    m_text->SetCaption(TextOf(m_mode, gameName));
    m_first->SetCaption(QString::fromUtf16(texts.First));
    m_second->SetCaption(QString::fromUtf16(texts.Second));
    m_first->setVisible(!m_first->Caption().isEmpty());
    m_second->setVisible(!m_second->Caption().isEmpty());
    m_icon->SetPicture(icon);
    // Placement comes before show so the window appears in its final spot; without Follow, it
    // keeps its last geometry.
    PlaceOverPageArea();
    show();
    raise();
}

void TfrmDownTip::Place(const QRect& pageAreaOnScreen, int splitterRight)
{
    const QRect tip = TipRect(pageAreaOnScreen.size(), splitterRight).translated(pageAreaOnScreen.topLeft());
    setGeometry(tip);
    const int h = tip.height();
    const int w = tip.width();
    // Example with h = 43: the icon is 32x32 at y (43-32)/2 = 5, and the close button is 20x20 at
    // y 11.
    m_icon->setGeometry(6, (h - 32) / 2, 32, 32);
    m_close->setGeometry(w - kCloseSide - 8, (h - kCloseSide) / 2, kCloseSide, kCloseSide);
    // Laid out right to left: the close button sits 8 pixels from the edge, the second link 8
    // pixels left of it, and the first link directly left of that.
    m_second->setGeometry(m_close->x() - 8 - kActionWidth, 0, kActionWidth, h);
    m_first->setGeometry(m_second->x() - kActionWidth, 0, kActionWidth, h);
    // The text starts at 46, right of the icon, and ends 6 pixels before the first link; qMax
    // keeps the width from going negative on a narrow tip.
    m_text->setGeometry(46, 0, qMax(0, m_first->x() - 52), h);
}

void TfrmDownTip::Follow(QWidget* pageArea, std::function<int()> splitterRight)
{
    if (m_pageArea)
        m_pageArea->window()->removeEventFilter(this);
    m_pageArea = pageArea;
    m_splitterRight = std::move(splitterRight);
    if (m_pageArea)
        m_pageArea->window()->installEventFilter(this);
}

void TfrmDownTip::PlaceOverPageArea()
{
    if (!m_pageArea)
        return;
    // The page area's origin is mapped to screen coordinates because the tip is a top-level
    // window; without a splitter callback the splitter edge counts as 0.
    Place(QRect(m_pageArea->mapToGlobal(QPoint(0, 0)), m_pageArea->size()), m_splitterRight ? m_splitterRight() : 0);
}

bool TfrmDownTip::eventFilter(QObject* watched, QEvent* event)
{
    // Only Move and Resize of the followed window re-place the tip; the event passes on untouched
    // either way.
    if (m_pageArea && watched == m_pageArea->window() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        PlaceOverPageArea();
    return QWidget::eventFilter(watched, event);
}

void TfrmDownTip::CloseTip()
{
    hide();
    m_gameId = 0;
}

void TfrmDownTip::FirstAction()
{
    // The id is copied first because CloseTip zeroes m_gameId before the signal is emitted.
    const qint64 id = m_gameId;
    switch (m_mode)
    {
    case dmStarted: emit OnShowDownloadList(id); break;
    // Installed and failed modes both lead to OnStartGame (start or retry), after the tip is
    // closed.
    case dmInstalled:
    case dmFailed:
        emit OnStatEvent(6);
        CloseTip();
        emit OnStartGame(id);
        break;
    default: break;
    }
}

void TfrmDownTip::SecondAction()
{
    const qint64 id = m_gameId;
    switch (m_mode)
    {
    case dmStarted:
        emit OnStatEvent(5);
        CloseTip();
        emit OnCancelDownload(id);
        break;
    case dmInstalled:
        emit OnStatEvent(7);
        emit OnOpenFolder(id);
        break;
    case dmFailed: emit OnShowGamePage(id); break;
    default: break;
    }
}
