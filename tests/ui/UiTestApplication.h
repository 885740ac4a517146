#pragma once

#include <QApplication>

#include "qtsys/QtEnvironment.h"

namespace ui_test_detail
{
inline void MakeApplication()
{
    PrepareQtEnvironment();
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}
} // namespace ui_test_detail

// The application object of the ui tests: on the display of the run when there is one, so
// that windows are seen as a user sees them, else on the offscreen platform.
inline void EnsureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ui_test_detail::MakeApplication();
}

// The application object of tests of sizes and places: always on the given platform at
// scale 1, whatever the run's environment says.
inline void EnsurePlatformApplication(const char* platform)
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("QT_SCALE_FACTOR", "1");
    ui_test_detail::MakeApplication();
}

inline void EnsureOffscreenApplication()
{
    EnsurePlatformApplication("offscreen");
}
