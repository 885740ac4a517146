#pragma once

#include <QMainWindow>
#include <QUrl>

class QWebEngineView;
class TTestState;

// The window the program shows while the skinned main window does not exist yet: the
// portal's home page in a web view.
class TPortalWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPortalWindow)

public:
    TPortalWindow(const QUrl& home, TTestState& state);

private:
    void OnLoadFinished(bool ok);

    QWebEngineView* m_view = nullptr;
    TTestState& m_state;
};
