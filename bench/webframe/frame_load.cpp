// Ours of the webframe benchmark: the main program's browser frame, with the program's web
// profile in a fresh folder and window.external for the page's origin, loading one page.
// Prints the time from the program's launch (BENCH_LAUNCH_US, $EPOCHREALTIME in
// microseconds) to the page's first frame on screen and the peak memory of its process
// tree, as bare_webview does:
//   first_frame_us=<n> peak_kib=<n>
// Usage: frame_load <page address> <profile folder>
#include <cstdio>

#include <QApplication>
#include <QUrl>

#include <unistd.h>

#include "../host/FrameProbe.h"
#include "qtsys/QtEnvironment.h"
#include "services/OperatorOrigins.h"
#include "web/WebCallLimits.h"
#include "web/WebProfile.h"
#include "web/fmWeb.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: frame_load <page address> <profile folder>\n");
        return 2;
    }
    PrepareQtEnvironment();
    QApplication app(argc, argv);
    const QUrl page(QString::fromUtf8(argv[1]));
    const std::string origin = WebOrigin(argv[1]);
    TWebProfile profile(argv[2], {page.host().toStdString()});
    TWebFrameSettings settings;
    settings.AllowedOrigins = {QString::fromStdString(origin)};
    settings.ParentId = 1003;
    settings.MaxParamChars = kMaxWebCallChars;
    TfmWeb frame(profile.Profile(), settings);
    frame.resize(800, 600);
    frame.show();
    while (!frame.windowHandle() || !frame.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const std::int64_t started = qEnvironmentVariableIsSet("BENCH_LAUNCH_US")
                                     ? qEnvironmentVariable("BENCH_LAUNCH_US").toLongLong()
                                     : bench::NowUs();
    frame.Navigate(page);
    const std::int64_t firstFrame = bench::WaitFirstFrame(frame, started);
    const std::int64_t peak = bench::PeakTreeKiB(::getpid());
    std::printf("first_frame_us=%lld peak_kib=%lld\n", static_cast<long long>(firstFrame),
                static_cast<long long>(peak));
    return firstFrame < 0 || frame.Failed() ? 1 : 0;
}
