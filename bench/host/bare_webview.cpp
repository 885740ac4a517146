// The reference of the host benchmark: the least program that shows a page, one
// QWebEngineView in a window. Prints the time from the load request to the page's first
// frame and the peak memory of its own process tree (the web engine's processes included):
//   first_frame_us=<n> peak_kib=<n>
// The time counts from the program's launch, as ours counts from the start request that
// launches the host: the run script gives the launch time as BENCH_LAUNCH_US ($EPOCHREALTIME
// in microseconds).
// Usage: bare_webview <page address>
#include <cstdio>

#include <QApplication>
#include <QWebEngineView>

#include <unistd.h>

#include "FrameProbe.h"
#include "qtsys/QtEnvironment.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: bare_webview <page address>\n");
        return 2;
    }
    PrepareQtEnvironment(); // the same platform and engine switches as the host
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(800, 600);
    view.show();
    while (!view.windowHandle() || !view.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const std::int64_t started = qEnvironmentVariableIsSet("BENCH_LAUNCH_US")
                                     ? qEnvironmentVariable("BENCH_LAUNCH_US").toLongLong()
                                     : bench::NowUs();
    view.load(QUrl(QString::fromUtf8(argv[1])));
    const std::int64_t firstFrame = bench::WaitFirstFrame(view, started);
    const std::int64_t peak = bench::PeakTreeKiB(::getpid());
    std::printf("first_frame_us=%lld peak_kib=%lld\n", static_cast<long long>(firstFrame),
                static_cast<long long>(peak));
    return firstFrame < 0 ? 1 : 0;
}
