#pragma once

#include <functional>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/BalloonTips.h"

class TfmBottom;
class TIEHelper;

// The cleanup button's side of a browser cleanup: starts the four steps, shows the waiting
// balloon at the game bar's cleanup button, and once every step has ended closes that
// balloon and tells in a box how it went. Without the cleanup library the button says so
// in a balloon that closes itself. A press while a cleanup runs is ignored.
class TBrowserCleanup final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBrowserCleanup)

public:
    // The binding of the cleanup library, made when the button is first pressed.
    using THelperSource = std::function<TIEHelper&()>;

    static constexpr int kUnavailableCloseMs = 3000;

    explicit TBrowserCleanup(THelperSource helper, QObject* parent = nullptr);
    ~TBrowserCleanup() override;

    enum class TRequest
    {
        Started,
        Ignored,     // a cleanup runs already
        Unavailable, // no cleanup library
    };
    // One press of the bar's cleanup button; the balloons point at the middle of its top
    // edge. The box at the end belongs to the bar's window. Without a bar nothing is shown
    // until the box.
    TRequest Request(TfmBottom* bar);

    static QString WaitingText() { return QStringLiteral("正在清理中, 请稍候..."); }
    static QString UnavailableText() { return QStringLiteral("清理功能不可用：缺少清理组件，请重新安装程序。"); }
    static QString BoxCaption() { return QStringLiteral("完成提示"); }

    // The box of the last cleanup while it is open.
    QMessageBox* FinishedBox() const { return m_box; }

signals:
    // A balloon of the button was shown, with its text.
    void OnBalloon(const QString& text);
    // Every step has ended; the box shows this text.
    void OnFinished(const QString& text);

private:
    TIEHelper& Helper();
    TBalloonTips* ShowBalloon(TfmBottom* bar, const QString& text, int autoCloseMs);
    void Finished();

    THelperSource m_source;
    TIEHelper* m_helper = nullptr;
    QPointer<TBalloonTips> m_waiting;
    QPointer<QWidget> m_owner;
    QPointer<QMessageBox> m_box;
};
