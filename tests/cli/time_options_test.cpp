// Every command that takes a time (csv, json and push --archive, plot of
// logs and of an archive, each with --from and --to) run by quorvex-cli with the
// grammar's table of texts: each taken text selects the records of the UTC
// time it stands for, each refused text is the same usage error everywhere.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/utc_time_text.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/utc_time_cases.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";

using Result = testsupport::RunResult;

// "YYYY-MM-DD hh:mm:ss.mmm" of a time of the table, written by hand.
std::string Written(const testsupport::UtcClock& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

bool HasFraction(const std::string& text) { return text.find('.') != std::string::npos; }

class TimeOptionsTest : public testing::Test {
 protected:
  // A pass of frames every quarter of a second around the table's times, in
  // a log and in an archive.
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempFolder;
    loggen::PassOptions options;
    options.records = 480;
    options.secondsBetweenFrames = 0.25;
    options.start = "2024-03-05 06:06:00.000";
    log_ = folder_->write("pass.kss", loggen::GeneratePass(options));
    archive_ = (folder_->path() / "a.db").string();
    ASSERT_EQ(Cli("archive import '" + archive_ + "' '" + log_ + "'").status, 0);
  }

  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static Result Cli(const std::string& arguments) {
    // A run that blocks is killed after a minute and fails the test.
    return testsupport::RunShell(kCli + " " + arguments + " </dev/null");
  }

  // The output of `arguments` with the time option `option` set to `text`.
  static Result With(const std::string& arguments, const std::string& option,
                     const std::string& text) {
    return Cli(option.empty() ? arguments : arguments + " " + option + " '" + text + "'");
  }

  // The image of a plot (of `source`) with `option` set to `text`, or the
  // error of its run.
  static std::string Plot(const std::string& source, const std::string& option,
                          const std::string& text) {
    const std::string image = (folder_->path() / "plot.svg").string();
    fs::remove(image);
    const Result result =
        With("plot --param 'Battery Volt' -o '" + image + "' " + source, option, text);
    return result.status == 0 ? testsupport::ReadFile(image) : "status " + result.err;
  }

  static std::string ArchiveCommand(const std::string& command) {
    return command + " --archive '" + archive_ + "'";
  }

  static inline testsupport::TempFolder* folder_ = nullptr;
  static inline std::string log_;
  static inline std::string archive_;
};

// The rows of the archive's CSV whose time (their first 23 characters)
// `keep` chooses, behind the header.
template <typename Keep>
std::string RowsWhere(const std::string& csv, Keep keep) {
  const std::vector<std::string> rows = testsupport::SplitCrLfLines(csv);
  std::string kept = rows.empty() ? "" : rows[0] + "\r\n";
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (keep(rows[i].substr(0, 23))) kept += rows[i] + "\r\n";
  return kept;
}

TEST_F(TimeOptionsTest, everyCommandSelectsTheRecordsOfTheTimeEachTextStandsFor) {
  const std::string csv = ArchiveCommand("csv --with-time");
  const Result all = Cli(csv);
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_EQ(testsupport::SplitCrLfLines(all.out).size(), 481u);
  // The images and exports of each time as the plain form writes it, which
  // every command has always taken.
  std::map<std::string, std::string> plainRuns;
  const auto plain = [&plainRuns](const std::string& key, const auto& run) {
    const auto found = plainRuns.find(key);
    return found != plainRuns.end() ? found->second : plainRuns[key] = run();
  };
  int partlyInside = 0;
  for (const testsupport::TakenTime& c : testsupport::kTakenTimes) {
    SCOPED_TRACE(c.text);
    const std::string time = Written(c.utc);
    // --to takes in the whole second of a time without a fraction.
    const std::string last = HasFraction(c.text) ? time : time.substr(0, 19) + ".999";
    const Result from = With(csv, "--from", c.text);
    ASSERT_EQ(from.status, 0) << from.err;
    EXPECT_EQ(from.out, RowsWhere(all.out, [&](const std::string& t) { return t >= time; }));
    const std::size_t rows = testsupport::SplitCrLfLines(from.out).size();
    partlyInside += rows > 1 && rows < 481;
    const Result to = With(csv, "--to", c.text);
    ASSERT_EQ(to.status, 0) << to.err;
    EXPECT_EQ(to.out, RowsWhere(all.out, [&](const std::string& t) { return t <= last; }));

    const std::string plainText = HasFraction(c.text) ? time : time.substr(0, 19);
    const std::string json = ArchiveCommand("json");
    EXPECT_EQ(With(json, "--from", c.text).out,
              plain("json" + plainText, [&] { return With(json, "--from", plainText).out; }));
#ifdef QUORVEX_CLI_PLOT
    const std::string logs = "'" + log_ + "'";
    EXPECT_EQ(Plot(logs, "--from", c.text),
              plain("logs" + plainText, [&] { return Plot(logs, "--from", plainText); }));
    const std::string archive = "--archive '" + archive_ + "'";
    EXPECT_EQ(Plot(archive, "--to", c.text),
              plain("archive" + plainText, [&] { return Plot(archive, "--to", plainText); }));
#endif
  }
  // The table's times fall inside the pass as well as around it.
  EXPECT_GT(partlyInside, 15);
}

TEST_F(TimeOptionsTest, everyCommandRefusesTheSameTextsWithTheSameMessage) {
  // push is refused before it sends anything, so its address needs no server.
  std::vector<std::string> commands = {ArchiveCommand("csv"), ArchiveCommand("json"),
                                       ArchiveCommand("push http://127.0.0.1:9/write")};
#ifdef QUORVEX_CLI_PLOT
  const std::string image = " -o '" + (folder_->path() / "refused.svg").string() + "'";
  commands.push_back("plot --param 'Battery Volt'" + image + " '" + log_ + "'");
  commands.push_back("plot --param 'Battery Volt'" + image + " --archive '" + archive_ + "'");
#endif
  for (const char* text : testsupport::kRefusedTimes) {
    for (const std::string& command : commands) {
      for (const std::string option : {"--from", "--to"}) {
        const Result result = With(command, option, text);
        EXPECT_EQ(result.status, 2) << command << " " << option << " " << text;
        const std::string message =
            "quorvex-cli: " + option + " is no UTC time \"" + kUtcTimeForms + "\": " + text + "\n";
        EXPECT_EQ(result.err.substr(0, message.size()), message);
        EXPECT_EQ(result.out, "");
      }
    }
  }
}

// An empty time is no bound, as an empty field of Open Archive is.
TEST_F(TimeOptionsTest, anEmptyTimeIsNoBound) {
  for (const std::string command : {"csv --with-time", "json"}) {
    const Result whole = Cli(ArchiveCommand(command));
    for (const std::string option : {"--from", "--to"})
      EXPECT_EQ(With(ArchiveCommand(command), option, "").out, whole.out) << command << option;
  }
#ifdef QUORVEX_CLI_PLOT
  EXPECT_EQ(Plot("'" + log_ + "'", "--from", ""), Plot("'" + log_ + "'", "", ""));
#endif
}

}  // namespace
}  // namespace quorvex
