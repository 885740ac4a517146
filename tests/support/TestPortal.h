#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/DeployConfig.h"
#include "support/TempFolder.h"

// The local portal (devportal/portal.py) as a child process on a free loopback port, its
// request log in a temporary folder. Stopped when the object goes away.
class TTestPortal final
{
public:
    // filesFolder: served under /files/ (nothing there when empty).
    explicit TTestPortal(const std::filesystem::path& filesFolder = {});
    ~TTestPortal();
    TTestPortal(const TTestPortal&) = delete;
    TTestPortal& operator=(const TTestPortal&) = delete;

    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by target ("/files/a.bin?cut=10").
    std::string Url(const std::string& target) const;

    // The request log so far: one JSON object per answered request, oldest first.
    std::vector<std::string> LogLines() const;
    // POSTs body to /_control/<name> ("fault", "reset"); the answer's status, 0 when the
    // portal could not be reached.
    int Control(const std::string& name, const std::string& body = "{}") const;
    // Sends method to target ("/_control/model?fun=X") and keeps the answer's body in
    // *answer; returns the status, 0 when the portal could not be reached.
    int Ask(const std::string& method, const std::string& target, const std::string& body, std::string* answer) const;

    // The base address of each server kind on the portal, each kind under its own path as
    // each has its own host in a deployment ("http://127.0.0.1:<port>/servers/api/").
    const std::string& ServerBase(TServerKind kind) const;
    // All of them in TServerKind order, as TServerApi takes them.
    const std::vector<std::string>& ServerBases() const { return m_bases; }
    // The path part of a kind's base followed by path ("/servers/api/" + "api/x"), as the
    // request log and faults name it.
    std::string ServerPath(TServerKind kind, const std::string& path) const;

private:
    void ReadServerBases();
    // Sends one request and returns the answer's status (0 when the portal could not be
    // reached); the body goes to *body when given.
    int Exchange(const std::string& method, const std::string& target, const std::string& body,
                 std::string* answerBody) const;

    TTempFolder m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
    std::vector<std::string> m_bases;
};
