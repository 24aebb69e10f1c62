// Test entry of every unit-test binary: a Qt application (offscreen unless
// told otherwise) so the main queue has a real event loop, and private XDG
// folders so no test reads or writes the user's own settings and logs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir home;
  const QByteArray root = home.path().toUtf8();
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
  setenv("HOME", (root + "/home").constData(), 1);

  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Blocks still queued may own widgets. The application's teardown deletes
  // its leftover events while it holds the event list's lock, and a widget's
  // destructor takes that lock again: drop them here, where Qt deletes them
  // after letting go of the lock.
  QCoreApplication::removePostedEvents(nullptr);
  return result;
}
