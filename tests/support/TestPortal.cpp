/*
 * Runs the Python portal as a child process, learns its port from the port file the portal writes,
 * and talks to it over HTTP/1.1 on loopback, one connection per request. The constructor waits for
 * the port, then asks /_control/servers for each server kind's base address. The destructor stops
 * and reaps the child before the member temporary folder, which holds the port file and the
 * request log, is removed.
 */
#include "support/TestPortal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/FileOps.h"
#include "common/QbLog.h"

extern char** environ;

namespace
{
constexpr auto kStartTimeout = std::chrono::seconds(15);

bool SendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size())
    {
        // MSG_NOSIGNAL makes a closed connection return an error rather than raise SIGPIPE in the
        // test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

TTestPortal::TTestPortal(const std::filesystem::path& filesFolder)
{
    const std::filesystem::path source = ZENLA_SOURCE_DIR;
    const auto portFile = m_folder / "port";
    // With port 0 the portal picks the port itself and reports it through the port file.
    std::vector<std::string> args = {"/usr/bin/python3",
                                     (source / "devportal" / "portal.py").string(),
                                     "--port",
                                     "0",
                                     "--port-file",
                                     portFile.string(),
                                     "--log",
                                     (m_folder / "requests.jsonl").string()};
    if (!filesFolder.empty())
    {
        args.push_back("--files");
        args.push_back(filesFolder.string());
    }
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Its "listening" line is not wanted in the test's output; errors still show.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On spawn failure m_port stays 0, so Running() is false.
    if (spawned != 0)
    {
        m_pid = -1;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::string text;
        // The file is polled every 20 ms for up to 15 s. atoi takes its leading digits.
        if (ReadFileBytes(portFile, text, 64) && !text.empty())
        {
            m_port = std::atoi(text.c_str());
            ReadServerBases();
            return;
        }
        int status = 0;
        // A child that exits before writing the port is reaped here and m_pid is cleared, so the
        // destructor sends no signal.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TTestPortal::~TTestPortal()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Waiting until the child is reaped leaves no zombie. EINTR restarts the wait.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

std::string TTestPortal::Url(const std::string& target) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

std::vector<std::string> TTestPortal::LogLines() const
{
    std::vector<std::string> lines;
    std::string text = ReadFileText(m_folder / "requests.jsonl");
    // The portal may be writing another request's entry right now: only lines it has
    // finished (ended by a line feed) are entries.
    const std::size_t lastFeed = text.rfind('\n');
    // For "a\nb\npar" the last feed is at index 3, so the text is cut to "a\nb\n". Text without
    // any line feed becomes empty.
    text.erase(lastFeed == std::string::npos ? 0 : lastFeed + 1);
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

int TTestPortal::Control(const std::string& name, const std::string& body) const
{
    return Exchange("POST", "/_control/" + name, body, nullptr);
}

int TTestPortal::Ask(const std::string& method, const std::string& target, const std::string& body,
                     std::string* answer) const
{
    return Exchange(method, target, body, answer);
}

void TTestPortal::ReadServerBases()
{
    std::string answer;
    // Without a 200 answer, m_port is reset to 0, so Running() is false and m_bases stays empty.
    if (Exchange("GET", "/_control/servers", "", &answer) != 200)
    {
        m_port = 0;
        return;
    }
    const auto bases = nlohmann::json::parse(answer, nullptr, false);
    // The bases are filled in TServerKind order, so an entry's index equals the kind's value,
    // which ServerBase relies on. Kinds absent from the answer get an empty base.
    for (int kind = 0; kind <= static_cast<int>(TServerKind::InstallStatistics); ++kind)
    {
        const char* key = ServerKindKey(static_cast<TServerKind>(kind));
        m_bases.push_back(bases.is_object() && bases.contains(key) ? bases[key].get<std::string>() : std::string());
    }
}

const std::string& TTestPortal::ServerBase(TServerKind kind) const
{
    // vector::at throws std::out_of_range when the bases were never read.
    return m_bases.at(static_cast<std::size_t>(kind));
}

std::string TTestPortal::ServerPath(TServerKind kind, const std::string& path) const
{
    return ServerBase(kind).substr(Url("").size()) + path;
}

int TTestPortal::Exchange(const std::string& method, const std::string& target, const std::string& body,
                          std::string* answerBody) const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    // Connection: close makes the portal end the stream after its answer, so reading until recv
    // returns 0 collects all of it.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        SendAll(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body))
    {
        // answer gathers the raw response. The status is parsed from the digits after the first
        // space, so "HTTP/1.1 200 OK" gives 200; it stays 0 for anything not starting with HTTP/.
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        // "HTTP/1.1 200 OK"
        if (answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0)
            status = std::atoi(answer.c_str() + answer.find(' ') + 1);
        // The body is every byte after the first blank line, taken as it came.
        if (const auto end = answer.find("\r\n\r\n"); answerBody != nullptr && end != std::string::npos)
            *answerBody = answer.substr(end + 4);
    }
    ::close(fd);
    // 0 also covers a failed socket, connect or send.
    return status;
}
