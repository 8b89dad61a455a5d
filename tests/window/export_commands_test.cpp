/*
 * Drives the form's Write CSV File and Write TLM File actions in a temporary folder, checking the
 * status line each leaves and the bytes it writes. ExportTest fills the store with appendRecord
 * and sets state.currentLogPath with pretendDecoded, so the export path follows from it. It reads
 * the status text after each action. ReportTest reads the TLM report line by line. The last test
 * opens the sample set through the file dialog and compares the written CSV with the command-line
 * tool's output for the same logs.
 */
#include <QDir>
#include <QLocale>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "outputs/export_path.h"
#include "outputs/tlm_report.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/window/open_fixture.h"
#include "window/commands/export_commands.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::SplitCrLfLines;

// Repeat("0.00;", 41) gives the fields of an all-zero record.
std::string Repeat(const std::string& text, int times) {
  std::string joined;
  for (int n = 0; n < times; ++n) joined += text;
  return joined;
}

// Sets the default locale for one test and puts the C locale back after it.
class LocaleScope {
 public:
  // The default locale changes how exported numbers are written, as the German tests show; the
  // destructor resets it to C so later tests are unaffected.
  explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
  ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

class ExportTest : public testsupport::OpenTest {
 protected:
  // Each test starts from the C locale, so numbers use a decimal point unless a LocaleScope says
  // otherwise.
  ExportTest() { QLocale::setDefault(QLocale::c()); }

  // Appends a record whose value i is `value(i)` and shows record 1.
  void appendRecord(const std::function<double(int)>& value) {
    // AppendRecord returns the new record's index; UpdateAfterLog then refreshes the form so the
    // panel and the commands see the record.
    TelemetryRecord& record = state.records.at(state.records.AppendRecord());
    for (int i = 0; i < kParameterCount; ++i) record.values[i] = value(i);
    form.UpdateAfterLog();
  }
  // A decoded log named `name` in the temporary folder, as far as the
  // export commands can tell.
  std::string pretendDecoded(const QString& name) {
    // Only the path is set and no log file is written, so the folder stays empty unless an export
    // writes into it.
    state.currentLogPath = pathOf(name);
    return state.currentLogPath;
  }
  std::string writeCsv() {
    // trigger() runs the command before returning, and the status line then holds its outcome
    // message.
    form.writeCsvAction()->trigger();
    return form.statusText().toStdString();
  }
  std::string writeTlm() {
    form.writeTlmAction()->trigger();
    return form.statusText().toStdString();
  }
  std::size_t filesInFolder() const {
    // Counts files and folders, leaving out . and .., to catch exports or side files that should
    // not exist.
    return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
  }

  // One caption per parameter, each followed by ';', with the line ended by CRLF, as the CSV
  // header must read.
  const std::string header_ =
      "Packet Counter;Command Counter;Status;Boost1 Volt;Boost2 Volt;Boost3 Volt;Battery Volt;"
      "THRVU Volt;Input 1 Curr;Input 2 Curr;Input 3 Curr;Sun Current;Battery Curr;TX Current;"
      "RX Current;-Y Temp;+Y Temp;+X Temp;-X Temp;+Z Temp;Battery Temp;OBC CPU Temp;"
      "Antenna Temp;LO Temp;PA Temp;ARM CPU Temp;Magnetometer X;Magnetometer Y;Magnetometer Z;"
      "ADCS State 1;ADCS State 2;RX Doppler;RX RSSI;RF Power refl;RF Power forw;"
      "Antenna Status;INMS Temp;ADCS SW ID;Y Axis Wheel;Reboot Counter;GPS Status;\r\n";
};

// ---- both commands ---------------------------------------------------------

TEST_F(ExportTest, withoutADecodedLogNothingIsWritten) {
  // Records exist but no log path is set, so both commands stop with "no input file" and create
  // nothing.
  appendRecord([](int) { return 1; });
  EXPECT_EQ(writeCsv(), "no input file");
  EXPECT_EQ(writeTlm(), "no input file");
  EXPECT_EQ(filesInFolder(), 0u);
}

// Only the last dot of the log's own name counts. "pass.2017.kss" keeps ".2017", dots in the
// folder "2017.07.11" are left alone, and "pass" gets the extension appended.
TEST_F(ExportTest, theFileNameReplacesTheLogsLastExtension) {
  const struct {
    QString folder;
    QString log;
    QString csv;
    QString tlm;
  } cases[] = {
      {"", "pass.kss", "pass.csv", "pass.tlm"},
      {"", "pass.2017.kss", "pass.2017.csv", "pass.2017.tlm"},
      {"2017.07.11", "pass.kss", "pass.csv", "pass.tlm"},
      {"2017.07.11", "pass", "pass.csv", "pass.tlm"},
  };
  for (const auto& c : cases) {
    // mkpath(".") covers the top-level cases, so every case writes into an existing folder.
    QDir(folder.path()).mkpath(c.folder.isEmpty() ? "." : c.folder);
    const QString place = c.folder.isEmpty() ? "" : c.folder + "/";
    pretendDecoded(place + c.log);
    EXPECT_EQ(writeCsv(), pathOf(place + c.csv) + " has been written") << c.log.toStdString();
    EXPECT_EQ(writeTlm(), pathOf(place + c.tlm) + " has been written") << c.log.toStdString();
    EXPECT_TRUE(fs::is_regular_file(pathOf(place + c.csv)));
    EXPECT_TRUE(fs::is_regular_file(pathOf(place + c.tlm)));
  }
}

TEST_F(ExportTest, aPlaceThatCannotBeWrittenIsReportedAndTheProgramGoesOn) {
  // The folder "missing" is never made, so both writes fail with the system's reason after the
  // path.
  pretendDecoded("missing/pass.kss");
  EXPECT_EQ(writeCsv(),
            pathOf("missing/pass.csv") + " could not be written: No such file or directory");
  EXPECT_EQ(writeTlm(),
            pathOf("missing/pass.tlm") + " could not be written: No such file or directory");

  // Something that is no file stands where the export would go: it stays.
  pretendDecoded("pass.kss");
  // A folder named pass.csv, holding a file, stands where the CSV would go. The write must fail,
  // the folder and its file must stay, and nothing else may be left in the temporary folder.
  ASSERT_TRUE(QDir(folder.path()).mkpath("pass.csv"));
  std::ofstream(pathOf("pass.csv/kept.txt"), std::ios::binary) << "kept";
  const std::string status = writeCsv();
  EXPECT_EQ(status.rfind(pathOf("pass.csv") + " could not be written: ", 0), 0u) << status;
  EXPECT_TRUE(fs::is_directory(pathOf("pass.csv")));
  EXPECT_EQ(ReadFile(pathOf("pass.csv/kept.txt")), "kept");
  EXPECT_EQ(filesInFolder(), 1u) << "a temporary file was left behind";

  // The failed CSV write does not stop later commands: a TLM write right after succeeds.
  EXPECT_EQ(writeTlm(), pathOf("pass.tlm") + " has been written");
}

TEST_F(ExportTest, aLogIsNeverWrittenOverByAnExport) {
  struct Case {
    QStringList logs;  // the set opened, decoded in name order
    QString linked;    // made a link to the log pass.kss first, if not ""
    bool csv;          // Write CSV File, else Write TLM File
    QString kept;      // the log the export would have replaced
  };
  const Case cases[] = {
      {{"pass.csv"}, "", true, "pass.csv"},  // a log named like its own export
      {{"pass.tlm"}, "", false, "pass.tlm"},
      {{"pass.kss", "pass.csv"}, "", true, "pass.csv"},  // another log of the set
      {{"pass.kss"}, "pass.tlm", false, "pass.kss"},     // through a link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logs.join(" ").toStdString());
    QDir(folder.path()).removeRecursively();
    QDir().mkpath(folder.path());
    for (const QString& name : c.logs) writeLog(name, 3);
    // pass.tlm becomes a link to pass.kss, so writing the report there would overwrite the log
    // through the link.
    if (!c.linked.isEmpty()) fs::create_symlink(pathOf("pass.kss"), pathOf(c.linked));
    const std::string before = ReadFile(pathOf(c.kept));
    fileDialog.choose(selectionOf(c.logs));
    open();
    // The path is derived from the current log. For the two-log set that log is pass.kss, whose
    // CSV path is the log pass.csv.
    const std::string exported = ExportPath(state.currentLogPath, c.csv ? ".csv" : ".tlm");
    EXPECT_EQ(c.csv ? writeCsv() : writeTlm(), exported + kIsOneOfTheLogs);
    EXPECT_EQ(ReadFile(pathOf(c.kept)), before);
    // No file is added: the folder still holds just the logs and, in the linked case, the link.
    EXPECT_EQ(filesInFolder(), static_cast<std::size_t>(c.logs.size() + !c.linked.isEmpty()));
  }
}

TEST_F(ExportTest, aFullDiskLeavesTheMessageWithItsReason) {
  // /dev/full fails every write with "No space left on device", so linking pass.csv to it makes
  // the CSV write hit a full disk; the test is skipped where the device is absent.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  pretendDecoded("pass.kss");
  fs::create_symlink("/dev/full", pathOf("pass.csv"));
  appendRecord([](int) { return 1; });
  EXPECT_EQ(writeCsv(), pathOf("pass.csv") + " could not be written: No space left on device");
}

// ---- CSV -------------------------------------------------------------------

TEST_F(ExportTest, csvHoldsTheHeaderAndEveryRecordByteForByte) {
  // An empty store still gives a file holding the header line alone.
  const std::string csv = pathOf("pass.csv");
  pretendDecoded("pass.kss");
  EXPECT_EQ(writeCsv(), csv + " has been written");
  EXPECT_EQ(ReadFile(csv), header_);

  appendRecord([](int) { return 0; });
  const double known[] = {4.1, 250, -12, 0.05, 1234.567, -0.004};
  appendRecord([&](int i) { return i < 6 ? known[i] : i; });
  EXPECT_EQ(writeCsv(), csv + " has been written");

  // Values get two decimals with rounding: 4.1 gives "4.10", 1234.567 gives "1234.57", and -0.004
  // gives "0.00" with no minus sign. Parameters from 6 on hold their own index, giving "6.00;" and
  // so on.
  std::string second = "4.10;250.00;-12.00;0.05;1234.57;0.00;";
  for (int i = 6; i < kParameterCount; ++i) second += std::to_string(i) + ".00;";
  // The header, then the all-zero first record, then the second; every line ends in CRLF, the last
  // one included.
  EXPECT_EQ(ReadFile(csv), header_ + Repeat("0.00;", 41) + "\r\n" + second + "\r\n");
}

TEST_F(ExportTest, csvHeaderTakesThePanelsCaptions) {
  pretendDecoded("pass.kss");
  // Renaming caption 0 changes the first header field, so the header is taken from the panel at
  // the time of writing.
  form.panel()->setCaption(0, "Packets");
  writeCsv();
  EXPECT_EQ(SplitCrLfLines(ReadFile(pathOf("pass.csv"))).at(0).substr(0, 24),
            "Packets;Command Counter;");
}

TEST_F(ExportTest, csvUsesTheLocalesDecimalComma) {
  LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
  pretendDecoded("pass.kss");
  appendRecord([](int i) { return i == 0 ? 4.1 : i == 1 ? -1234.5 : 0; });
  writeCsv();
  // In the German locale the comma is the decimal mark and no thousands separator appears: -1234.5
  // gives "-1234,50".
  EXPECT_EQ(ReadFile(pathOf("pass.csv")),
            header_ + "4,10;-1234,50;" + Repeat("0,00;", 39) + "\r\n");
}

TEST_F(ExportTest, writingAgainReplacesTheFileWithTheStoreAsItIsThen) {
  pretendDecoded("pass.kss");
  appendRecord([](int) { return 1; });
  appendRecord([](int) { return 2; });
  writeCsv();
  // The header plus one line for each of the two records.
  ASSERT_EQ(SplitCrLfLines(ReadFile(pathOf("pass.csv"))).size(), 3u);
  state.records.ClearRecordStore();
  appendRecord([](int) { return 3; });
  writeCsv();
  // The second write holds only the record appended after the clear, so the file is replaced, not
  // appended to.
  EXPECT_EQ(ReadFile(pathOf("pass.csv")), header_ + Repeat("3.00;", 41) + "\r\n");
}

// ---- TLM report ------------------------------------------------------------

class ReportTest : public ExportTest {
 protected:
  // Writes pass.tlm for a pretend pass.kss and returns its CRLF-separated lines.
  std::vector<std::string> report() {
    pretendDecoded("pass.kss");
    EXPECT_EQ(writeTlm(), pathOf("pass.tlm") + " has been written");
    return SplitCrLfLines(ReadFile(pathOf("pass.tlm")));
  }
  // Characters `first` to `last` (counted from 1) of `line`.
  static std::string columns(const std::string& line, std::size_t first, std::size_t last) {
    // The range is 1-based and inclusive: columns(line, 26, 35) takes substr(25, 10).
    return line.substr(first - 1, last - first + 1);
  }
  static std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
  }
};

// The report's layout itself is checked in tests/outputs/tlm_report_test.cpp;
// here, that the command writes it whole from what the panel shows.

TEST_F(ReportTest, emptyValueBoxesGiveBlankColumns) {
  // No record shown yet: the boxes are empty.
  const std::vector<std::string> lines = report();
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "Quorvex Telemetry Decoder     by Quorvex ground station");
  EXPECT_EQ(lines[5], padded("Boost2 Volt", 25) + std::string(10, ' ') + padded("V", 10) + " |  " +
                          padded("Boost3 Volt", 25) + std::string(10, ' ') + padded("V", 8));
}

TEST_F(ReportTest, takesTheTextsAsTheyAreShown) {
  LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
  appendRecord([](int i) { return i == 22 ? 21 : i == 23 ? 4.25 : 0; });
  // In the German locale the panel shows 21 as "21,0" and 4.25 as "4,25"; the report must copy
  // these texts rather than format the numbers itself.
  ASSERT_EQ(form.panel()->valueText(22), "21,0");
  const std::string line = report().at(14);  // the pair (22, 23)
  EXPECT_EQ(line, padded("Antenna Temp", 25) + padded("21,0", 10) + padded("C", 10) + " |  " +
                      padded("LO Temp", 25) + padded("4,25", 10) + padded("C", 8));
}

TEST_F(ReportTest, writingAfterANavigatorMoveShowsTheNewRecord) {
  appendRecord([](int) { return 1; });
  appendRecord([](int) { return 2; });
  EXPECT_EQ(columns(report().at(3), 26, 35), padded("1", 10));
  form.navigator()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(columns(report().at(3), 26, 35), padded("2", 10));
}

// ---- the whole way, compared with the command-line tool --------------------

TEST_F(ExportTest, theSamplesOpenedAndWrittenMatchTheCommandLineTool) {
  // Every .kss sample is copied into the temporary folder, so the exports land there and the
  // samples stay untouched.
  const QDir samples(QUORVEX_SOURCE_DIR "/samples/set");
  const QStringList names = samples.entryList({"*.kss"}, QDir::Files);
  ASSERT_GE(names.size(), 2);
  QStringList logs;
  for (const QString& name : names) {
    ASSERT_TRUE(QFile::copy(samples.filePath(name), folder.filePath(name)));
    logs << folder.filePath(name);
  }
  fileDialog.choose(selectionOf(names));
  open();
  ASSERT_GT(state.records.recordCount(), 0);
  writeCsv();
  const std::string csv = ExportPath(state.currentLogPath, ".csv");

  const QString toolCsv = folder.filePath("tool.csv");
  // The command-line tool runs on the same copies with its csv command writing to tool.csv. It
  // must finish in time and exit with 0, and its error output is shown otherwise.
  std::vector<std::string> command{QUORVEX_BIN_DIR "/quorvex-cli", "csv", "-o",
                                   QFile::encodeName(toolCsv).toStdString()};
  for (const QString& log : logs) command.push_back(QFile::encodeName(log).toStdString());
  const testsupport::RunResult tool = testsupport::Run(command);
  ASSERT_FALSE(tool.timedOut);
  ASSERT_EQ(tool.status, 0) << tool.err;

  const std::string expected = ReadFile(QFile::encodeName(toolCsv).toStdString());
  // One header line plus one line per opened record, and then both files must match byte for byte.
  EXPECT_EQ(SplitCrLfLines(expected).size(), static_cast<std::size_t>(state.records.recordCount()) + 1);
  EXPECT_EQ(ReadFile(csv), expected);
}

}  // namespace
}  // namespace quorvex
