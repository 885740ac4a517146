#pragma once

#include <QApplication>

#include "qtsys/QtEnvironment.h"

// The application object of the ui tests: on the display of the run when there is one, so
// that windows are seen as a user sees them, else on the offscreen platform.
inline void EnsureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareQtEnvironment();
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// The application object of tests of sizes and places: always on the offscreen platform at
// scale 1, whatever display the run has.
inline void EnsureOffscreenApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    PrepareQtEnvironment();
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}
