#include "app/program.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>

#include "tests/support/qt_application.h"
#include "tests/support/qt_temp_folder.h"
#include "window/form/parameter_panel.h"

namespace quorvex {
namespace {

class ProgramTest : public testing::Test, public testsupport::WithApplication {
 protected:
  // A program folder holding `configuration` as conf.ini; none when null.
  std::string programFolder(const char* configuration) {
    const QString folder = QDir::toNativeSeparators(programDir_.path());
    if (configuration != nullptr) {
      QFile file(programDir_.filePath("conf.ini"));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(configuration);
    }
    return QFile::encodeName(folder).toStdString();
  }
  bool captureButtonShown() {
    return !program.window().findChild<QPushButton*>("Command1")->isHidden();
  }

  testsupport::QtTempFolder programDir_;
  Program program;
};

TEST_F(ProgramTest, loadWithoutConfigurationKeepsTheDefaults) {
  const std::string folder = programFolder(nullptr);
  program.Load(folder);
  EXPECT_EQ(program.state().imagePath, folder + QDir::separator().toLatin1());
  EXPECT_TRUE(captureButtonShown());
  EXPECT_EQ(program.window().panel()->caption(0), "Packet Counter");
  EXPECT_EQ(program.window().panel()->unit(5), "V");
}

TEST_F(ProgramTest, loadAppliesTheConfigurationFileBesideTheProgram) {
  struct Case {
    const char* configuration;
    const char* imagePath;  // null: the default
    bool shown;
  };
  const Case cases[] = {
      {"SCREENSHOT=no\r\nIMAGE_PATH=/Pics/Mixed/\r\n", "/Pics/Mixed/", false},
      {"# settings\r\nscreenshot = yes\r\n", nullptr, true},
      {"IMAGE_PATH=\r\nSCREENSHOT=YES\r\nSCREENSHOT=NO\r\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configuration);
    Program fresh;
    const std::string folder = programFolder(c.configuration);
    fresh.Load(folder);
    EXPECT_EQ(fresh.state().imagePath,
              c.imagePath ? std::string(c.imagePath) : folder + QDir::separator().toLatin1());
    EXPECT_EQ(!fresh.window().findChild<QPushButton*>("Command1")->isHidden(), c.shown);
  }
}

TEST_F(ProgramTest, loadLeavesEverythingElseInItsStartState) {
  program.Load(programFolder("SCREENSHOT=YES"));
  for (int i = 0; i < kParameterCount; ++i) {
    EXPECT_EQ(program.window().panel()->valueText(i), "") << i;
    EXPECT_FALSE(program.window().panel()->isOptionSet(i)) << i;
  }
  EXPECT_EQ(program.state().records.recordCount(), 0);
  EXPECT_EQ(program.state().selectedParameter, 0);
}

class CountingStarter : public ProcessStarter {
 public:
  bool start(const QString& program, const QStringList& arguments, Finished finished) override {
    started << program + " " + arguments.join(' ');
    ends.push_back(std::move(finished));
    return true;
  }
  QStringList started;
  std::vector<Finished> ends;
};

TEST_F(ProgramTest, captureButtonSavesTheWindowAndStartsTheConverter) {
  CountingStarter starter;
  Program capturing({}, &starter);
  // The converter conf.ini names is the one started.
  capturing.Load(programFolder("CONVERTER=NConvert-Wrapper\n"));
  capturing.window().show();
  capturing.state().currentLogPath = "/data/pass.kss";

  capturing.window().captureButton()->click();

  const QString bitmap = programDir_.filePath("trelkam_pass.bmp");
  EXPECT_TRUE(QFile::exists(bitmap));
  EXPECT_EQ(
      starter.started,
      QStringList{"NConvert-Wrapper -out png -transpcolor 240 240 240 -colors 256 -quiet -D " +
                  bitmap});
  EXPECT_EQ(capturing.window().statusText(), bitmap + " saved");
  // The converter writes the PNG and ends well.
  ASSERT_EQ(starter.ends.size(), 1u);
  ASSERT_TRUE(QFile::copy(bitmap, programDir_.filePath("trelkam_pass.png")));
  starter.ends[0]({});
  EXPECT_EQ(capturing.window().statusText(),
            programDir_.filePath("trelkam_pass.png") + " converted and saved");
}

TEST(FolderPrefix, appendsThePlatformSeparator) {
  const char separator = QDir::separator().toLatin1();
  EXPECT_EQ(FolderPrefix("/opt/quorvex"), std::string("/opt/quorvex") + separator);
  // A root folder already ends in a separator and gets a second one.
  EXPECT_EQ(FolderPrefix(std::string(1, separator)), std::string(2, separator));
}

TEST(ProgramFolder, isTheFolderOfTheProgramFileNotTheWorkingFolder) {
  testsupport::EnsureApplication();
  const QString working = QDir::currentPath();
  QDir::setCurrent(QDir::tempPath());
  EXPECT_EQ(QDir(QFile::decodeName(ProgramFolder().c_str())).canonicalPath(),
            QDir(QUORVEX_BIN_DIR).canonicalPath());
  QDir::setCurrent(working);
}

TEST_F(ProgramTest, exitEndsTheEventLoop) {
  program.Load(programFolder(nullptr));
  program.window().show();
  QTimer::singleShot(0, &program.window(), [this] { program.window().exitAction()->trigger(); });
  // Should Exit fail, the loop ends with 1 after a while instead of hanging.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

// Logs given to the program when it starts (a double-click on a .kss) are
// opened as File > Open opens a confirmed choice, once the window is up:
// decoded in path order, a name that is no regular file skipped and named.
TEST_F(ProgramTest, startOpensTheLogsItIsGivenLikeFileOpen) {
  // Its own home, so that no settings of the user's are read.
  const QByteArray home = qgetenv("HOME");
  const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
  const QByteArray configDirs = qgetenv("XDG_CONFIG_DIRS");
  qputenv("HOME", QFile::encodeName(programDir_.path()));
  qunsetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_DIRS", QFile::encodeName(programDir_.filePath("system")));
  const std::string samples = std::string(QUORVEX_SOURCE_DIR) + "/samples/";
  const std::string missing = QFile::encodeName(programDir_.filePath("missing.kss")).toStdString();
  program.start({samples + "noisy.kss", missing, samples + "pass-2017-07-11.kss"});
  EXPECT_TRUE(program.commands().open().logSet().empty());  // not before the loop runs
  // The program ends once the set has loaded: an end asked for during the
  // load would end the load there.
  QTimer loaded;
  QObject::connect(&loaded, &QTimer::timeout, [this] {
    if (!program.commands().open().logSet().empty() && !program.commands().open().running())
      QCoreApplication::exit(0);
  });
  loaded.start(0);
  QCoreApplication::exec();
  qputenv("HOME", home);
  if (!configHome.isNull()) qputenv("XDG_CONFIG_HOME", configHome);
  if (configDirs.isNull())
    qunsetenv("XDG_CONFIG_DIRS");
  else
    qputenv("XDG_CONFIG_DIRS", configDirs);

  EXPECT_TRUE(program.window().isVisible());
  EXPECT_FALSE(program.commands().open().running());
  // The set in path order without regard to letter case, wherever the
  // temporary folder lies beside the sources.
  std::vector<std::string> expected{missing, samples + "noisy.kss",
                                    samples + "pass-2017-07-11.kss"};
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
  });
  EXPECT_EQ(program.commands().open().logSet(), expected);
  EXPECT_GT(program.state().records.recordCount(), 0);
  EXPECT_NE(program.window().statusText().indexOf("missing.kss"), -1)
      << program.window().statusText().toStdString();
}

}  // namespace
}  // namespace quorvex
