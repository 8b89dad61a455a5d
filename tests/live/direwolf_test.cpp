// Live reception against a real software TNC: a pass is turned into a 9600
// baud recording by Dire Wolf's gen_packets, Dire Wolf demodulates it and
// serves the frames on its KISS TCP port, and quorvex-cli follow and the
// window's receiver decode them. Skipped only where Dire Wolf is missing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/reception_times.h"
#include "decoder/frame_interpreter.h"
#include "decoder/log_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/own_settings.h"
#include "tests/support/ports.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/monitor_format.h"
#include "window/form/form1.h"
#include "window/live/tnc_receiver.h"
#include "window/main_commands.h"

namespace quorvex {
namespace {

using loggen::Bytes;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";
// The window test's status check spells out "40 records" literally, so changing this count also
// means changing that text.
constexpr int kRecords = 40;

// Tries each PATH folder in order and returns the first entry that is executable, with
// "/usr/bin:/bin" standing in when PATH is unset; an empty result is what SetUp treats as "not
// installed".
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// The samples of a WAV file: the content of its "data" chunk.
std::string WavSamples(const std::filesystem::path& path) {
  // Skips the 12-byte RIFF header, then walks the chunks: each has a 4-byte id and a little-endian
  // 4-byte size. A file without a "data" chunk gives "".
  const std::string wav = testsupport::ReadFile(path);
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    // The top byte is widened to 32 bits before the shift by 24, because a byte of 128 or more
    // shifted as an int would reach the sign bit.
    const std::uint32_t size = static_cast<std::uint8_t>(wav[at + 4]) |
                               static_cast<std::uint8_t>(wav[at + 5]) << 8 |
                               static_cast<std::uint8_t>(wav[at + 6]) << 16 |
                               static_cast<std::uint32_t>(static_cast<std::uint8_t>(wav[at + 7])) << 24;
    if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
    // Chunks of odd size carry one pad byte. For example, a "fmt " chunk of size 16 at offset 12
    // moves the walk to 12 + 8 + 16 = 36.
    at += 8 + size + (size & 1);
  }
  return "";
}

// Keeps every record it is given. A deque keeps the pointers already returned by AppendRecord
// valid as more records are appended.
class KeepingSink : public RecordSink {
 public:
  TelemetryRecord* AppendRecord() override { return &records.emplace_back(); }
  std::deque<TelemetryRecord> records;
};

// A pass, its recording as a radio signal, and the records its frames hold.
class DireWolfTest : public ::testing::Test, public testsupport::WithApplication {
 protected:
  // Builds both sides of the comparison from one frame list. Each frame becomes a monitor line for
  // gen_packets, and is also interpreted here to give the expected records and the count of frames
  // that hold none.
  void SetUp() override {
    direwolf_ = FindProgram("direwolf");
    const std::string genPackets = FindProgram("gen_packets");
    if (direwolf_.empty() || genPackets.empty())
      GTEST_SKIP() << "Dire Wolf (direwolf, gen_packets) is not installed: the test against a "
                      "real TNC is skipped";

    std::string packets;
    ReaderState state;
    for (const Bytes& frame : loggen::TncPassFrames(7, kRecords)) {
      const std::optional<std::string> line = loggen::MonitorLine(frame);
      ASSERT_TRUE(line.has_value());
      ASSERT_LE(line->size(), loggen::kMonitorLineLimit) << *line;
      packets += *line + "\n";
      state.storeFrame(frame);
      if (InterpretFrame(state, expected_) == FrameKind::Other) ++otherFrames_;
    }
    ASSERT_EQ(expected_.records.size(), static_cast<std::size_t>(kRecords));
    // With no Other frames in the pass, the otherFrames check on the reopened recording would
    // prove nothing.
    ASSERT_GT(otherFrames_, 0);
    std::ofstream(folder_ / "packets.txt") << packets;

    testsupport::ChildProcess generate;
    // Runs in the temp folder, so the relative "pass.wav" and "packets.txt" resolve there. The
    // 9600 baud and 48000 Hz rate must match what startDireWolf gives Dire Wolf.
    ASSERT_TRUE(generate.start({genPackets, "-B", "9600", "-r", "48000", "-o", "pass.wav",
                                "packets.txt"},
                               (folder_ / "gen.out").string(), (folder_ / "gen.err").string(),
                               folder_.path().string()));
    ASSERT_EQ(generate.wait(std::chrono::seconds(60)), 0) << testsupport::ReadFile(folder_ / "gen.err");
    samples_ = WavSamples(folder_ / "pass.wav");
    // At least 48000 bytes, so a recording that is nearly empty fails here rather than as missing
    // frames later.
    ASSERT_GT(samples_.size(), 48000u);
    // Half a second of silence lets the demodulator finish the last frame.
    samples_.append(48000, '\0');
  }

  // Starts Dire Wolf reading samples from its standard input and serving
  // KISS on a loopback port. Dire Wolf cannot pick a port itself (0 turns
  // its KISS server off), so it is given one drawn from the range it takes
  // (it falls back to 8001 beyond 49151) and trusted once it says it
  // listens there; where another program holds the port, Dire Wolf says
  // its bind failed and is started again on another.
  void startDireWolf() {
    // Each attempt draws a fresh port. Ten bind failures in a row end the test.
    for (int attempt = 1; attempt <= 10; ++attempt) {
      port_ = testsupport::CandidatePort(20000, 49151);
      // Audio comes from stdin and goes nowhere, the KISS server listens on the drawn port, and
      // the AGW server is switched off.
      std::ofstream(folder_ / "dw.conf")
          << "ADEVICE stdin null\nMODEM 9600\nKISSPORT " << port_ << "\nAGWPORT 0\n";
      ASSERT_TRUE(tnc_.start(
          {direwolf_, "-t", "0", "-r", "48000", "-B", "9600", "-c", "dw.conf", "-"},
          (folder_ / "dw.out").string(), (folder_ / "dw.err").string(), folder_.path().string()));
      // The trailing space keeps a port whose digits begin this one's from matching.
      const std::string ready =
          "Ready to accept KISS TCP client application 0 on port " + std::to_string(port_) + " ";
      ASSERT_TRUE(testsupport::WaitUntil([&] { return tncSays(ready) || tncSays("Bind failed"); }))
          << testsupport::ReadFile(folder_ / "dw.out") << testsupport::ReadFile(folder_ / "dw.err");
      // Otherwise the bind failed. Closing stdin ends this Dire Wolf, and waiting for it lets tnc_
      // start the next one.
      if (tncSays(ready)) return;
      tnc_.closeInput();
      tnc_.wait();
    }
    FAIL() << "Dire Wolf found no free port: " << testsupport::ReadFile(folder_ / "dw.out");
  }
  // Rereads the whole log on every call, so a message counts no matter when it was written.
  bool tncSays(const std::string& text) const {
    return testsupport::ReadFile(folder_ / "dw.out").find(text) != std::string::npos;
  }
  // Plays the pass into Dire Wolf, which ends at the end of its input.
  void playPass() {
    // The whole recording goes in one write. Closing the input is what lets Dire Wolf finish and
    // exit.
    ASSERT_TRUE(tnc_.write(samples_.data(), samples_.size()));
    tnc_.closeInput();
  }

  // Reception times are left out here and checked by the callers.
  void expectSameRecord(const TelemetryRecord& actual, std::size_t index) const {
    const TelemetryRecord& expected = expected_.records[index];
    EXPECT_EQ(actual.values, expected.values) << "record " << index + 1;
    EXPECT_EQ(actual.addressText, expected.addressText) << "record " << index + 1;
    EXPECT_EQ(actual.tagText, expected.tagText) << "record " << index + 1;
  }

  // The recording reopens to the records received, with their times.
  void expectRecordingHolds(const std::string& path, const std::vector<std::string>& rxTimes) {
    ReaderState state;
    KeepingSink reopened;
    const LogReadResult result = LogReader().decodeFile(state, reopened, path);
    ASSERT_TRUE(result.opened) << path;
    EXPECT_EQ(result.statistics.otherFrames, static_cast<std::uint64_t>(otherFrames_));
    ASSERT_EQ(reopened.records.size(), expected_.records.size());
    for (std::size_t i = 0; i < reopened.records.size(); ++i) {
      expectSameRecord(reopened.records[i], i);
      EXPECT_EQ(reopened.records[i].rxTime, rxTimes[i]) << "record " << i + 1;
    }
  }

  testsupport::TempFolder folder_;
  std::string direwolf_;
  std::string samples_;
  KeepingSink expected_;
  int otherFrames_ = 0;
  // Set by startDireWolf and used by both tests to reach the KISS server.
  std::uint16_t port_ = 0;
  testsupport::ChildProcess tnc_;
};

// Milliseconds and a "UTC" suffix. The fixed widths also make string order the same as time order.
const std::regex kRxTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC)");

TEST_F(DireWolfTest, followDecodesAPassFedThroughDireWolf) {
  startDireWolf();
  const std::string recording = (folder_ / "follow.kss").string();
  testsupport::ChildProcess follow;
  ASSERT_TRUE(follow.start({kCli, "follow", "--record", recording, "127.0.0.1:" + std::to_string(port_)},
                           (folder_ / "follow.out").string(), (folder_ / "follow.err").string()));
  // Playing the pass before follow is attached would lose frames that arrive with no client
  // connected.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return tncSays("Attached to KISS TCP client"); }))
      << testsupport::ReadFile(folder_ / "follow.err") << testsupport::ReadFile(folder_ / "dw.out")
      << testsupport::ReadFile(folder_ / "dw.err");
  playPass();
  const auto out = [&] {
    return testsupport::SplitLines(testsupport::ReadFile(folder_ / "follow.out"));
  };
  ASSERT_TRUE(testsupport::WaitUntil([&] { return out().size() >= kRecords; }, std::chrono::seconds(60)))
      << out().size() << " records\n" << testsupport::ReadFile(folder_ / "dw.out");
  // follow ends on SIGINT, and a clean stop returns 0.
  follow.signal(SIGINT);
  EXPECT_EQ(follow.wait(), 0) << testsupport::ReadFile(folder_ / "follow.err");

  const std::vector<std::string> lines = out();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords));
  // Groups: record number, rxTime, address, tag, and the comma-separated values without their
  // brackets.
  const std::regex line(
      R"re(\{"record":(\d+),"rxTime":"([^"]*)","address":"([^"]*)","tag":"([^"]*)","values":\[([^\]]*)\]\})re");
  std::vector<std::string> rxTimes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, line)) << lines[i];
    EXPECT_EQ(match[1], std::to_string(i + 1));
    EXPECT_TRUE(std::regex_match(match[2].str(), kRxTime)) << match[2];
    TelemetryRecord record;
    record.addressText = match[3];
    record.tagText = match[4];
    std::istringstream values(match[5]);
    int index = 0;
    // Parses at most kParameterCount numbers. The check after the loop catches a line that has
    // fewer.
    for (std::string number; std::getline(values, number, ',') && index < kParameterCount;)
      record.values[index++] = std::strtod(number.c_str(), nullptr);
    EXPECT_EQ(index, kParameterCount);
    expectSameRecord(record, i);
    rxTimes.push_back(match[2]);
  }
  // Plain string order suffices because of the fixed-width time format.
  EXPECT_TRUE(std::is_sorted(rxTimes.begin(), rxTimes.end()));
  expectRecordingHolds(recording, rxTimes);
}

TEST_F(DireWolfTest, windowReceivesAPassFedThroughDireWolf) {
  // Keeps the window's settings inside the temp folder.
  testsupport::KeepSettingsIn(folder_.path());
  startDireWolf();
  DecoderState state;
  Form1 form(state);
  MainCommands commands(state, form);
  TncReceiver& receiver = commands.receiver();
  // The recording goes into the temp folder, and recordingPath later names it.
  ASSERT_TRUE(receiver.start(TncAddress{"127.0.0.1", port_},
                             QString::fromStdString(folder_.path().string())));
  QElapsedTimer clock;
  clock.start();
  // The receiver works through Qt events, so waiting has to pump them. The clock restarts for each
  // call, so each timeout is counted on its own.
  auto runUntil = [&](auto condition, int timeoutMs) {
    clock.restart();
    while (!condition() && clock.elapsed() < timeoutMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
  };
  ASSERT_TRUE(runUntil([&] { return tncSays("Attached to KISS TCP client"); }, 10000));
  playPass();
  ASSERT_TRUE(runUntil([&] { return state.records.recordCount() >= kRecords; }, 60000))
      << state.records.recordCount() << " records";
  // One more pass lets updates still queued reach the form before it is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(state.records.recordCount(), kRecords);
  // After 40 records the navigator stands on the last one.
  EXPECT_EQ(form.navigator()->value(), kRecords);
  EXPECT_TRUE(form.statusText().startsWith("Receiving from 127.0.0.1:" + QString::number(port_) +
                                           ": 40 records"))
      << form.statusText().toStdString();
  std::vector<std::string> rxTimes;
  // Record positions count from 1, and expected_ counts from 0.
  for (std::int32_t position = 1; position <= kRecords; ++position) {
    expectSameRecord(state.records.at(position), static_cast<std::size_t>(position - 1));
    EXPECT_TRUE(std::regex_match(FormatReceptionTime(state.records.at(position).rxTime), kRxTime));
    rxTimes.push_back(FormatReceptionTime(state.records.at(position).rxTime));
  }
  // The receiver is stopped before its recording is reopened.
  receiver.stop();
  expectRecordingHolds(receiver.recordingPath().toStdString(), rxTimes);
}

}  // namespace
}  // namespace quorvex
