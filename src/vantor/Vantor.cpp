// Entry of the game host: one process per running web or Flash game, shown inside a window of the
// main program. Exit codes: 0 for a normal end and for every start that cannot go on,
// 57005 when the parent window disappears or the channel to the main program closes (a
// process status keeps the low byte: 173).
#include <memory>

#include <QApplication>
#include <QTimer>
#include <QUrl>

#include <malloc.h>

#include "common/DeployConfig.h"
#include "common/Folders.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "qtsys/QtEnvironment.h"
#include "vantor/CmdLineArgs.h"
#include "vantor/FlashRunWindow.h"
#include "vantor/FlashScheme.h"
#include "vantor/HostConfig.h"
#include "vantor/WebBrowerWindow.h"
#include "web/WebCallExternal.h"

namespace
{
// A game host runs for hours: every 30 minutes the heap's free memory goes back to the
// system instead of staying at the game's peak.
constexpr int kTrimIntervalMs = 1800000;

// The operator's servers whose pages may use window.external beside the game's own host.
std::vector<std::string> ServerBases()
{
    std::vector<std::string> errors;
    const auto deploy = TDeployConfig::Load(TDeployConfig::DefaultPath(), errors);
    if (!deploy)
    {
        for (const auto& error : errors)
            QbLog().Log(error);
        return {};
    }
    std::vector<std::string> bases;
    for (int kind = 0; kind <= static_cast<int>(TServerKind::InstallStatistics); ++kind)
        bases.push_back(deploy->ServerBase(static_cast<TServerKind>(kind)));
    return bases;
}
} // namespace

int main(int argc, char** argv)
{
    // The report goes to the data folder, never to whatever directory the host inherited.
    if (const auto data = GetDataFolder(); !data.empty())
        InstallFatalSignalHandler(data / "Vantor.dmp");

    const CCmdLineArgs args(JoinArguments(argc, argv));
    HostConfig config;
    if (!ReadHostConfig(args, config))
    {
        QbLog().Log("Vantor: no game address on the command line");
        return 0;
    }
    QbLogFmt("Vantor starting: host %lld, kind %d", static_cast<long long>(config.HostId), config.Kind);

    PrepareQtEnvironment();
    CFlashScheme::Register();
    int qtArgc = 1; // the game's arguments are not the toolkit's
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<CGameRunWindow> window;
    if (config.Kind == HostConfig::kFlash)
    {
        window = std::make_unique<CFlashRunWindow>(config, CFlashScheme::FindPlayerFolder());
    }
    else
    {
        const QStringList origins =
            TWebCallExternal::BuildAllowedOrigins(QUrl(QString::fromStdString(config.Url)), ServerBases());
        window = std::make_unique<CWebBrowerWindow>(config, origins, ReadParentId(GetConfigFolder()));
    }
    if (!window->Init())
        return 0;
    if (!window->Create())
    {
        window->Uninit();
        return 0;
    }
    QTimer trim;
    QObject::connect(&trim, &QTimer::timeout, [] { ::malloc_trim(0); });
    trim.start(kTrimIntervalMs);

    window->ShowGame();
    const int code = QApplication::exec();
    window->Uninit();
    QbLogFmt("Vantor: ending with %d", code);
    return code;
}
