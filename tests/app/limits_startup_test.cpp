// limits.ini beside conf.ini, read by the Load of the main window.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "tests/support/qt_application.h"
#include "tests/support/qt_temp_folder.h"

namespace quorvex {
namespace {

class LimitsStartupTest : public testing::Test, public testsupport::WithApplication {
 protected:
  std::string folderWithLimits(const char* limits) {
    if (limits != nullptr) {
      QFile file(dir_.filePath("limits.ini"));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(limits);
    }
    return QFile::encodeName(QDir::toNativeSeparators(dir_.path())).toStdString();
  }

  testsupport::QtTempFolder dir_;
  Program program;
};

TEST_F(LimitsStartupTest, LimitsBesideTheConfigurationApplyAndBadLinesAreNamedOnce) {
  program.Load(folderWithLimits("Battery Volt = 6.6 7.0 8.3 8.5\nBattery Volts = 1 2 3 4\n"
                                "Battery Temp = 1 2 3\n"));
  EXPECT_EQ(program.window().limits().at(6).yellowHigh, 8.3);
  EXPECT_EQ(program.window().statusText(),
            "limits.ini: 2 lines ignored: line 2 (unknown caption \"Battery Volts\"), line 3 "
            "(four thresholds expected, 3 given)");
}

TEST_F(LimitsStartupTest, WithoutTheFileThereAreNoLimitsAndNoMessage) {
  program.Load(folderWithLimits(nullptr));
  EXPECT_TRUE(program.window().limits().empty());
  EXPECT_EQ(program.window().statusText(), "");
}

TEST_F(LimitsStartupTest, AGoodFileLeavesTheStatusLineAlone) {
  program.Load(folderWithLimits("# comment\r\nBattery Temp = - 0 40 -\r\n"));
  EXPECT_EQ(program.window().limits().at(20).yellowLow, 0.0);
  EXPECT_EQ(program.window().statusText(), "");
}

// The start shows what limits.ini could not use whether or not it is given
// logs (a double-click on a .kss gives one); after logs, their load's text
// stays in the tooltip.
TEST_F(LimitsStartupTest, TheComplaintsShowAfterAStartWithOrWithoutLogs) {
  // A home of the test's own, whose settings folder holds the limits.
  testsupport::QtTempFolder home;
  ASSERT_TRUE(QDir(home.path()).mkpath(".config/quorvex"));
  QFile limits(home.filePath(".config/quorvex/limits.ini"));
  ASSERT_TRUE(limits.open(QIODevice::WriteOnly));
  limits.write("Battery Volts = 1 2 3 4\n");
  limits.close();
  const QByteArray savedHome = qgetenv("HOME");
  const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  qunsetenv("XDG_CONFIG_HOME");
  const QString complaint =
      "limits.ini: 1 line ignored: line 1 (unknown caption \"Battery Volts\")";
  const std::string log = std::string(QUORVEX_SOURCE_DIR) + "/samples/pass-2017-07-11.kss";
  for (const bool withLogs : {false, true}) {
    SCOPED_TRACE(withLogs ? "with a log" : "without logs");
    Program started;
    started.start(withLogs ? std::vector<std::string>{log} : std::vector<std::string>{});
    if (withLogs) {
      // The program's loop runs until the log has loaded.
      QTimer loaded;
      QObject::connect(&loaded, &QTimer::timeout, [&started] {
        if (!started.commands().open().logSet().empty() && !started.commands().open().running())
          QCoreApplication::exit(0);
      });
      loaded.start(0);
      QCoreApplication::exec();
      ASSERT_GT(started.state().records.recordCount(), 0);
    }
    EXPECT_EQ(started.window().statusText().toStdString(), complaint.toStdString());
    const QString tip = started.window().statusLine()->toolTip();
    EXPECT_TRUE(tip.startsWith(complaint)) << tip.toStdString();
    if (withLogs) {
      EXPECT_TRUE(tip.contains("pass-2017-07-11.kss")) << tip.toStdString();
    }
  }
  qputenv("HOME", savedHome);
  if (!savedConfigHome.isNull()) qputenv("XDG_CONFIG_HOME", savedConfigHome);
}

// conf.ini and limits.ini as hostile files: the start-up neither blocks nor
// fills its memory, and says once what it could not use. A new file read at
// start-up joins the table by one line.
TEST_F(LimitsStartupTest, HostileFilesBesideTheProgramNeitherBlockNorSwallowIt) {
  struct Case {
    const char* name;
    const char* file;                              // conf.ini or limits.ini
    std::function<void(const QString& path)> make;  // lays the file down
    std::string status;                            // the status line after the start
  };
  const auto link = [](const char* target) {
    return [target](const QString& path) { QFile::link(target, path); };
  };
  const auto folder = [](const QString& path) { QDir().mkpath(path); };
  const auto fifo = [](const QString& path) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  };
  const auto text = [](const std::string& bytes) {
    return [bytes](const QString& path) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    };
  };
  const auto huge = [](const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Battery Volt = 1 2 3 4\n");
    ASSERT_TRUE(file.resize(qint64{1} << 30));  // sparse: no disk taken
  };
  const std::vector<Case> cases = {
      {"limits folder", "limits.ini", folder, "limits.ini: Is a directory"},
      {"limits fifo", "limits.ini", fifo, "limits.ini: not a regular file"},
      {"limits device", "limits.ini", link("/dev/zero"), "limits.ini: not a regular file"},
      {"limits dangling link", "limits.ini", link("/nonexistent/limits.ini"), ""},
      {"limits byte-order mark", "limits.ini", text("\xEF\xBB\xBF" "Battery Volt = 1 2 3 4\n"), ""},
      {"limits huge", "limits.ini", huge, "limits.ini: only its first 64 KiB are read"},
      {"limits control bytes", "limits.ini", text("Battery\x1b[2J = 1 2 3 4\n"),
       "limits.ini: 1 line ignored: line 1 (unknown caption \"Battery\\x1b[2J\")"},
      {"conf folder", "conf.ini", folder, ""},
      {"conf fifo", "conf.ini", fifo, ""},
      {"conf device", "conf.ini", link("/dev/zero"), ""},
      {"conf huge", "conf.ini", huge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::QtTempFolder dir;
    c.make(dir.filePath(c.file));
    Program started;
    started.Load(QFile::encodeName(QDir::toNativeSeparators(dir.path())).toStdString());
    EXPECT_EQ(started.window().statusText().toStdString(), c.status);
  }
}

// An installed program takes each file from the first folder that holds it,
// the user's before the site's (XDG_CONFIG_DIRS): here the user's conf.ini
// and, as the user has none, the site's limits.ini.
TEST_F(LimitsStartupTest, AnInstalledProgramTakesTheSitesLimitsWhereTheUserHasNone) {
  const auto write = [this](const QString& path, const char* text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dir_.filePath(path)).path()));
    QFile file(dir_.filePath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write("home/.config/quorvex/conf.ini", "IMAGE_PATH=/user/shots/\n");
  write("site/quorvex/conf.ini", "IMAGE_PATH=/site/shots/\n");
  write("site/quorvex/limits.ini", "Battery Volt = 6.6 7.0 8.3 8.5\n");
  const QByteArray home = qgetenv("HOME"), configHome = qgetenv("XDG_CONFIG_HOME"),
                   configDirs = qgetenv("XDG_CONFIG_DIRS");
  qputenv("HOME", QFile::encodeName(dir_.filePath("home")));
  qunsetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_DIRS",
          QFile::encodeName(dir_.filePath("elsewhere") + ":" + dir_.filePath("site")));
  program.start();
  for (const auto& [name, value] : {std::pair{"HOME", home},
                                    {"XDG_CONFIG_HOME", configHome},
                                    {"XDG_CONFIG_DIRS", configDirs}}) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  EXPECT_EQ(program.state().imagePath, "/user/shots/");
  ASSERT_FALSE(program.window().limits().empty());
  EXPECT_EQ(program.window().limits().at(6).yellowHigh, 8.3);
}

}  // namespace
}  // namespace quorvex
