// main() of the face API's test programs: an application object for event
// loops and queued signals, and a semaphore key of this process's own, so that
// a test holding the semaphore on purpose does not stall test programs running
// beside it. (The one test of the real key sets it back itself.)
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "kwfacedatabase_p.h"

int main(int argc, char** argv)
{
    FaceDatabasePrivate::setSemaphoreKeyForTests(QStringLiteral("facehub-test-%1").arg(QCoreApplication::applicationPid()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
