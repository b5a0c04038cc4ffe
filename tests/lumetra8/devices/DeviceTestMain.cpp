// The device layer runs on the GUI thread's event loop: every test program has one QCoreApplication, or a
// QApplication where its tests also open the program's windows over the devices (DEVICE_TEST_WINDOWS).
#include <gtest/gtest.h>

#ifdef DEVICE_TEST_WINDOWS
#include <QApplication>
using TDeviceTestApplication = QApplication;
#else
#include <QCoreApplication>
using TDeviceTestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TDeviceTestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
