// quorvex-cli plot and --limits, run as a user's script would run them; and
// the other subcommands where no Qt platform plugin can load.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <QXmlStreamReader>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class PlotCliTest : public testing::Test {
 protected:
  PlotCliTest() {
    const char* starts[] = {"2017-07-11 08:00:00.000", "2017-07-11 09:40:00.000",
                            "2017-07-11 11:20:00.000"};
    for (int i = 0; i < 3; ++i) {
      loggen::PassOptions options;
      options.seed = static_cast<std::uint32_t>(i + 1);
      options.start = starts[i];
      const std::string path = (folder_.path() / ("pass" + std::to_string(i) + ".kss")).string();
      EXPECT_TRUE(loggen::WriteFile(path, loggen::GeneratePass(options)));
      logs_ += " '" + path + "'";
    }
  }

  // Runs quorvex-cli with `arguments` under the environment settings `env`.
  Result Cli(const std::string& arguments, const std::string& env = "") {
    const fs::path out = folder_.path() / "stdout.txt";
    const fs::path err = folder_.path() / "stderr.txt";
    const std::string command = env + " " + std::string(QUORVEX_BIN_DIR) + "/quorvex-cli " +
                                arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
    Result result;
    result.status = testsupport::RunShell(command).status;
    result.out = testsupport::ReadFile(out);
    result.err = testsupport::ReadFile(err);
    return result;
  }
  std::string path(const std::string& name) const { return (folder_.path() / name).string(); }

  testsupport::TempFolder folder_;
  std::string logs_;
};

// Without a display, with a platform named that does not exist, and with
// no plugins at all: the plot sets its own platform.
const char kNoDisplay[] =
    "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=nonexistent QT_PLUGIN_PATH=/nonexistent";

struct SizeCase {
  const char* name;
  const char* sizeOption;
  int width;
  int height;
};

class PlotSizeTest : public PlotCliTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(PlotSizeTest, PngHasTheChosenSizeAndSvgParses) {
  const SizeCase& c = GetParam();
  const std::string png = path("plot.png");
  const Result result = Cli("plot --param 'Battery Volt' --param 'battery temp' --param '-Y Temp' " +
                                std::string(c.sizeOption) + " -o '" + png + "'" + logs_,
                            kNoDisplay);
  ASSERT_EQ(result.status, 0) << result.err;
  const QImage image(QString::fromStdString(png));
  EXPECT_EQ(image.size(), QSize(c.width, c.height));

  const std::string svg = path("plot.svg");
  ASSERT_EQ(Cli("plot --param 'Battery Volt' " + std::string(c.sizeOption) + " -o '" + svg + "'" +
                    logs_,
                kNoDisplay)
                .status,
            0);
  const std::string text = testsupport::ReadFile(svg);
  QXmlStreamReader xml(QByteArray::fromStdString(text));
  QString viewBox;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("svg"))
      viewBox = xml.attributes().value("viewBox").toString();
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(viewBox, QString("0 0 %1 %2").arg(c.width).arg(c.height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlotSizeTest,
                         testing::Values(SizeCase{"Default", "", 1200, 800},
                                           SizeCase{"Small", "--size 320x240", 320, 240},
                                           SizeCase{"Tall", "--size 400X1600", 400, 1600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlotCliTest, RangeAndLimitsChangeTheDrawing) {
  const std::string whole = path("whole.png");
  const std::string pass = path("pass.png");
  const std::string limits = path("limits.ini");
  std::ofstream(limits) << "Battery Volt = 6.6 7.0 7.5 8.5\nNo Such = 1 2 3 4\n";
  ASSERT_EQ(Cli("plot --param 'Battery Volt' -o '" + whole + "'" + logs_).status, 0);
  const Result result =
      Cli("plot --param 'Battery Volt' --from '2017-07-11 09:39' --to '2017-07-11 09:51' "
          "--limits '" + limits + "' -o '" + pass + "'" + logs_);
  ASSERT_EQ(result.status, 0) << result.err;
  // The bad line of the limits is named, the others still apply.
  EXPECT_NE(result.err.find("1 line ignored: line 2 (unknown caption \"No Such\")"),
            std::string::npos)
      << result.err;
  const QImage a(QString::fromStdString(whole));
  const QImage b(QString::fromStdString(pass));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
  // The yellow band above 7.5 V: some pixels of the zoomed plot carry the
  // band's tint (strong red and green, weaker blue), none of the whole plot
  // without limits do.
  auto tinted = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) {
        const QRgb p = image.pixel(x, y);
        if (qRed(p) > 240 && qGreen(p) > 220 && qBlue(p) < 225) ++count;
      }
    return count;
  };
  EXPECT_GT(tinted(b), 100);
  EXPECT_EQ(tinted(a), 0);
}

struct UsageCase {
  const char* name;
  const char* arguments;  // before the logs
  int status;
  const char* message;
};

class PlotUsageTest : public PlotCliTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(PlotUsageTest, TellsWhatIsWrong) {
  const UsageCase& c = GetParam();
  std::string arguments = c.arguments;
  const std::size_t at = arguments.find("OUT");
  if (at != std::string::npos) arguments.replace(at, 3, path("out"));
  const Result result = Cli(arguments + logs_);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(path("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PlotUsageTest,
    testing::Values(
        UsageCase{"UnknownCaption", "plot --param 'Battery Voltage' -o OUT.png", 2,
                  "no parameter has the caption \"Battery Voltage\""},
        UsageCase{"NoParameter", "plot -o OUT.png", 2, "--param is required"},
        UsageCase{"OtherExtension", "plot --param 'Battery Volt' -o OUT.jpg", 2,
                  "must end in .png or .svg"},
        UsageCase{"BadSize", "plot --param 'Battery Volt' --size 100x100 -o OUT.png", 2,
                  "--size takes WIDTHxHEIGHT"},
        UsageCase{"BadFrom", "plot --param 'Battery Volt' --from 09:39 -o OUT.png", 2,
                  "--from is no UTC time"},
        UsageCase{"ToBeforeFrom",
                  "plot --param 'Battery Volt' --from 2017-07-11 --to 2017-07-10 -o OUT.png", 2,
                  "--to must lie after --from"},
        UsageCase{"MissingLimits", "plot --param 'Battery Volt' --limits /nonexistent.ini -o OUT.png",
                  1, "cannot open /nonexistent.ini"},
        UsageCase{"LimitsWithoutTimeColumns", "csv --limits /nonexistent.ini", 2,
                  "--limits requires --with-time"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlotCliTest, OtherSubcommandsNeedNoPlatformPlugin) {
  const std::string limits = path("limits.ini");
  std::ofstream(limits) << "Packet Counter = - - 129 -\n";
  for (const std::string command :
       {std::string("info"), std::string("csv --with-time --limits '" + limits + "'"),
        std::string("json --limits '" + limits + "'"), std::string("tlm --record 2")}) {
    const Result result = Cli(command + logs_, kNoDisplay);
    EXPECT_EQ(result.status, 0) << command << ": " << result.err;
    EXPECT_FALSE(result.out.empty()) << command;
  }
  // Each line's first state follows its packet counter: above 129 yellow.
  const Result json = Cli("json --limits '" + limits + "'" + logs_);
  std::istringstream lines(json.out);
  std::string line;
  int yellow = 0, records = 0;
  while (std::getline(lines, line)) {
    ++records;
    const std::size_t values = line.find("\"values\":[");
    ASSERT_NE(values, std::string::npos) << line;
    const double counter = std::stod(line.substr(values + 10));
    const bool isYellow = line.find("\"limits\":[\"yellow\",\"ok\"") != std::string::npos;
    EXPECT_EQ(isYellow, counter > 129) << line;
    yellow += isYellow ? 1 : 0;
  }
  EXPECT_EQ(records, 180);
  EXPECT_GT(yellow, 0);
}

// The plot program comes with the window's package: a command line installed
// without it says which package to install, and draws nothing.
TEST_F(PlotCliTest, WithoutThePlotProgramNamesItsPackage) {
  if (fs::exists(fs::path(QUORVEX_PLOT_INSTALL_DIR) / "quorvex-plot"))
    GTEST_SKIP() << "the plot program is installed on this machine";
  const fs::path alone = folder_.path() / "alone";
  fs::create_directory(alone);
  fs::copy_file(fs::path(QUORVEX_BIN_DIR) / "quorvex-cli", alone / "quorvex-cli");
  const std::string png = path("plot.png");
  const std::string command = "'" + (alone / "quorvex-cli").string() +
                              "' plot --param 'Battery Volt' -o '" + png + "'" + logs_ +
                              " 2>'" + path("stderr.txt") + "'";
  const testsupport::RunResult run = testsupport::RunShell(command);
  ASSERT_GE(run.status, 0) << "ended by a signal or killed";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(testsupport::ReadFile(path("stderr.txt")),
            "quorvex-cli: plot draws its images with the program quorvex-plot, which is not "
            "installed; install the package \"quorvex\" for it\n");
  EXPECT_FALSE(fs::exists(png));
}

// quorvex-cli hands the drawing to the plot program in its own place, so a
// signal that ends the command reaches the drawing, which removes its
// unfinished image and leaves the old one.
TEST_F(PlotCliTest, ASignalEndsTheDrawingAndKeepsTheOldImage) {
  const fs::path folder = folder_.path() / "out";
  fs::create_directory(folder);
  const fs::path output = folder / "existing.png";
  const std::string program = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    std::ofstream(output) << "old";
    testsupport::ChildProcess cli;
    ASSERT_TRUE(
        cli.start({program, "plot", "--param", "Battery Volt", "-o", output.string(), "/dev/stdin"},
                  path("stdout.txt"), path("stderr.txt")));
    const pid_t pid = cli.pid();
    // The image's temporary file is opened before the log is read, and the
    // log (a pipe nobody writes yet) holds the drawing there.
    auto holdsAFileIn = [&] {
      std::error_code error;
      for (const auto& entry :
           fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(folder.string() + "/")) return true;
      }
      return false;
    };
    while (!holdsAFileIn() && cli.alive()) ::sched_yield();
    ASSERT_TRUE(holdsAFileIn()) << "the drawing ended early";
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename(),
              "quorvex-plot");
    ASSERT_EQ(::kill(pid, signal), 0);
    const std::optional<int> ended = cli.waitStatus(std::chrono::seconds(60));
    ASSERT_TRUE(ended.has_value()) << "the drawing did not end";
    const int status = *ended;
    cli.closeInput();
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(signal);
    EXPECT_EQ(WTERMSIG(status), signal);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"existing.png"}) << strsignal(signal);
    EXPECT_EQ(testsupport::ReadFile(output), "old") << strsignal(signal);
  }
}

}  // namespace
}  // namespace quorvex
