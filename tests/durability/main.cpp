#include <QCoreApplication>

#include <gtest/gtest.h>

// The keyring cases read and write the keyring, whose calls wait in a nested
// event loop of the application.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
