#pragma once

#include <cstdint>
#include <string>

#include "web/WebCommandTargets.h"

class TfrmMain;

// The main window's page tabs as the page commands see them. The window outlives this
// object; its owner registers it with the dispatcher and clears it before the window goes.
class TMainWindowPageTabs final : public IWebPageTabs
{
public:
    explicit TMainWindowPageTabs(TfrmMain& window) : m_window(window) {}

    // pageId 0 (a page that names no game) gets a fresh id. Without a title the caption
    // follows the document's title.
    void OpenPageTab(const std::string& title, const std::string& url, std::int64_t pageId) override;
    bool CloseTabOfPage(std::int64_t pageId) override;
    bool SetTabCaption(std::int64_t pageId, const std::string& title) override;
    // Only a web game tab of that page gets the strip; any other tab or id: nothing.
    bool ShowOperationStrip(std::int64_t pageId, int kind, const std::string& userName,
                            const std::string& gameName) override;

private:
    TfrmMain& m_window;
};
