// live_bench: how fast the window shows what a TNC sends.
//
// 1. Frame to panel: a frame is written into a loopback connection to the
//    window's receiver, and the time until the panel, navigator and status
//    line show it is taken; 10,000 frames one after the other, each sent
//    once the one before is on show (the store fills exactly).
// 2. Responsiveness: while a second thread sends 100 frames a second for
//    10 seconds, a timer asks the event loop for a turn every millisecond;
//    the delay of each turn beyond that millisecond is the event-loop latency
//    a user's click would meet. A first run without frames gives what the
//    machine itself adds (other processes, the scheduler).
//
// Run with QT_QPA_PLATFORM=offscreen (or on a display).

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/support/frames.h"
#include "tests/support/loopback_listener.h"
#include "window/commands/program_state.h"
#include "window/form/form1.h"
#include "window/live/tnc_receiver.h"
#include "window/main_commands.h"

namespace {

using Clock = std::chrono::steady_clock;

using quorvex::testsupport::LoopbackListener;

std::vector<std::uint8_t> KissFrame(std::uint16_t counter) {
  quorvex::testsupport::Bytes frame = quorvex::testsupport::TelemetryFrame();
  quorvex::testsupport::Put(frame, 42, {static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8)});
  quorvex::testsupport::Put(frame, 57, {static_cast<std::uint8_t>(50 + counter % 40)});
  std::vector<std::uint8_t> out;
  quorvex::loggen::AppendKissEncoded(out, frame);
  return out;
}

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// A window receiving from the listener, connected.
struct ReceivingWindow {
  quorvex::DecoderState state;
  quorvex::Form1 form{state};
  quorvex::MainCommands commands{state, form};
  QTemporaryDir folder;
  int client = -1;

  explicit ReceivingWindow(LoopbackListener& listener) {
    form.show();
    commands.receiver().start(quorvex::TncAddress{"127.0.0.1", listener.port()}, folder.path());
    // The window connects while its events run.
    while (client < 0) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      client = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    while (!commands.receiver().connected()) QCoreApplication::processEvents();
  }
  ~ReceivingWindow() {
    commands.receiver().stop();
    ::close(client);
  }
};

void FrameToPanel() {
  LoopbackListener listener;
  ReceivingWindow window(listener);
  int shown = 0;
  QObject::connect(&window.commands.receiver(), &quorvex::TncReceiver::recordsShown, [&] { ++shown; });

  constexpr int kFrames = 10000;
  std::vector<double> latencies, painted;
  latencies.reserve(kFrames);
  painted.reserve(kFrames);
  for (int n = 1; n <= kFrames; ++n) {
    const std::vector<std::uint8_t> frame = KissFrame(static_cast<std::uint16_t>(n));
    const int before = shown;
    const Clock::time_point sent = Clock::now();
    if (::send(window.client, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size()))
      std::fprintf(stderr, "short send\n");
    while (shown == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    // The panel's new texts on screen: the window's pending repaint done.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    painted.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  std::printf("frame to panel, %d frames: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
              kFrames, Percentile(latencies, 0.5), Percentile(latencies, 0.99),
              *std::max_element(latencies.begin(), latencies.end()));
  std::printf("  ... and painted: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
              Percentile(painted, 0.5), Percentile(painted, 0.99),
              *std::max_element(painted.begin(), painted.end()));
  std::printf("  records in the store %d, chart drawn %d times\n",
              window.state.records.recordCount(), window.commands.receiver().chartDrawings());
}

// `before` records arrive in one burst ahead of the measurement, so that the
// chart drawn during it covers that many more.
void Responsiveness(int before, int framesPerSecond = 100) {
  LoopbackListener listener;
  ReceivingWindow window(listener);
  std::vector<std::uint8_t> burst;
  for (int n = 1; n <= before; ++n) {
    const std::vector<std::uint8_t> frame = KissFrame(static_cast<std::uint16_t>(n));
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  for (std::size_t sent = 0; sent < burst.size();) {
    const ssize_t n = ::send(window.client, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    QCoreApplication::processEvents();
  }
  while (window.state.records.recordCount() < before) QCoreApplication::processEvents();
  const int drawingsBefore = window.commands.receiver().chartDrawings();
  constexpr int kSeconds = 10;
  std::atomic<bool> done = false;
  std::thread sender([&] {
    Clock::time_point next = Clock::now();
    // With no frames the sender only waits: the machine's own latency.
    const int frames = framesPerSecond > 0 ? kSeconds * framesPerSecond : 0;
    if (frames == 0) std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    for (int n = 1; n <= frames; ++n) {
      const std::vector<std::uint8_t> frame = KissFrame(static_cast<std::uint16_t>(before + n));
      ::send(window.client, frame.data(), frame.size(), MSG_NOSIGNAL);
      next += std::chrono::microseconds(1000000 / framesPerSecond);
      std::this_thread::sleep_until(next);
    }
    done = true;
  });

  std::vector<double> delays;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  Clock::time_point last = Clock::now();
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    delays.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - last).count() - 1.0));
    last = now;
  });
  probe.start();
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  probe.stop();
  sender.join();
  std::printf("event-loop latency while %d frames/s arrive for %d s after %d records: median "
              "%.3f ms, 99th percentile %.3f ms, max %.3f ms (%zu turns)\n",
              framesPerSecond, kSeconds, before, Percentile(delays, 0.5), Percentile(delays, 0.99),
              *std::max_element(delays.begin(), delays.end()), delays.size());
  std::printf("  records in the store %d, chart drawn %d times meanwhile, the last drawing "
              "%lld ms\n",
              window.state.records.recordCount(),
              window.commands.receiver().chartDrawings() - drawingsBefore,
              static_cast<long long>(window.commands.receiver().lastChartMilliseconds()));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  FrameToPanel();
  Responsiveness(0, 0);
  Responsiveness(0);
  Responsiveness(8000);
  return 0;
}
