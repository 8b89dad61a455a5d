/*
 * Keeps the user's last TNC reception settings and asks for new ones in a modal dialog.
 * LastReceiveChoice reads the "receive" keys from UserSettings with defaults, and
 * RememberReceiveChoice writes them back, leaving out an archive name that masking would change.
 * QtReceiveDialog::ask fills its fields from the choice it is given. A check run on each edit
 * enables OK, and the trimmed address with the other fields is returned only when the dialog is
 * accepted.
 */
#include "window/live/receive_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "archive/store/archive_by_name.h"
#include "live/tnc_session.h"
#include "window/commands/user_settings.h"

namespace quorvex {

ReceiveChoice LastReceiveChoice() {
  QSettings settings = UserSettings();
  // With no stored value, the address is the default TNC address, the folder is the home folder,
  // and the archive and station are empty strings.
  return {settings.value("receive/address", QString(kDefaultTncAddress)).toString(),
          settings.value("receive/folder", QDir::homePath()).toString(),
          settings.value("receive/archive").toString(),
          settings.value("receive/station").toString()};
}

void RememberReceiveChoice(const ReceiveChoice& choice) {
  QSettings settings = UserSettings();
  settings.setValue("receive/address", choice.address);
  settings.setValue("receive/folder", choice.folder);
  // A password stays out of the settings file; the name is typed again.
  const std::string archive = choice.archive.toStdString();
  // Masking leaves a name unchanged only when it holds nothing to hide, so only such names are
  // stored. Otherwise an empty string is written, and the next LastReceiveChoice gives no archive.
  settings.setValue("receive/archive",
                    archive::MaskedArchiveName(archive) == archive ? choice.archive : QString());
  settings.setValue("receive/station", choice.station);
}

std::optional<ReceiveChoice> QtReceiveDialog::ask(QWidget* parent, const ReceiveChoice& last) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Receive from TNC");
  dialog.setMinimumWidth(480);
  // Every widget is a child of the stack-allocated dialog and is destroyed with it when ask
  // returns.
  auto* address = new QLineEdit(last.address, &dialog);
  address->setObjectName("tncAddress");
  address->setPlaceholderText(kDefaultTncAddress);
  auto* folder = new QLineEdit(last.folder, &dialog);
  folder->setObjectName("recordingFolder");
  auto* browse = new QPushButton("Browse…", &dialog);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder);
  folderRow->addWidget(browse);
  auto* archive = new QLineEdit(last.archive, &dialog);
  archive->setObjectName("archiveName");
  archive->setPlaceholderText("none");
  archive->setToolTip(
      "An SQLite file or a postgresql:// name: each frame received is stored in it as a "
      "reception of the station below, as quorvex-cli follow --archive stores it");
  auto* browseArchive = new QPushButton("Browse…", &dialog);
  browseArchive->setObjectName("browseArchive");
  auto* archiveRow = new QHBoxLayout;
  archiveRow->addWidget(archive);
  archiveRow->addWidget(browseArchive);
  auto* station = new QLineEdit(last.station, &dialog);
  station->setObjectName("station");
  station->setPlaceholderText("needed with an archive");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);

  // Passing the dialog makes this form the dialog's layout. The two button rows are nested
  // layouts, which the form takes over.
  auto* form = new QFormLayout(&dialog);
  form->addRow("KISS TCP port (host:port):", address);
  form->addRow("Record to folder:", folderRow);
  form->addRow("Archive to:", archiveRow);
  form->addRow("Station of the receptions:", station);
  form->addRow(buttons);

  // The address is trimmed before parsing, just as the returned choice is trimmed. A station is
  // required only when an archive name has been typed.
  auto check = [&] {
    const bool usable = ParseTncAddress(address->text().trimmed().toStdString()).has_value() &&
                        QDir(folder->text()).exists() &&
                        (archive->text().isEmpty() || !station->text().isEmpty());
    buttons->button(QDialogButtonBox::Ok)->setEnabled(usable);
  };
  // The lambdas capture locals by reference. This holds because every signal that can reach them
  // fires during exec, inside this function's scope.
  QObject::connect(address, &QLineEdit::textChanged, &dialog, check);
  QObject::connect(folder, &QLineEdit::textChanged, &dialog, check);
  QObject::connect(archive, &QLineEdit::textChanged, &dialog, check);
  QObject::connect(station, &QLineEdit::textChanged, &dialog, check);
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
    const QString chosen =
        QFileDialog::getExistingDirectory(&dialog, "Folder for the recording", folder->text());
    // A cancelled folder chooser returns an empty string and leaves the field unchanged.
    if (!chosen.isEmpty()) folder->setText(QDir::toNativeSeparators(chosen));
  });
  QObject::connect(browseArchive, &QPushButton::clicked, &dialog, [&] {
    // An archive that does not exist yet is created by the reception.
    const QString chosen = QFileDialog::getSaveFileName(&dialog, "Archive", archive->text(),
                                                        "Archives (*.db *.sqlite);;All files (*)",
                                                        nullptr, QFileDialog::DontConfirmOverwrite);
    // Setting the text fires textChanged, so the check runs again.
    if (!chosen.isEmpty()) archive->setText(QDir::toNativeSeparators(chosen));
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // The check runs once up front so that OK starts in the right state for the values filled in
  // from last.
  check();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // Only the address is trimmed; the folder, archive and station come back exactly as typed or
  // browsed.
  return ReceiveChoice{address->text().trimmed(), folder->text(), archive->text(), station->text()};
}

}  // namespace quorvex
