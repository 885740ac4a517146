#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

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

private:
    TTempFolder m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};
