/*
 * Forwards page-tab requests given as standard strings to the main window, converting each string
 * to a QString and returning the window's answer unchanged.
 */
#include "ui/MainWindowPageTabs.h"

#include <QString>
#include <QUrl>

#include "common/QbLog.h"
#include "ui/frmMain.h"

void TMainWindowPageTabs::OpenPageTab(const std::string& title, const std::string& url, std::int64_t pageId)
{
    // A page id of 0 asks the window for a new one.
    const std::int64_t id = pageId != 0 ? pageId : m_window.NewPageId();
    // Strict parsing yields an invalid QUrl for a malformed address instead of a corrected one; an
    // empty title is passed as its own flag.
    m_window.OpenPageTab(QString::fromStdString(title), QUrl(QString::fromStdString(url), QUrl::StrictMode), false,
                         title.empty(), id);
}

bool TMainWindowPageTabs::CloseTabOfPage(std::int64_t pageId)
{
    return m_window.CloseTabOfPage(pageId);
}

bool TMainWindowPageTabs::SetTabCaption(std::int64_t pageId, const std::string& title)
{
    return m_window.SetTabCaption(pageId, QString::fromStdString(title));
}

bool TMainWindowPageTabs::ShowOperationStrip(std::int64_t pageId, int kind, const std::string& userName,
                                             const std::string& gameName)
{
    return m_window.ShowOperationStrip(pageId, kind, QString::fromStdString(userName),
                                       QString::fromStdString(gameName));
}
