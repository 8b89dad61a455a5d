#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace quorvex {

// What "Receive from TNC…" asks for: the TNC's KISS TCP port, the folder
// that takes the recording and, optionally, the archive that takes every
// frame too, as `follow --archive` does, with the station of its receptions.
struct ReceiveChoice {
  QString address;  // HOST:PORT
  QString folder;
  QString archive;  // an SQLite file or a postgresql:// URI; "" for none
  QString station;
};

// The address offered when none was used before.
inline constexpr char kDefaultTncAddress[] = "localhost:8001";

// The choice used last, kept in the user's settings (QSettings, organisation
// "Quorvex", application "Quorvex Telemetry Decoder", group "receive"); the
// default address and the home folder before the first reception. An
// archive's name that holds a password is not kept.
ReceiveChoice LastReceiveChoice();
void RememberReceiveChoice(const ReceiveChoice& choice);

class ReceiveDialog {
 public:
  virtual ~ReceiveDialog() = default;
  // Asks with `last` filled in; nothing when the user cancels.
  virtual std::optional<ReceiveChoice> ask(QWidget* parent, const ReceiveChoice& last) = 0;
};

// A modal dialog with the address, the folder and a button that browses for
// it, the archive with a button that browses for its file, and the station;
// OK is offered only for an address of the form HOST:PORT, a folder that
// exists and, with an archive, a station.
class QtReceiveDialog : public ReceiveDialog {
 public:
  std::optional<ReceiveChoice> ask(QWidget* parent, const ReceiveChoice& last) override;
};

}  // namespace quorvex
