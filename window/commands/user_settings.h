#pragma once

#include <QSettings>

namespace quorvex {

// The window's remembered choices (the last TNC, the plot's parameters and
// place, the last archive and range), in the user's settings file: on Linux
// ~/.config/Quorvex/Quorvex Telemetry Decoder.conf. A password never goes
// in; a name that holds one is kept without it or not at all.
inline QSettings UserSettings() {
  return QSettings("Quorvex", "Quorvex Telemetry Decoder");
}

}  // namespace quorvex
