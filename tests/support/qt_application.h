#pragma once

#include <QApplication>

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

}  // namespace quorvex::testsupport
