#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace quorvex {

// What "Receive from TNC…" asks for: the TNC's KISS TCP port and the folder
// that takes the recording.
struct ReceiveChoice {
  QString address;  // HOST:PORT
  QString folder;
};

// The address offered when none was used before.
inline constexpr char kDefaultTncAddress[] = "localhost:8001";

// The choice used last, kept in the user's settings (QSettings, organisation
// "Quorvex", application "Quorvex Telemetry Decoder", group "receive"); the
// default address and the home folder before the first reception.
ReceiveChoice LastReceiveChoice();
void RememberReceiveChoice(const ReceiveChoice& choice);

class ReceiveDialog {
 public:
  virtual ~ReceiveDialog() = default;
  // Asks with `last` filled in; nothing when the user cancels.
  virtual std::optional<ReceiveChoice> ask(QWidget* parent, const ReceiveChoice& last) = 0;
};

// A modal dialog with the address, the folder and a button that browses for
// it; OK is offered only for an address of the form HOST:PORT.
class QtReceiveDialog : public ReceiveDialog {
 public:
  std::optional<ReceiveChoice> ask(QWidget* parent, const ReceiveChoice& last) override;
};

}  // namespace quorvex
