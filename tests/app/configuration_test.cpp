#include "app/configuration.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvex {
namespace {

const StartupSettings kDefaults{"/opt/quorvex/", true};

StartupSettings Read(std::string_view text) {
  ConfigurationReader reader(kDefaults);
  reader.readText(text);
  return reader.settings();
}

TEST(ConfigurationReader, appliesTheLinesOfTheFile) {
  struct Case {
    const char* name;
    const char* text;
    const char* imagePath;
    bool captureButtonShown;
  };
  const Case cases[] = {
      {"empty file", "", "/opt/quorvex/", true},
      {"both keys; the path keeps its case", "SCREENSHOT=no\r\nIMAGE_PATH=c:\\pics\\\r\n",
       "c:\\pics\\", false},
      {"key and value in lower case with blanks", "screenshot = yes", "/opt/quorvex/", true},
      {"blanks after YES", "SCREENSHOT=YES   \r\n", "/opt/quorvex/", true},
      {"Y is not YES", "SCREENSHOT=Y", "/opt/quorvex/", false},
      {"TRUE is not YES", "SCREENSHOT=TRUE", "/opt/quorvex/", false},
      {"empty value hides", "SCREENSHOT=", "/opt/quorvex/", false},
      {"a trailing remark is part of the value", "SCREENSHOT=YES # shown", "/opt/quorvex/", false},
      {"a tab is no blank", "SCREENSHOT=\tYES", "/opt/quorvex/", false},
      {"path without final separator", "IMAGE_PATH = /data/Shots", "/data/Shots", true},
      {"key in lower case", "image_path=/Data/Mixed Case/", "/Data/Mixed Case/", true},
      {"empty path", "IMAGE_PATH=", "", true},
      {"everything after the first =", "IMAGE_PATH=C:\\A=B\\", "C:\\A=B\\", true},
      {"comment", "#SCREENSHOT=NO\r\n# IMAGE_PATH=/x/", "/opt/quorvex/", true},
      {"blank before # is no comment", " #SCREENSHOT=NO\r\n # note", "/opt/quorvex/", true},
      {"blank before the key is a setting", "  SCREENSHOT=NO", "/opt/quorvex/", false},
      {"empty key", "=NO\r\n=", "/opt/quorvex/", true},
      {"key without =", "IMAGE_PATH\r\nSCREENSHOT", "/opt/quorvex/", true},
      {"unknown key", "SCREENSHOTS=NO\r\nPATH=/x/", "/opt/quorvex/", true},
      {"the last line of a key decides", "SCREENSHOT=YES\r\nSCREENSHOT=NO", "/opt/quorvex/", false},
      {"last path decides", "IMAGE_PATH=/a/\r\nIMAGE_PATH=/b/", "/b/", true},
      {"lone CR ends a line", "SCREENSHOT=NO\rIMAGE_PATH=/cr/", "/cr/", false},
      {"lone LF ends a line", "SCREENSHOT=NO\nIMAGE_PATH=/lf/\n", "/lf/", false},
      {"empty lines between", "\r\n\r\nSCREENSHOT=NO\r\n\r\n", "/opt/quorvex/", false},
      {"no line end after the last line", "IMAGE_PATH=/end/", "/end/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartupSettings settings = Read(c.text);
    EXPECT_EQ(settings.imagePath, c.imagePath);
    EXPECT_EQ(settings.captureButtonShown, c.captureButtonShown);
  }
}

TEST(ConfigurationReader, aMissingFileKeepsTheDefaults) {
  ConfigurationReader reader(kDefaults);
  EXPECT_FALSE(reader.readFile(
      (std::filesystem::temp_directory_path() / "quorvex-no-such-folder" / "conf.ini").string()));
  EXPECT_EQ(reader.settings().imagePath, kDefaults.imagePath);
  EXPECT_TRUE(reader.settings().captureButtonShown);
}

}  // namespace
}  // namespace quorvex
