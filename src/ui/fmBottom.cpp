/*
 * Builds the bottom bar of game controls: eleven TBarButtons made from a table, each click emitted
 * as OnAction with its TBarAction. BindGame stores the hosted game and enables the five game
 * buttons. SyncFromGame copies the game's mute, pause and scale state back into the buttons, and
 * ActOnGame carries out volume and resize itself. Arrange places the buttons left to right, pins
 * the cleanup button at the right end and skips buttons the skin hides; it runs on every resize
 * and after skin changes.
 */
#include "ui/fmBottom.h"

#include <QFontMetrics>
#include <QPainter>

#include "hosting/Vantor.h"
#include "skin/MessageRedirector.h"
#include "skin/SkinManager.h"
#include "ui/BalloonTips.h"

namespace
{
constexpr int kGlyphButtonWidth = 30;
constexpr int kButtonHeight = 28;
constexpr int kButtonGap = 2;
constexpr int kEdgeGap = 8;
constexpr int kCaptionPadding = 16;
// A disabled button's picture is drawn faint.
constexpr double kDisabledOpacity = 0.4;

struct TButtonDef
{
    const char* Name;
    const char* Caption;
    TBarButton::TKind Kind;
    // How many values the button cycles through; the constructor clamps it.
    int States;
};

// In the order of TBarAction.
constexpr std::array<TButtonDef, TfmBottom::kButtonCount> kButtons = {{
    {"btnHome", "程序主页", TBarButton::TKind::Push, 1},
    {"btnPay", "快速充值", TBarButton::TKind::Push, 1},
    {"btnScreen", "全屏模式", TBarButton::TKind::Check, 2},
    {"btnResize", "画面比例", TBarButton::TKind::MultiState, 3},
    {"btnPrint", "游戏截图", TBarButton::TKind::Push, 1},
    {"btnOprateTip", "操作提示", TBarButton::TKind::Push, 1},
    {"btnSupport", "在线客服", TBarButton::TKind::Push, 1},
    {"btnVolume", "游戏静音", TBarButton::TKind::Check, 2},
    {"btnPause", "暂停", TBarButton::TKind::Check, 2},
    {"btnReStart", "刷新", TBarButton::TKind::Push, 1},
    {"btnClear", "游戏卡？进不去？点这清缓存！", TBarButton::TKind::Push, 1},
}};

// Left to right; the cleanup button sits alone at the right end.
constexpr std::array<TBarAction, TfmBottom::kButtonCount - 1> kLeftOrder = {
    TBarAction::Home,   TBarAction::ReStart, TBarAction::Screen,    TBarAction::Resize, TBarAction::Pause,
    TBarAction::Volume, TBarAction::Print,   TBarAction::OprateTip, TBarAction::Pay,    TBarAction::Support,
};

// The buttons that act on the bound game.
constexpr std::array<TBarAction, 5> kGameButtons = {TBarAction::Screen, TBarAction::Volume, TBarAction::OprateTip,
                                                    TBarAction::Pause, TBarAction::Resize};
} // namespace

// A push button always has one state; checkable and multi-state buttons get at least two, so value
// 1 always exists.
TBarButton::TBarButton(QWidget* parent, TKind kind, int states)
    : TLumButton(parent), m_kind(kind), m_states(kind == TKind::Push ? 1 : std::max(states, 2))
{
}

void TBarButton::SetValue(int value)
{
    // Push buttons ignore values. Out-of-range or unchanged values return early without a repaint.
    if (m_kind == TKind::Push || value < 0 || value >= m_states || value == m_value)
        return;
    m_value = value;
    update();
}

void TBarButton::SaveSkinSchema(TSkinSchema& schema) const
{
    TLumButton::SaveSkinSchema(schema);
    // Adds Glyph to the schema's attributes, the same name ApplySkin reads the picture from.
    schema.Attributes << QStringLiteral("Glyph");
}

void TBarButton::ApplySkin(const TSkinItem& item, bool full)
{
    TLumButton::ApplySkin(item, full);
    // A null skin item clears the glyph, so DrawContent falls back to the base drawing.
    m_glyph = item ? SkinDrawable(item.Picture("Glyph")) : QImage();
}

void TBarButton::DrawContent(QPainter& painter, TLumState state)
{
    if (m_glyph.isNull())
    {
        TLumButton::DrawContent(painter, state);
        return;
    }
    const QImage column = StateColumn(m_glyph, m_value, m_states);
    // The state column is centred. Example: a 20x20 column in a 30x28 button is drawn at (5, 4).
    const QPoint at((width() - column.width()) / 2, (height() - column.height()) / 2);
    // save and restore keep the disabled opacity from leaking into later painting.
    painter.save();
    if (state == TLumState::Disabled)
        painter.setOpacity(kDisabledOpacity);
    painter.drawImage(at, column);
    painter.restore();
}

TfmBottom::TfmBottom(QWidget* owner, const QString& name, TSkinManager* skins) : QWidget(owner)
{
    setObjectName(name);
    // The width follows the owner, or 680 without one; Arrange lays out the buttons again whenever
    // the width changes.
    resize(owner ? owner->width() : 680, kHeight);
    m_redirector = new TMessageRedirector(this);
    m_redirector->SetAttached(this);
    for (std::size_t i = 0; i < kButtons.size(); ++i)
    {
        const TButtonDef& def = kButtons[i];
        auto* button = new TBarButton(this, def.Kind, def.States);
        button->setObjectName(QString::fromLatin1(def.Name));
        button->SetCaption(QString::fromUtf8(def.Caption));
        button->SetHint(button->Caption());
        button->SetShowHint(true);
        // The table index is cast to TBarAction, so the rows of kButtons must stay in TBarAction
        // order.
        const auto action = static_cast<TBarAction>(i);
        connect(button, &TLumButton::OnClick, this, [this, action] { emit OnAction(this, action); });
        m_buttons[i] = button;
    }
    // The pause button starts checked, which here means running: its hint then offers "暂停".
    btnPause()->SetChecked(true);
    RefreshHints();
    // No game is bound yet, so the game buttons start disabled.
    BindGame(nullptr, 0);
    connect(m_redirector, &TMessageRedirector::OnSkinChanged, this,
            [this](TSkinManager& manager, const TSkinItem&, bool full)
            {
                // Only a full skin change rebuilds the hidden set; other changes keep the previous
                // one.
                if (!full)
                    return;
                m_skinHidden.clear();
                for (const TBarButton* button : m_buttons)
                    if (manager.GetSkinItem(button).Boolean("Hide").value_or(false))
                        m_skinHidden.insert(button);
            });
    // Arrange runs after the skin change, so a new hidden set and new glyph widths take effect
    // together.
    connect(m_redirector, &TMessageRedirector::OnSkinChangeAfter, this, &TfmBottom::Arrange);
    Arrange();
    if (skins)
        skins->RegisterComponent(this, false);
}

TfmBottom::~TfmBottom() = default;

void TfmBottom::BindGame(TVantor* game, std::int64_t gameId)
{
    m_game = game;
    m_gameId = gameId;
    const bool withGame = HasGame();
    for (TBarAction action : kGameButtons)
        Button(action)->setEnabled(withGame);
    // Losing the game also closes any open balloon tip.
    if (!withGame)
        CloseBalloonTip();
}

TBalloonTips* TfmBottom::ShowBarTip(QPoint point, bool closeButton, int width, int autoCloseMs, std::uint8_t pointer,
                                    const QString& title, const QString& text)
{
    QWidget* anchor = parentWidget() ? parentWidget() : this;
    // No tip while the bar or its anchor is hidden, or when the text is empty; the caller gets
    // nullptr.
    if (!isVisible() || !anchor->isVisible() || text.isEmpty())
        return nullptr;
    TBalloonParams params;
    params.Point = point;
    params.Anchor = anchor;
    params.CloseButton = closeButton;
    params.Border = kTipBorder;
    params.TitleBack = kTipTitleBack;
    params.TitleText = kTipTitleText;
    params.Back = kTipBack;
    params.TextWidth = width;
    params.AutoCloseMs = autoCloseMs;
    params.AnchorFlags = kTipAnchorFlags;
    params.Title = title;
    params.Text = text;
    params.Pointer = pointer;
    return ShowBalloonTip(params);
}

void TfmBottom::RefreshHints()
{
    btnScreen()->SetHint(btnScreen()->Checked() ? QStringLiteral("退出全屏模式") : QStringLiteral("全屏模式"));
    btnVolume()->SetHint(btnVolume()->Checked() ? QStringLiteral("取消游戏静音") : QStringLiteral("游戏静音"));
    // Checked means playing (for a Flash game it is the inverse of Paused), so the hint offers the
    // opposite action.
    btnPause()->SetHint(btnPause()->Checked() ? QStringLiteral("暂停") : QStringLiteral("播放"));
}

void TfmBottom::ShowGameState(bool fullScreen)
{
    btnScreen()->SetChecked(fullScreen);
    SyncFromGame();
}

void TfmBottom::SyncFromGame()
{
    if (m_game)
    {
        btnVolume()->SetChecked(m_game->Muted());
        // Only Flash games report pausing into the button; for other kinds it keeps its state.
        if (m_game->Kind() == TGameKind::Flash)
            btnPause()->SetChecked(!m_game->Paused());
        btnResize()->SetValue(m_game->ScaleMode());
    }
    // Resizing is blocked while there is no game or the game is paused.
    btnResize()->setEnabled(HasGame() && !(m_game && m_game->Paused()));
    RefreshHints();
}

bool TfmBottom::ActOnGame(TBarAction action)
{
    TVantor* game = m_game;
    if (!game)
        return false;
    switch (action)
    {
    case TBarAction::Volume:
        // Checked shows a muted game: the press asks for the sound back. A paused game
        // ignores it.
        game->SetSound(btnVolume()->Checked());
        break;
    // Scale modes cycle 0, 1, 2, then back to 0.
    case TBarAction::Resize: game->SetScaleMode((game->ScaleMode() + 1) % 3); break;
    // Other actions return false so that the caller handles them.
    default: return false;
    }
    // State is re-read from the game, so the buttons show what the game actually applied.
    SyncFromGame();
    return true;
}

QPoint TfmBottom::TipPoint(const QWidget* button)
{
    // The top centre of the button in screen coordinates, where a balloon's pointer can aim.
    return button->mapToGlobal(QPoint(button->width() / 2, 0));
}

void TfmBottom::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Arrange();
}

void TfmBottom::Arrange()
{
    const int top = (height() - kButtonHeight) / 2;
    // place returns the x advance: the width plus the gap, or 0 for a skin-hidden button, so the
    // next button takes its spot.
    const auto place = [this, top](TBarButton* button, int x, bool fromRight) -> int
    {
        if (m_skinHidden.contains(button))
        {
            button->hide();
            return 0;
        }
        // Buttons with a glyph are a fixed 30 pixels wide; caption buttons are the text width plus
        // 16.
        const int width = button->HasGlyph()
                              ? kGlyphButtonWidth
                              : QFontMetrics(button->font()).horizontalAdvance(button->Caption()) + kCaptionPadding;
        button->setGeometry(fromRight ? x - width : x, top, width, kButtonHeight);
        button->show();
        return width + kButtonGap;
    };
    int x = kEdgeGap;
    for (TBarAction action : kLeftOrder)
        x += place(Button(action), x, false);
    // Right-aligned with its right edge 8 pixels from the bar's end; its advance is not needed.
    place(btnClear(), width() - kEdgeGap, true);
}
