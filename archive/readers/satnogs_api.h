#pragma once

// The answers of the SatNOGS DB's telemetry API (GET /api/telemetry/): a
// JSON array of entries, or an object whose `results` holds them and whose
// `next` names the next page, each entry an object such as
//
//   {"sat_id": "…", "norad_cat_id": 43880, "transmitter": "…",
//    "app_source": "network", "decoded": "", "frame": "8C9E6E…",
//    "observer": "KB9JHU-EM69uf", "timestamp": "2021-03-30T09:01:44Z",
//    "version": "1.2", "observation_id": 3804312, "station_id": 1234}
//
// and the Link header that names the next page of a cursor.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::archive {

// One entry of a telemetry answer, checked.
struct ApiFrame {
  std::vector<std::uint8_t> frame;  // the frame's bytes from `frame` (hex)
  std::int64_t timeMs = 0;          // `timestamp`, ISO 8601 UTC, by base's ParseUtcTime
  std::string station;              // `observer` (callsign-locator); "" when missing
  std::int64_t observationId = 0;   // `observation_id`, 0 when missing or null
};

struct ApiPageResult {
  // The JSON was read to its end. False: cut, not JSON, or not an answer of
  // the telemetry API; the caller then stores nothing of the page, though
  // the entries before the fault may have been handed on already.
  bool whole = false;
  std::string error;                // why not whole
  std::optional<std::string> next;  // the `next` member of an object answer (null/absent: none)
  std::uint64_t entries = 0;        // entries seen
  // Entries refused: invalid hex, no time, a frame length the archive
  // refuses, not an object, …
  std::uint64_t bad = 0;
  // The first kNamedBad, each naming its entry ("entry 3: frame is not hex: "A2Z"").
  std::vector<std::string> badReasons;
  static constexpr std::size_t kNamedBad = 5;
};

// Reads one answer (a JSON array, or an object with `results` and `next`)
// entry by entry, holding no more than the entry being read beside the body
// itself, and hands each good entry to `frame` as soon as it has been read.
// Unknown members are ignored; a leading byte-order mark is skipped. A
// frame is refused by the archive's length rules (FrameLengthFault), a
// time by the archive's years. Entries are numbered from 1 in the page.
//
// Entries before a fault in the JSON reach `frame` before the fault is
// found: a caller must keep what it was handed aside until `whole` says
// the page was read to its end, and store none of it otherwise.
ApiPageResult ReadTelemetryPage(std::string_view body,
                                const std::function<void(ApiFrame&&)>& frame);

// The URL of the first link whose rel holds "next" (in any case, among other
// relation types) in a Link header's value such as
// `<https://db.example/api/telemetry/?cursor=cD0y>; rel="next", <…>; rel="prev"`;
// "" when there is none. A URL with a blank or a control byte is no link.
std::string NextLinkOf(std::string_view linkHeader);

}  // namespace quorvex::archive
