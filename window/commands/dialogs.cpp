/*
 * Wraps the toolkit's message box and open dialog, and builds the dialog's NUL-separated text from
 * its chosen paths. openLogs runs the dialog and hands its files to ChosenAnswer, which builds the
 * text through DialogSelectionText.
 */
#include "window/commands/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace quorvex {

void QtMessageBox::show(QWidget* parent, const QString& title, const QString& text,
                        MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                  title, text, QMessageBox::Ok, parent);
  box.exec();
}

QString NoTimeFieldText(const QString& field) {
  return field + " is no UTC time: write YYYY-MM-DD hh:mm:ss";
}

QString DialogSelectionText(const QStringList& paths) {
  // A single path comes back alone, with native separators. An empty list gives an empty text.
  if (paths.size() == 1) return QDir::toNativeSeparators(paths.front());
  QString text;
  if (paths.isEmpty()) return text;
  // A root folder keeps its trailing separator, as the platform's dialog
  // gives it.
  text = QDir::toNativeSeparators(QFileInfo(paths.front()).absolutePath());
  // The folder comes only from the first path. Each name follows a NUL, so "/logs/a" and "/logs/b"
  // give "/logs", NUL, "a", NUL, "b".
  for (const QString& path : paths) {
    text += QChar(u'\0');
    text += QFileInfo(path).fileName();
  }
  return text;
}

OpenDialogAnswer ChosenAnswer(const QStringList& paths) {
  OpenDialogAnswer answer;
  answer.text = DialogSelectionText(paths);
  // The length counts QString characters, so a text of exactly 2048 still fits. A longer one is
  // answered as DoesNotFit with an empty text.
  answer.outcome = answer.text.size() > kDialogTextCapacity ? OpenDialogAnswer::Outcome::DoesNotFit
                                                            : OpenDialogAnswer::Outcome::Chosen;
  if (answer.outcome == OpenDialogAnswer::Outcome::DoesNotFit) answer.text.clear();
  return answer;
}

OpenDialogAnswer QtFileDialog::openLogs(QWidget* parent) {
  // No title, folder or default extension of our own: the toolkit's defaults.
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters({"Log Files (*.kss)", "Text Files (*.txt)", "All Files (*)"});
  // A cancel, or an accept with nothing chosen, returns the default answer: Cancelled with an
  // empty text.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return ChosenAnswer(dialog.selectedFiles());
}

}  // namespace quorvex
