#pragma once

#include <functional>

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class TLumButton;
class TLumImage;
class TLumLabel;
class TSkinManager;

// The download tip: a one-line window over the bottom of the main window's page area that
// follows a client game's download and installation. It is a window of its own (not a
// child of the page area), so that it also shows above a game's window embedded there.
// Its actions leave it as signals; the owner carries them out.
class TfrmDownTip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmDownTip)

public:
    enum TMode
    {
        dmStarted = 0,    // "《%s》已开始下载..."
        dmInstalled = 1,  // "《%s》已安装成功，是否启动？"
        dmFailed = 2,     // "《%s》安装失败！"
        dmInstalling = 3, // "《%s》已完成下载，正在安装...请稍候"
    };
    static constexpr int kHeight = 43;

    // The tip's rectangle in the page area's coordinates: 40 pixels right of the splitter's
    // right edge, 45 pixels above the area's bottom, 40 pixels short of its right edge.
    static QRect TipRect(QSize pageArea, int splitterRight);
    static QString TextOf(int mode, const QString& gameName);

    TfrmDownTip(QWidget* owner, TSkinManager* skins);

    // Shows (or switches) the tip for a game; placement: the page area's rectangle on the
    // screen and the splitter's right edge inside it.
    void ShowTip(int mode, qint64 gameId, const QString& gameName, const QImage& icon);
    void Place(const QRect& pageAreaOnScreen, int splitterRight);
    // Keeps the tip over pageArea while its window moves or changes size; splitterRight
    // tells where the splitter's right edge is in the page area then.
    void Follow(QWidget* pageArea, std::function<int()> splitterRight);
    void CloseTip();

    int Mode() const { return m_mode; }
    qint64 GameId() const { return m_gameId; }
    QString Text() const;

signals:
    void OnShowDownloadList(qint64 gameId);
    void OnCancelDownload(qint64 gameId);
    void OnStartGame(qint64 gameId); // mode 1 start, mode 2 retry
    void OnOpenFolder(qint64 gameId);
    void OnShowGamePage(qint64 gameId);
    void OnStatEvent(int event); // statistics events 5, 6, 7

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FirstAction();
    void PlaceOverPageArea();
    void SecondAction();

    TLumImage* m_icon;
    TLumLabel* m_text;
    TLumLabel* m_first;
    TLumLabel* m_second;
    TLumButton* m_close;
    int m_mode = dmStarted;
    qint64 m_gameId = 0;
    QString m_name;
    QPointer<QWidget> m_pageArea;
    std::function<int()> m_splitterRight;
};
