// The SatNOGS DB telemetry API's answers as the DB gives them (an array, or
// an object with results and next), their bad entries and broken JSON, a
// page of 50 MB, and the Link header that names a cursor's next page.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/readers/frame_readers.h"
#include "archive/readers/satnogs_api.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/utc_time_cases.h"

namespace quorvex::archivetest {
namespace {

using archive::ApiFrame;
using archive::ApiPageResult;
using archive::ReadTelemetryPage;
using testsupport::MillisecondsOf;

// The telemetry frames of the sample pass, read as the archive reads a
// KISS log.
const std::vector<std::vector<std::uint8_t>>& SampleFrames() {
  // Built once, on first use, by an immediately called lambda; later calls return the same vector,
  // so the KISS log is read only once per test run and every test sees the same frames.
  static const std::vector<std::vector<std::uint8_t>> frames = [] {
    // Collect copies the bytes of each frame the reader finds and ignores its bad records, so a
    // bad record in the log shows only as a count other than 60 below.
    class Collect : public archive::FrameHandler {
     public:
      void frame(const archive::FoundFrame& found) override {
        frames.emplace_back(found.frame.begin(), found.frame.end());
      }
      void bad(std::string, std::string) override {}
      std::vector<std::vector<std::uint8_t>> frames;
    } collect;
    // QUORVEX_SOURCE_DIR is joined to the path as adjacent string literals, so the sample is read
    // from the source tree wherever the test runs.
    const int fd = ::open(QUORVEX_SOURCE_DIR "/samples/pass-2017-07-11.kss", O_RDONLY);
    EXPECT_GE(fd, 0);
    // An empty text from ReadKissLog is what the test takes as a read without error.
    EXPECT_EQ(archive::ReadKissLog(fd, {}, collect), "");
    ::close(fd);
    // Every Sample index used in these tests, up to 9, relies on the log giving these 60 frames.
    EXPECT_EQ(collect.frames.size(), 60u);
    return collect.frames;
  }();
  return frames;
}

// Returns a copy; at() throws std::out_of_range for an index of 60 or more rather than reading
// past the end.
std::vector<std::uint8_t> Sample(std::size_t i) { return SampleFrames().at(i); }

// A frame of `length` bytes: the sample's first frame, cut or repeated.
std::vector<std::uint8_t> FrameOfLength(std::size_t length) {
  std::vector<std::uint8_t> frame;
  // Samples are appended until the frame holds at least `length` bytes, so a short sample cannot
  // leave it short.
  while (frame.size() < length) {
    // The next sample is picked by the length so far modulo 7, not by a counter, so the same
    // length always gives the same bytes and a frame built for the body equals one built for the
    // expectation. For length 0 Sample(0) comes first, then the sample at index Sample(0).size() %
    // 7.
    const std::vector<std::uint8_t> sample = Sample(frame.size() % 7);
    frame.insert(frame.end(), sample.begin(), sample.end());
  }
  // Cuts the last sample so the frame has exactly `length` bytes; FrameOfLength(3) is the first 3
  // bytes of Sample(0) when that frame has at least 3.
  frame.resize(length);
  return frame;
}

// An entry as the DB writes it, every member it gives; `frame`, `time`,
// `observer` and `observationId` are written as they stand (JSON texts).
struct DbEntry {
  // Raw JSON text, quotes included when it is a string, so a case can put null, a number or an
  // array here.
  std::string frame;
  std::string timestamp;
  // A JSON string with its quotes; the good cases expect it read as KB9JHU-EM69uf without them.
  std::string observer = "\"KB9JHU-EM69uf\"";
  // Unquoted, so it stands in the JSON as a number.
  std::string observationId = "3804312";
};

// Adds quotes without escaping, so `text` must hold no quote or backslash; the hex, times and URLs
// passed here have none.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// `upper` picks the case of the hex digits, so both cases get read; observer and observation id
// keep the member defaults.
DbEntry EntryOf(const std::vector<std::uint8_t>& frame, const std::string& time,
                bool upper = true) {
  return {Quoted(Hex(frame, upper)), Quoted(time)};
}

std::string EntryJson(const DbEntry& e, const std::string& space = " ") {
  const std::string s = space;
  // `s` follows every colon and comma: "" gives the compact form, and CR LF with tabs checks that
  // any JSON white space between tokens is skipped. Members the reader ignores come before and
  // between the ones it reads.
  return "{\"sat_id\":" + s + "\"XSGM-2130-6522-0193-4211\"," + s + "\"norad_cat_id\":" + s +
         "43880," + s + "\"transmitter\":" + s + "\"ZKhUxqHVijRDGafeX3PfNQ\"," + s +
         "\"app_source\":" + s + "\"network\"," + s + "\"decoded\":" + s + "\"\"," + s +
         "\"frame\":" + s + e.frame + "," + s + "\"observer\":" + s + e.observer + "," + s +
         "\"timestamp\":" + s + e.timestamp + "," + s + "\"version\":" + s + "\"1.2.1\"," + s +
         "\"observation_id\":" + s + e.observationId + "," + s + "\"station_id\":" + s + "1378}";
}

std::string ArrayOf(const std::vector<std::string>& entries, const std::string& between = ", ") {
  std::string text = "[";
  // `between` goes only between entries, so no trailing separator is written; an empty list gives
  // "[]".
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? between : "") + entries[i];
  return text + "]";
}

std::vector<std::string> Json(const std::vector<DbEntry>& entries) {
  std::vector<std::string> texts;
  // Each entry is written with the default single space.
  for (const DbEntry& e : entries) texts.push_back(EntryJson(e));
  return texts;
}

// The paged form: {"count": N, "next": …, "previous": null, "results": [...]}.
std::string PageOf(const std::vector<std::string>& entries, const std::string& next) {
  // `next` is put in unquoted, as raw JSON, so callers pass Quoted(url) or "null"; count is the
  // number of entries given.
  return "{\"count\": " + std::to_string(entries.size()) + ", \"next\": " + next +
         ", \"previous\": null, \"results\": " + ArrayOf(entries) + "}";
}

// What one read gave: the page's result and, in order, every frame the callback was handed.
struct Read {
  ApiPageResult result;
  std::vector<ApiFrame> frames;
};

Read ReadPage(const std::string& body) {
  Read read;
  // The callback runs while the body is still being read, so frames arrive before the result is
  // known; read.frames may hold frames of a page that then proves not whole.
  read.result = ReadTelemetryPage(body, [&](ApiFrame&& frame) { read.frames.push_back(frame); });
  return read;
}

// 2021-03-30 09:01:44 UTC and the times after it.
std::int64_t At(int second, int millisecond = 0) {
  // Milliseconds since the epoch of 2021-03-30 09:01:44 UTC plus the offset; At(3, 250) is that
  // time plus 3,250 ms.
  return MillisecondsOf({2021, 3, 30, 9, 1, 44}) + second * 1000LL + millisecond;
}
std::string TimeText(int second) {
  // The second is written as 44 + second with no fraction and a Z, so only 0 to 15 give a valid
  // time; TimeText(9), the largest used, gives 09:01:53Z.
  return "2021-03-30T09:01:" + std::to_string(44 + second) + "Z";
}

// Defaults match DbEntry's: the observer without its quotes and the observation id as a number.
struct Expected {
  std::vector<std::uint8_t> frame;
  std::int64_t timeMs;
  std::string station = "KB9JHU-EM69uf";
  std::int64_t observationId = 3804312;
};

struct GoodCase {
  const char* name;
  std::string body;
  std::vector<Expected> frames;
  // nullopt when the answer names no next page.
  std::optional<std::string> next;
};

const std::string kNextUrl = "https://db.example/api/telemetry/?cursor=cD0yMDIxLTAz&satellite=43880";

std::vector<GoodCase> GoodCases() {
  // b is written in lower-case hex, a and c in upper case.
  const DbEntry a = EntryOf(Sample(0), TimeText(0)), b = EntryOf(Sample(1), TimeText(1), false),
                c = EntryOf(Sample(2), TimeText(2));
  const std::vector<Expected> abc = {{Sample(0), At(0)}, {Sample(1), At(1)}, {Sample(2), At(2)}};
  // nulls has a null observer and observation id; the case expects them read as an empty station
  // and id 0, and the entry not counted bad.
  DbEntry nulls = a;
  nulls.observer = "null";
  nulls.observationId = "null";
  // other differs only in its observer, so the station read from the entry is checked rather than
  // the default.
  DbEntry other = b;
  other.observer = "\"DK3WN-JO31nk\"";
  // The entry without observer or observation id, with members the DB may
  // add one day, nested values that hold members of the same names, and
  // escapes in its texts.
  std::string unknown = "{\"frame\": \"" + Hex(Sample(3), true) +
                        "\", \"decoded\": {\"frame\": \"00\", \"timestamp\": [1, {\"x\": null}]},"
                        " \"associated_satellites\": [43880, \"x\"], \"timestamp\": "
                        "\"2021-03-30T09:01:47\\u002e250+00:00\", \"score\": 1.5e3, \"ok\": true,"
                        " \"observer\": \"OH2AAA\\/KP20\", \"observation_id\": 7}";
  // A byte order mark, CR LF line ends and tabs around the paged form, with no "previous" member;
  // the mark must be skipped before the first brace, and the entries use CR LF inside too.
  const std::string crLf =
      "\xEF\xBB\xBF{\r\n\t\"count\": 2,\r\n\t\"next\": null,\r\n\t\"results\": [\r\n\t\t" +
      EntryJson(a, "\r\n\t\t ") + ",\r\n\t\t" + EntryJson(c, "\r\n ") + "\r\n\t]\r\n}\r\n";
  // In nullsAndUnknownMembers the third entry's time writes its dot as a JSON escape with a +00:00
  // offset and is read as 09:01:47.250, At(3, 250); the frame and timestamp members inside its
  // nested decoded object must not be taken for its own, as Sample(3) is expected. In
  // timesWithFractionsAndOffsets 11:01:45+02:00 is 09:01:45 UTC, and a time with a space and no
  // zone is read as UTC.
  return {
      {"array", ArrayOf(Json({a, b, c})), abc, std::nullopt},
      {"arrayCompact", ArrayOf({EntryJson(a, ""), EntryJson(b, ""), EntryJson(c, "")}, ","), abc,
       std::nullopt},
      {"objectWithNext", PageOf(Json({a, b, c}), Quoted(kNextUrl)), abc, kNextUrl},
      {"objectNextNull", PageOf(Json({a, b, c}), "null"), abc, std::nullopt},
      {"objectNextAfterResults",
       "{\"results\": " + ArrayOf(Json({a})) + ", \"next\": \"" + kNextUrl + "\"}",
       {{Sample(0), At(0)}}, kNextUrl},
      {"nullsAndUnknownMembers", ArrayOf({EntryJson(nulls), EntryJson(other), unknown}),
       {{Sample(0), At(0), "", 0},
        {Sample(1), At(1), "DK3WN-JO31nk"},
        {Sample(3), At(3, 250), "OH2AAA/KP20", 7}},
       std::nullopt},
      {"byteOrderMarkCrLf", crLf, {{Sample(0), At(0)}, {Sample(2), At(2)}}, std::nullopt},
      {"emptyArray", "[]", {}, std::nullopt},
      {"emptyResults", "{\"count\": 0, \"next\": null, \"previous\": null, \"results\": []}", {},
       std::nullopt},
      {"timesWithFractionsAndOffsets",
       ArrayOf(Json({EntryOf(Sample(4), "2021-03-30T09:01:44.5Z"),
                     EntryOf(Sample(5), "2021-03-30T11:01:45+02:00"),
                     EntryOf(Sample(6), "2021-03-30 09:01:46")})),
       {{Sample(4), At(0, 500)}, {Sample(5), At(1)}, {Sample(6), At(2)}}, std::nullopt},
      // Real frames run up to about 1,000 bytes; the archive keeps any up to
      // 64 KiB, and the shortest of 3.
      {"framesOfEveryLengthTheArchiveKeeps",
       ArrayOf(Json({EntryOf(FrameOfLength(1000), TimeText(0)),
                     EntryOf(FrameOfLength(1021), TimeText(1), false),
                     EntryOf(FrameOfLength(3), TimeText(2)),
                     EntryOf(FrameOfLength(65536), TimeText(3))})),
       {{FrameOfLength(1000), At(0)},
        {FrameOfLength(1021), At(1)},
        {FrameOfLength(3), At(2)},
        {FrameOfLength(65536), At(3)}},
       std::nullopt},
  };
}

// Every good case must read whole, with no bad entry, every entry handed on in order and the next
// URL as the answer gives it.
TEST(SatnogsApiTest, answersAsTheDbGivesThemGiveTheirFrames) {
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.name);
    const Read read = ReadPage(c.body);
    EXPECT_TRUE(read.result.whole) << read.result.error;
    EXPECT_EQ(read.result.error, "");
    // entries counts every entry of the page; here it equals the frames handed on, since none is
    // bad.
    EXPECT_EQ(read.result.entries, c.frames.size());
    EXPECT_EQ(read.result.bad, 0u);
    EXPECT_TRUE(read.result.badReasons.empty());
    EXPECT_EQ(read.result.next, c.next);
    ASSERT_EQ(read.frames.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(read.frames[i].frame == c.frames[i].frame);
      EXPECT_EQ(read.frames[i].timeMs, c.frames[i].timeMs);
      EXPECT_EQ(read.frames[i].station, c.frames[i].station);
      // An entry whose observation id is null gives 0 here.
      EXPECT_EQ(read.frames[i].observationId, c.frames[i].observationId);
    }
  }
}

struct BadCase {
  const char* name;
  std::string entry;   // the JSON of the bad entry, between two good ones
  // Only a prefix: the message must start with "entry 2: " and this text, so it may go on after
  // it, as in hexWithAPrefix.
  std::string reason;  // what names it, after "entry 2: "
};

std::vector<BadCase> BadCases() {
  const std::string time = Quoted(TimeText(5));
  const std::string hex = Quoted(Hex(Sample(9), true));
  // Each bad entry differs from a good one in one member. frameTooShort holds 2 bytes and
  // frameTooLong 65537, one past each bound; badDate names a 30 February; in
  // controlBytesShownEscaped the JSON escape gives a control byte the reason must show as \x1b,
  // not raw. The last four are JSON values that are not objects, an array holding an entry
  // included.
  return {
      {"invalidHex", EntryJson({"\"A2A2ZZ86\"", time}), "frame is not hex: \"A2A2ZZ86\""},
      {"oddDigits", EntryJson({"\"A2A2A\"", time}), "frame is not hex: \"A2A2A\""},
      {"hexWithAPrefix", EntryJson({"\"0xA2A2A2\"", time}), "frame is not hex"},
      {"frameNull", EntryJson({"null", time}), "no frame"},
      {"frameMissing", "{\"timestamp\": " + time + ", \"observer\": \"X\"}", "no frame"},
      {"frameANumber", EntryJson({"12", time}), "frame is not hex text"},
      {"frameAnArray", EntryJson({"[\"A2A2A2\"]", time}), "frame is not hex text"},
      {"frameEmpty", EntryJson({"\"\"", time}), "no frame bytes"},
      {"frameTooShort", EntryJson({"\"A2A2\"", time}), "frame of 2 bytes, fewer than the 3 bytes"},
      {"frameTooLong", EntryJson({Quoted(Hex(FrameOfLength(65537), false)), time}),
       "frame of 65537 bytes, longer than the 65536 bytes a frame may have"},
      {"badDate", EntryJson({hex, "\"2021-02-30T09:01:44Z\""}),
       "no time \"2021-02-30T09:01:44Z\""},
      {"notATime", EntryJson({hex, "\"yesterday\""}), "no time \"yesterday\""},
      {"timeBeforeTheArchivesYears", EntryJson({hex, "\"1969-12-31T23:59:59Z\""}),
       "time \"1969-12-31T23:59:59Z\" outside the years 1970 to 2199"},
      {"timestampNull", EntryJson({hex, "null"}), "no timestamp"},
      {"timestampMissing", "{\"frame\": " + hex + "}", "no timestamp"},
      {"timestampANumber", EntryJson({hex, "1617094904"}), "timestamp is not a text"},
      {"aNumber", "42", "not an object"},
      {"aText", hex, "not an object"},
      {"null", "null", "not an object"},
      {"anArray", "[" + EntryJson({hex, time}) + "]", "not an object"},
      {"controlBytesShownEscaped", EntryJson({"\"A2\\u001b[2J\"", time}),
       "frame is not hex: \"A2\\x1b[2J\""},
  };
}

// A bad entry is counted and named, and the good entries around it are
// handed on; the page is still whole.
TEST(SatnogsApiTest, badEntriesAreCountedAndNamedAndTheOthersKept) {
  // The bad entry stands second between two good ones, so it is named as entry 2, counting from 1.
  const std::string first = EntryJson(EntryOf(Sample(0), TimeText(0)));
  const std::string last = EntryJson(EntryOf(Sample(1), TimeText(1)));
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    // Each bad case is read in both forms the DB gives, the bare array and the paged object.
    for (const bool paged : {false, true}) {
      const std::vector<std::string> entries = {first, c.entry, last};
      const Read read = ReadPage(paged ? PageOf(entries, "null") : ArrayOf(entries));
      EXPECT_TRUE(read.result.whole) << read.result.error;
      // entries counts the bad entry as well.
      EXPECT_EQ(read.result.entries, 3u);
      EXPECT_EQ(read.result.bad, 1u);
      ASSERT_EQ(read.result.badReasons.size(), 1u);
      // rfind from position 0 returns 0 only when the message begins with the text, a prefix test.
      EXPECT_EQ(read.result.badReasons[0].rfind("entry 2: " + c.reason, 0), 0u)
          << read.result.badReasons[0];
      ASSERT_EQ(read.frames.size(), 2u);
      EXPECT_TRUE(read.frames[0].frame == Sample(0));
      EXPECT_TRUE(read.frames[1].frame == Sample(1));
      // The entry after the bad one keeps its time, so reading goes on from the right place once
      // an entry is rejected.
      EXPECT_EQ(read.frames[1].timeMs, At(1));
    }
  }
}

TEST(SatnogsApiTest, onlyTheFirstFewBadEntriesAreNamed) {
  std::vector<std::string> entries;
  // Entries 0, 3, 6 and 9 are good and the other eight are the number 7; counted from 1, the bad
  // ones are 2, 3, 5, 6, 8, 9, 11 and 12.
  for (int i = 0; i < 12; ++i)
    entries.push_back(i % 3 == 0 ? EntryJson(EntryOf(Sample(i), TimeText(i))) : "7");
  const Read read = ReadPage(ArrayOf(entries));
  EXPECT_TRUE(read.result.whole);
  EXPECT_EQ(read.result.entries, 12u);
  // All eight are counted, but only the first five are named below, so badReasons stays short
  // however many entries are bad.
  EXPECT_EQ(read.result.bad, 8u);
  EXPECT_EQ(read.frames.size(), 4u);
  EXPECT_EQ(read.result.badReasons,
            (std::vector<std::string>{"entry 2: not an object", "entry 3: not an object",
                                      "entry 5: not an object", "entry 6: not an object",
                                      "entry 8: not an object"}));
}

// An answer that is not the API's JSON, or one cut short, is not whole:
// its caller stores nothing of it.
TEST(SatnogsApiTest, whatIsNotAWholeAnswerIsNeverWhole) {
  // One good entry, so answers can go wrong only after it.
  const std::string entry = EntryJson(EntryOf(Sample(0), TimeText(0)));
  // clang-format off
  const std::pair<std::string, std::string> kCases[] = {
    {"",                                          "the JSON ends after 0 bytes"},
    {"\xEF\xBB\xBF",                              "the JSON ends after 0 bytes"},
    {"<html><body>Bad Gateway</body></html>",     "not JSON at byte 1"},
    {"42",                                        "not a JSON array or object"},
    {"\"results\"",                               "not a JSON array or object"},
    {"{\"detail\": \"Invalid token.\"}",          "an object without \"results\""},
    {"{\"results\": {\"frame\": \"A2A2A2\"}}",    "\"results\" is not an array"},
    {"{\"results\": null}",                       "\"results\" is not an array"},
    {"[" + entry + "] [",                         "not JSON at byte"},
    {"[" + entry + "]]",                          "not JSON at byte"},
    {"[" + entry + ",]",                          "not JSON at byte"},
    {"[{\"frame\": \"A2A2A2\" \"timestamp\": 1}]", "not JSON at byte"},
    {"[\"\x80\"]",                                 "not JSON at byte"},
  };
  // clang-format on
  for (const auto& [body, error] : kCases) {
    // A byte order mark alone is an empty answer, ending after 0 bytes, so the mark is not
    // counted; byte positions start at 1, the HTML's "<" being byte 1. A second value after the
    // array, a stray bracket, a trailing comma, a missing comma and a 0x80 byte inside a string
    // are all broken JSON; the error only has to contain the named text.
    SCOPED_TRACE(body);
    const Read read = ReadPage(body);
    EXPECT_FALSE(read.result.whole);
    EXPECT_NE(read.result.error.find(error), std::string::npos) << read.result.error;
    // The error must never copy the raw 0x80 byte of the last case into its text.
    EXPECT_EQ(read.result.error.find('\x80'), std::string::npos);
  }
}

// A page cut anywhere before its last byte is never whole and says it ends
// early; what was handed on before the cut is only ever entries that stood
// whole before it, each as the whole page gives it.
TEST(SatnogsApiTest, aPageCutAnywhereIsNotWhole) {
  for (const bool paged : {false, true}) {
    std::vector<DbEntry> entries;
    for (int i = 0; i < 3; ++i) entries.push_back(EntryOf(Sample(i), TimeText(i)));
    const std::vector<std::string> texts = Json(entries);
    // The paged body ends with its next URL, so cuts also fall inside the URL and the members
    // after results.
    const std::string body = paged ? PageOf(texts, Quoted(kNextUrl)) : ArrayOf(texts);
    const Read whole = ReadPage(body);
    ASSERT_TRUE(whole.result.whole);
    ASSERT_EQ(whole.frames.size(), 3u);
    // Every prefix is read, from the empty one to the body without its last byte.
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
      SCOPED_TRACE(cut);
      const std::string part = body.substr(0, cut);
      const Read read = ReadPage(part);
      ASSERT_FALSE(read.result.whole);
      // The count of bytes in the error is exactly the cut, so it names how far the answer got.
      EXPECT_EQ(read.result.error, "the JSON ends after " + std::to_string(cut) +
                                       " bytes, before its end");
      ASSERT_LE(read.frames.size(), 3u);
      for (std::size_t i = 0; i < read.frames.size(); ++i) {
        // Any frame handed on before the cut is the whole page's frame at the same place, never
        // one read from a half entry.
        EXPECT_TRUE(read.frames[i].frame == whole.frames[i].frame);
        // The entry's closing brace stood before the cut.
        EXPECT_LE(body.find(texts[i]) + texts[i].size(), cut);
      }
    }
  }
}

// The heap in use now: what malloc handed out, in its arenas and mapped.
std::size_t HeapInUse() {
  // glibc's mallinfo2: uordblks is the bytes in use from the arenas and hblkhd the bytes in blocks
  // mapped on their own, so the sum is the heap in use.
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A page of 50 MB is read entry by entry: the heap grows by no more than a
// few entries while it is read (a document built whole would hold the
// page's every frame again, and more).
TEST(SatnogsApiTest, aPageOf50MegabytesIsReadInBoundedMemory) {
  // Each entry holds a 1,000-byte frame, 2,000 hex digits plus its other members, a little over 2
  // KB.
  const std::string entry = EntryJson(EntryOf(FrameOfLength(1000), TimeText(0)));
  // count says 1 while results hold thousands; the page is still expected whole, so count is not
  // checked against results.
  std::string body = "{\"count\": 1, \"next\": null, \"results\": [";
  std::uint64_t count = 0;
  // 50u << 20 is 52,428,800 bytes; entries are added until the body reaches it.
  while (body.size() < 50u << 20) {
    // A comma and CR LF go between entries, never after the last.
    if (count++ > 0) body += ",\r\n";
    body += entry;
  }
  body += "]}";
  // Measured after the body is built, so its own 50 MB is not part of the growth.
  const std::size_t before = HeapInUse();
  std::size_t most = before;
  std::uint64_t handed = 0;
  const ApiPageResult result = ReadTelemetryPage(body, [&](ApiFrame&& frame) {
    ++handed;
    // Sampled at every callback, so `most` is the largest heap seen while frames are handed on.
    most = std::max(most, HeapInUse());
    EXPECT_EQ(frame.frame.size(), 1000u);
  });
  EXPECT_TRUE(result.whole) << result.error;
  EXPECT_EQ(result.entries, count);
  EXPECT_EQ(handed, count);
  // At a little over 2 KB an entry, 50 MB holds more than 20,000, so the frames handed on total
  // over 20 MB.
  EXPECT_GT(count, 20000u);
  // Growth must stay under 1 MiB (1u << 20) although the frames handed on total over 20 MB, so the
  // reader can neither keep the page's frames nor build the whole document.
  EXPECT_LT(most - before, 1u << 20) << "the heap grew by " << most - before << " bytes";
}

// clang-format off
const std::pair<const char*, const char*> kLinks[] = {
  {"<https://db.example/api/telemetry/?cursor=cD0y&satellite=43880>; rel=\"next\"",
                                                        "https://db.example/api/telemetry/?cursor=cD0y&satellite=43880"},
  {"<https://a/p1>; rel=\"prev\", <https://a/p3>; rel=\"next\"", "https://a/p3"},
  {"<https://a/p3>; rel=\"next\", <https://a/p1>; rel=\"prev\"", "https://a/p3"},
  {"<https://a/p3>; rel=next",                           "https://a/p3"},
  {"<https://a/p3>;rel=next,<https://a/p9>;rel=last",    "https://a/p3"},
  {"<https://a/p9>; rel=\"next last\"",                  "https://a/p9"},
  {"<https://a/p9>; rel=\"last  next\"",                 "https://a/p9"},
  {"<https://a/p3>; REL=\"Next\"",                       "https://a/p3"},
  {"<https://a/p3>; rel=NEXT",                           "https://a/p3"},
  {"  <https://a/p3> ;  rel = \"next\"  ",               "https://a/p3"},
  {"<https://a/p3?x=1,2>; rel=\"next\"",                 "https://a/p3?x=1,2"},
  {"<https://a/p1>; title=\"a, b; rel=next\"; rel=\"prev\", <https://a/p3>; rel=\"next\"",
                                                         "https://a/p3"},
  {"<https://a/p1>; title=\"say \\\"rel=next\\\", <x>\", <https://a/p3>; rel=next",
                                                         "https://a/p3"},
  {"<https://a/p1>; rel=prev junk, <https://a/p3>; rel=next", "https://a/p3"},
  {"garbage, <https://a/p3>; rel=next",                  "https://a/p3"},
  {"<https://a/p1>; rel=\"next",                         ""},
  {"<https://a/p1>; rel=\"prev\"; rel=\"next\"",         ""},
  {"<https://a/p1>; rel=\"nextpage\"",                   ""},
  {"<https://a/p1>; rel=\"prev\"",                       ""},
  {"<https://a/p1>; title=\"next\"",                     ""},
  {"<https://a/p1>",                                     ""},
  {"rel=\"next\"",                                       ""},
  {"<>; rel=next",                                       ""},
  {"<https://a/p 1>; rel=next",                          ""},
  {"<https://a/p1\r\nX-Evil: 1>; rel=next",              ""},
  {"<https://a/p1; rel=next",                            ""},
  {"",                                                   ""},
};
// clang-format on

TEST(SatnogsApiTest, theNextLinkIsFoundAmongOthersInEveryForm) {
  // NextLinkOf returns the URL of the link whose rel holds next, or "" when none does. The table
  // shows rel matched in any case, quoted or bare, as one of a space-separated list, with spaces
  // allowed around the semicolon and equals sign; commas and semicolons inside angle brackets or a
  // quoted value do not split links; a link that cannot be read, such as garbage or rel=prev junk,
  // is passed over for a later one.
  for (const auto& [header, url] : kLinks) {
    SCOPED_TRACE(header);
    // "" is expected for an unclosed quote, a second rel after a first that is not next,
    // rel=nextpage, no rel, an empty URL, a URL with a space or CR LF, and an unclosed angle
    // bracket.
    EXPECT_EQ(archive::NextLinkOf(header), url);
  }
}

}  // namespace
}  // namespace quorvex::archivetest
