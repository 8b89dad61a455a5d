#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/store/archive_store.h"

class QWidget;

namespace quorvex {

// What the archive dialog shows of the archive named in it: its summary, or
// why it cannot be read (its password masked).
struct ArchiveDescription {
  std::string error;  // "" when the summary holds
  archive::ArchiveSummary summary;
};

// The archive and the range of times the user chose. The times are typed
// times (base's ParseUtcTime), shown as "YYYY-MM-DD hh:mm:ss" (UTC); ""
// stands for the archive's first or last.
struct ArchiveChoice {
  bool confirmed = false;
  std::string name;  // an archive file's path (8-bit), or a postgresql:// URI
  QString from;
  QString to;
};

// The choice confirmed last, kept in the user's settings (UserSettings(),
// group "archive"): the name and the From and To fields as they were typed;
// nothing before the first. A name that holds a password is not kept, nor
// its range.
ArchiveChoice LastArchiveChoice();
void RememberArchiveChoice(const ArchiveChoice& choice);

// File > "Open Archive…" asks through this interface, so that tests drive
// the command with scripted answers instead of a person. `describe` reads
// the summary of a name the user gave, for the dialog to show the frames
// and fill in the whole range. It may wait on a server, so the toolkit's
// dialog calls it on a thread of its own, and it touches nothing of the
// window; the dialog stops the store it opens by `stop` (may be null) as it
// lets the reading go.
class ArchiveDialog {
 public:
  using Describe =
      std::function<ArchiveDescription(const std::string& name, archive::ArchiveStop* stop)>;
  virtual ~ArchiveDialog() = default;
  // The dialog opens with `last` filled in, its range kept once the
  // archive's summary has been read.
  virtual ArchiveChoice askForArchive(QWidget* parent, const ArchiveChoice& last,
                                      const Describe& describe) = 0;
};

// The text a time field of the dialog shows for `ms` (milliseconds since
// 1970 UTC): its second, which as a range's end takes in the whole second.
QString ArchiveTimeField(std::int64_t ms);

// The summary as the dialog shows it: frames, telemetry frames, first and
// last time.
QString ArchiveSummaryText(const archive::ArchiveSummary& summary);

// The toolkit's dialog: a file chosen in a file dialog or a typed
// postgresql:// name, the archive's summary, From and To.
class QtArchiveDialog : public ArchiveDialog {
 public:
  ArchiveChoice askForArchive(QWidget* parent, const ArchiveChoice& last,
                              const Describe& describe) override;
};

}  // namespace quorvex
