#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/archive_command.h"

namespace CLI {
class App;
class Option;
}

namespace quorvex {
class RecordWriter;
}

namespace quorvex::cli {

// Where and how records go to a dashboard's database: the options that
// `push` and `follow --push` share.
struct PushTarget {
  std::string url;       // "" when follow does not push
  std::string station;   // "" for the computer's host name
  std::string tokenFile;  // "" for QUORVEX_PUSH_TOKEN, or no token
  std::string queue;     // "" for the default folder under the user's state folder
  double queueMiB = 512;
  double waitSeconds = 60;  // push: how long to wait for the endpoint at the end
};

// Adds --station, --queue, --queue-limit and --token-file to `command`; each
// needs the option `needed` where one is given (follow: --push).
void AddPushTargetOptions(CLI::App* command, PushTarget& target, CLI::Option* needed = nullptr);

// A running push: the line-protocol writer, its sender thread and queue.
class PushSession {
 public:
  enum class Use { History, Live };
  PushSession();
  ~PushSession();
  PushSession(const PushSession&) = delete;
  PushSession& operator=(const PushSession&) = delete;

  // Checks the URL, opens the queue and starts the sender; once `stopFd`
  // (-1 for none) is readable, the sender ends at once (push::Pusher).
  // Returns kExitOk, or the exit status after saying why it cannot: a usage
  // error where the queue holds lines for another destination.
  int open(const PushTarget& target, Use use, int stopFd = -1);
  // The writer that records go to.
  RecordWriter& writer();
  // The station tag of the records written from now on; "" for the
  // session's own (--station, else the host name).
  void setStation(std::string_view station);
  // Sends what is held, waits for the endpoint until `waitSeconds` passed
  // or `stopFd` is readable (a post under way is then broken off), leaves
  // the rest in the queue, and says what became of the lines. Returns the
  // exit status.
  int finish(double waitSeconds, int stopFd);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// quorvex-cli push URL LOG... (or --archive ARCHIVE): every record of the
// logs or the archive as a line of InfluxDB line protocol, posted to the
// write endpoint URL.
class PushCommand {
 public:
  explicit PushCommand(CLI::App& app);
  bool parsed() const;
  int run();

 private:
  CLI::App* command_ = nullptr;
  PushTarget target_;
  std::vector<std::string> logs_;
  ArchiveQuery archive_;
};

}  // namespace quorvex::cli
