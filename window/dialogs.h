#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace quorvex {

// Modal dialogs sit behind these small interfaces, so that tests can drive
// the window's commands with scripted answers instead of a person.

enum class MessageIcon { None, Information };

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // A modal box with an OK button; an empty `title` leaves the toolkit's own.
  virtual void show(QWidget* parent, const QString& title, const QString& text,
                    MessageIcon icon) = 0;
};

struct OpenFilesAnswer {
  enum class Outcome { Chosen, Cancelled, TooManyFiles };
  Outcome outcome = Outcome::Cancelled;
  QStringList paths;  // full paths, when chosen
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // A modal open dialog that allows several files; `filters` in the form
  // "Log Files (*.kss);;All Files (*)".
  virtual OpenFilesAnswer openFiles(QWidget* parent, const QString& filters) = 0;
};

// The toolkit's own dialogs.
class QtMessageBox : public MessageBox {
 public:
  void show(QWidget* parent, const QString& title, const QString& text, MessageIcon icon) override;
};

class QtFileDialog : public FileDialog {
 public:
  OpenFilesAnswer openFiles(QWidget* parent, const QString& filters) override;
};

// The dialogs a window uses; null members fall back to the toolkit's own.
struct Dialogs {
  MessageBox* messageBox = nullptr;
  FileDialog* fileDialog = nullptr;
};

}  // namespace quorvex
