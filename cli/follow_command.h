#pragma once

#include <string>

#include "cli/push_command.h"
#include "live/tnc_session.h"

namespace CLI {
class App;
}

namespace quorvex::cli {

// quorvex-cli follow: decodes the KISS stream of a TNC's TCP port as it
// arrives and writes every record at once, as a JSON line or as the row of
// `csv --with-time`; optionally records every frame received to a log. It
// reconnects after a drop and ends on SIGINT, SIGTERM or SIGHUP with exit
// status 0, also while nobody reads its standard output. With --push, every
// record also goes to a dashboard's database (PushSession); with --archive,
// every frame to the mission archive as a reception of --station
// (LiveArchiver), caught up from the recording after the archive was lost.
class FollowCommand {
 public:
  // Adds the subcommand to `app`.
  explicit FollowCommand(CLI::App& app);

  bool parsed() const;
  // Runs until interrupted; returns the exit status.
  int run();

 private:
  CLI::App* command_ = nullptr;
  std::string format_ = "json";
  std::string recordPath_;
  std::string address_;
  PushTarget push_;
  std::string archive_;
  double windowSeconds_ = 30;
  double retrySeconds_ = TncSession::Seconds(TncSession::kDefaultRetryInterval).count();
};

}  // namespace quorvex::cli
