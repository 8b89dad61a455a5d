/*
 * Reads one page of a telemetry API answer as a stream of parser events, then finds the next
 * page's URL in a Link header. PageReader walks a small state machine (Start, TopObject, Results,
 * Entry) with a depth counter for passed-over values; it gathers an entry's frame, timestamp,
 * observer and observation_id, and when the entry's object closes it checks them in turn and hands
 * an ApiFrame to the callback or counts the entry as bad. NextLinkOf scans the header link by link
 * with the small helpers above it.
 */
#include "archive/readers/satnogs_api.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

#include "archive/readers/frame_readers.h"
#include "archive/readers/time_text.h"
#include "decoder/text_file.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

using Json = nlohmann::json;

// A member of an entry as the reader met it.
struct Member {
  // Missing when the member never appeared, Null for JSON null, Text for a string, Other for any
  // other value, nested values included.
  enum class Kind { Missing, Null, Text, Other } kind = Kind::Missing;
  std::string text;
};

// Hears the parser's events one by one and keeps only the entry being read:
// the answer's top (an array of entries, or an object with `results` and
// `next`), the entries' array, an entry's members; every value nested
// deeper, and every member it does not know, is passed over.
class PageReader final : public nlohmann::json_sax<Json> {
 public:
  // Both the callback and the result are kept by reference, so they must outlive the reader.
  PageReader(const std::function<void(ApiFrame&&)>& frame, ApiPageResult& result)
      : frame_(frame), result_(result) {}

  bool null() override { return scalar(Member::Kind::Null, nullptr, {}); }
  bool boolean(bool) override { return scalar(Member::Kind::Other, nullptr, {}); }
  bool number_integer(number_integer_t value) override {
    return scalar(Member::Kind::Other, nullptr, value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    // An unsigned number above the int64 range gives no number, so such an observation_id becomes
    // 0.
    const bool fits = value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
    return scalar(Member::Kind::Other, nullptr,
                  fits ? std::optional<std::int64_t>(static_cast<std::int64_t>(value))
                       : std::nullopt);
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(Member::Kind::Other, nullptr, {});
  }
  bool string(string_t& value) override { return scalar(Member::Kind::Text, &value, {}); }
  bool binary(binary_t&) override { return scalar(Member::Kind::Other, nullptr, {}); }

  // Names inside passed-over values are ignored; only the top object's and an entry's own names
  // are kept.
  bool key(string_t& name) override {
    if (skipping_ > 0) return true;
    if (place_ == Place::Entry) member_ = name;
    if (place_ == Place::TopObject) topMember_ = name;
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // A text of 10 bytes cut short makes the parser report position 11, which this tells apart from
  // bad bytes inside the text.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // The parser counts the end of the text as one more character read.
    if (position > body_)
      result_.error = "the JSON ends after " + std::to_string(body_) + " bytes, before its end";
    else
      result_.error = "not JSON at byte " + std::to_string(position) + ": " + Reason(error);
    return false;
  }

  void setBodySize(std::size_t size) { body_ = size; }
  // After a whole parse: the answer held its entries.
  bool heldEntries() {
    // A parse can succeed on an object that never held a results array; that still counts as no
    // page.
    if (sawResults_) return true;
    result_.error = "an object without \"results\", which holds a page's entries";
    return false;
  }

 private:
  enum class Place { Start, TopObject, Results, Entry };

  // The library's message without its "[json.exception.parse_error.101]
  // parse error at line 1, column 5: " prefix, visible.
  static std::string Reason(const nlohmann::detail::exception& error) {
    std::string_view text = error.what();
    // Cuts everything up to the first ": ", the library's position prefix.
    if (const std::size_t colon = text.find(": "); colon != std::string_view::npos)
      text.remove_prefix(colon + 2);
    return VisibleText(text);
  }

  bool refuse(std::string why) {
    result_.error = std::move(why);
    return false;
  }

  bool open(bool object) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    switch (place_) {
      // A bare array is itself the entries' array; an object must show it under "results".
      case Place::Start:
        if (object) {
          place_ = Place::TopObject;
          topObject_ = true;
        } else {
          place_ = Place::Results;
          sawResults_ = true;
        }
        return true;
      case Place::TopObject:
        if (topMember_ == "results") {
          if (!object) {
            place_ = Place::Results;
            sawResults_ = true;
            return true;
          }
          return refuse("\"results\" is not an array");
        }
        // Counts the value just opened, so its matching close brings skipping_ back to 0.
        skipping_ = 1;
        return true;
      case Place::Results:
        if (object) {
          place_ = Place::Entry;
          entry_ = {};
          member_.clear();
          return true;
        }
        // An entry that is an array counts as bad, and its contents are passed over.
        badEntry("not an object");
        skipping_ = 1;
        return true;
      case Place::Entry:
        // An entry member holding an array or object is recorded as Other, so a nested frame is
        // reported as not hex text.
        memberValue(Member::Kind::Other, nullptr, {});
        skipping_ = 1;
        return true;
    }
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    switch (place_) {
      case Place::Entry:
        finishEntry();
        place_ = Place::Results;
        return true;
      case Place::Results:
        // After the entries' array, further members of the top object are read again.
        place_ = topObject_ ? Place::TopObject : Place::Start;
        return true;
      case Place::TopObject:
      case Place::Start:
        place_ = Place::Start;
        return true;
    }
    return true;
  }

  bool scalar(Member::Kind kind, string_t* text, std::optional<std::int64_t> number) {
    if (skipping_ > 0) return true;
    switch (place_) {
      case Place::Start:
        return refuse("not a JSON array or object");
      case Place::TopObject:
        if (topMember_ == "results") return refuse("\"results\" is not an array");
        // Only a string sets the next URL; null or any other value clears it, and the last "next"
        // given wins.
        if (topMember_ == "next") {
          if (kind == Member::Kind::Text)
            result_.next = std::move(*text);
          else
            result_.next.reset();
        }
        return true;
      case Place::Results:
        badEntry("not an object");
        return true;
      case Place::Entry:
        memberValue(kind, text, number);
        return true;
    }
    return true;
  }

  void memberValue(Member::Kind kind, string_t* text, std::optional<std::int64_t> number) {
    // A member given twice keeps its last value; unknown members are ignored.
    Member* member = member_ == "frame"       ? &entry_.frame
                     : member_ == "timestamp" ? &entry_.timestamp
                     : member_ == "observer"  ? &entry_.observer
                                              : nullptr;
    if (member != nullptr) {
      member->kind = kind;
      member->text = text != nullptr ? std::move(*text) : std::string();
    }
    // An observation_id that is no integer, or too large, becomes 0.
    if (member_ == "observation_id") entry_.observationId = number.value_or(0);
  }

  // entries counts good and bad entries alike, so "entry N" gives the entry's 1-based position in
  // the page; only the first kNamedBad reasons are kept, while bad keeps counting.
  void badEntry(const std::string& why) {
    ++result_.entries;
    ++result_.bad;
    if (result_.badReasons.size() < ApiPageResult::kNamedBad)
      result_.badReasons.push_back("entry " + std::to_string(result_.entries) + ": " + why);
  }

  // Checks run frame first, then timestamp, and the first failure names the reason; an observer
  // that is not text leaves the station unset.
  void finishEntry() {
    ApiFrame found;
    const Member& frame = entry_.frame;
    if (frame.kind == Member::Kind::Missing || frame.kind == Member::Kind::Null)
      return badEntry("no frame");
    if (frame.kind != Member::Kind::Text) return badEntry("frame is not hex text");
    if (!DecodeHex(frame.text, found.frame))
      return badEntry("frame is not hex: " + QuotedExcerpt(frame.text));
    if (std::string fault = FrameLengthFault(found.frame.size()); !fault.empty())
      return badEntry(found.frame.empty() ? fault : "frame of " + fault);
    const Member& time = entry_.timestamp;
    if (time.kind == Member::Kind::Missing || time.kind == Member::Kind::Null)
      return badEntry("no timestamp");
    if (time.kind != Member::Kind::Text) return badEntry("timestamp is not a text");
    std::string fault;
    const std::optional<std::int64_t> ms = ParseReceptionTime(time.text, &fault);
    if (!ms) return badEntry(fault);
    found.timeMs = *ms;
    if (entry_.observer.kind == Member::Kind::Text) found.station = std::move(entry_.observer.text);
    found.observationId = entry_.observationId;
    // The entry is counted before the callback sees it.
    ++result_.entries;
    frame_(std::move(found));
  }

  struct Entry {
    Member frame, timestamp, observer;
    std::int64_t observationId = 0;
  };

  const std::function<void(ApiFrame&&)>& frame_;
  ApiPageResult& result_;
  std::size_t body_ = 0;
  Place place_ = Place::Start;
  int skipping_ = 0;          // nested values open inside one passed over
  bool topObject_ = false;    // the answer is an object, not an array
  bool sawResults_ = false;   // an array of entries was met
  std::string topMember_;     // the top object's member being read
  std::string member_;        // the entry's member being read
  Entry entry_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Compares ASCII letters without regard to case, e.g. "NEXT" matches "next"; other bytes must be
// equal.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether a rel value (relation types apart by blanks) holds "next".
bool NamesNext(std::string_view relations) {
  // Relation types are separated by spaces or tabs: "prev next" holds next, "prevnext" does not.
  for (std::size_t at = 0; at < relations.size();) {
    while (at < relations.size() && IsBlank(relations[at])) ++at;
    std::size_t end = at;
    while (end < relations.size() && !IsBlank(relations[end])) ++end;
    if (end > at && SameLetters(relations.substr(at, end - at), "next")) return true;
    at = end;
  }
  return false;
}

// Refuses an empty URL and any holding a space, a control byte or DEL; bytes above 0x7f pass.
bool UsableUrl(std::string_view url) {
  if (url.empty()) return false;
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

ApiPageResult ReadTelemetryPage(std::string_view body,
                                const std::function<void(ApiFrame&&)>& frame) {
  ApiPageResult result;
  const std::string_view text = WithoutByteOrderMark(body);
  PageReader reader(frame, result);
  // Byte positions in error messages count from after any byte-order mark.
  reader.setBodySize(text.size());
  // whole needs both a finished parse and an entries array met.
  result.whole = Json::sax_parse(text.begin(), text.end(), &reader) && reader.heldEntries();
  if (result.whole) result.error.clear();
  return result;
}

// Link: <URL>; rel="next"; title="…", <URL>; rel=last
// Each link is a URL in angle brackets and parameters after semicolons, a
// parameter's value a token or a quoted string (with backslash escapes);
// links stand apart by commas, which may also stand inside a URL or a
// quoted string. A link's first rel counts; a link that breaks these rules
// is passed over up to the next comma outside quotes.
std::string NextLinkOf(std::string_view header) {
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < header.size() && IsBlank(header[at])) ++at;
  };
  // Past the rest of a broken link: up to and over the next comma outside
  // a quoted string.
  const auto skipLink = [&] {
    bool quoted = false;
    for (; at < header.size(); ++at) {
      const char c = header[at];
      // A backslash inside quotes skips the next byte, so an escaped quote does not end the quoted
      // string.
      if (quoted && c == '\\') {
        ++at;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == ',') {
        ++at;
        return;
      }
    }
  };
  while (at < header.size()) {
    skipBlanks();
    // Empty list elements, such as two commas in a row, are passed over.
    if (at < header.size() && header[at] == ',') {
      ++at;
      continue;
    }
    if (at >= header.size()) break;
    if (header[at] != '<') {
      skipLink();
      continue;
    }
    // The first '>' ends the URL; with none, no later link can be read, so the scan ends.
    const std::size_t close = header.find('>', at + 1);
    if (close == std::string_view::npos) break;
    const std::string_view url = header.substr(at + 1, close - at - 1);
    at = close + 1;
    std::optional<std::string> rel;
    bool broken = false;
    // Reads the parameters after the URL, up to a comma or the header's end; any byte other than
    // ';' there breaks the link.
    for (;;) {
      skipBlanks();
      if (at >= header.size()) break;
      if (header[at] == ',') {
        ++at;
        break;
      }
      if (header[at] != ';') {
        broken = true;
        break;
      }
      ++at;
      skipBlanks();
      const std::size_t nameStart = at;
      // A parameter without '=' keeps an empty value.
      while (at < header.size() && header[at] != '=' && header[at] != ';' && header[at] != ',' &&
             !IsBlank(header[at]))
        ++at;
      const std::string_view name = header.substr(nameStart, at - nameStart);
      skipBlanks();
      std::string value;
      if (at < header.size() && header[at] == '=') {
        ++at;
        skipBlanks();
        if (at < header.size() && header[at] == '"') {
          bool ended = false;
          for (++at; at < header.size(); ++at) {
            if (header[at] == '\\' && at + 1 < header.size()) {
              value += header[++at];
            } else if (header[at] == '"') {
              ++at;
              ended = true;
              break;
            } else {
              value += header[at];
            }
          }
          // An unclosed quoted string breaks the link, and the scan resumes after the next comma
          // outside quotes.
          if (!ended) {
            broken = true;
            break;
          }
        } else {
          const std::size_t valueStart = at;
          while (at < header.size() && header[at] != ';' && header[at] != ',' &&
                 !IsBlank(header[at]))
            ++at;
          value = std::string(header.substr(valueStart, at - valueStart));
        }
      }
      // Only the first rel of a link counts; later ones are read and ignored.
      if (!rel && SameLetters(name, "rel")) rel = std::move(value);
    }
    if (broken) {
      skipLink();
      continue;
    }
    // A next link with an unusable URL does not end the search: later links are still tried, and
    // "" comes back when none fits.
    if (rel && NamesNext(*rel) && UsableUrl(url)) return std::string(url);
  }
  return "";
}

}  // namespace quorvex::archive
