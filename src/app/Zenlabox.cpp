// Entry of the main program.
#include <QMessageBox>
#include <QUrl>

#include "app/PortalWindow.h"
#include "app/TestState.h"
#include "app/ZenlaApplication.h"
#include "common/DeployConfig.h"
#include "common/Folders.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"

int main(int argc, char** argv)
{
    if (const auto data = GetDataFolder(); !data.empty())
        InstallFatalSignalHandler(data / "Zenlabox.dmp");
    QbLog().Log("Zenlabox starting, version " ZENLA_VERSION);

    TZenlaApplication::PrepareEnvironment();
    TZenlaApplication app(argc, argv);
    TTestState state;

    std::vector<std::string> errors;
    const auto deployFile = TDeployConfig::DefaultPath();
    const auto deploy = TDeployConfig::Load(deployFile, errors);
    if (!deploy)
    {
        QString text = QStringLiteral("%1:\n").arg(QString::fromStdString(deployFile.string()));
        for (const auto& error : errors)
        {
            QbLog().Log(error, 0, TQbLog::kOutputThreshold);
            text += QString::fromStdString(error) + '\n';
        }
        state.Set(QStringLiteral("deployErrors"), static_cast<int>(errors.size()));
        if (!qEnvironmentVariableIsSet("ZENLA_TEST_STATE"))
            QMessageBox::critical(nullptr, QStringLiteral("Zenla"), text);
        return 2;
    }

    TPortalWindow window(QUrl(QString::fromStdString(deploy->ServerBase(TServerKind::Portal))), state);
    window.show();
    state.Set(QStringLiteral("runState"), QStringLiteral("running"));
    const int code = app.exec();
    state.Set(QStringLiteral("runState"), QStringLiteral("closed"));
    return code;
}
