#pragma once

#include <array>
#include <cstdint>
#include <set>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "skin/LumButton.h"

class TBalloonTips;
class TMessageRedirector;
class TSkinManager;
class TVantor;

// A button of the game bar. A check or multi-state button shows a state that only its
// owner sets (a click never changes it): the bar reflects the selected game, and the game
// decides whether an action took effect. Its picture is the skin's "Glyph": one column per
// state value, drawn centred on the button's background; without one, the caption.
class TBarButton final : public TLumButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBarButton)

public:
    enum class TKind
    {
        Push,
        Check,
        MultiState,
    };

    TBarButton(QWidget* parent, TKind kind, int states = 1);

    TKind Kind() const { return m_kind; }
    int StateCount() const { return m_states; }
    // 0 or 1 for a check button (checked), 0 .. StateCount() - 1 for a multi-state one.
    int Value() const { return m_value; }
    void SetValue(int value);
    bool Checked() const { return m_value != 0; }
    void SetChecked(bool checked) { SetValue(checked ? 1 : 0); }
    bool HasGlyph() const { return !m_glyph.isNull(); }
    void SaveSkinSchema(TSkinSchema& schema) const override;

protected:
    void ApplySkin(const TSkinItem& item, bool full) override;
    void DrawContent(QPainter& painter, TLumState state) override;

private:
    TKind m_kind;
    int m_states;
    int m_value = 0;
    QImage m_glyph;
};

// What a button of the game bar asks for.
enum class TBarAction
{
    Home,
    Pay,
    Screen,
    Resize,
    Print,
    OprateTip,
    Support,
    Volume,
    Pause,
    ReStart,
    Clear,
};

// The game bar: the tool bar under a page or game tab. Its buttons report what the user
// asked for (OnAction); the owner acts on the selected tab and sets the check states from
// the game. Which of the eleven buttons a bar shows is the skin's choice ("Hide").
class TfmBottom final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfmBottom)

public:
    static constexpr int kHeight = 35;
    static constexpr int kButtonCount = 11;
    // The balloons of the bar (border, title strip, title text, body), ARGB.
    static constexpr QRgb kTipBorder = 0xFF8282FC;
    static constexpr QRgb kTipTitleBack = 0;
    static constexpr QRgb kTipTitleText = 0xFF363640;
    static constexpr QRgb kTipBack = 0xE6E4EAF7;
    // Follows the anchor's right and bottom edges.
    static constexpr std::uint8_t kTipAnchorFlags = 12;

    // skins: registered without applying; the owner's skin change reaches the bar.
    TfmBottom(QWidget* owner, const QString& name, TSkinManager* skins);
    ~TfmBottom() override;

    // A game (a host, or an id other than 0) enables the game buttons; without one they
    // are disabled and the program's balloon closes.
    void BindGame(TVantor* game, std::int64_t gameId);
    TVantor* Game() const { return m_game; }
    std::int64_t GameId() const { return m_gameId; }
    bool HasGame() const { return m_gameId != 0 || m_game; }

    // A balloon of the bar pointing at the screen point; nullptr (nothing shown) while the
    // bar or its anchor (the owner, else the bar) is hidden or the text is empty.
    // autoCloseMs <= 0: no automatic close.
    TBalloonTips* ShowBarTip(QPoint point, bool closeButton, int width, int autoCloseMs, std::uint8_t pointer,
                             const QString& title, const QString& text);
    // The three hints that follow their button's check state.
    void RefreshHints();
    // The check states from the bound game: its sound (muted = checked), whether it runs
    // (pause button checked) and its scale choice (the scale button is disabled while the
    // game is paused); the full-screen button from fullScreen. Then the hints.
    void ShowGameState(bool fullScreen);
    // Sound and scale act on the bound game and then show what the game did: a paused game
    // keeps its sound as it was, so the volume button does not change either. False for
    // other actions and without a game. (Pausing is the owner's: it also shows the paused
    // game's picture in its place.)
    bool ActOnGame(TBarAction action);
    // The middle of the button's top edge on the screen, where the bar's balloons point.
    static QPoint TipPoint(const QWidget* button);

    TBarButton* btnHome() const { return m_buttons[0]; }
    TBarButton* btnPay() const { return m_buttons[1]; }
    TBarButton* btnScreen() const { return m_buttons[2]; }
    TBarButton* btnResize() const { return m_buttons[3]; }
    TBarButton* btnPrint() const { return m_buttons[4]; }
    TBarButton* btnOprateTip() const { return m_buttons[5]; }
    TBarButton* btnSupport() const { return m_buttons[6]; }
    TBarButton* btnVolume() const { return m_buttons[7]; }
    TBarButton* btnPause() const { return m_buttons[8]; }
    TBarButton* btnReStart() const { return m_buttons[9]; }
    TBarButton* btnClear() const { return m_buttons[10]; }
    TBarButton* Button(TBarAction action) const { return m_buttons[static_cast<std::size_t>(action)]; }
    // The buttons the skin hides in this bar.
    bool HiddenBySkin(const TBarButton* button) const { return m_skinHidden.contains(button); }

signals:
    void OnAction(TfmBottom* bar, TBarAction action);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Arrange();
    void SyncFromGame();

    std::array<TBarButton*, kButtonCount> m_buttons{};
    TMessageRedirector* m_redirector = nullptr;
    std::set<const TBarButton*> m_skinHidden;
    QPointer<TVantor> m_game;
    std::int64_t m_gameId = 0;
};
