#pragma once

#include <functional>

#include <QString>
#include <QUrl>
#include <QWidget>

class TfmWeb;
class TLumButton;
class TLumLabel;

// The operation strip laid over the top of a web game tab:
//   0 hidden;
//   1 the registration page in a browser frame (250 px, no close button; the game's input
//     is blocked while it shows);
//   2 the login greeting "<user>用户，您在玩的是<game>，祝您游戏愉快！" with a close button (26 px);
//   3 the trial-account question with the link "保存" (which asks for kind 1) and a close
//     button (26 px).
// It is a native window of its own, so that it shows above the game's host window.
class TfmOperateTip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfmOperateTip)

public:
    static constexpr int kLineHeight = 26;
    static constexpr int kRegistrationHeight = 250;

    // Makes the registration frame (kind 1) as a child of the given widget.
    using TFrameFactory = std::function<TfmWeb*(QWidget* parent)>;

    TfmOperateTip(TFrameFactory frames, QWidget* parent);

    // The height a kind takes over the game; 0 for kind 0 and unknown kinds.
    static int HeightOf(int kind);
    int Kind() const { return m_kind; }
    // Kind 0 (or an unknown kind) hides the strip. registration: the page of kind 1.
    void ShowKind(int kind, const QString& userName = {}, const QString& gameName = {}, const QUrl& registration = {});
    QString Text() const;
    TfmWeb* RegistrationFrame() const { return m_frame; }

signals:
    // The close button hid the strip.
    void OnClosed();
    // "保存" of kind 3: the registration page is wanted, with button value 1.
    void OnSaveClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();

    TFrameFactory m_frames;
    int m_kind = 0;
    TLumLabel* m_text = nullptr;
    TLumLabel* m_save = nullptr;
    TLumButton* m_close = nullptr;
    TfmWeb* m_frame = nullptr;
};
