#include <QCoreApplication>
#include <gtest/gtest.h>

// The processes, sockets and the SQLite reader need an application object.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
