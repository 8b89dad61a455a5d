#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/own_settings.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_temp_folder.h"
#include "tools/loggen/loggen.h"
#include "window/archive/archive_dialog.h"
#include "window/commands/dialogs.h"
#include "window/commands/program_state.h"
#include "window/form/form1.h"
#include "window/form/parameter_panel.h"
#include "window/main_commands.h"

namespace quorvex::testsupport {

// An open dialog that gives scripted answers, one per use.
class FakeFileDialog : public FileDialog {
 public:
  OpenDialogAnswer openLogs(QWidget*) override {
    ++uses;
    if (answers.empty()) return {};
    OpenDialogAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void choose(const QString& text) { answers.push_back({OpenDialogAnswer::Outcome::Chosen, text}); }
  void cancel() { answers.push_back({OpenDialogAnswer::Outcome::Cancelled, {}}); }
  void overflow() { answers.push_back({OpenDialogAnswer::Outcome::DoesNotFit, {}}); }

  std::deque<OpenDialogAnswer> answers;
  int uses = 0;
};

// The archive dialog with scripted answers, one per use. Like a person, it
// names the archive first and reads what the dialog says of it; a choice
// whose From and To are null takes the range the dialog filled in.
class FakeArchiveDialog : public ArchiveDialog {
 public:
  struct Answer {
    bool confirmed = true;
    std::string name;
    QString from;  // null: as the dialog filled it in
    QString to;
    // Whether the dialog reads the archive's summary first; without it the
    // command meets the archive first, as when a server answered the dialog
    // and stopped answering before the load.
    bool describe = true;
  };
  ArchiveChoice askForArchive(QWidget*, const ArchiveChoice& last,
                              const Describe& describe) override {
    ++uses;
    offered.push_back(last);
    if (answers.empty()) return {};
    const Answer answer = answers.front();
    answers.pop_front();
    if (!answer.describe) return {answer.confirmed, answer.name, answer.from, answer.to};
    described.push_back(describe(answer.name, nullptr));
    if (!answer.confirmed) return {};
    const ArchiveDescription& about = described.back();
    const bool any = about.error.empty() && about.summary.frames != 0;
    ArchiveChoice choice{true, answer.name, answer.from, answer.to};
    if (answer.from.isNull()) choice.from = any ? ArchiveTimeField(about.summary.firstMs) : "";
    if (answer.to.isNull()) choice.to = any ? ArchiveTimeField(about.summary.lastMs) : "";
    return choice;
  }
  void choose(const std::string& name, QString from = {}, QString to = {}) {
    answers.push_back({true, name, std::move(from), std::move(to)});
  }

  std::deque<Answer> answers;
  std::vector<ArchiveDescription> described;
  std::vector<ArchiveChoice> offered;  // what each use opened with
  int uses = 0;
};

// A message box that keeps what it was asked to show.
class FakeMessageBox : public MessageBox {
 public:
  struct Shown {
    QString title;
    QString text;
    MessageIcon icon;
  };
  void show(QWidget*, const QString& title, const QString& text, MessageIcon icon) override {
    shown.push_back({title, text, icon});
  }
  std::vector<Shown> shown;
};

// A main window with fake dialogs over a fresh state, the captions written as
// start-up writes them, and a temporary folder for logs and exports.
class OpenTest : public testing::Test, public WithApplication {
 protected:
  OpenTest() {
    // The choices the window remembers go to a folder of the test's own.
    KeepSettingsIn(settingsFolder.path());
    form.SetParameterCaptions();
  }

  // The path of `name` in the temporary folder, as 8-bit bytes.
  std::string pathOf(const QString& name) const {
    return QFile::encodeName(folder.filePath(name)).toStdString();
  }
  // Writes a log of `records` telemetry frames whose packet counters start
  // at `firstPacketCounter`.
  std::string writeLog(const QString& name, int records, int firstPacketCounter = 100) const {
    loggen::PassOptions options;
    options.records = records;
    options.firstPacketCounter = static_cast<std::uint16_t>(firstPacketCounter);
    const std::string path = pathOf(name);
    EXPECT_TRUE(loggen::WriteFile(path, loggen::GeneratePass(options))) << path;
    return path;
  }
  // The dialog text of several names chosen in the temporary folder.
  QString selectionOf(const QStringList& names) const {
    return folder.path() + QChar(u'\0') + names.join(QChar(u'\0'));
  }
  void open() { form.openAction()->trigger(); }
  void openArchive() { form.openArchiveAction()->trigger(); }

  QString valueText(int index) const { return form.panel()->valueText(index); }
  QString positionText() const { return form.findChild<QLineEdit*>("Text2")->text(); }

  testsupport::QtTempFolder folder;
  TempFolder settingsFolder;
  FakeFileDialog fileDialog;
  FakeMessageBox messageBox;
  FakeArchiveDialog archiveDialog;
  DecoderState state;
  Form1 form{state};
  MainCommands commands{state, form,
                        {Dialogs{&messageBox, &fileDialog}, nullptr, {}, &archiveDialog}};
};

}  // namespace quorvex::testsupport
