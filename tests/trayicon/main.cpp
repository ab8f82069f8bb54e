#include "Application.h"

#include <QApplication>

#include <gtest/gtest.h>

// QMenu needs a QApplication; the tests run on the offscreen platform.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    TApplication application;
    return RUN_ALL_TESTS();
}
