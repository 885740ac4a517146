#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include "app/ZenlaApplication.h"

TEST(ZenlaApplicationTest, ClosingTheLastWindowDoesNotEndTheProgram)
{
    // Started in the tray ("mini:1"), the program may have no window but a dialog, such as
    // the crash report; closing it must not end the program, only Quit does.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    TZenlaApplication app(argc, argv);
    QMessageBox dialog(QMessageBox::Critical, QStringLiteral("异常"), QStringLiteral("report"));
    dialog.show();
    bool runningAfterClose = false;
    QTimer::singleShot(50, &dialog, &QMessageBox::close);
    QTimer::singleShot(500,
                       [&]
                       {
                           runningAfterClose = true;
                           QApplication::quit();
                       });
    QTimer::singleShot(10000, [] { QApplication::exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(runningAfterClose);
}
