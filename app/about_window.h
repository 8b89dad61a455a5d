#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace quorvex {

// The About window Info: title, notice lines, version line, homepage and
// e-mail, the warranty disclaimer and a picture of the satellite. It has no
// commands; it is shown without an owner and removes itself when closed.
class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AboutWindow(QWidget* parent = nullptr);

  // "Version 0.1.0    (11 July 2017)", the project's version, with four blanks
  // before the bracket.
  static QString VersionLine();
  // The warranty disclaimer: one paragraph of 485 characters, in capitals.
  static QString Disclaimer();

  // Places the window in the middle of its screen.
  void centreOnScreen();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setWindowLook();
  void createTexts();
  void createVersionFrame();
  void createLinks();
  void createDisclaimer();
  void createPicture();
  QLabel* createLabel(const char* name, const QRect& place, const QString& text,
                      QWidget* parent = nullptr);
};

}  // namespace quorvex
