/*
 * Serves in-memory pages over HTTP/1.0 from a loopback TCP server on a port the system picks. Each
 * connection's bytes are gathered until the blank line that ends the headers; then one response is
 * written and the connection is closed. Each requested path is counted whether or not it has a
 * page, and SetStatus can replace the default 200 per path.
 */
#include "support/qt/TinyHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

TTinyHttpServer::TTinyHttpServer() : m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TTinyHttpServer::OnConnection);
    // Port 0 lets the system choose a free port, which Port() reads back. A failed listen shows
    // only as Listening() returning false.
    m_server->listen(QHostAddress::LocalHost, 0);
}

TTinyHttpServer::~TTinyHttpServer() = default;

bool TTinyHttpServer::Listening() const
{
    return m_server->isListening();
}

quint16 TTinyHttpServer::Port() const
{
    return m_server->serverPort();
}

QString TTinyHttpServer::Url(const QString& host, const QString& path) const
{
    return QStringLiteral("http://%1:%2%3").arg(host).arg(Port()).arg(path);
}

void TTinyHttpServer::AddPage(const QString& path, const QByteArray& body, const QByteArray& type)
{
    m_pages.insert(path, {type, body});
}

void TTinyHttpServer::OnConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection())
    {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void TTinyHttpServer::OnData(QTcpSocket* socket)
{
    // Bytes received so far are kept as a dynamic property on the socket, so a request split
    // across several readyRead calls is put back together.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    // Only the headers are awaited; any request body is ignored.
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    // The request line "GET /a?x=1 HTTP/1.1" splits into three words, and QUrl's path drops the
    // query, giving "/a". A line with fewer than two words counts under the empty path.
    const QString path = line.size() >= 2 ? QUrl(QString::fromLatin1(line[1])).path() : QString();
    ++m_requests[path];
    const auto page = m_pages.find(path);
    QByteArray answer;
    if (page == m_pages.end())
        answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    else
        answer = "HTTP/1.0 " + QByteArray::number(m_status.value(path, 200)) +
                 " Status\r\nContent-Type: " + page->first +
                 "\r\nContent-Length: " + QByteArray::number(page->second.size()) +
                 "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page->second;
    socket->write(answer);
    // The disconnected connection made in OnConnection then schedules the socket's deletion.
    socket->disconnectFromHost();
}
