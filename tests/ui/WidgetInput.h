#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

// A left click in the middle of a widget, as the mouse would give it.
inline void ClickWidget(QWidget* widget)
{
    if (!widget)
        return;
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The named child of a window, or nullptr.
inline QWidget* ChildNamed(QWidget* window, const QString& name)
{
    return window->findChild<QWidget*>(name);
}

// Acts once on the first modal dialog (of that object name, when one is given) that shows
// while this object lives, from the event loop of whatever runs then (a dialog's own
// loop). Stops looking after timeoutMs, so that a dialog that never opens cannot hang
// the test; one that opens after this object is gone is not touched.
class TWhenModal final
{
public:
    explicit TWhenModal(std::function<void(QWidget*)> act, QString name = {}, int timeoutMs = 5000)
        : m_act(std::move(act)), m_name(std::move(name))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this, timeoutMs]
                         {
                             m_waitedMs += 10;
                             QWidget* modal = QApplication::activeModalWidget();
                             if (modal && modal->isVisible() && (m_name.isEmpty() || modal->objectName() == m_name))
                             {
                                 m_timer.stop();
                                 m_acted = true;
                                 m_act(modal);
                             }
                             else if (m_waitedMs >= timeoutMs)
                                 m_timer.stop();
                         });
        m_timer.start();
    }

    bool Acted() const { return m_acted; }

private:
    std::function<void(QWidget*)> m_act;
    QString m_name;
    QTimer m_timer;
    int m_waitedMs = 0;
    bool m_acted = false;
};
