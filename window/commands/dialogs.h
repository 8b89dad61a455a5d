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

// What an open dialog returned. A confirmed choice comes in the dialog's
// text form: one full path, or the folder followed by each chosen name, all
// separated by NUL (ParseDialogSelection reads it).
struct OpenDialogAnswer {
  enum class Outcome { Chosen, Cancelled, DoesNotFit };
  Outcome outcome = Outcome::Cancelled;
  QString text;
};

// The longest dialog text an open dialog hands back, in characters; a
// longer selection is reported as DoesNotFit.
inline constexpr int kDialogTextCapacity = 2048;

// The dialog text form of `paths`, which a dialog chose in one folder: the
// single path as it is, or the folder (with the platform's separators), then
// each file name, separated by NUL.
QString DialogSelectionText(const QStringList& paths);

// The answer for a confirmed choice of `paths`: Chosen with their dialog
// text, or DoesNotFit when that text is longer than kDialogTextCapacity.
OpenDialogAnswer ChosenAnswer(const QStringList& paths);

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // A modal open dialog for log files that allows several files at once.
  virtual OpenDialogAnswer openLogs(QWidget* parent) = 0;
};

// What a window's time field (`field`: "From", "To") says when the one
// grammar of typed times (base's ParseUtcTime) cannot read its text; the
// plot window and Open Archive say the same.
QString NoTimeFieldText(const QString& field);

// The toolkit's own dialogs.
class QtMessageBox : public MessageBox {
 public:
  void show(QWidget* parent, const QString& title, const QString& text, MessageIcon icon) override;
};

class QtFileDialog : public FileDialog {
 public:
  OpenDialogAnswer openLogs(QWidget* parent) override;
};

// The dialogs a window uses; null members fall back to the toolkit's own.
struct Dialogs {
  MessageBox* messageBox = nullptr;
  FileDialog* fileDialog = nullptr;
};

}  // namespace quorvex
