// Every file that quorvex-cli takes, against one set of hostile files: each
// option of each subcommand is one line of kOptions, each kind of file one
// line of kKinds with what must become of it in each role. No run may block, print raw control bytes, change an input or
// replace an existing output after a failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/frames.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// What an option does with the file it is given.
enum class Role {
  Log,        // read as a log
  Limits,     // a small text file read whole
  Output,     // written, replacing an earlier file only when all went well
  Recording,  // appended to as frames arrive
};

struct Option {
  const char* name;
  Role role;
  // The arguments; FILE is the hostile file, LOG a good log, PORT a closed
  // loopback port.
  const char* arguments;
  // The output's name says its format (.png or .svg), so a device, whose
  // name says none, is a usage error before anything else.
  bool namedFormat = false;
  // It serves until it is stopped: a run that says where it serves is
  // ended by SIGTERM, and its exit status is then the run's.
  bool serves = false;
};

// A new file-taking option joins here by one line.
const Option kOptions[] = {
    {"info", Role::Log, "info FILE"},
    {"infoOneThread", Role::Log, "info --threads 1 FILE"},
    {"csv", Role::Log, "csv -o OUT.csv LOG FILE"},
    {"json", Role::Log, "json -o OUT.json FILE LOG"},
    {"tlm", Role::Log, "tlm --record 1 -o OUT.tlm LOG FILE"},
    {"archiveImport", Role::Log, "archive import OUT.db LOG FILE"},
    {"archiveInfo", Role::Log, "archive info FILE"},
    {"csvArchive", Role::Log, "csv --archive FILE -o OUT.csv"},
    {"jsonArchive", Role::Log, "json --archive FILE --from '2017-07-11 00:00:00' -o OUT.json"},
    {"plotArchive", Role::Log, "plot --param 'Battery Volt' --archive FILE -o OUT.png"},
    {"plot", Role::Log, "plot --param 'Battery Volt' -o OUT.png LOG FILE"},
    {"jsonLimits", Role::Limits, "json --limits FILE LOG"},
    {"csvLimits", Role::Limits, "csv --with-time --limits FILE LOG"},
    {"plotLimits", Role::Limits, "plot --param 'Battery Volt' --limits FILE -o OUT.png LOG"},
    {"csvOutput", Role::Output, "csv -o FILE LOG"},
    {"jsonOutput", Role::Output, "json -o FILE LOG"},
    {"tlmOutput", Role::Output, "tlm --record 1 -o FILE LOG"},
    {"plotOutput", Role::Output, "plot --param 'Battery Volt' -o FILE LOG", true},
    {"followRecord", Role::Recording, "follow --record FILE 127.0.0.1:PORT"},
    {"followArchive", Role::Recording, "follow --archive FILE --station S --record OUT.kss 127.0.0.1:PORT"},
    {"followArchiveRecord", Role::Recording, "follow --archive OUT.db --station S --record FILE 127.0.0.1:PORT"},
    {"push", Role::Log, "push --wait 0 --queue OUT.queue http://127.0.0.1:PORT/write LOG FILE"},
    {"pushQueue", Role::Recording, "push --wait 0 --queue FILE http://127.0.0.1:PORT/write LOG"},
    {"pushArchive", Role::Log, "push --wait 0 --queue OUT.queue --archive FILE http://127.0.0.1:PORT/write"},
    // A token file is refused as a recording is, before anything is sent, unless it is a regular file.
    {"pushTokenFile", Role::Recording, "push --wait 0 --queue OUT.queue --token-file FILE http://127.0.0.1:PORT/write LOG"},
    {"followTokenFile", Role::Recording, "follow --push http://127.0.0.1:PORT/write --queue OUT.queue --token-file FILE 127.0.0.1:PORT"},
    {"archiveSyncTokenFile", Role::Recording, "archive sync --satnogs 43880 --url http://127.0.0.1:PORT --token-file FILE OUT.db"},
    // ARCHIVE is an archive of the good log.
    {"serveArchive", Role::Log, "serve --archive FILE --listen 127.0.0.1:0", false, true},
    {"serveLimits", Role::Limits, "serve --archive ARCHIVE --listen 127.0.0.1:0 --limits FILE", false, true},
    {"serveTokenFile", Role::Recording, "serve --archive ARCHIVE --listen 127.0.0.1:0 --token-file FILE", false, true},
};

// The hostile files. Outputs are named *.png so that plot takes them too;
// the good log is named log.png for the same reason: the output may be it.
enum class Kind {
  Folder,
  Fifo,          // nobody at the other end
  DevZero,       // endless bytes
  DevFull,       // every write fails: a full disk
  DanglingLink,  // a symbolic link to nothing
  Missing,
  Unreadable,      // no permission (not for root, who reads everything)
  ControlBytes,    // a missing file whose name holds ESC sequences
  Huge,            // a sparse file of 1 GiB
  ByteOrderMark,   // a text file beginning with a UTF-8 byte-order mark
  BadTextBytes,    // a text file with NUL and ESC bytes in a line
  TheLog,          // the output names the input log itself
  TheLogDotSlash,  // ... as ./log.png
  HardLinkToLog,
  SymlinkToLog,
  FailedLogBeside,  // the output exists; a second log cannot be read
};

// What a run must end with: its exit status and a piece of its message ("-"
// when it must say nothing); a null text where the pair does not apply.
struct Expected {
  int status = 0;
  const char* inMessage = nullptr;
  bool applies() const { return inMessage != nullptr; }
};

constexpr Expected kNotApplicable{};

// One line a kind: what becomes of it as a log, as a limits file, as an
// output and as a recording. A named pipe as a log is how a script hands a
// log on: it is read once written, as `cat` reads it, so it is no row here.
struct KindInfo {
  Kind kind;
  const char* name;
  Expected log, limits, output, recording;
};

// clang-format off
const KindInfo kKinds[] = {
  {Kind::Folder,          "Folder",          {1, "Is a directory"},    {1, "Is a directory"},     {1, "Is a directory"},          {1, "cannot"}},
  {Kind::Fifo,            "Fifo",            kNotApplicable,           {1, "not a regular file"}, {1, "a pipe without a reader"}, {1, "cannot"}},
  {Kind::DevZero,         "DevZero",         {1, "not a log file"},    {1, "not a regular file"}, {0, "-"},                       {1, "cannot"}},
  {Kind::DevFull,         "DevFull",         {1, "not a log file"},    {1, "not a regular file"}, {1, "No space left on device"}, {1, "cannot"}},
  // An output through a link to nothing: the link stays, its target is written.
  {Kind::DanglingLink,    "DanglingLink",    {1, "No such file"},      {1, "No such file"},       {0, "-"},                       kNotApplicable},
  {Kind::Missing,         "Missing",         {1, "No such file"},      {1, "No such file"},       kNotApplicable,                 kNotApplicable},
  {Kind::Unreadable,      "Unreadable",      {1, "Permission denied"}, {1, "Permission denied"},  kNotApplicable,                 kNotApplicable},
  {Kind::ControlBytes,    "ControlBytes",    {1, "\\x1b[2J"},          {1, "\\x1b[2J"},           {1, "\\x1b[2J"},                {1, "\\x1b[2J"}},
  {Kind::Huge,            "Huge",            kNotApplicable,           {0, "only its first 64 KiB are read"}, kNotApplicable,     kNotApplicable},
  {Kind::ByteOrderMark,   "ByteOrderMark",   kNotApplicable,           {0, "-"},                  kNotApplicable,                 kNotApplicable},
  {Kind::BadTextBytes,    "BadTextBytes",    kNotApplicable,           {0, "\\x1b[31m"},          kNotApplicable,                 kNotApplicable},
  {Kind::TheLog,          "TheLog",          kNotApplicable,           kNotApplicable,            {1, "it was not overwritten"},  kNotApplicable},
  {Kind::TheLogDotSlash,  "TheLogDotSlash",  kNotApplicable,           kNotApplicable,            {1, "it was not overwritten"},  kNotApplicable},
  {Kind::HardLinkToLog,   "HardLinkToLog",   kNotApplicable,           kNotApplicable,            {1, "it was not overwritten"},  kNotApplicable},
  {Kind::SymlinkToLog,    "SymlinkToLog",    kNotApplicable,           kNotApplicable,            {1, "it was not overwritten"},  kNotApplicable},
  {Kind::FailedLogBeside, "FailedLogBeside", kNotApplicable,           kNotApplicable,            {1, "left as it was"},          kNotApplicable},
};
// clang-format on

Expected Expect(Role role, const KindInfo& kind) {
  switch (role) {
    case Role::Log:
      return kind.log;
    case Role::Limits:
      return kind.limits;
    case Role::Output:
      return kind.output;
    case Role::Recording:
      return kind.recording;
  }
  return kNotApplicable;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command line of a case: each placeholder of `text` (FILE, LOG, …)
// given its value, left to right in one pass, so that a value (a temporary
// folder's random name may hold "OUT") is never read for placeholders.
std::string Filled(const std::string& text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  std::string filled;
  for (std::size_t at = 0; at < text.size();) {
    const auto match = std::find_if(values.begin(), values.end(), [&](const auto& value) {
      return text.compare(at, value.first.size(), value.first) == 0;
    });
    if (match == values.end()) {
      filled += text[at++];
    } else {
      filled += match->second;
      at += match->first.size();
    }
  }
  return filled;
}

struct Case {
  Option option;
  KindInfo kind;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.option.arguments << " with " << c.kind.name;
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Option& option : kOptions) {
#ifndef QUORVEX_CLI_PLOT
    // A build without the window has no plot subcommand.
    if (std::string_view(option.arguments).starts_with("plot")) continue;
#endif
    for (const KindInfo& kind : kKinds)
      if (Expect(option.role, kind).applies() &&
          !(option.namedFormat && (kind.kind == Kind::DevZero || kind.kind == Kind::DevFull)))
        cases.push_back({option, kind});
  }
  return cases;
}

// A run of quorvex-cli with `arguments` (quoted as a shell reads them),
// its standard error kept in `err`: a run that blocks is killed after a
// minute (the runner's wait), and the test fails on it.
struct CliRun {
  std::string command;
  int status = -1;  // -1: blocked and killed
  std::string message;
};
CliRun RunBounded(const std::string& arguments, const fs::path& err) {
  CliRun run;
  run.command = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli " + arguments + " >/dev/null 2>" +
                Quoted(err.string()) + " </dev/null";
  run.status = testsupport::RunShell(run.command).status;
  run.message = testsupport::ReadFile(err);
  return run;
}

// The same for a command that serves until it is stopped: ended by SIGTERM
// once its first line says where it serves, a minute at most.
CliRun RunServing(const std::string& arguments, const fs::path& out, const fs::path& err) {
  CliRun run;
  run.command = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli " + arguments + " </dev/null";
  testsupport::ChildProcess child;
  if (!child.start({"/bin/sh", "-c", "exec " + run.command}, out.string(), err.string()))
    return run;
  testsupport::WaitUntil(
      [&] {
        return !child.alive() || testsupport::ReadFile(out).find('\n') != std::string::npos;
      },
      std::chrono::minutes(1));
  child.signal(SIGTERM);
  run.status = child.wait();
  run.message = testsupport::ReadFile(err);
  return run;
}

class HostileInputTest : public testing::TestWithParam<Case> {
 protected:
  testsupport::TempFolder folder_;
  const fs::path& dir_ = folder_.path();

  std::string goodLog() {
    using namespace testsupport;
    return folder_.write("log.png", Concat({Kiss({TimestampFrame("2017-07-11 12:34:56 UTC;")}),
                                            Kiss({TelemetryFrame()})}));
  }

  // The hostile file of `kind`; the good log is `log`.
  std::string make(Kind kind, const std::string& log) {
    const fs::path path = dir_ / "hostile.png";
    switch (kind) {
      case Kind::Folder:
        fs::create_directory(path);
        return path;
      case Kind::Fifo:
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
      case Kind::DevZero:
        return "/dev/zero";
      case Kind::DevFull:
        return "/dev/full";
      case Kind::DanglingLink:
        fs::create_symlink(dir_ / "nothing-here.png", path);
        return path;
      case Kind::Missing:
        return path;
      case Kind::Unreadable:
        std::ofstream(path) << "Battery Volt = 1 2 3 4\n";
        fs::permissions(path, fs::perms::none);
        return path;
      case Kind::ControlBytes:
        return (dir_ / "no\x1b[2Jsuch" / "file\x1b[2J.png").string();
      case Kind::Huge: {
        std::ofstream(path) << "Battery Volt = 1 2 3 4\n";
        fs::resize_file(path, std::uintmax_t{1} << 30);
        return path;
      }
      case Kind::ByteOrderMark:
        std::ofstream(path) << "\xEF\xBB\xBF" "Battery Volt = 1 2 3 4\n";
        return path;
      case Kind::BadTextBytes: {
        static constexpr char kLine[] = "Battery\x1b[31m Volt\0 = 1 2 3 4\n";
        std::ofstream(path) << std::string(kLine, sizeof kLine - 1);
        return path;
      }
      case Kind::TheLog:
        return log;
      case Kind::TheLogDotSlash:
        return (dir_ / "." / "log.png").string();
      case Kind::HardLinkToLog:
        fs::create_hard_link(log, path);
        return path;
      case Kind::SymlinkToLog:
        fs::create_symlink(log, path);
        return path;
      case Kind::FailedLogBeside:
        std::ofstream(path) << "old";
        return path;
    }
    return path;
  }
};

TEST_P(HostileInputTest, endsWithoutBlockingAndKeepsEveryFile) {
  const Case& c = GetParam();
  if (c.kind.kind == Kind::Unreadable && ::geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  const Expected expected = Expect(c.option.role, c.kind);

  const std::string log = goodLog();
  const std::string logBytes = testsupport::ReadFile(log);
  const std::string file = make(c.kind.kind, log);
  // A port where nothing listens: follow would try it again and again, so
  // only a recording refused before the first attempt ends the run.
  testsupport::LoopbackListener closed;
  const std::string port = std::to_string(closed.port());
  closed.close();

  const std::string archive = (dir_ / "archive.db").string();
  const std::string arguments = Filled(
      c.option.arguments,
      {{"FILE", Quoted(file)},
       {"LOG", Quoted(log) + (c.kind.kind == Kind::FailedLogBeside
                                  ? " " + Quoted((dir_ / "missing.kss").string())
                                  : "")},
       {"OUT", Quoted((dir_ / "out").string())},
       {"PORT", port},
       {"ARCHIVE", Quoted(archive)}});
  if (std::string_view(c.option.arguments).find("ARCHIVE") != std::string_view::npos) {
    ASSERT_EQ(RunBounded("archive import " + Quoted(archive) + " " + Quoted(log),
                         dir_ / "stderr.txt")
                  .status,
              0);
  }
  const CliRun run = c.option.serves
                         ? RunServing(arguments, dir_ / "stdout.txt", dir_ / "stderr.txt")
                         : RunBounded(arguments, dir_ / "stderr.txt");
  const std::string& command = run.command;
  const std::string& message = run.message;
  ASSERT_NE(run.status, -1) << command << ": blocked or killed";

  EXPECT_EQ(run.status, expected.status) << command << "\n" << message;
  if (std::string(expected.inMessage) == "-")
    EXPECT_EQ(message, "") << command;
  else
    EXPECT_NE(message.find(expected.inMessage), std::string::npos) << command << "\n" << message;
  EXPECT_EQ(message.find('\x1b'), std::string::npos) << "raw ESC in: " << message;
  EXPECT_EQ(testsupport::ReadFile(log), logBytes) << "the log changed";
  if (c.kind.kind == Kind::FailedLogBeside) {
    EXPECT_EQ(testsupport::ReadFile(file), "old");
  }
  if (c.kind.kind == Kind::SymlinkToLog || c.kind.kind == Kind::DanglingLink) {
    EXPECT_TRUE(fs::is_symlink(file)) << "the link was replaced";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOption, HostileInputTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.option.name) + "_" +
                                  info.param.kind.name;
                         });

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

// Every option that takes a number, against the numbers that are none and
// one just outside its range: each is a usage error (exit status 2) before
// anything runs, told in one form of words. NUMBER is the
// hostile value, LOG a good log, OUT a path in the test's folder, PORT a
// closed loopback port.
// clang-format off
const struct NumberOption {
  const char* name;
  const char* arguments;
  const char* outside;  // a number just outside the option's range
} kNumberOptions[] = {
    {"infoThreads",       "info --threads NUMBER LOG",                                  "3"},
    {"csvThreads",        "csv --threads NUMBER LOG",                                   "0"},
    {"jsonThreads",       "json --threads NUMBER LOG",                                  "2.5"},
    {"tlmRecord",         "tlm --record NUMBER LOG",                                    "0"},
    {"archiveWindow",     "archive import --window NUMBER OUT.db LOG",                  "31622401"},
    {"followWindow",      "follow --window NUMBER --archive OUT.db --station S --record OUT.kss 127.0.0.1:PORT", "-0.001"},
    {"followRetry",       "follow --retry NUMBER 127.0.0.1:PORT",                       "0.09"},
    {"followQueueLimit",  "follow --push http://127.0.0.1:PORT/write --queue OUT.queue --queue-limit NUMBER 127.0.0.1:PORT", "15.9"},
    {"pushWait",          "push --wait NUMBER --queue OUT.queue http://127.0.0.1:PORT/write LOG", "86400.5"},
    {"pushQueueLimit",    "push --queue-limit NUMBER --queue OUT.queue http://127.0.0.1:PORT/write LOG", "1048577"},
    {"archiveSyncSatnogs", "archive sync --satnogs NUMBER --url http://127.0.0.1:PORT OUT.db", "0"},
};
// clang-format on
const char* const kNotNumbers[] = {"nan", "NaN", "inf", "-inf", "1e999", "-1e999", "1e400", "-1"};

struct NumberCase {
  NumberOption option;
  const char* value;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
  *out << c.option.arguments << " with " << c.value;
}

std::vector<NumberCase> AllNumberCases() {
  std::vector<NumberCase> cases;
  for (const NumberOption& option : kNumberOptions) {
    for (const char* value : kNotNumbers) cases.push_back({option, value});
    cases.push_back({option, option.outside});
  }
  return cases;
}

class NotANumberTest : public testing::TestWithParam<NumberCase> {
 protected:
  testsupport::TempFolder folder_;
};

TEST_P(NotANumberTest, isAUsageError) {
  const NumberCase& c = GetParam();
  using namespace testsupport;
  const std::string log = folder_.write(
      "log.kss", Concat({Kiss({TimestampFrame("2017-07-11 12:34:56 UTC;")}), Kiss({TelemetryFrame()})}));
  testsupport::LoopbackListener closed;
  const std::string port = std::to_string(closed.port());
  closed.close();
  const std::string arguments = Filled(c.option.arguments, {{"NUMBER", Quoted(c.value)},
                                                            {"LOG", Quoted(log)},
                                                            {"OUT", Quoted((folder_ / "out").string())},
                                                            {"PORT", port}});
  // A value taken as a number would start the command; follow would then
  // try the closed port until it is killed.
  const CliRun run = RunBounded(arguments, folder_ / "stderr.txt");
  const std::string& command = run.command;
  const std::string& message = run.message;
  ASSERT_NE(run.status, -1) << command << ": blocked or killed";
  EXPECT_EQ(run.status, 2) << command << "\n" << message;
  // The message names the option, the word before NUMBER.
  const std::string_view all = c.option.arguments;
  const std::size_t numberAt = all.find(" NUMBER");
  const std::size_t optionAt = all.rfind(' ', numberAt - 1) + 1;
  const std::string_view option = all.substr(optionAt, numberAt - optionAt);
  EXPECT_NE(message.find(option), std::string::npos) << command << "\n" << message;
  // Every number option refuses in one form of words.
  const std::regex form("quorvex-cli: " + std::string(option) +
                        ": [A-Z]+ is a (whole )?number from -?[0-9.]+ to [0-9.]+\n");
  EXPECT_TRUE(std::regex_search(message, form)) << command << "\n" << message;
  EXPECT_FALSE(fs::exists(folder_ / "out.db")) << "the archive was made";
}

INSTANTIATE_TEST_SUITE_P(EveryNumberOption, NotANumberTest, testing::ValuesIn(AllNumberCases()),
                         [](const testing::TestParamInfo<NumberCase>& info) {
                           std::string value;
                           for (const char ch : std::string(info.param.value))
                             value += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return std::string(info.param.option.name) + "_" + value;
                         });

}  // namespace
}  // namespace quorvex
