// The window's commands that take a file name, run against names that are no
// ordinary log: a folder, a FIFO, a device, a dangling link, an unreadable
// file, odd bytes in a name, and outputs that are one of the inputs under
// another name. For each: what the window shows, that the command returns,
// and that no input changed. A new command joins its table by one line.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "decoder/log_set.h"
#include "outputs/capture_path.h"
#include "outputs/export_path.h"
#include "tests/support/files.h"
#include "tests/window/open_fixture.h"
#include "window/commands/export_commands.h"
#include "window/plot/plot_command.h"
#include "window/plot/plot_window.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Ends the test program when a command has not returned by the deadline: a
// command held by a FIFO or reading a device for ever would otherwise hang
// the whole run without saying which one it was.
class Watchdog {
 public:
  explicit Watchdog(std::string what)
      : thread_([this, what = std::move(what)] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "%s did not return within 60 s\n", what.c_str());
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// Every entry of a folder as it stands: its kind and, for a file, its bytes,
// for a link, its target. FIFOs are never opened.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    std::string& shown = entries[entry.path().filename().string()];
    if (fs::is_symlink(status))
      shown = "link to " + fs::read_symlink(entry.path()).string();
    else if (fs::is_regular_file(status))
      shown = "file " + testsupport::ReadFile(entry.path());
    else
      shown = "kind " + std::to_string(static_cast<int>(status.type()));
  }
  return entries;
}

// The tables' lines drive the window from outside the fixture.
class HostileFilesTest : public testsupport::OpenTest {
 public:
  using OpenTest::commands;
  using OpenTest::fileDialog;
  using OpenTest::form;
  using OpenTest::state;
  using OpenTest::archiveDialog;
  using OpenTest::messageBox;

  HostileFilesTest() { commands.open().setEventInterval(std::chrono::milliseconds(0)); }
  ~HostileFilesTest() override {
    if (PlotWindow* plot = commands.plot().window()) delete plot;
  }

  fs::path root() const { return fs::path(QFile::encodeName(folder.path()).toStdString()); }
  // Each case works in a folder of its own.
  void startCase(const std::string& name) {
    caseFolder = root() / name;
    fs::create_directory(caseFolder);
  }
  std::string inFolder(const std::string& name) const { return (caseFolder / name).string(); }
  std::string writeLogAt(const std::string& path, int records) const {
    loggen::PassOptions options;
    options.records = records;
    EXPECT_TRUE(loggen::WriteFile(path, loggen::GeneratePass(options))) << path;
    return path;
  }
  PlotWindow* plotWindow() {
    commands.plot().run();
    return commands.plot().window();
  }

  fs::path caseFolder;
};

// ---- names that are read as logs -------------------------------------------

constexpr int kGoodRecords = 3;
constexpr int kOddNameRecords = 2;

struct HostileInput {
  const char* label;
  // Makes the name in the test folder (or elsewhere) and returns its path.
  std::function<std::string(HostileFilesTest&)> make;
  const char* reason;  // why it is skipped; null: a log read like any other
  bool fitsTheDialog = true;  // the dialog's text cannot hold a NUL
  bool readableByRoot = false;
};

const std::vector<HostileInput>& HostileInputs() {
  static const std::vector<HostileInput> rows = {
      {"folder",
       [](HostileFilesTest& t) {
         fs::create_directory(t.inFolder("folder.kss"));
         return t.inFolder("folder.kss");
       },
       "it is a folder"},
      {"FIFO",
       [](HostileFilesTest& t) {
         EXPECT_EQ(::mkfifo(t.inFolder("pipe.kss").c_str(), 0600), 0);
         return t.inFolder("pipe.kss");
       },
       "it is a pipe"},
      {"device", [](HostileFilesTest&) { return std::string("/dev/zero"); }, "it is a device"},
      {"dangling link",
       [](HostileFilesTest& t) {
         fs::create_symlink(t.inFolder("gone.kss"), t.inFolder("link.kss"));
         return t.inFolder("link.kss");
       },
       "it is a symbolic link to nothing"},
      // Root reads a file whatever its mode, so the row means nothing there.
      {"unreadable file",
       [](HostileFilesTest& t) {
         const std::string path = t.writeLogAt(t.inFolder("locked.kss"), kOddNameRecords);
         fs::permissions(path, fs::perms::none);
         return path;
       },
       "Permission denied", true, true},
      // The system would read the name up to its NUL: the good log itself.
      {"NUL in the name",
       [](HostileFilesTest& t) { return t.inFolder("good.kss") + std::string(1, '\0') + ".kss"; },
       "its name holds a NUL character", false},
      {"byte-order mark in the name",
       [](HostileFilesTest& t) {
         return t.writeLogAt(t.inFolder("\xEF\xBB\xBF" "bom.kss"), kOddNameRecords);
       },
       nullptr},
      {"escape sequence in the name",
       [](HostileFilesTest& t) {
         return t.writeLogAt(t.inFolder("esc\x1B[31m.kss"), kOddNameRecords);
       },
       nullptr},
  };
  return rows;
}

struct Reader {
  const char* command;
  // Runs the command over `set`; returns the set it was given (the dialog
  // takes names of one folder only) and the text the window shows.
  std::function<std::vector<std::string>(HostileFilesTest&, std::vector<std::string> set,
                                         QString& shown)>
      run;
  bool takesNul = true;
  bool plots = false;  // shows the plot window's count, not the main window's status
};

const std::vector<Reader>& Readers() {
  static const std::vector<Reader> rows = {
      {"File > Open",
       [](HostileFilesTest& t, std::vector<std::string> set, QString& shown) {
         QStringList names;
         // Whole paths are decoded, as a decoder takes a byte-order mark at
         // the start of a text for no character.
         for (const std::string& path : set)
           names << QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
         const bool oneFolder = fs::path(set.back()).parent_path() == t.caseFolder;
         if (!oneFolder) set = {set.back()};
         t.fileDialog.choose(oneFolder ? QFile::decodeName(t.caseFolder.c_str()) + QChar(u'\0') +
                                             names.join(QChar(u'\0'))
                                       : QFile::decodeName(set.back().c_str()));
         t.form.openAction()->trigger();
         shown = t.form.statusText();
         return set;
       },
       false},
      {"a drop on the window",
       [](HostileFilesTest& t, std::vector<std::string> set, QString& shown) {
         t.commands.open().openPaths(set);
         shown = t.form.statusText();
         return set;
       }},
      {"File > Plot…",
       [](HostileFilesTest& t, std::vector<std::string> set, QString& shown) {
         t.commands.open().openPaths(set);
         shown = t.plotWindow()->statusText();
         return set;
       },
       true, true},
  };
  return rows;
}

TEST_F(HostileFilesTest, namesThatAreNoLogAreSkippedAndNamedWhileTheRestIsRead) {
  int caseNumber = 0;
  for (const Reader& reader : Readers()) {
    for (const HostileInput& input : HostileInputs()) {
      SCOPED_TRACE(std::string(reader.command) + ", " + input.label);
      if (input.readableByRoot && ::geteuid() == 0) continue;
      if (!input.fitsTheDialog && !reader.takesNul) continue;
      startCase(std::string("r").append(std::to_string(++caseNumber)));
      const std::string good = writeLogAt(inFolder("good.kss"), kGoodRecords);
      const std::string hostile = input.make(*this);
      const auto filesBefore = Snapshot(caseFolder);

      QString shown;
      std::vector<std::string> set;
      {
        const Watchdog watchdog(std::string(reader.command) + " of " + input.label);
        set = reader.run(*this, {good, hostile}, shown);
      }

      const bool goodRead = set.front() == good;
      const int records = (goodRead ? kGoodRecords : 0) + (input.reason ? 0 : kOddNameRecords);
      if (reader.plots) {
        EXPECT_TRUE(shown.startsWith(QString("%1 records from 2 logs").arg(records)))
            << shown.toStdString();
        EXPECT_EQ(shown.endsWith("; 1 skipped, being no regular file"), input.reason != nullptr)
            << shown.toStdString();
      } else {
        EXPECT_EQ(state.records.recordCount(), records);
        std::vector<std::string> sorted = set;
        SortLogSet(sorted);
        const std::string expected =
            input.reason ? hostile + " was skipped: " + input.reason : sorted.back();
        EXPECT_EQ(shown, QFile::decodeName(QByteArray::fromStdString(expected)));
      }
      EXPECT_EQ(Snapshot(caseFolder), filesBefore);
    }
  }
}

// ---- names given as an archive ---------------------------------------------

// File > "Open Archive…" of each name of the table: none is an archive, so
// each is refused in a message, without waiting on a FIFO or reading a
// device, its bytes escaped, and the window keeps the log it showed.
TEST_F(HostileFilesTest, aNameThatIsNoArchiveIsRefusedWithoutWaitingAndTheWindowStays) {
  int caseNumber = 0;
  for (const HostileInput& input : HostileInputs()) {
    SCOPED_TRACE(input.label);
    if (input.readableByRoot && ::geteuid() == 0) continue;
    startCase(std::string("a").append(std::to_string(++caseNumber)));
    commands.open().openPaths({writeLogAt(inFolder("good.kss"), kGoodRecords)});
    const std::string hostile = input.make(*this);
    const auto filesBefore = Snapshot(caseFolder);
    const QString statusBefore = form.statusText();
    messageBox.shown.clear();
    archiveDialog.choose(hostile);
    {
      const Watchdog watchdog(std::string("Open Archive… of ") + input.label);
      form.openArchiveAction()->trigger();
    }
    ASSERT_EQ(messageBox.shown.size(), 1u);
    const QString& text = messageBox.shown[0].text;
    EXPECT_TRUE(text.startsWith("Cannot open the archive ")) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x1B)) || text.contains(QChar(0))) << text.toStdString();
    EXPECT_EQ(state.records.recordCount(), kGoodRecords);
    EXPECT_EQ(form.statusText(), statusBefore);
    EXPECT_EQ(Snapshot(caseFolder), filesBefore);
  }
}

// ---- outputs that are one of the inputs ------------------------------------

struct Writer {
  const char* command;
  // The file the command writes when `log` is the log decoded last.
  std::function<std::string(HostileFilesTest&, const std::string& log)> output;
  // Runs the command; returns the text the window shows.
  std::function<QString(HostileFilesTest&, const std::string& output)> run;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> rows = {
      {"Write CSV File",
       [](HostileFilesTest&, const std::string& log) { return ExportPath(log, ".csv"); },
       [](HostileFilesTest& t, const std::string&) {
         t.form.writeCsvAction()->trigger();
         return t.form.statusText();
       }},
      {"Write TLM File",
       [](HostileFilesTest&, const std::string& log) { return ExportPath(log, ".tlm"); },
       [](HostileFilesTest& t, const std::string&) {
         t.form.writeTlmAction()->trigger();
         return t.form.statusText();
       }},
      {"the capture button",
       [](HostileFilesTest& t, const std::string& log) {
         return CaptureBitmapPath(t.state.imagePath, log);
       },
       [](HostileFilesTest& t, const std::string&) {
         t.form.captureButton()->click();
         return t.form.statusText();
       }},
      {"the plot's Save Image",
       [](HostileFilesTest&, const std::string& log) { return ExportPath(log, ".png"); },
       [](HostileFilesTest& t, const std::string& output) {
         PlotWindow* plot = t.plotWindow();
         plot->saveImage(QFile::decodeName(output.c_str()), {320, 200});
         return plot->statusText();
       }},
  };
  return rows;
}

// How the output comes to be one of the inputs; returns the log set to open
// beside the log `main`, whose output is `output`.
struct SameFileWay {
  const char* label;
  std::function<std::vector<std::string>(HostileFilesTest&, const std::string& main,
                                         const std::string& output)>
      make;
};

const std::vector<SameFileWay>& SameFileWays() {
  static const std::vector<SameFileWay> rows = {
      {"by its own name",
       [](HostileFilesTest& t, const std::string& main, const std::string& output) {
         t.writeLogAt(output, kOddNameRecords);
         return std::vector<std::string>{main, output};
       }},
      {"through ./",
       [](HostileFilesTest& t, const std::string& main, const std::string& output) {
         t.writeLogAt(output, kOddNameRecords);
         const fs::path path(output);
         return std::vector<std::string>{main,
                                         (path.parent_path() / "." / path.filename()).string()};
       }},
      {"as a hard link of a log",
       [](HostileFilesTest& t, const std::string& main, const std::string& output) {
         const std::string other = t.writeLogAt(t.inFolder("other.kss"), kOddNameRecords);
         fs::create_hard_link(other, output);
         return std::vector<std::string>{main, other};
       }},
      {"as a symbolic link to a log",
       [](HostileFilesTest&, const std::string& main, const std::string& output) {
         fs::create_symlink(main, output);
         return std::vector<std::string>{main};
       }},
  };
  return rows;
}

TEST_F(HostileFilesTest, anOutputThatIsOneOfTheInputsIsRefusedAndTheInputStays) {
  int caseNumber = 0;
  for (const Writer& writer : Writers()) {
    for (const SameFileWay& way : SameFileWays()) {
      SCOPED_TRACE(std::string(writer.command) + ", " + way.label);
      startCase(std::string("w").append(std::to_string(++caseNumber)));
      state.imagePath = caseFolder.string() + "/";
      // Named so that it stays the log decoded last beside the output's name.
      const std::string main = writeLogAt(inFolder("zz.kss"), kGoodRecords);
      const std::string output = writer.output(*this, main);
      commands.open().openPaths(way.make(*this, main, output));
      const auto filesBefore = Snapshot(caseFolder);

      QString shown;
      {
        const Watchdog watchdog(std::string(writer.command) + " " + way.label);
        shown = writer.run(*this, output);
      }

      EXPECT_TRUE(shown.endsWith(kIsOneOfTheLogs)) << shown.toStdString();
      EXPECT_EQ(Snapshot(caseFolder), filesBefore);
    }
  }
}

}  // namespace
}  // namespace quorvex
