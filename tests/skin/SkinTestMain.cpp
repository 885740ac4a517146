#include <QApplication>

#include <gtest/gtest.h>

// The toolkit's tests need an application object for pictures, fonts and widgets; the
// offscreen platform draws without a display.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
