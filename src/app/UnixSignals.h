#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread, so that an
// operator's kill or the end of the session takes the orderly way out.
class TUnixSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TUnixSignals)

public:
    explicit TUnixSignals(QObject* parent = nullptr);
    ~TUnixSignals() override;

signals:
    void OnSignal(int signal);

private:
    void OnReadable();

    QSocketNotifier* m_notifier = nullptr;
};
