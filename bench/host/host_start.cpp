// Ours in the host benchmark: a window with a game panel starts a web game through the
// game host manager (Vantor in its own process), as the main program does. Prints the
// time from the start request to the page's first frame inside the panel and the peak
// memory of the host's process tree:
//   first_frame_us=<n> peak_kib=<n>
// Usage: host_start <page address> <Vantor>
#include <cstdio>

#include <QApplication>

#include "FrameProbe.h"
#include "hosting/CoreManager.h"
#include "qtsys/QtEnvironment.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: host_start <page address> <Vantor>\n");
        return 2;
    }
    PrepareQtEnvironment();
    QApplication app(argc, argv);
    QWidget window;
    window.setAttribute(Qt::WA_NativeWindow);
    window.resize(800, 600);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    TCoreManager manager(argv[2]);
    const std::int64_t started = bench::NowUs();
    TVantor* game = nullptr;
    manager.StartWebGame(&window, QStringLiteral("bench"), false, game, 0, {}, QString::fromUtf8(argv[1]), 1);
    const std::int64_t firstFrame = bench::WaitFirstFrame(window, started);
    const std::int64_t peak = game ? bench::PeakTreeKiB(game->ProcessId()) : -1;
    std::printf("first_frame_us=%lld peak_kib=%lld\n", static_cast<long long>(firstFrame),
                static_cast<long long>(peak));
    return firstFrame < 0 || peak <= 0 ? 1 : 0;
}
