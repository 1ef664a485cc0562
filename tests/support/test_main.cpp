// Test entry: a Qt application object for QSettings, QProcess, timers and
// widgets, the system's debug log silenced unless KOVA_TEST_LOG is set, and
// a box about an outcome opened under a power-off hold failing the test.
#include "HoldCheckFailure.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#ifdef KOVA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    setRunLogRules();
    TestApplication app(argc, argv);
    kova::test::failTestsOnBoxUnderHold();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
