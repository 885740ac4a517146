// The global manager's browser cleanup: what the cleanup library may clear, and where.
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/GlobalManager.h"
#include "app/Options.h"
#include "common/Folders.h"
#include "hosting/CoreManager.h"
#include "hosting/IEHelper.h"
#include "ui/BrowserCleanup.h"
#include "web/BrowserDataClear.h"
#include "web/WebProfile.h"

namespace
{
// The portal pages shown in this program (their histories are the profile's pages').
QList<QWebEnginePage*> PagesOfProfile(const QWebEngineProfile* profile)
{
    // Collects each distinct page of the given profile from the widgets that exist at the moment
    // of the call. Views of another profile are skipped, and a page shown in two views is taken
    // once.
    QList<QWebEnginePage*> pages;
    const auto widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
    {
        auto* view = qobject_cast<QWebEngineView*>(widget);
        if (view && view->page() && view->page()->profile() == profile && !pages.contains(view->page()))
            pages.push_back(view->page());
    }
    return pages;
}
} // namespace

// Built on the first call and kept, so the folders, the games path and the host manager are read
// only once per run.
TIEHelper& TGlobalManager::IEHelper()
{
    if (m_ieHelper)
        return *m_ieHelper;
    TIEHelper::TSettings settings;
    settings.TempFolder = GetTempFolder();
    settings.ConfigFolder = GetConfigFolder();
    settings.DataFolder = GetDataFolder();
    // GamesFolder is set only when the option GamePath is not empty; otherwise it stays at the
    // settings' default.
    if (const std::string& games = Options().Paths.GamePath(); !games.empty())
        settings.GamesFolder = std::filesystem::path(games) / "Games";
    settings.StartTime = m_startTime;
    // CoreManager() creates the host manager here if it does not exist yet.
    settings.Hosts = &CoreManager();
    // Fails with a reason until a portal profile exists. After that, it clears the data named by
    // the flags in what from the profile and from the pages its views show.
    settings.ClearPortal = [this](std::uint32_t what, QString& reason)
    {
        if (!m_portalProfile)
        {
            reason = QStringLiteral("no portal profile");
            return false;
        }
        QWebEngineProfile* profile = m_portalProfile->Profile();
        return ClearBrowserData(profile, PagesOfProfile(profile), what);
    };
    m_ieHelper = std::make_unique<TIEHelper>(std::move(settings));
    return *m_ieHelper;
}

TBrowserCleanup& TGlobalManager::BrowserCleanup()
{
    if (m_browserCleanup)
        return *m_browserCleanup;
    // The cleanup gets a getter instead of the helper, so the helper and its settings are built
    // only when the cleanup first asks for them.
    m_browserCleanup = std::make_unique<TBrowserCleanup>([this]() -> TIEHelper& { return IEHelper(); });
    return *m_browserCleanup;
}

void TGlobalManager::CleanBrowser(TfmBottom* bar)
{
    // Presses while the manager is still being created or is closing are ignored, and then the
    // cleanup is not even created.
    if (m_runState != rsRunning)
        return;
    BrowserCleanup().Request(bar);
}
