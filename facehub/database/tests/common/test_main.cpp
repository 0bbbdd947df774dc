// main() of the face API's test programs: an application object for event
// loops and queued signals, and a semaphore key of this process's own, so that
// a test holding the semaphore on purpose does not stall test programs running
// beside it. (The one test of the real key sets it back itself.)
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    qputenv("FACEHUB_SEMAPHORE_KEY", "facehub-test-" + QByteArray::number(QCoreApplication::applicationPid()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
