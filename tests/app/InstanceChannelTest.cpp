/*
 * Tests the channel through which a later start hands its command line to the running instance.
 * Records are sent as a 4-byte id and a 4-byte length, both little-endian, followed by the
 * payload, and each one taken is acknowledged with its id. SendRecord is expected to report
 * success only once that acknowledgement arrives. StopListening must drop open connections
 * unanswered and remove the socket file, and EncodeText must refuse text above the length limit. A
 * separate test checks that RuntimeFolder's fallback folder is accepted only when it is a real
 * folder owned by this user with mode 700. The fixture listens in its own temporary folder and
 * collects every received record in order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include "app/InstanceChannel.h"
#include "support/TempFolder.h"
#include "support/qt/QtTestLoop.h"

namespace fs = std::filesystem;

namespace
{
struct TReceived
{
    quint32 Id = 0;
    QByteArray Payload;
};

class InstanceChannelTest : public ::testing::Test
{
protected:
    // The running instance's side, listening in the test's folder.
    void Listen()
    {
        // Connected after Listen succeeds; records are appended in the order they arrive.
        ASSERT_TRUE(m_channel.Listen());
        QObject::connect(&m_channel, &TInstanceChannel::RecordReceived,
                         [this](quint32 id, const QByteArray& payload) {
                             m_received.push_back({id, payload});
                         });
    }

    // A later start's hand-over, run on a thread of its own while this one serves.
    bool SendWhileServing(quint32 id, const QByteArray& payload)
    {
        // SendRecord blocks while it waits for the acknowledgement, so it runs on another thread
        // while this thread's event loop lets the channel read and answer. On one thread it would
        // wait on itself until the 5000 ms timeout.
        auto sent = std::async(std::launch::async,
                               [&] { return TInstanceChannel::SendRecord(m_channel.ServerName(), id, payload, 5000); });
        // The reference captures stay valid because the future is waited on before this function
        // returns.
        RunQtUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return sent.get();
    }

    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    TTempFolder m_folder;
    // Declared after m_folder, so the folder exists before the channel is given its path.
    TInstanceChannel m_channel{QString::fromStdString(m_folder.Path().string())};
    std::vector<TReceived> m_received;
};

QByteArray Bytes(std::initializer_list<unsigned char> bytes)
{
    // Turns a list of byte values into a QByteArray, so the tests can spell out the wire bytes one
    // by one.
    return QByteArray(reinterpret_cast<const char*>(std::data(bytes)), static_cast<qsizetype>(bytes.size()));
}

TEST_F(InstanceChannelTest, TakenRecordIsAcknowledgedWithItsId)
{
    Listen();
    QLocalSocket sender;
    sender.connectToServer(m_channel.ServerName());
    ASSERT_TRUE(sender.waitForConnected(2000));
    // Record 10 with the command line "id:1|": UTF-16LE text and its terminating zero.
    sender.write(Bytes({0x0A, 0, 0, 0, 0x0C, 0, 0, 0, 'i', 0, 'd', 0, ':', 0, '1', 0, '|', 0, 0, 0}));
    // The request's length 0x0C is 12: the five UTF-16 characters take 10 bytes, plus 2 for the
    // zero. The reply is 12 bytes: id 0x0B, length 4, then a 4-byte payload holding 0x0A, the id
    // of the record being acknowledged.
    ASSERT_TRUE(RunQtUntil([&] { return sender.bytesAvailable() >= 12; }));
    EXPECT_EQ(sender.readAll(), Bytes({0x0B, 0, 0, 0, 0x04, 0, 0, 0, 0x0A, 0, 0, 0}));
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].Id, TInstanceChannel::kCommandLineRecord);
    EXPECT_EQ(TInstanceChannel::DecodeText(m_received[0].Payload), QStringLiteral("id:1|"));
}

TEST_F(InstanceChannelTest, HandOverCountsOnlyWhenAcknowledged)
{
    // A receiver that takes the bytes but never answers, as an instance that has stopped
    // running its event loop.
    QLocalServer silent;
    // This server accepts the connection and the bytes but never replies, so SendRecord gives up
    // after its 300 ms timeout and returns false even though the bytes went out.
    const QString name = QString::fromStdString((m_folder / "silent").string());
    ASSERT_TRUE(silent.listen(name));
    EXPECT_FALSE(TInstanceChannel::SendRecord(name, TInstanceChannel::kCommandLineRecord,
                                              *TInstanceChannel::EncodeText(QStringLiteral("id:1|")), 300));

    // The channel itself is only started now, so the failed send above could not have reached it.
    Listen();
    EXPECT_TRUE(
        SendWhileServing(TInstanceChannel::kCommandLineRecord, *TInstanceChannel::EncodeText(QStringLiteral("id:2|"))));
    ASSERT_EQ(m_received.size(), 1u);
}

TEST_F(InstanceChannelTest, ClosingInstanceTakesNoRecord)
{
    Listen();
    QLocalSocket sender;
    sender.connectToServer(m_channel.ServerName());
    ASSERT_TRUE(sender.waitForConnected(2000));
    // Waits until the channel has taken the connection as a child socket, so StopListening has a
    // live connection to drop.
    ASSERT_TRUE(RunQtUntil([&] { return !m_channel.findChildren<QLocalSocket*>().isEmpty(); }));
    sender.write(TInstanceChannel::EncodeRecord(TInstanceChannel::kCommandLineRecord,
                                                *TInstanceChannel::EncodeText(QStringLiteral("id:3|"))));
    sender.flush();
    m_channel.StopListening();
    // The connection ends without an acknowledgement, and the socket is gone, so the
    // sender's next try waits for the lock instead.
    EXPECT_TRUE(RunQtUntil([&] { return sender.state() == QLocalSocket::UnconnectedState; }));
    // Gives a late acknowledgement 100 ms to arrive before checking that none came.
    RunQtFor(100);
    EXPECT_EQ(sender.bytesAvailable(), 0);
    EXPECT_TRUE(m_received.empty());
    // StopListening also removes the socket file, so a later connect attempt finds no server.
    EXPECT_FALSE(fs::exists(m_channel.ServerName().toStdString()));
}

TEST_F(InstanceChannelTest, LongestArgumentTravelsWhole)
{
    Listen();
    // One command-line argument holds at most 128 KiB.
    const QString text = QStringLiteral("id:5|name:") + QString(128 * 1024 - 11, QLatin1Char('x'));
    const auto payload = TInstanceChannel::EncodeText(text);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(SendWhileServing(TInstanceChannel::kCommandLineRecord, *payload));
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(TInstanceChannel::DecodeText(m_received[0].Payload), text);
    // The doubled text, 262142 characters, is over the limit, so EncodeText returns an empty
    // result.
    EXPECT_FALSE(TInstanceChannel::EncodeText(text + text));
}

TEST(InstanceRuntimeFolderTest, FallbackFolderMustBePrivateToThisUser)
{
    TTempFolder temp;
    // With TMPDIR pointing into the test folder and both other variables empty, RuntimeFolder
    // falls back to TMPDIR/zenla-<euid>, the folder built below.
    const TScopedEnv tmpdir("TMPDIR", temp.Path().string());
    const TScopedEnv home("ZENLA_HOME", "");
    const TScopedEnv runtime("XDG_RUNTIME_DIR", "");
    const fs::path folder = temp / ("zenla-" + std::to_string(::geteuid()));
    const fs::path elsewhere = temp / "elsewhere";
    // A private folder used as a link target, so the link case is refused for being a link and not
    // for the target's mode.
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);

    struct TCase
    {
        const char* What;
        std::function<void()> Prepare;
        bool Accepted;
    };
    const std::vector<TCase> cases = {
        {"missing: created", [] {}, true},
        {"ours with mode 700", [&] { ::mkdir(folder.c_str(), 0700); }, true},
        {"open to others",
         [&]
         {
             ::mkdir(folder.c_str(), 0700);
             ::chmod(folder.c_str(), 0755);
         },
         false},
        {"a link to a private folder", [&] { fs::create_directory_symlink(elsewhere, folder); }, false},
        {"a file", [&] { temp.Write(folder.filename().string(), ""); }, false},
        {"another user's",
         [&]
         {
             ::mkdir(folder.c_str(), 0700);
             EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const TCase& test : cases)
    {
        SCOPED_TRACE(test.What);
        // Giving the folder to another user needs root, so that case is skipped otherwise.
        if (std::string(test.What) == "another user's" && ::geteuid() != 0)
            continue; // only root can give a folder away
        // Each case starts with no folder; remove_all removes a symlink itself and does not follow
        // it into its target.
        fs::remove_all(folder);
        test.Prepare();
        QString error;
        const QString path = TInstanceChannel::RuntimeFolder(&error);
        EXPECT_EQ(!path.isEmpty(), test.Accepted) << error.toStdString();
        if (test.Accepted)
        {
            EXPECT_EQ(path.toStdString(), folder.string());
            struct stat info
            {
            };
            // lstat does not follow links, so the mode checked belongs to the folder entry itself;
            // a link would not pass as mode 700.
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
        else
            EXPECT_FALSE(error.isEmpty());
    }
}
} // namespace
