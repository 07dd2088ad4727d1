// main() of the test programs: an application object exists for the whole
// run, so code that posts events, uses timers or reads the application's
// thread behaves as in the client. Built twice: corvid_testkit_main
// (QCoreApplication) and corvid_testkit_gui_main (QApplication, offscreen
// unless QT_QPA_PLATFORM says otherwise).
#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef CORVID_TESTKIT_GUI
#include <QApplication>
#endif

#include <memory>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) {
#ifdef CORVID_TESTKIT_GUI
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
#else
        app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    }
    return RUN_ALL_TESTS();
}
