#pragma once

// Archives for the web view's tests: telemetry frames of known values at
// known times, heard by the stations given, stored with the store's own add.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/store/archive_store.h"
#include "serve/http/api_handler.h"
#include "tools/loggen/loggen.h"

namespace quorvex::servetest {

// 2024-03-01 00:00:00 UTC.
inline constexpr std::int64_t kMarch1Ms = 1709251200000;

struct TestFrame {
  std::int64_t ms;
  std::vector<std::string> stations{"S1"};
};

// The generator's fields of frame `i`: values that rise and fall, so that
// the columns' smallest and largest values lie inside them.
inline loggen::TelemetryFields FieldsOf(std::size_t i) {
  loggen::TelemetryFields fields;
  fields.packetCounter = static_cast<std::uint16_t>(i);
  fields.voltages[0] = static_cast<std::uint8_t>((i * 37) % 200);
  fields.temperatures[0] = static_cast<std::int8_t>(static_cast<int>((i * 53) % 120) - 60);
  fields.rssi = static_cast<std::int16_t>(-static_cast<int>((i * 7919) % 140));
  return fields;
}

// The frame's bytes behind the KISS command byte, as the archive keeps them.
inline std::vector<std::uint8_t> StoredBytes(std::size_t i) {
  const loggen::Bytes frame = loggen::TelemetryFrame(FieldsOf(i));
  return {frame.begin() + 1, frame.end()};
}

// Adds the frames, frame i with the values of FieldsOf(first + i), and
// commits.
inline void AddFrames(archive::ArchiveStore& store, const std::vector<TestFrame>& frames,
                      std::size_t first = 0) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::vector<std::uint8_t> bytes = StoredBytes(first + i);
    for (const std::string& station : frames[i].stations)
      store.add({bytes, station, frames[i].ms, "test", first + i}, 1000);
  }
  store.commit();
}

// `count` frames from `startMs` on, `stepMs` apart.
inline std::vector<TestFrame> Evenly(std::int64_t startMs, std::int64_t stepMs, int count) {
  std::vector<TestFrame> frames;
  for (int i = 0; i < count; ++i) frames.push_back({startMs + i * stepMs});
  return frames;
}

// "a=1&b=2" as the server hands it over.
inline serve::Query QueryOf(std::string_view text) {
  serve::Query query;
  while (!text.empty()) {
    const std::string_view pair = text.substr(0, text.find('&'));
    text.remove_prefix(std::min(text.size(), pair.size() + 1));
    const std::size_t equals = pair.find('=');
    query.parameters.emplace_back(
        std::string(pair.substr(0, equals)),
        equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1)));
  }
  return query;
}

}  // namespace quorvex::servetest
