/*
 * Tests the record channel that runs over a Unix seqpacket socket pair. SetUp makes the pair,
 * Connect wraps each end in a THostChannel, and Record copies every RecordReceived signal into a
 * vector for that end. Tests then send records and spin the Qt loop with RunQtUntil until the
 * expected counts arrive. Other tests write raw packets to the peer fd, fill the socket, shrink
 * its send buffer or destroy one end. They check that bad packets are dropped, that Send refuses
 * rather than blocks, that an oversized record is skipped and logged, and that a close is reported
 * once. Two tests check what LaunchHost hands a child process, and that a failed launch leaks no
 * fds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hosting/HostChannel.h"
#include "hosting/HostLaunch.h"
#include "support/LogProbe.h"
#include "support/qt/QtTestLoop.h"

namespace
{
// One delivered record, holding the id and payload copied from the signal's arguments.
struct TReceived
{
    quint32 Id = 0;
    QByteArray Payload;
};

class HostChannelTest : public ::testing::Test
{
protected:
    // SOCK_SEQPACKET keeps packet boundaries, so each send arrives as exactly one packet; the
    // bad-packet test relies on this to deliver a short packet and an oversized packet intact.
    // Tests that never use the pair close both fds themselves.
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_fds), 0); }

    // Both ends as channels, recording what each receives.
    void Connect()
    {
        // A owns m_fds[0] and B owns m_fds[1], so whatever A sends lands in m_atB and the reverse.
        m_a = std::make_unique<THostChannel>(m_fds[0]);
        m_b = std::make_unique<THostChannel>(m_fds[1]);
        Record(*m_a, m_atA);
        Record(*m_b, m_atB);
    }

    // The lambda holds the vector by reference, so the vector must outlive the channel's
    // connection; fixture members and the launch test's local both do.
    static void Record(THostChannel& channel, std::vector<TReceived>& into)
    {
        QObject::connect(&channel, &THostChannel::RecordReceived,
                         [&into](quint32 id, const QByteArray& payload) {
                             into.push_back({id, payload});
                         });
    }

    // QCoreApplication keeps argc by reference and uses argv, so these members are declared, and
    // therefore built, before m_app and live as long as it does.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    // Stays -1 until SetUp fills both slots.
    int m_fds[2] = {-1, -1};
    std::unique_ptr<THostChannel> m_a;
    std::unique_ptr<THostChannel> m_b;
    std::vector<TReceived> m_atA;
    std::vector<TReceived> m_atB;
};

TEST_F(HostChannelTest, RecordsTravelBothWaysInOrder)
{
    Connect();
    // Fields are read in the order {left, top, right, bottom}, which is why the decoded Right
    // below is 640.
    const TBytes rect = EncodeResize({0, 0, 640, 480});
    EXPECT_TRUE(m_a->Send(HC_SOUND_OFF));
    EXPECT_TRUE(m_a->Send(HC_RESIZE, rect));
    EXPECT_TRUE(m_a->Send(HC_CLOSE));
    EXPECT_TRUE(m_b->Send(HM_READY, EncodeReady({501, 7})));
    // Three records go one way and one goes back; the index checks below prove the three arrived
    // in send order.
    ASSERT_TRUE(RunQtUntil([&] { return m_atB.size() == 3 && m_atA.size() == 1; }));
    EXPECT_EQ(m_atB[0].Id, HC_SOUND_OFF);
    EXPECT_TRUE(m_atB[0].Payload.isEmpty());
    EXPECT_EQ(m_atB[1].Id, HC_RESIZE);
    EXPECT_EQ(DecodeResize(AsBytes(m_atB[1].Payload))->Right, 640);
    EXPECT_EQ(m_atB[2].Id, HC_CLOSE);
    EXPECT_EQ(DecodeReady(AsBytes(m_atA[0].Payload))->HostId, 501);
}

TEST_F(HostChannelTest, BadPacketsAreDroppedAndTheChannelGoesOn)
{
    // Written with raw ::send before any channel exists, so they never pass through Send's own
    // size check.
    const std::vector<std::vector<char>> bad = {
        std::vector<char>(3, 'x'),                                       // shorter than a header
        std::vector<char>(kRecordHeaderSize + kMaxRecordPayload + 1, 0), // longer than any record
    };
    for (const auto& packet : bad)
        ASSERT_EQ(::send(m_fds[0], packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    const TBytes good = EncodeRecord(HC_FOCUS);
    ASSERT_EQ(::send(m_fds[0], good.data(), good.size(), 0), static_cast<ssize_t>(good.size()));

    // Packets queued before the channel existed are read on request, without the loop.
    m_b = std::make_unique<THostChannel>(m_fds[1]);
    Record(*m_b, m_atB);
    // Drains the queued packets synchronously: both bad packets are discarded and only the
    // HC_FOCUS record reaches m_atB.
    m_b->ReadPending();
    ASSERT_EQ(m_atB.size(), 1u);
    EXPECT_EQ(m_atB[0].Id, HC_FOCUS);
    EXPECT_TRUE(m_b->IsOpen());
    // A payload one byte over kMaxRecordPayload is refused, yet the channel stays open.
    EXPECT_FALSE(m_b->Send(HM_OPENURL, TBytes(kMaxRecordPayload + 1)));
    ::close(m_fds[0]);
}

TEST_F(HostChannelTest, APeerThatStopsReadingNeverBlocksTheSender)
{
    Connect();
    // A 100 KiB payload; every Send that succeeds shows it is within the payload limit.
    const TBytes big(100 * 1024);
    int accepted = 0;
    // Stops at the first refused Send, or at 1000 as a safety cap.
    while (m_a->Send(HM_OPENURL, big) && accepted < 1000)
        ++accepted;
    // The socket holds a few, the queue up to its limit, then sending is refused.
    EXPECT_GT(accepted, 10);
    // Staying under 100 shows the refusal came from the channel's own limit and not from the loop
    // cap.
    EXPECT_LT(accepted, 100);
    // Every record that Send accepted must still arrive, with a 20 second allowance.
    ASSERT_TRUE(RunQtUntil([&] { return m_atB.size() == static_cast<std::size_t>(accepted); }, 20000));
}

TEST_F(HostChannelTest, ARecordTheSocketCannotTakeIsDroppedAloneAndLogged)
{
    // A send buffer smaller than the largest record: such a record fails with EMSGSIZE.
    const int small = 16 * 1024;
    // Set on fd 0 before Connect, so channel A sends through the 16 KiB buffer.
    ASSERT_EQ(::setsockopt(m_fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    Connect();
    FreshLog();
    int closed = 0;
    QObject::connect(m_a.get(), &THostChannel::Closed, [&closed] { ++closed; });

    EXPECT_TRUE(m_a->Send(HC_SOUND_OFF));
    // A full-size payload cannot fit the small buffer, so this Send alone returns false; the
    // records before and after it still get through.
    EXPECT_FALSE(m_a->Send(HM_OPENURL, TBytes(kMaxRecordPayload, 'u')));
    EXPECT_TRUE(m_a->Send(HC_SOUND_ON));
    ASSERT_TRUE(RunQtUntil([&] { return m_atB.size() == 2; }));
    // An extra 50 ms gives any late Closed signal or stray record time to show up.
    RunQtFor(50);
    EXPECT_EQ(m_atB[0].Id, HC_SOUND_OFF);
    EXPECT_EQ(m_atB[1].Id, HC_SOUND_ON);
    EXPECT_TRUE(m_a->IsOpen());
    EXPECT_EQ(closed, 0);
    // 203 is HM_OPENURL, the id in the golden table; the log line carries the system error text.
    EXPECT_TRUE(LogHas({"record 203 dropped", "Message too long"}));
}

TEST_F(HostChannelTest, ThePeerClosingIsReportedOnce)
{
    Connect();
    int closed = 0;
    QObject::connect(m_b.get(), &THostChannel::Closed, [&closed] { ++closed; });
    // Destroying A's channel ends its side of the pair, which B must notice.
    m_a.reset();
    ASSERT_TRUE(RunQtUntil([&] { return closed > 0; }));
    // Waiting 50 ms more lets a second Closed be counted if one were emitted.
    RunQtFor(50);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(m_b->IsOpen());
    EXPECT_FALSE(m_b->Send(HC_CLOSE));
}

// Splits at every separator and keeps empty pieces: "a;;b" gives {"a", "", "b"}, and "" gives
// {""}.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

TEST_F(HostChannelTest, LaunchedHostGetsItsEndOfTheChannelAndTheQueuedRecordsOnly)
{
    ::close(m_fds[0]);
    ::close(m_fds[1]);
    THostStart start;
    start.ParentWindow = 77;
    start.HostId = 501;
    start.Url = "http://a/";
    // Cookies (120) and sound off (104); the child must report exactly these ids, in this order.
    const std::vector<TBytes> first = {EncodeRecord(HC_SET_COOKIES, *EncodeCookies({"s=1"})),
                                       EncodeRecord(HC_SOUND_OFF)};
    std::string error;
    // The child replies with a single HM_OPENURL text made of three parts joined by ';': its fd
    // list, the record ids it received, and its command-line argument.
    const auto host = LaunchHost(ZENLA_LAUNCH_CHILD, start, first, error);
    ASSERT_TRUE(host) << error;
    THostChannel channel(host->Channel);
    std::vector<TReceived> received;
    Record(channel, received);
    ASSERT_TRUE(RunQtUntil([&] { return !received.empty(); }));
    int status = -1;
    // Reaps the child and requires exit status 0.
    ASSERT_EQ(::waitpid(host->ProcessId, &status, 0), host->ProcessId);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_EQ(received[0].Id, HM_OPENURL);
    const auto text = DecodeText(AsBytes(received[0].Payload));
    ASSERT_TRUE(text);
    const auto parts = Split(std::string(text->begin(), text->end()), ';');
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1], "records=120,104");
    const std::string argument = parts[2].substr(4);
    const auto callbackAt = argument.find("callback:");
    ASSERT_NE(callbackAt, std::string::npos);
    // Takes the digits between "callback:" (9 chars) and the next bar: "...|callback:12|mute..."
    // gives "12".
    const std::string callback = argument.substr(callbackAt + 9, argument.find('|', callbackAt) - callbackAt - 9);
    // Copying the callback into start lets BuildHostCommandLine rebuild exactly the argument the
    // child received.
    start.Callback = std::stoi(callback);
    EXPECT_EQ(argument, BuildHostCommandLine(start));
    const auto fds = Split(parts[0].substr(4), ',');
    // The callback number must be one of the fds the child had open.
    EXPECT_NE(std::find(fds.begin(), fds.end(), callback), fds.end());
    // Our end of the channel stayed with us.
    EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(host->Channel)), fds.end());
}

TEST_F(HostChannelTest, AFailedLaunchLeavesNothingOpen)
{
    ::close(m_fds[0]);
    ::close(m_fds[1]);
    // The iterator holds an fd of its own while it counts, but it does so in both counts alike.
    const auto countFds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = countFds();
    std::string error;
    // An unstartable path must fail, be named in the error text, and leave the fd count unchanged.
    EXPECT_FALSE(LaunchHost("/nonexistent/Vantor", THostStart{}, {}, error));
    EXPECT_NE(error.find("/nonexistent/Vantor"), std::string::npos);
    EXPECT_EQ(countFds(), before);
}
} // namespace
