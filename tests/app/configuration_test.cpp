/*
 * Checks how start-up settings are read and where the settings files are looked for.
 * ConfigurationReader starts from given defaults, applies the lines of a text or a file, and
 * exposes the result through settings(); each case reads the same bytes both ways. Reading a file
 * must return false and keep the defaults for anything that is not a regular file, and must stop
 * after the first 64 KiB. ChooseSettingsFolders and ConfigurationFolders pick folders from the
 * program's own folder and the XDG variables. The tests set those variables through
 * EnvironmentSetting, which puts back the earlier values afterwards.
 */
#include "app/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_folders.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

// Defaults in field order: image path, capture button shown, and an empty converter. Every case
// that leaves a key untouched expects these back.
const StartupSettings kDefaults{"/opt/quorvex/", true, ""};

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
  // These cases fix the line rules. Keys match in any case, and spaces (not tabs) around key and
  // value are dropped. Only YES, in any case, shows the button; any other value hides it. The
  // value is everything after the first =, and a line is a comment only when # is its very first
  // byte. CR, LF and CRLF each end a line, and a later line for the same key wins. A byte-order
  // mark is skipped only once, at the very start.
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
      {"byte-order mark before the first line", "\xEF\xBB\xBFSCREENSHOT=NO\r\n", "/opt/quorvex/",
       false},
      {"byte-order mark alone", "\xEF\xBB\xBF", "/opt/quorvex/", true},
      {"a mark later on is part of the line", "SCREENSHOT=NO\r\n\xEF\xBB\xBFSCREENSHOT=YES",
       "/opt/quorvex/", false},
      {"a second mark is part of the first line", "\xEF\xBB\xBF\xEF\xBB\xBFSCREENSHOT=NO",
       "/opt/quorvex/", true},
  };
  // As a text and as the file conf.ini, which must read the same.
  const testsupport::TempFolder folder;
  const std::string path = (folder / "conf.ini").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartupSettings settings = Read(c.text);
    EXPECT_EQ(settings.imagePath, c.imagePath);
    EXPECT_EQ(settings.captureButtonShown, c.captureButtonShown);
    // Written in binary mode and truncated, so each case's bytes, CRs included, reach the file
    // unchanged and nothing from an earlier case is left behind.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    ConfigurationReader fromFile(kDefaults);
    // readFile returns true for a regular file even when its text sets nothing, as in the empty
    // case.
    ASSERT_TRUE(fromFile.readFile(path));
    EXPECT_EQ(fromFile.settings().imagePath, c.imagePath);
    EXPECT_EQ(fromFile.settings().captureButtonShown, c.captureButtonShown);
  }
}

// CONVERTER names the capture's converter, a program whose name keeps its
// case; none is named by default, nor by an empty value.
TEST(ConfigurationReader, theConverterKeepsItsCase) {
  struct Case {
    const char* text;
    const char* converter;
  };
  const Case cases[] = {
      {"", ""},
      {"CONVERTER=nconvert", "nconvert"},
      {"converter = /opt/XnView/NConvert \r\n", "/opt/XnView/NConvert"},
      {"Converter=My Converter", "My Converter"},
      {"CONVERTER=nconvert\r\nCONVERTER=", ""},
      {"CONVERTERS=nconvert", ""},
      {"# CONVERTER=nconvert", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text).converter, c.converter);
    // Setting the converter must leave the image path at its default.
    EXPECT_EQ(Read(c.text).imagePath, "/opt/quorvex/");
  }
}

TEST(ConfigurationReader, aMissingFileKeepsTheDefaults) {
  const testsupport::TempFolder folder;
  ConfigurationReader reader(kDefaults);
  // A path under a folder that does not exist makes readFile return false, and every default is
  // kept.
  EXPECT_FALSE(reader.readFile((folder / "no-such-folder" / "conf.ini").string()));
  EXPECT_EQ(reader.settings().imagePath, kDefaults.imagePath);
  EXPECT_TRUE(reader.settings().captureButtonShown);
}

// readFile on `path`, given a few seconds. A read that blocks (a FIFO
// without writer) or never ends (a device without end) cannot be stopped
// from here, so the test program reports it and exits.
StartupSettings ReadFileWithin(const std::string& path, bool expectedRead) {
  // The read runs on its own thread, so this thread can stop waiting after the time limit.
  auto reading = std::async(std::launch::async, [path] {
    ConfigurationReader reader(kDefaults);
    const bool read = reader.readFile(path);
    return std::make_pair(read, reader.settings());
  });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "readFile(%s) did not return within 10 s\n", path.c_str());
    std::fflush(stderr);
    // _Exit ends the process at once. The future from std::async would block in its destructor
    // until the stuck read finished, so returning normally would hang as well.
    std::_Exit(1);
  }
  const auto [read, settings] = reading.get();
  EXPECT_EQ(read, expectedRead);
  return settings;
}

void ExpectDefaults(const StartupSettings& settings) {
  EXPECT_EQ(settings.imagePath, kDefaults.imagePath);
  EXPECT_TRUE(settings.captureButtonShown);
}

TEST(ConfigurationReader, readsARegularFile) {
  testsupport::TempFolder folder;
  // folder.write lays the given bytes into the file and returns its path.
  const std::string path = folder.write(
      "conf.ini", {'S', 'C', 'R', 'E', 'E', 'N', 'S', 'H', 'O', 'T', '=', 'N', 'O', '\r', '\n'});
  const StartupSettings settings = ReadFileWithin(path, true);
  EXPECT_FALSE(settings.captureButtonShown);
}

// Whatever stands at the file's place, start-up goes on with the defaults.
TEST(ConfigurationReader, keepsTheDefaultsForWhatIsNoRegularFile) {
  testsupport::TempFolder folder;
  const std::filesystem::path folderPath = folder / "folder";
  std::filesystem::create_directory(folderPath);
  const std::filesystem::path fifo = folder / "fifo";
  // A FIFO with no writer blocks an ordinary open for reading until a writer appears.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path zero = folder / "zero";
  // A link to /dev/zero reads without end, and the link to a missing name dangles. All four paths
  // must yield false and the defaults.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::filesystem::path dangling = folder / "dangling";
  std::filesystem::create_symlink(folder / "nothing", dangling);

  for (const std::filesystem::path& path : {folderPath, fifo, zero, dangling}) {
    SCOPED_TRACE(path.string());
    ExpectDefaults(ReadFileWithin(path.string(), false));
  }
}

TEST(ConfigurationReader, skipsAByteOrderMarkInTheFile) {
  testsupport::TempFolder folder;
  const std::string path =
      folder.write("conf.ini", {0xEF, 0xBB, 0xBF, 'S', 'C', 'R', 'E', 'E', 'N', 'S', 'H', 'O', 'T',
                                '=', 'N', 'O', '\r', '\n'});
  // The mark before SCREENSHOT=NO is skipped, so the key still matches and hides the button.
  EXPECT_FALSE(ReadFileWithin(path, true).captureButtonShown);
}

// Only the first 64 KiB count, and only the lines that end within them.
constexpr std::size_t kLimit = 64 * 1024;

TEST(ConfigurationReader, readsNoMoreThanTheSizeLimit) {
  // A file that starts with SCREENSHOT=NO, is filled with comment lines up
  // to `before` bytes, then holds `last` and, when `after` is set, settings
  // beyond the limit.
  auto file = [](std::size_t before, const std::string& last, bool after) {
    std::string text = "SCREENSHOT=NO\r\n";
    text.push_back('#');
    // The first line plus the '#' take 16 bytes. Appending before − 16 − 1 x's leaves room for the
    // '\n', so the comment line ends at exactly `before` bytes and `last` starts there.
    text.append(before - text.size() - 1, 'x');
    text.push_back('\n');
    text += last;
    if (after)
      text.append("\r\n#")
          .append(kLimit, '#')
          .append("\r\nSCREENSHOT=YES\r\nIMAGE_PATH=/beyond/\r\n");
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* imagePath;
  };
  const std::string last = "IMAGE_PATH=/last/";
  // IMAGE_PATH=/last/ is 17 bytes long. In the first case it ends at exactly 64 KiB and the file
  // ends there, so it counts; one byte more puts its end past the limit. Starting 5 bytes before
  // the limit, the line is cut. At half the limit it ends well inside, and the 64 KiB run of '#'
  // pushes SCREENSHOT=YES and /beyond/ past the limit.
  const Case cases[] = {
      {"last line ends at the limit", file(kLimit - last.size(), last, false), "/last/"},
      {"last line one byte beyond the limit", file(kLimit - last.size() + 1, last, false),
       "/opt/quorvex/"},
      {"a line cut at the limit is not applied", file(kLimit - 5, last, true), "/opt/quorvex/"},
      {"lines beyond the limit are not applied", file(kLimit / 2, last, true), "/last/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder folder;
    const StartupSettings settings = ReadFileWithin(folder.write("conf.ini", c.bytes), true);
    EXPECT_EQ(settings.imagePath, c.imagePath);
    EXPECT_FALSE(settings.captureButtonShown);
  }
}

// Sets an environment variable for the lifetime of the object, or removes it
// (null), and puts back what was there before.
class EnvironmentSetting {
 public:
  // Only the name's pointer is kept, so the string passed as the name must outlive the object; the
  // tests pass literals or strings that live in the same scope.
  EnvironmentSetting(const char* name, const char* value) : name_(name) {
    // std::optional tells an unset variable apart from one set to an empty string, so the
    // destructor can restore either exactly.
    if (const char* before = std::getenv(name)) before_ = before;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvironmentSetting() {
    if (before_)
      ::setenv(name_, before_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Copying is barred because each copy would restore the earlier value again on destruction.
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

// Where the program keeps its files: beside it in a folder that holds a
// conf.ini, else in the user's own folders, each case with a home, a
// configuration folder and a pictures folder of its own.
TEST(ChooseSettingsFolders, besideAPortableProgramElseInTheUsersFolders) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool confBesideProgram;
    bool configHomeSet;        // XDG_CONFIG_HOME names <root>/config
    const char* picturesDir;   // the line of user-dirs.dirs; null for none
    const char* makeFolder;    // made under the home folder; null for none
    const char* settings;      // expected, under <root>
    const char* captures;      // expected, under <root>
  };
  const Case cases[] = {
      {"portable: conf.ini beside the program", true, true, nullptr, "Pictures", "program",
       "program"},
      {"installed, configuration home set", false, true, nullptr, "Pictures", "config/quorvex",
       "home/Pictures"},
      {"installed, default configuration home", false, false, nullptr, "Pictures",
       "home/.config/quorvex", "home/Pictures"},
      {"pictures folder named by user-dirs.dirs", false, true,
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "Bilder", "config/quorvex", "home/Bilder"},
      {"no pictures folder: the home folder", false, true, nullptr, nullptr, "config/quorvex",
       "home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder root;
    const fs::path home = root.path() / "home";
    // With XDG_CONFIG_HOME unset, the configuration folder is .config under the home folder, so
    // user-dirs.dirs is written there.
    const fs::path config = c.configHomeSet ? root.path() / "config" : home / ".config";
    const fs::path program = root.path() / "program";
    for (const fs::path& folder : {home, config, program}) fs::create_directories(folder);
    if (c.makeFolder != nullptr) fs::create_directory(home / c.makeFolder);
    // A conf.ini beside the program, whatever its contents, is what marks the program as portable.
    if (c.confBesideProgram) std::ofstream(program / "conf.ini") << "SCREENSHOT=NO\n";
    if (c.picturesDir != nullptr) std::ofstream(config / "user-dirs.dirs") << c.picturesDir;
    // The three settings end with each iteration, in reverse order, so every case starts from the
    // environment the test began with.
    const EnvironmentSetting homeSetting("HOME", home.c_str());
    const EnvironmentSetting configSetting("XDG_CONFIG_HOME",
                                           c.configHomeSet ? config.c_str() : nullptr);
    // XDG_CONFIG_DIRS names a folder that is never made, so no system-wide file on the machine
    // takes part.
    const EnvironmentSetting systemSetting("XDG_CONFIG_DIRS", (root.path() / "system").c_str());

    const SettingsFolders folders = ChooseSettingsFolders(program.string());
    EXPECT_EQ(folders.settings, (root.path() / c.settings).string());
    EXPECT_EQ(folders.captures, (root.path() / c.captures).string());
  }
}

// Each of conf.ini and limits.ini comes from the first folder that holds
// it: a portable program's own (for both), the user's, then the system's in
// the order of XDG_CONFIG_DIRS; where none does, from the user's.
TEST(ChooseSettingsFolders, eachFileFromTheFirstFolderThatHoldsIt) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::string> files;  // under <root>; a name ending in "@" is a link to nothing
    const char* settings;            // expected, under <root>
    const char* limits;
  };
  // In the second case sys1 holds only limits.ini and sys2 holds both files. So conf.ini comes
  // from sys2 while limits.ini comes from sys1: the search runs file by file.
  const Case cases[] = {
      {"none anywhere: the user's folder", {}, "user/quorvex", "user/quorvex"},
      {"only the system's: the first system folder that holds each",
       {"sys1/quorvex/limits.ini", "sys2/quorvex/limits.ini", "sys2/quorvex/conf.ini"},
       "sys2/quorvex",
       "sys1/quorvex"},
      {"the user's before the system's, file by file",
       {"user/quorvex/conf.ini", "sys1/quorvex/conf.ini", "sys2/quorvex/limits.ini"},
       "user/quorvex",
       "sys2/quorvex"},
      {"the user's link to nothing still hides the system's file",
       {"user/quorvex/limits.ini@", "sys1/quorvex/limits.ini"},
       "user/quorvex",
       "user/quorvex"},
      {"a portable program's folder before all, for both files",
       {"program/conf.ini", "user/quorvex/limits.ini", "sys1/quorvex/limits.ini"},
       "program",
       "program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder root;
    for (const char* folder : {"program", "user/quorvex", "sys1/quorvex", "sys2/quorvex"})
      fs::create_directories(root.path() / folder);
    for (const std::string& file : c.files) {
      // A trailing @ marks a name to be made as a symbolic link to a path that does not exist; any
      // other name becomes a small text file.
      if (file.ends_with('@'))
        fs::create_symlink(root.path() / "nowhere", root.path() / file.substr(0, file.size() - 1));
      else
        std::ofstream(root.path() / file) << "# " << file << "\n";
    }
    const EnvironmentSetting homeSetting("HOME", root.path().c_str());
    const EnvironmentSetting configSetting("XDG_CONFIG_HOME", (root.path() / "user").c_str());
    // Colon-separated with sys1 first, so sys1 is searched before sys2.
    const std::string systemFolders =
        (root.path() / "sys1").string() + ":" + (root.path() / "sys2").string();
    const EnvironmentSetting systemSetting("XDG_CONFIG_DIRS", systemFolders.c_str());

    const SettingsFolders folders = ChooseSettingsFolders((root.path() / "program").string());
    EXPECT_EQ(folders.settings, (root.path() / c.settings).string());
    EXPECT_EQ(folders.limits, (root.path() / c.limits).string());
  }
}

// The user's folder is XDG_CONFIG_HOME's, by default ~/.config; the
// system's folders are those of XDG_CONFIG_DIRS, by default /etc/xdg. Entries
// that are not absolute paths are left out, as the XDG base directories say.
TEST(ConfigurationFolders, theUsersThenEachSystemFolderOfTheVariables) {
  testsupport::TempFolder root;
  const std::string user = (root.path() / "user").string();
  const std::string home = (root.path() / "home").string();
  const EnvironmentSetting homeSetting("HOME", home.c_str());
  struct Case {
    const char* configHome;  // null: unset
    const char* configDirs;  // null: unset
    std::vector<std::string> expected;
  };
  // The third case shows a trailing slash dropped before the program's folder name is appended,
  // and a relative entry and an empty entry left out. An empty XDG_CONFIG_DIRS falls back to
  // /etc/xdg just like an unset one. A relative XDG_CONFIG_HOME falls back to .config under HOME.
  const Case cases[] = {
      {user.c_str(), nullptr, {user + "/quorvex", "/etc/xdg/quorvex"}},
      {user.c_str(), "", {user + "/quorvex", "/etc/xdg/quorvex"}},
      {user.c_str(),
       "/srv/site/:relative/xdg::/usr/local/etc/xdg",
       {user + "/quorvex", "/srv/site/quorvex", "/usr/local/etc/xdg/quorvex"}},
      {nullptr, "/srv/site", {home + "/.config/quorvex", "/srv/site/quorvex"}},
      {"relative/config", "/srv/site", {home + "/.config/quorvex", "/srv/site/quorvex"}},
  };
  for (const Case& c : cases) {
    const EnvironmentSetting configSetting("XDG_CONFIG_HOME", c.configHome);
    const EnvironmentSetting systemSetting("XDG_CONFIG_DIRS", c.configDirs);
    EXPECT_EQ(ConfigurationFolders(), c.expected) << (c.configHome ? c.configHome : "unset") << ", "
                                                  << (c.configDirs ? c.configDirs : "unset");
  }
}

// An installed program reads the conf.ini in the user's configuration folder.
TEST(ChooseSettingsFolders, theUsersConfigurationFileIsTheOneRead) {
  namespace fs = std::filesystem;
  testsupport::TempFolder root;
  const fs::path home = root.path() / "home";
  fs::create_directories(home / ".config" / "quorvex");
  fs::create_directories(root.path() / "program");
  std::ofstream(home / ".config" / "quorvex" / kConfigurationFileName)
      << "SCREENSHOT=NO\nIMAGE_PATH=/shots/\n";
  const EnvironmentSetting homeSetting("HOME", home.c_str());
  // With XDG_CONFIG_HOME unset, the user's folder is .config under HOME, where the file was
  // written.
  const EnvironmentSetting configSetting("XDG_CONFIG_HOME", nullptr);
  const EnvironmentSetting systemSetting("XDG_CONFIG_DIRS", (root.path() / "system").c_str());
  const SettingsFolders folders = ChooseSettingsFolders((root.path() / "program").string());
  // Defaults built from the chosen captures folder with a trailing separator, the button shown and
  // no converter.
  ConfigurationReader reader({folders.captures + "/", true, {}});
  // settings is a folder path without a final separator, so one is added before the file name.
  EXPECT_TRUE(reader.readFile(folders.settings + "/" + kConfigurationFileName));
  EXPECT_EQ(reader.settings().imagePath, "/shots/");
  EXPECT_FALSE(reader.settings().captureButtonShown);
}

}  // namespace
}  // namespace quorvex
