/*
 * Checks ShowFileInFileManager against a private dbus-daemon started for each test. When a fake
 * org.freedesktop.FileManager1 object and service are registered, the request must reach them as
 * one ShowItems call carrying the file's URL, and the fallback must not run. When they are
 * missing, the fallback must get the file's folder. With a connection that never connected, the
 * fallback runs at once. Each test reaches the bus through two named connections, "service" and
 * "client", which teardown drops before it stops the daemon.
 */
#include <gtest/gtest.h>

#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>

#include "app/FileManagerView.h"
#include "support/qt/QtTestLoop.h"

namespace
{
// The desktop's file manager as seen on the bus: records what it was asked to show.
class TFakeFileManager final : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    // Records the member name, the first argument's string list joined by commas and the second
    // argument as text, all separated by spaces; it replies at once so the caller gets an answer
    // and does not wait out a timeout.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        Calls.append(message.member() + u' ' + message.arguments().value(0).toStringList().join(u',') + u' ' +
                     message.arguments().value(1).toString());
        connection.send(message.createReply());
        return true;
    }
    QStringList Calls;
};

// A message bus of the test's own, ended with the test.
class FileManagerViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "no dbus-daemon to run a message bus";
        // --print-address=1 writes the bus address to standard output, which is read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_daemon.waitForStarted(5000));
        ASSERT_TRUE(m_daemon.waitForReadyRead(5000));
        // The first line the daemon prints is the address the named connections below connect to.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());
    }

    void TearDown() override
    {
        // The named connections are dropped before the daemon stops.
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        if (m_daemon.state() != QProcess::NotRunning)
        {
            // Asks the daemon to end, and kills it if it has not ended after 5 s.
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    // Declared before m_app so they are built first and outlive it, since QCoreApplication keeps
    // using argc and argv for its whole lifetime.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    QProcess m_daemon;
    QString m_address;
};
} // namespace

TEST_F(FileManagerViewTest, TheFileIsShownByTheFileManagerOrElseItsFolderIsOpened)
{
    const QString file = QStringLiteral("/games/Games/7/bin/run game.sh");
    for (const bool managerThere : {true, false})
    {
        SCOPED_TRACE(managerThere ? "file manager on the bus" : "no file manager");
        // A connection of the same name is dropped at the end of each round, so this makes a new
        // connection each time instead of reusing the last one.
        QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("service"));
        ASSERT_TRUE(service.isConnected());
        TFakeFileManager manager;
        if (managerThere)
        {
            ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
            ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        }
        const QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());

        std::optional<QUrl> opened;
        ShowFileInFileManager(file, client, [&opened](const QUrl& folder) { opened = folder; });
        // Waits up to 10 s for either outcome; the extra 100 ms afterwards lets a late second
        // outcome show up, so a run where both the call and the fallback happen fails.
        ASSERT_TRUE(RunQtUntil([&] { return opened.has_value() || !manager.Calls.isEmpty(); }, 10000));
        RunQtFor(100);
        if (managerThere)
        {
            // The space is percent-encoded as %20 in the URL, and the trailing space is the empty
            // second argument.
            EXPECT_EQ(manager.Calls, QStringList{QStringLiteral("ShowItems file:///games/Games/7/bin/run%20game.sh ")});
            EXPECT_FALSE(opened.has_value());
        }
        else
        {
            EXPECT_TRUE(manager.Calls.isEmpty());
            EXPECT_EQ(opened, QUrl::fromLocalFile(QStringLiteral("/games/Games/7/bin")));
        }
        // Unregisters and disconnects so the next round starts with no file manager on the bus.
        service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    // No bus at all: the folder at once.
    std::optional<QUrl> opened;
    // A connection under a name that was never connected is not connected, so the fallback is
    // expected to run before the call returns, without an event loop.
    ShowFileInFileManager(file, QDBusConnection(QStringLiteral("never connected")),
                          [&opened](const QUrl& folder) { opened = folder; });
    EXPECT_EQ(opened, QUrl::fromLocalFile(QStringLiteral("/games/Games/7/bin")));
}
