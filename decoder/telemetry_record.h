#pragma once

#include <array>
#include <string>

#include "decoder/parameter_catalogue.h"
#include "decoder/reception_time.h"

namespace quorvex {

// One decoded telemetry frame. An empty record has no reception time, two
// empty texts and 41 zeros. Texts hold one character per frame byte (Latin-1).
struct TelemetryRecord {
  ReceptionTime rxTime;
  std::string addressText;
  std::string tagText;
  std::array<double, kParameterCount> values{};

  void clear() {
    rxTime.clear();
    addressText.clear();
    tagText.clear();
    values.fill(0.0);
  }
  bool empty() const;
};

}  // namespace quorvex
