// limits.ini beside conf.ini, read by the Load of the main window.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/program.h"
#include "tests/window/qt_application.h"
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

}  // namespace
}  // namespace quorvex
