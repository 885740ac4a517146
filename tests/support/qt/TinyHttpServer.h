#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Serves fixed pages over HTTP on 127.0.0.1 (reachable as "127.0.0.1" and "localhost", two
// different origins for a browser) and counts the requests of each path. For tests that
// load pages in a web engine; runs on the test's event loop.
class TTinyHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTinyHttpServer)

public:
    TTinyHttpServer();
    ~TTinyHttpServer() override;

    bool Listening() const;
    quint16 Port() const;
    // "http://<host>:<port><path>"
    QString Url(const QString& host, const QString& path) const;

    void AddPage(const QString& path, const QByteArray& body, const QByteArray& type = "text/html; charset=utf-8");
    // The status line's code for path (200 unless set); the page's body, if any, follows.
    void SetStatus(const QString& path, int status) { m_status.insert(path, status); }
    // Requests of path (query left out) answered so far, found or not.
    int Requests(const QString& path) const { return m_requests.value(path); }

private:
    void OnConnection();
    void OnData(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QHash<QString, QPair<QByteArray, QByteArray>> m_pages; // path -> type, body
    QHash<QString, int> m_requests;
    QHash<QString, int> m_status;
};
