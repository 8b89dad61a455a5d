#include "window/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace quorvex {

void QtMessageBox::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

OpenFilesAnswer QtFileDialog::openFiles(QWidget* parent, const QString& filters) {
  OpenFilesAnswer answer;
  answer.paths = QFileDialog::getOpenFileNames(parent, QString(), QString(), filters);
  answer.outcome = answer.paths.isEmpty() ? OpenFilesAnswer::Outcome::Cancelled
                                          : OpenFilesAnswer::Outcome::Chosen;
  return answer;
}

}  // namespace quorvex
