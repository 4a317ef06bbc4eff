#include <gtest/gtest.h>

#include <QApplication>

// The window tests need one application object for the whole run, made before any test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
