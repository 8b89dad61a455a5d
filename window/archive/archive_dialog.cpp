#include "window/archive/archive_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "analysis/utc_time.h"
#include "archive/store/archive_by_name.h"
#include "decoder/reception_time.h"
#include "window/commands/background_call.h"
#include "window/commands/user_settings.h"

namespace quorvex {

QString ArchiveTimeField(std::int64_t ms) {
  return QString::fromStdString(FormatUtc(std::floor(static_cast<double>(ms) / 1000), 0));
}

QString ArchiveSummaryText(const archive::ArchiveSummary& summary) {
  QString text = QString("%1 %2, %3 telemetry")
                     .arg(summary.frames)
                     .arg(summary.frames == 1 ? "frame" : "frames")
                     .arg(summary.telemetryFrames);
  if (summary.frames != 0)
    text += QString("\nfirst %1\nlast %2")
                .arg(QString::fromStdString(FormatReceptionTime(summary.firstMs)))
                .arg(QString::fromStdString(FormatReceptionTime(summary.lastMs)));
  return text;
}

ArchiveChoice LastArchiveChoice() {
  QSettings settings = UserSettings();
  ArchiveChoice choice;
  choice.name = QFile::encodeName(settings.value("archive/name").toString()).toStdString();
  choice.from = settings.value("archive/from").toString();
  choice.to = settings.value("archive/to").toString();
  return choice;
}

void RememberArchiveChoice(const ArchiveChoice& choice) {
  // A password stays out of the settings file; the name is typed again, and
  // a range without its archive means nothing.
  const bool kept = archive::MaskedArchiveName(choice.name) == choice.name;
  QSettings settings = UserSettings();
  settings.setValue("archive/name", kept ? QFile::decodeName(choice.name.c_str()) : QString());
  settings.setValue("archive/from", kept ? choice.from : QString());
  settings.setValue("archive/to", kept ? choice.to : QString());
}

ArchiveChoice QtArchiveDialog::askForArchive(QWidget* parent, const ArchiveChoice& last,
                                             const Describe& describe) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Open Archive");
  auto* name = new QLineEdit(&dialog);
  name->setObjectName("ArchiveName");
  name->setPlaceholderText("an archive file, or postgresql://…");
  name->setMinimumWidth(name->fontMetrics().horizontalAdvance(QString(48, u'M')));
  auto* browse = new QPushButton("&Browse…", &dialog);
  auto* about = new QLabel(&dialog);
  about->setObjectName("ArchiveSummary");
  about->setTextFormat(Qt::PlainText);
  about->setWordWrap(true);
  auto* from = new QLineEdit(&dialog);
  auto* to = new QLineEdit(&dialog);
  for (QLineEdit* field : {from, to}) {
    field->setPlaceholderText("YYYY-MM-DD hh:mm:ss");
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance("0000-00-00 00:00:00  "));
  }
  from->setObjectName("ArchiveFrom");
  to->setObjectName("ArchiveTo");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setEnabled(false);
  // Return in a field opens the archive, never the file dialog.
  browse->setAutoDefault(false);
  ok->setDefault(true);

  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(name, 1);
  nameRow->addWidget(browse);
  auto* form = new QFormLayout;
  auto* nameLabel = new QLabel("&Archive:", &dialog);
  nameLabel->setBuddy(name);
  form->addRow(nameLabel, nameRow);
  form->addRow(QString(), about);
  form->addRow("&From (UTC):", from);
  form->addRow("&To (UTC):", to);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(buttons);

  // The name last described, so that leaving the field again reads nothing.
  // A server's name stands in the field with its password masked once it
  // has been read; the field's masked text then stands for that name.
  // A label that wraps onto more lines does not grow a dialog that is shown
  // already: the dialog grows with its text, so that an error of several
  // lines shows whole, and the label's tooltip holds the text too.
  const auto say = [&](const QString& text) {
    about->setText(text);
    about->setToolTip(text);
    if (!dialog.isVisible()) return;
    dialog.layout()->activate();
    const int needed = dialog.heightForWidth(dialog.width());
    if (needed > dialog.height()) dialog.resize(dialog.width(), needed);
  };
  std::string described;
  // The summary is read on a thread of its own, so that a server that does
  // not answer holds neither the dialog nor its Cancel; a summary that comes
  // after the name changed, or after the dialog closed, is dropped, and the
  // store it was read from is stopped, its wait on a server with it.
  BackgroundCall describing;
  bool reading = false;
  // The last archive's range stands in the fields until another archive is
  // named.
  bool keepRange = false;
  const auto showDescription = [&](const ArchiveDescription& description) {
    reading = false;
    if (!description.error.empty()) {
      say(QString::fromStdString(description.error));
      ok->setEnabled(false);
      return;
    }
    say(ArchiveSummaryText(description.summary));
    // The whole range of the archive, which the user may narrow; the last
    // archive keeps the range chosen for it.
    const bool any = description.summary.frames != 0;
    if (!keepRange) {
      from->setText(any ? ArchiveTimeField(description.summary.firstMs) : QString());
      to->setText(any ? ArchiveTimeField(description.summary.lastMs) : QString());
    }
    keepRange = false;
    ok->setEnabled(true);
  };
  const auto show = [&] {
    std::string chosen = QFile::encodeName(name->text().trimmed()).toStdString();
    if (!described.empty() && chosen == archive::MaskedArchiveName(described)) chosen = described;
    if (chosen.empty() || chosen == described) return;
    described = chosen;
    const QString masked = QString::fromStdString(archive::MaskedArchiveName(chosen));
    if (masked != QString::fromStdString(chosen)) name->setText(masked);
    say("Reading " + masked + "…");
    ok->setEnabled(false);
    reading = true;
    auto stop = std::make_shared<archive::ArchiveStop>();
    describing.start(
        [describe, chosen, stop, &showDescription](BackgroundCall::Link& link) {
          auto description = std::make_shared<ArchiveDescription>(describe(chosen, stop.get()));
          link.post([description, &showDescription] { showDescription(*description); });
        },
        [stop] { stop->stop(); });
  };
  QObject::connect(name, &QLineEdit::editingFinished, &dialog, show);
  QObject::connect(name, &QLineEdit::textEdited, &dialog, [&] {
    ok->setEnabled(false);
    keepRange = false;
    // A summary still on its way is of a name no longer there.
    if (reading) {
      describing.abandon();
      reading = false;
      described.clear();
    }
  });
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
    const QString file = QFileDialog::getOpenFileName(
        &dialog, "Open Archive", QString(), "Archives (*.sqlite *.db);;All Files (*)");
    if (file.isEmpty()) return;
    name->setText(file);
    keepRange = false;
    show();
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  if (!last.name.empty()) {
    name->setText(QFile::decodeName(last.name.c_str()));
    from->setText(last.from);
    to->setText(last.to);
    keepRange = true;
    show();
  }

  const int answer = dialog.exec();
  describing.abandon();
  if (answer != QDialog::Accepted) return {};
  ArchiveChoice choice;
  choice.confirmed = true;
  choice.name = described;
  choice.from = from->text().trimmed();
  choice.to = to->text().trimmed();
  return choice;
}

}  // namespace quorvex
