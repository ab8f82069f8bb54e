#include <QCoreApplication>

#include <gtest/gtest.h>

// The secret store's calls wait in a nested event loop, which needs the
// application object.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
