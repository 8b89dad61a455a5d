#pragma once

#include <QApplication>
#include <QTimer>

#include <chrono>

namespace quorvex::testsupport {

// One QApplication for the whole test program, made on first use. Tests run
// under the offscreen platform (QT_QPA_PLATFORM=offscreen, set by ctest).
inline QApplication& EnsureApplication() {
  static int argc = 1;
  static char name[] = "quorvex-test";
  static char* argv[] = {name, nullptr};
  static auto* application = new QApplication(argc, argv);
  return *application;
}

// A first base of fixtures whose members are widgets: the application must
// exist before they are made.
struct WithApplication {
  WithApplication() { EnsureApplication(); }
};

// Runs the application's event loop until the program ends it; should it not
// within `limit`, ends it and says so: false.
inline bool ExecUntilQuit(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  QTimer stuck;
  stuck.setSingleShot(true);
  bool stuckFired = false;
  QObject::connect(&stuck, &QTimer::timeout, [&] {
    stuckFired = true;
    QCoreApplication::quit();
  });
  stuck.start(limit);
  QApplication::exec();
  stuck.stop();
  return !stuckFired;
}

}  // namespace quorvex::testsupport
