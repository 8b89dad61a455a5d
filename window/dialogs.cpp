/*
 * Toolkit versions of the dialog interfaces, each run modally until the user closes it.
 */
#include "window/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace quorvex {

void QtMessageBox::show(QWidget* parent, const QString& title, const QString& text,
                        MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                  title, text, QMessageBox::Ok, parent);
  box.exec();
}

OpenFilesAnswer QtFileDialog::openFiles(QWidget* parent, const QString& filters) {
  OpenFilesAnswer answer;
  answer.paths = QFileDialog::getOpenFileNames(parent, QString(), QString(), filters);
  // An empty choice counts as a cancel; this dialog never answers TooManyFiles.
  answer.outcome = answer.paths.isEmpty() ? OpenFilesAnswer::Outcome::Cancelled
                                          : OpenFilesAnswer::Outcome::Chosen;
  return answer;
}

}  // namespace quorvex
