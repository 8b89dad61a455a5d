#pragma once

#include <string>

namespace quorvex {

// The named temporary files that a termination signal must not leave behind.
// A writer registers each one it creates (with the termination signals held
// back between creating and registering, see TerminationSignalsBlocked) and
// unregisters it once it is renamed or removed; a program has the removal
// run on the signals that end it, at its start:
// CleanUpOnTerminationSignals(RemoveRegisteredTemporaryFiles).
// At most 16 files are registered at once; more are only removed by their
// writers.

// Registers `name` inside the folder open as `folderFd`; the slot to
// unregister, or -1 when every slot is taken.
int RegisterTemporaryFile(int folderFd, const std::string& name);

// Forgets a slot from RegisterTemporaryFile; -1 is ignored.
void UnregisterTemporaryFile(int slot);

// Removes every registered file, with async-signal-safe calls only.
void RemoveRegisteredTemporaryFiles() noexcept;

}  // namespace quorvex
