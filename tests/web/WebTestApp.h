#pragma once

#include <QApplication>

#include "qtsys/QtEnvironment.h"

// The web engine can start only once per process: one application for every test of the
// program, offscreen unless a display is asked for.
inline void EnsureWebTestApplication()
{
    static QApplication* app = []
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        PrepareQtEnvironment();
        static int argc = 1;
        static char name[] = "web_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}
