// The archive's rules on both databases, from one table: an SQLite file and
// a real PostgreSQL server (the test program's cluster, a database per
// case). Then what only a server has: stations importing at once, a wrong
// password, a refused connection.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/readers/archive_import.h"
#include "archive/store/archive_by_name.h"
#include "archive/store/archive_store.h"
#include "tests/archive/archive_test_support.h"
#include "tests/archive/backend_archive.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/ports.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_folder.h"

namespace quorvex::archivetest {
namespace {

using archive::OpenMode;

// Frames as a hex text file, each heard `delayMs` after its time.
std::string HexText(const std::vector<TimedFrame>& frames, std::int64_t delayMs = 0) {
  std::string text;
  for (const TimedFrame& frame : frames) {
    const std::int64_t time = frame.timeMs + delayMs;
    text += SecondsText(time) + MillisecondsText(time) +
            " | len: " + std::to_string(frame.bytes.size()) + " | " + Hex(frame.bytes, true) + "\n";
  }
  return text;
}

// A SatNOGS export, newest first, each frame heard by three stations 0, 2
// and 4 s after its time.
std::string ThreeStationExport(const std::vector<TimedFrame>& frames) {
  std::string text;
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
    for (int station = 2; station >= 0; --station)
      text += SecondsText(frame->timeMs + station * 2000) + "|" + Hex(frame->bytes, station == 1) +
              "|" + std::to_string(100 + station) + "|ST" + std::to_string(station) + "\r\n";
  return text;
}

std::string WriteText(const testsupport::TempFolder& folder, const std::string& name,
                      const std::string& text) {
  const std::string path = folder / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct FormatCase {
  const char* name;
  std::function<std::string(const testsupport::TempFolder&, const loggen::GeneratedPass&,
                            const std::vector<TimedFrame>&)>
      write;
  std::uint64_t receptionsPerFrame;
  std::size_t stations;
  bool wholeSeconds;
};

const FormatCase kFormats[] = {
    {"kiss",
     [](const auto& folder, const auto& pass, const auto&) {
       return folder.write("pass.kss", pass.bytes);
     },
     1, 1, false},
    {"satnogsThreeStations",
     [](const auto& folder, const auto&, const auto& frames) {
       return WriteText(folder, "export.csv", ThreeStationExport(frames));
     },
     3, 3, true},
    {"hexText",
     [](const auto& folder, const auto&, const auto& frames) {
       return WriteText(folder, "frames.txt", HexText(frames));
     },
     1, 1, false},
};

class BackendFormatTest : public testing::TestWithParam<std::tuple<Backend, FormatCase>> {};

TEST_P(BackendFormatTest, importsTheSameFramesOnceAndAgainAddsNothing) {
  const auto& [backend, c] = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  // More receptions than one pipeline of the server archive holds.
  const loggen::GeneratedPass pass = Pass(700);
  std::vector<TimedFrame> expected = Expected(pass);
  const std::string file = c.write(archive.folder(), pass, expected);
  if (c.wholeSeconds)
    for (TimedFrame& frame : expected) frame.timeMs -= frame.timeMs % 1000;
  const std::uint64_t receptions = expected.size() * c.receptionsPerFrame;
  for (int round = 0; round < 2; ++round) {
    auto store = archive.open();
    const archive::FileImport result = archive::ImportFile(*store, file, {});
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.badCount, 0u) << result.badText();
    EXPECT_EQ(result.counts.newFrames, round == 0 ? expected.size() : 0u);
    EXPECT_EQ(result.counts.newReceptions, round == 0 ? receptions : 0u);
    EXPECT_EQ(result.counts.duplicates, round == 0 ? 0u : receptions);
    auto reader = archive.open(OpenMode::ReadOnly);
    EXPECT_EQ(ArchivedFrames(*reader), expected);
    const archive::ArchiveSummary summary = reader->summary();
    EXPECT_EQ(summary.frames, expected.size());
    EXPECT_EQ(summary.receptions, receptions);
    EXPECT_EQ(summary.stations.size(), c.stations);
    EXPECT_EQ(summary.firstMs, expected.front().timeMs);
    EXPECT_EQ(summary.lastMs, expected.back().timeMs);
  }
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, BackendFormatTest,
                         testing::Combine(testing::Values(Backend::Sqlite, Backend::Postgres),
                                          testing::ValuesIn(kFormats)),
                         [](const auto& info) {
                           return BackendName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Two receptions of one frame's bytes, `apartMs` apart (the later one
// first), with a window of `windowMs`: one frame or two.
struct WindowCase {
  const char* name;
  std::int64_t windowMs;
  std::int64_t apartMs;
  std::uint64_t frames;
};

const WindowCase kWindows[] = {
    {"sameTime", 30000, 0, 1},      {"justInside", 30000, 29999, 1},
    {"atTheEdge", 30000, 30000, 1}, {"justOutside", 30000, 30001, 2},
    {"zeroWindowSame", 0, 0, 1},    {"zeroWindowOneMillisecond", 0, 1, 2},
};

class BackendWindowTest : public testing::TestWithParam<std::tuple<Backend, WindowCase>> {};

TEST_P(BackendWindowTest, receptionsWithinTheWindowAreOneFrameTimedByTheEarliest) {
  const auto& [backend, c] = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  const TimedFrame frame = Expected(Pass(1))[0];
  const TimedFrame first{frame.bytes, kPassStartMs};
  const TimedFrame later{frame.bytes, kPassStartMs + c.apartMs};
  const std::string file =
      WriteText(archive.folder(), "frames.txt", HexText({later}) + HexText({first}));
  auto store = archive.open();
  archive::ImportOptions options;
  options.windowMs = c.windowMs;
  const archive::FileImport result = archive::ImportFile(*store, file, options);
  EXPECT_EQ(result.counts.newFrames, c.frames);
  EXPECT_EQ(result.counts.newReceptions, c.apartMs == 0 ? 1u : 2u);
  const std::vector<TimedFrame> frames = ArchivedFrames(*store);
  ASSERT_EQ(frames.size(), c.frames);
  EXPECT_EQ(frames[0].timeMs, kPassStartMs) << "the frame's time is its earliest reception";
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, BackendWindowTest,
                         testing::Combine(testing::Values(Backend::Sqlite, Backend::Postgres),
                                          testing::ValuesIn(kWindows)),
                         [](const auto& info) {
                           return BackendName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

void ExecuteOnFile(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// One number of a query on the SQLite file at `path`; -1 when it fails.
long long SqliteNumber(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  long long value = -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

class BackendBatchTest : public testing::TestWithParam<Backend> {};

TEST_P(BackendBatchTest, aBatchNotCommittedLeavesNothing) {
  const Backend backend = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  const TimedFrame frame = Expected(Pass(1))[0];
  {
    auto store = archive.open();
    store->add({frame.bytes, "S", frame.timeMs, "f", 0}, 30000);
    store->commit();
    store->add({frame.bytes, "S", frame.timeMs + 1, "f", 1}, 30000);
    store->rollback();
    store->add({frame.bytes, "T", frame.timeMs + 2, "f", 2}, 30000);
    // Closed without a commit.
  }
  const archive::ArchiveSummary summary = archive.open(OpenMode::ReadOnly)->summary();
  EXPECT_EQ(summary.frames, 1u);
  EXPECT_EQ(summary.receptions, 1u);
  ASSERT_EQ(summary.stations.size(), 1u);
  EXPECT_EQ(summary.stations[0].name, "S");
}

TEST_P(BackendBatchTest, namesAndPathsAreKeptAsTheirBytes) {
  const Backend backend = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  const TimedFrame frame = Expected(Pass(1))[0];
  // Neither UTF-8 nor free of NUL: an export's observer may be anything.
  const std::string station("\xff\0St\xe9", 5), path("/tmp/\xfe\x01.kss", 11);
  {
    auto store = archive.open();
    archive::AddCounts counts = store->add({frame.bytes, station, frame.timeMs, path, 0}, 30000);
    counts.add(store->add({frame.bytes, "OK", frame.timeMs + 1, path, 1}, 30000));
    counts.add(store->flush());
    EXPECT_EQ(counts.newReceptions, 2u);
    store->commit();
  }
  const archive::ArchiveSummary summary = archive.open(OpenMode::ReadOnly)->summary();
  ASSERT_EQ(summary.stations.size(), 2u);
  EXPECT_EQ(summary.stations[0].name, "OK") << "in byte order";
  EXPECT_EQ(summary.stations[1].name, station);
  std::vector<std::string> heard;
  archive.open(OpenMode::ReadOnly)->forEachTelemetryFrame({}, [&](const archive::ArchivedFrame& f) {
    heard.assign(f.stations.begin(), f.stations.end());
    return true;
  });
  EXPECT_EQ(heard, (std::vector<std::string>{station, "OK"}));
}

// Readers that need no stations get the same frames, once each, in the same
// order, also where a frame has several receptions, and stop where told.
TEST_P(BackendBatchTest, framesWithoutTheirStationsAreTheSameFramesInTheSameOrder) {
  const Backend backend = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  const std::vector<TimedFrame> frames = Expected(Pass(12));
  {
    auto store = archive.open();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      store->add({frames[i].bytes, "A", frames[i].timeMs, "a.kss", i}, 30000);
      // Every third frame heard by a second station too.
      if (i % 3 == 0) store->add({frames[i].bytes, "B", frames[i].timeMs + 700, "b.kss", i}, 30000);
    }
    store->flush();
    store->commit();
  }
  const auto read = [&](archive::TimeRange range, archive::ArchiveStore::Stations stations,
                        std::size_t stopAfter) {
    std::vector<TimedFrame> seen;
    std::size_t withStations = 0;
    archive.open(OpenMode::ReadOnly)
        ->forEachTelemetryFrame(
            range,
            [&](const archive::ArchivedFrame& f) {
              seen.push_back({{f.frame.begin(), f.frame.end()}, f.timeMs});
              withStations += f.stations.empty() ? 0 : 1;
              return seen.size() < stopAfter;
            },
            stations);
    return std::pair(seen, withStations);
  };
  using Stations = archive::ArchiveStore::Stations;
  const auto all = read({}, Stations::Read, SIZE_MAX);
  EXPECT_EQ(all.first, frames);
  EXPECT_EQ(all.second, frames.size());
  const auto skipped = read({}, Stations::Skip, SIZE_MAX);
  EXPECT_EQ(skipped.first, frames);
  EXPECT_EQ(skipped.second, 0u);
  const archive::TimeRange middle{frames[3].timeMs, frames[7].timeMs};
  EXPECT_EQ(read(middle, Stations::Skip, SIZE_MAX).first,
            std::vector<TimedFrame>(frames.begin() + 3, frames.begin() + 8));
  EXPECT_EQ(read({}, Stations::Skip, 4).first,
            std::vector<TimedFrame>(frames.begin(), frames.begin() + 4));
}

// Each frame's stations come in the order they heard it, whatever order the
// frames were stored in: the middle of a pass stored first, then its start,
// then its end newest first (as SatNOGS exports come), two frames heard by
// a hundred stations whose names and first receptions run in other orders,
// and another kind's frame heard by seventy stations stored between two
// telemetry frames.
TEST_P(BackendBatchTest, eachFramesStationsComeInTheOrderTheyHeardIt) {
  const Backend backend = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  const std::vector<TimedFrame> frames = Expected(Pass(30));
  const std::vector<std::uint8_t> other{0x82, 0xA0, 0x01};
  std::vector<std::vector<std::string>> expected(frames.size());
  {
    auto store = archive.open();
    std::uint64_t offset = 0;
    const auto hear = [&](const std::vector<std::uint8_t>& bytes, const std::string& station,
                          std::int64_t timeMs) {
      store->add({bytes, station, timeMs, "f", offset++}, 30000);
    };
    std::vector<std::size_t> order;
    for (const auto& [first, last] : {std::pair(15, 25), std::pair(0, 15)})
      for (int i = first; i < last; ++i) order.push_back(static_cast<std::size_t>(i));
    for (int i = 29; i >= 25; --i) order.push_back(static_cast<std::size_t>(i));
    for (const std::size_t i : order) {
      const std::string station = "S" + std::to_string(i * 7 % 5);
      hear(frames[i].bytes, station, frames[i].timeMs);
      expected[i].push_back(station);
      if (i == 20)
        for (int k = 0; k < 70; ++k)
          hear(other, "N" + std::to_string(k), frames[i].timeMs + 10 + k);
    }
    // Stored in one order, named in another, heard 1 to 100 ms after the
    // first reception in a third.
    for (const std::size_t i : {3, 27}) {
      std::vector<std::pair<int, std::string>> late;
      for (int k = 0; k < 100; ++k) {
        const std::string station = "M" + std::to_string(k * 37 % 100);
        const int delay = 1 + k * 53 % 100;
        hear(frames[i].bytes, station, frames[i].timeMs + delay);
        late.emplace_back(delay, station);
      }
      std::sort(late.begin(), late.end());
      for (const auto& heard : late) expected[i].push_back(heard.second);
    }
    store->flush();
    store->commit();
  }
  std::vector<std::vector<std::string>> stations;
  std::vector<std::int64_t> times;
  archive.open(OpenMode::ReadOnly)->forEachTelemetryFrame({}, [&](const archive::ArchivedFrame& f) {
    stations.emplace_back(f.stations.begin(), f.stations.end());
    times.push_back(f.timeMs);
    return true;
  });
  EXPECT_EQ(stations, expected);
  std::vector<std::int64_t> expectedTimes;
  for (const TimedFrame& frame : frames) expectedTimes.push_back(frame.timeMs);
  EXPECT_EQ(times, expectedTimes);
}

// A range of thousands of frames whose ids run against their times in
// parts (its later half stored first, newest first, then its earlier half
// in order), every other frame heard by a second station: each frame keeps
// its own stations across the whole range, and a reader that stops keeps
// the frames up to its stop.
TEST_P(BackendBatchTest, stationsStayWithTheirFramesOverThousandsStoredOutOfOrder) {
  const Backend backend = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  constexpr std::size_t kFrames = 9000;
  const std::vector<TimedFrame> frames = Expected(Pass(static_cast<int>(kFrames)));
  std::vector<std::vector<std::string>> expected(kFrames);
  {
    auto store = archive.open();
    std::uint64_t offset = 0;
    std::vector<std::size_t> order;
    for (std::size_t i = kFrames; i-- > kFrames / 2;) order.push_back(i);
    for (std::size_t i = 0; i < kFrames / 2; ++i) order.push_back(i);
    for (const std::size_t i : order) {
      expected[i].push_back("S" + std::to_string(i % 7));
      if (i % 2 == 0) expected[i].push_back("B" + std::to_string(i % 3));
      for (std::size_t k = 0; k < expected[i].size(); ++k)
        store->add({frames[i].bytes, expected[i][k], frames[i].timeMs + static_cast<std::int64_t>(k),
                    "f", offset++},
                   30000);
    }
    store->flush();
    store->commit();
  }
  std::vector<std::vector<std::string>> stations;
  std::vector<std::int64_t> times;
  const auto readUpTo = [&](std::size_t most) {
    stations.clear();
    times.clear();
    archive.open(OpenMode::ReadOnly)->forEachTelemetryFrame({}, [&](const archive::ArchivedFrame& f) {
      stations.emplace_back(f.stations.begin(), f.stations.end());
      times.push_back(f.timeMs);
      return times.size() < most;
    });
  };
  std::vector<std::int64_t> expectedTimes;
  for (const TimedFrame& frame : frames) expectedTimes.push_back(frame.timeMs);
  readUpTo(SIZE_MAX);
  EXPECT_EQ(stations, expected);
  EXPECT_EQ(times, expectedTimes);
  readUpTo(5000);
  EXPECT_EQ(stations, std::vector<std::vector<std::string>>(expected.begin(), expected.begin() + 5000));
}

// Two connections adding to one archive by turns: the second noted the
// archive's span before the first added a pass, then adds the same pass,
// and finds every frame held (the span is read again once another
// connection wrote). So two processes importing at once keep each frame once.
TEST_P(BackendBatchTest, aSecondWriterFindsTheFramesTheFirstAdded) {
  const Backend backend = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  auto first = archive.open();
  auto second = archive.open();
  const std::vector<TimedFrame> frames = Expected(Pass(40));
  const std::vector<std::uint8_t> other{0x82, 0xA0, 0x01};
  second->add({other, "S", frames[0].timeMs - 3'600'000, "f", 0}, 30000);
  second->flush();  // a server's counts come back with the batch's end
  second->commit();
  for (const TimedFrame& frame : frames)
    first->add({frame.bytes, "S", frame.timeMs, "f", 1}, 30000);
  first->commit();
  archive::AddCounts counts;
  for (const TimedFrame& frame : frames)
    counts.add(second->add({frame.bytes, "T", frame.timeMs, "g", 1}, 30000));
  counts.add(second->flush());
  second->commit();
  EXPECT_EQ(counts.newFrames, 0u);
  EXPECT_EQ(counts.newReceptions, frames.size());
  EXPECT_EQ(second->summary().frames, frames.size() + 1);
}

// A sync's point is kept with the frames of its batch, or not at all, as
// any bytes; an archive made before syncs (no sync_points) reads as holding
// none, and gains the table only from a writer.
TEST_P(BackendBatchTest, aSyncPointIsKeptWithItsBatchOrNotAtAll) {
  const Backend backend = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  const std::vector<TimedFrame> frames = Expected(Pass(2));
  const std::string odd("sat\0\xff 1", 7);
  {
    auto store = archive.open();
    EXPECT_EQ(store->syncPoint("sat 1"), std::nullopt);
    store->add({frames[0].bytes, "S", frames[0].timeMs, "f", 0}, 30000);
    store->setSyncPoint("sat 1", "first");
    store->setSyncPoint(odd, std::string("\x01\0v", 3));
    store->flush();
    store->commit();
    store->add({frames[1].bytes, "S", frames[1].timeMs, "f", 1}, 30000);
    store->setSyncPoint("sat 1", "second");
    EXPECT_EQ(store->syncPoint("sat 1"), "second") << "within the batch";
    store->rollback();
    EXPECT_EQ(store->syncPoint("sat 1"), "first");
  }
  auto reader = archive.open(OpenMode::ReadOnly);
  EXPECT_EQ(reader->syncPoint("sat 1"), "first");
  EXPECT_EQ(reader->syncPoint(odd), std::string("\x01\0v", 3));
  EXPECT_EQ(reader->syncPoint("sat 2"), std::nullopt);
  EXPECT_EQ(reader->summary().frames, 1u);
  reader.reset();

  // As an archive of version 1 before syncs.
  const std::string drop = "DROP TABLE sync_points";
  if (backend == Backend::Sqlite) {
    ExecuteOnFile(archive.name(), drop);
  } else {
    ASSERT_EQ(archive.server()->execute("archive", drop), "");
  }
  const auto hasTable = [&] {
    return backend == Backend::Sqlite
               ? SqliteNumber(archive.name(),
                              "SELECT count(*) FROM sqlite_schema WHERE name = 'sync_points'") == 1
               : archive.server()->number(
                     "archive", "SELECT count(*) FROM pg_tables WHERE tablename = 'sync_points'") == 1;
  };
  EXPECT_EQ(archive.open(OpenMode::ReadOnly)->syncPoint("sat 1"), std::nullopt);
  EXPECT_FALSE(hasTable()) << "a reader makes nothing";
  archive.open();
  EXPECT_TRUE(hasTable());
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, BackendBatchTest,
                         testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return BackendName(info.param); });

// What this program refuses to open, made on each backend: a new archive
// changed by SQL, or a file or database that never was an archive.
// clang-format off
struct RefusalCase {
  const char* name;
  bool newArchive;             // the change is made to a new archive, else to a new file or database
  const char* sqliteSql;       // run on the file; nullptr: the file's bytes are sqliteContent
  const char* sqliteContent;   // with sqliteSql, both nullptr: no such case in a file
  const char* postgresSql;     // run on the database ("": none); nullptr: no such case on a server
  OpenMode mode;
  const char* inMessage;
  bool wholeMessage;           // the message is inMessage, not only holds it
};
const RefusalCase kRefusals[] = {
  {"newerSchema",      true,  "PRAGMA user_version=2",   nullptr, "UPDATE quorvex_archive SET schema_version = 2", OpenMode::ReadWriteCreate, "written by a newer program (archive schema 2", false},
  {"newerSchemaRead",  true,  "PRAGMA user_version=7",   nullptr, "UPDATE quorvex_archive SET schema_version = 7", OpenMode::ReadOnly,        "use a newer quorvex-cli", false},
  {"newerSchemaReadNamed", true, "PRAGMA user_version=2", nullptr, "UPDATE quorvex_archive SET schema_version = 2", OpenMode::ReadOnly,     "written by a newer program (archive schema 2", false},
  {"otherApplication", true,  "PRAGMA application_id=5", nullptr, nullptr,                                          OpenMode::ReadWriteCreate, "not an archive of this program", false},
  {"otherTables",      false, "CREATE TABLE t(x int)",   nullptr, "CREATE TABLE t(x int)",                          OpenMode::ReadWriteCreate, "not an archive of this program", true},
  {"notADatabase",     false, nullptr, "2023-05-01 12:00:00|A2A2\r\n", nullptr,                                    OpenMode::ReadWriteCreate, "not an archive", false},
  {"emptyRead",        false, nullptr, "",                               "",                                         OpenMode::ReadOnly,        "not an archive", false},
};
// clang-format on

// The cases each backend has.
std::vector<std::tuple<Backend, RefusalCase>> Refusals() {
  std::vector<std::tuple<Backend, RefusalCase>> cases;
  for (const RefusalCase& c : kRefusals) {
    if (c.sqliteSql != nullptr || c.sqliteContent != nullptr)
      cases.emplace_back(Backend::Sqlite, c);
    if (c.postgresSql != nullptr) cases.emplace_back(Backend::Postgres, c);
  }
  return cases;
}

class BackendRefusalTest : public testing::TestWithParam<std::tuple<Backend, RefusalCase>> {};

TEST_P(BackendRefusalTest, refusesWithAClearMessageAndChangesNothing) {
  const auto& [backend, c] = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  if (c.newArchive) archive.open();
  if (backend == Backend::Sqlite && c.sqliteSql != nullptr) {
    ExecuteOnFile(archive.name(), c.sqliteSql);
  } else if (backend == Backend::Sqlite) {
    std::ofstream(archive.name()) << c.sqliteContent;
  } else if (*c.postgresSql != '\0') {
    ASSERT_EQ(archive.server()->execute("archive", c.postgresSql), "") << c.postgresSql;
  }
  const char* const kTables = "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'";
  const long long tables =
      backend == Backend::Postgres ? archive.server()->number("archive", kTables) : 0;
  std::string message;
  try {
    archive.open(c.mode);
  } catch (const archive::ArchiveError& error) {
    message = error.message;
  }
  if (c.wholeMessage) {
    EXPECT_EQ(message, c.inMessage);
  } else {
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
  }
  if (backend == Backend::Postgres) {
    EXPECT_EQ(archive.server()->number("archive", kTables), tables)
        << "nothing made in the database";
  }
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, BackendRefusalTest, testing::ValuesIn(Refusals()),
                         [](const auto& info) {
                           return BackendName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Three stations, each with its own connection, import overlapping parts of
// one pass at once, each part in many small files so that their batches
// interleave; every station hears a frame at its own delay within the
// window. Each frame is archived once, with every reception.
TEST(PostgresArchiveTest, threeStationsImportingAtOnceLoseNoFrameAndCountNoneTwice) {
  PostgresServer server(PostgresServer::kShared);
  QUORVEX_REQUIRE_POSTGRES(server);
  const std::string uri = server.newDatabase("shared");
  testsupport::TempFolder folder;
  const std::vector<TimedFrame> frames = Expected(Pass(240));
  struct Station {
    const char* name;
    std::size_t first, last;  // the frames it heard, [first, last)
    std::int64_t delayMs;
  };
  const Station stations[] = {{"A", 0, 160, 0}, {"B", 40, 200, 1500}, {"C", 80, 240, 2700}};
  constexpr std::size_t kFramesPerFile = 8;
  std::vector<std::vector<std::string>> files(3);
  std::uint64_t expectedReceptions = 0;
  for (std::size_t s = 0; s < 3; ++s) {
    for (std::size_t i = stations[s].first; i < stations[s].last; i += kFramesPerFile) {
      const std::vector<TimedFrame> part(frames.begin() + i, frames.begin() + i + kFramesPerFile);
      files[s].push_back(WriteText(folder, std::string(stations[s].name) + std::to_string(i),
                                   HexText(part, stations[s].delayMs)));
    }
    expectedReceptions += stations[s].last - stations[s].first;
  }
  std::vector<archive::AddCounts> counts(3);
  std::vector<std::string> errors(3);
  std::vector<std::thread> importers;
  for (std::size_t s = 0; s < 3; ++s) {
    importers.emplace_back([&, s] {
      try {
        auto store = archive::OpenArchiveByName(uri, OpenMode::ReadWriteCreate);
        archive::ImportOptions options;
        options.station = stations[s].name;
        for (const std::string& file : files[s]) {
          const archive::FileImport result = archive::ImportFile(*store, file, options);
          errors[s] += result.error;
          counts[s].add(result.counts);
        }
      } catch (const archive::ArchiveError& error) {
        errors[s] += error.message;
      }
    });
  }
  for (std::thread& importer : importers) importer.join();
  archive::AddCounts total;
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(errors[s], "") << stations[s].name;
    total.add(counts[s]);
  }
  EXPECT_EQ(total.newFrames, frames.size());
  EXPECT_EQ(total.newReceptions, expectedReceptions);
  EXPECT_EQ(total.duplicates, 0u);
  auto store = archive::OpenArchiveByName(uri, OpenMode::ReadOnly);
  // Each frame once, at its earliest reception: that of the first station
  // (the one of least delay) that heard it.
  std::vector<TimedFrame> expected = frames;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Station* first =
        std::find_if(std::begin(stations), std::end(stations),
                     [i](const Station& s) { return i >= s.first && i < s.last; });
    expected[i].timeMs += first->delayMs;
  }
  EXPECT_EQ(ArchivedFrames(*store), expected);
  const archive::ArchiveSummary summary = store->summary();
  EXPECT_EQ(summary.receptions, expectedReceptions);
  ASSERT_EQ(summary.stations.size(), 3u);
  for (std::size_t s = 0; s < 3; ++s)
    EXPECT_EQ(summary.stations[s].receptions, stations[s].last - stations[s].first);
}

// The server goes away while a batch is open: the import says why (without
// the password), the archive keeps what was committed before and nothing of
// the open batch, and importing again once the server is back completes it.
// A pass of 30 frames in two hex files: the first ten imported and
// committed into `store`, the other twenty added to its open batch, which
// the server then fails.
struct HalfImported {
  std::vector<TimedFrame> frames = Expected(Pass(30));
  std::string rest;
};
HalfImported ImportHalf(archive::ArchiveStore& store, const testsupport::TempFolder& folder) {
  HalfImported half;
  const std::vector<TimedFrame>& frames = half.frames;
  const std::string first =
      WriteText(folder, "first.txt", HexText({frames.begin(), frames.begin() + 10}));
  half.rest = WriteText(folder, "rest.txt", HexText({frames.begin() + 10, frames.end()}));
  EXPECT_EQ(archive::ImportFile(store, first, {}).counts.newFrames, 10u);
  for (std::size_t i = 10; i < frames.size(); ++i)
    store.add({frames[i].bytes, "S", frames[i].timeMs, half.rest, i}, 30000);
  return half;
}

// The archive at `uri` holds the committed file and nothing of the batch
// the server failed; importing the rest again completes it.
void ExpectTheRestImports(const std::string& uri, const HalfImported& half) {
  auto store = archive::OpenArchiveByName(uri, OpenMode::ReadWriteCreate);
  EXPECT_EQ(store->summary().frames, 10u) << "the committed file, nothing of the open batch";
  const archive::FileImport again = archive::ImportFile(*store, half.rest, {});
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.counts.newFrames, 20u);
  EXPECT_EQ(ArchivedFrames(*store), half.frames);
}

TEST(PostgresArchiveTest, aServerGoneMidImportKeepsTheCommittedBatchesAndAnImportAgainCompletes) {
  PostgresServer server;
  QUORVEX_REQUIRE_POSTGRES(server);
  const std::string uri = server.newDatabase("gone");
  testsupport::TempFolder folder;
  HalfImported half;
  {
    auto store = archive::OpenArchiveByName(uri, OpenMode::ReadWriteCreate);
    half = ImportHalf(*store, folder);
    server.stop();
    std::string message;
    try {
      store->flush();
      store->commit();
    } catch (const archive::ArchiveError& error) {
      message = error.message;
    }
    EXPECT_NE(message.find("cannot use the archive"), std::string::npos) << message;
    EXPECT_EQ(message.find(PostgresServer::kPassword), std::string::npos) << message;
    store->rollback();
  }
  ASSERT_TRUE(server.start()) << server.error();
  ExpectTheRestImports(uri, half);
}

struct CliResult {
  int status = -1;
  std::string out, err;
};

CliResult Cli(const testsupport::TempFolder& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{std::string(QUORVEX_BIN_DIR) + "/quorvex-cli"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  testsupport::RunOptions options;
  options.folder = folder.path().string();
  const testsupport::RunResult run = testsupport::Run(command, options);
  return {run.status, run.out, run.err};
}

TEST(PostgresArchiveTest, theCommandLineGivesTheSameFromAServerArchiveAsFromAFile) {
  PostgresServer server(PostgresServer::kShared);
  QUORVEX_REQUIRE_POSTGRES(server);
  const std::string uri = server.newDatabase("cli");
  testsupport::TempFolder folder;
  const std::string file = (folder / "mission.db").string();
  const std::string log = folder.write("pass.kss", Pass(5).bytes);
  for (const std::string& archive : {uri, file}) {
    const CliResult imported =
        Cli(folder, {"archive", "import", "--station", "W1AW", archive, log});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("new frames: 5"), std::string::npos) << imported.out;
  }
  const CliResult info = Cli(folder, {"archive", "info", "--json", uri});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"frames\":5,\"receptions\":5,\"stations\":[{\"name\":\"W1AW\""),
            std::string::npos)
      << info.out;
  // clang-format off
  const std::vector<std::vector<std::string>> kCommands = {
    {"archive", "info", "--json"},
    {"json", "--archive"},
    {"csv", "--with-time", "--to", "2023-05-01 12:00:20", "--archive"},
  };
  // clang-format on
  for (const std::vector<std::string>& command : kCommands) {
    std::vector<std::string> onServer = command, onFile = command;
    onServer.push_back(uri);
    onFile.push_back(file);
    const CliResult fromServer = Cli(folder, onServer), fromFile = Cli(folder, onFile);
    EXPECT_EQ(fromServer.status, 0) << fromServer.err;
    EXPECT_FALSE(fromFile.out.empty()) << command[0];
    EXPECT_EQ(fromServer.out, fromFile.out) << command[0];
  }
}

class BackendCliTest : public testing::TestWithParam<Backend> {};

TEST_P(BackendCliTest, importSaysWhatItAddedAndInfoSummarises) {
  const Backend backend = GetParam();
  BackendArchive archive(backend);
  QUORVEX_REQUIRE_BACKEND(archive, backend);
  const testsupport::TempFolder& folder = archive.folder();
  const std::string log = folder.write("pass.kss", Pass(5).bytes);
  const CliResult first = Cli(folder, {"archive", "import", archive.name(), log});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "new frames: 5\nnew receptions: 5\nduplicates: 0\nbad lines: 0\n");
  const CliResult again =
      Cli(folder, {"archive", "import", "--station", "Other", archive.name(), log});
  EXPECT_EQ(again.out, "new frames: 0\nnew receptions: 5\nduplicates: 0\nbad lines: 0\n");
  const CliResult info = Cli(folder, {"archive", "info", "--json", archive.name()});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out.substr(0, info.out.find(",\"first\"")),
            "{\"frames\":5,\"receptions\":10,\"stations\":[{\"name\":\"Other\",\"receptions\":5},"
            "{\"name\":\"Own station\",\"receptions\":5}]");
  EXPECT_NE(info.out.find("\"first\":\"2023-05-01 12:00:00.000 UTC\""), std::string::npos)
      << info.out;
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, BackendCliTest,
                         testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return BackendName(info.param); });

// An archive that cannot be reached: a clear message without the password,
// status 1, and nothing stored.
struct RefusedCase {
  const char* name;
  bool wrongPassword;  // else nothing listens on the port
  const char* inMessage;
};

const RefusedCase kRefused[] = {
    {"wrongPassword", true, "password authentication failed"},
    {"refusedConnection", false, "Connection refused"},
};

class PostgresRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(PostgresRefusedTest, saysWhyWithoutThePasswordAndStoresNothing) {
  const RefusedCase& c = GetParam();
  PostgresServer server(PostgresServer::kShared);
  QUORVEX_REQUIRE_POSTGRES(server);
  server.newDatabase("target");
  const std::string wrong = "Wr0ng-Pa55word";
  std::string uri = server.uri("target", c.wrongPassword ? wrong : PostgresServer::kPassword);
  const testsupport::RefusingPort refusing;
  if (!c.wrongPassword)
    uri = "postgresql://" + std::string(PostgresServer::kUser) + ":" + PostgresServer::kPassword +
          "@127.0.0.1:" + std::to_string(refusing.port()) + "/target";
  testsupport::TempFolder folder;
  const std::string log = folder.write("pass.kss", Pass(3).bytes);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"archive", "import", uri, log},
        std::vector<std::string>{"archive", "info", uri},
        std::vector<std::string>{"json", "--archive", uri}}) {
    const CliResult result = Cli(folder, arguments);
    EXPECT_EQ(result.status, 1) << arguments[0];
    EXPECT_NE(result.err.find("cannot open the archive"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.inMessage), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("***"), std::string::npos) << "the URI shown masked: " << result.err;
    for (const std::string& secret : {wrong, std::string(PostgresServer::kPassword)}) {
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
      EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
    }
  }
  EXPECT_EQ(server.number("target", "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
            0)
      << "nothing half-stored";
}

INSTANTIATE_TEST_SUITE_P(Servers, PostgresRefusedTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that takes the connection and never answers is given up (after
// the default time, neither the URI nor PGCONNECT_TIMEOUT setting one),
// rather than holding the program for ever.
TEST(PostgresArchiveTest, aServerThatNeverAnswersIsGivenUp) {
  testsupport::LoopbackListener silent;  // listens, never accepts, never answers
  const std::string uri = "postgresql://quorvex:Sw0rdf1sh@127.0.0.1:" +
                          std::to_string(silent.port()) + "/mission?sslmode=disable";
  ::unsetenv("PGCONNECT_TIMEOUT");
  std::promise<std::string> error;
  std::future<std::string> opened = error.get_future();
  // A thread of its own, so that an open that never ends fails the test
  // instead of holding it; one that ends is joined, so that it has ended
  // (its database library's per-thread state freed) before the test does.
  std::thread opener([uri, error = std::move(error)]() mutable {
    try {
      archive::OpenArchiveByName(uri, OpenMode::ReadOnly);
      error.set_value("");
    } catch (const archive::ArchiveError& failure) {
      error.set_value(failure.message);
    }
  });
  const bool answered = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (answered)
    opener.join();
  else
    opener.detach();
  ASSERT_TRUE(answered) << "still waiting for a server that does not answer";
  const std::string message = opened.get();
  EXPECT_NE(message.find("the archive's server did not answer within 10 s"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("Sw0rdf1sh"), std::string::npos) << message;
}

// The URI of a server's database with "-c name=value" settings for its
// session in its options, percent-encoded as a URI's value is.
std::string WithSessionOptions(const std::string& uri, const std::string& options) {
  std::string encoded;
  for (const char c : options) encoded += c == ' ' ? "%20" : c == '=' ? "%3D" : std::string(1, c);
  return uri + "&options=" + encoded;
}

// A backend stopped (SIGSTOP) while a batch is on its way to it: the wait
// for its answer ends, by the time-out or by a stop request, with a message
// that says so; the archive keeps the committed batches, and an import
// again completes once the backend runs on.
struct FrozenCase {
  const char* name;
  const char* sessionOptions;  // "" for the program's own time-outs
  bool cancel;                 // a stop request, asked from another thread
  const char* inMessage;
};

const FrozenCase kFrozen[] = {
    {"answerAwaitedAsLongAsAStatementMayRun", "-c statement_timeout=1s", false,
     "the archive's server did not answer within 2 s"},
    {"stopRequestBreaksTheWaitOff", "", true, "stopped while waiting for the archive's server"},
};

class PostgresFrozenTest : public testing::TestWithParam<FrozenCase> {};

TEST_P(PostgresFrozenTest, aFrozenBackendMidImportIsGivenUpAndTheCommittedBatchesStay) {
  const FrozenCase& c = GetParam();
  PostgresServer server;
  QUORVEX_REQUIRE_POSTGRES(server);
  std::string uri = server.newDatabase("frozen");
  if (*c.sessionOptions != '\0') uri = WithSessionOptions(uri, c.sessionOptions);
  testsupport::TempFolder folder;
  auto store = archive::OpenArchiveByName(uri, OpenMode::ReadWriteCreate);
  const HalfImported half = ImportHalf(*store, folder);
  const auto backend = static_cast<pid_t>(server.number(
      "postgres", "SELECT pid FROM pg_stat_activity WHERE application_name = 'quorvex'"));
  ASSERT_GT(backend, 0);
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  if (c.cancel) std::thread([&] { store->cancel(); }).join();
  std::promise<std::string> error;
  std::future<std::string> ended = error.get_future();
  std::thread importer([&store, error = std::move(error)]() mutable {
    try {
      store->flush();
      store->commit();
      error.set_value("");
    } catch (const archive::ArchiveError& failure) {
      error.set_value(failure.message);
    }
  });
  const bool answered = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The backend runs on either way, so that a wait without end ends too.
  ::kill(backend, SIGCONT);
  importer.join();
  ASSERT_TRUE(answered) << "still waiting for a frozen backend";
  const std::string message = ended.get();
  EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
  EXPECT_EQ(message.find(PostgresServer::kPassword), std::string::npos) << message;
  // The store given up says why to every later call, without a wait.
  store->rollback();
  try {
    store->summary();
    ADD_FAILURE() << "a store given up was used";
  } catch (const archive::ArchiveError& failure) {
    EXPECT_EQ(failure.message, message);
  }
  store.reset();
  ExpectTheRestImports(uri, half);
}

INSTANTIATE_TEST_SUITE_P(Waits, PostgresFrozenTest, testing::ValuesIn(kFrozen),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that takes the connection and never answers ends each command
// within the URI's own connect_timeout, which wins over the program's.
TEST(PostgresArchiveTest, aListenerThatNeverAnswersEndsEachCommandWithinTheUrisConnectTimeout) {
  testsupport::LoopbackListener silent;  // the kernel takes the connection; nobody answers
  const std::string uri =
      "postgresql://quorvex:Sw0rdf1sh@127.0.0.1:" + std::to_string(silent.port()) +
      "/mission?sslmode=disable&connect_timeout=2";
  testsupport::TempFolder folder;
  const std::string log = folder.write("pass.kss", Pass(3).bytes);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"archive", "import", uri, log},
        std::vector<std::string>{"archive", "info", uri},
        std::vector<std::string>{"json", "--archive", uri}}) {
    const CliResult result = Cli(folder, arguments);
    EXPECT_EQ(result.status, 1) << arguments[0];
    EXPECT_NE(result.err.find("the archive's server did not answer within 2 s"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("Sw0rdf1sh"), std::string::npos) << result.err;
  }
}

// Time-outs the operator gives in the URI's options win over the
// program's: a session idle in its batch beyond its own
// idle_in_transaction_session_timeout is ended by the server, which lets go
// of the import lock, so that another station's import goes on.
TEST(PostgresArchiveTest, theUrisSessionTimeoutsWinAndAnIdleBatchLetsGoOfTheImportLock) {
  PostgresServer server(PostgresServer::kShared);
  QUORVEX_REQUIRE_POSTGRES(server);
  const std::string uri = server.newDatabase("idle");
  testsupport::TempFolder folder;
  const std::vector<TimedFrame> frames = Expected(Pass(4));
  auto idle = archive::OpenArchiveByName(
      WithSessionOptions(uri, "-c idle_in_transaction_session_timeout=1s"),
      OpenMode::ReadWriteCreate);
  idle->add({frames[0].bytes, "IDLE", frames[0].timeMs, "idle.txt", 0}, 30000);
  // The other station waits for the lock the idle batch holds, no longer
  // than the idle session's own time-out (the program's is a minute).
  const auto start = std::chrono::steady_clock::now();
  auto other = archive::OpenArchiveByName(uri, OpenMode::ReadWriteCreate);
  const archive::FileImport imported = archive::ImportFile(
      *other, WriteText(folder, "other.txt", HexText({frames.begin() + 1, frames.end()})), {});
  EXPECT_EQ(imported.error, "");
  EXPECT_EQ(imported.counts.newFrames, 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The idle batch is gone with its session, and its store says so.
  EXPECT_THROW(
      {
        idle->flush();
        idle->commit();
      },
      archive::ArchiveError);
  EXPECT_EQ(other->summary().frames, 3u);
}

TEST(PostgresArchiveTest, aShownNameHasItsPasswordMasked) {
  // clang-format off
  const std::pair<const char*, const char*> kCases[] = {
    {"postgresql://u:s%40cret@db.example:5432/m", "postgresql://u:***@db.example:5432/m"},
    {"postgres://u@h/m?password=pw1&sslmode=require", "postgres://u@h/m?password=***&sslmode=require"},
    {"postgresql://", "postgresql://"},
    {"archive:x@y.db", "archive:x@y.db"},
    // The scheme in any case, as a URI's scheme is read.
    {"Postgresql://u:pw@h/m", "Postgresql://u:***@h/m"},
    {"POSTGRES://u:pw@h/m?password=pw2", "POSTGRES://u:***@h/m?password=***"},
    // Keys are decoded before they are compared, as libpq decodes them.
    {"postgresql://u@h/m?pass%77ord=pw&sslmode=disable", "postgresql://u@h/m?pass%77ord=***&sslmode=disable"},
    {"postgresql://u@h/m?%70%61ssword=pw", "postgresql://u@h/m?%70%61ssword=***"},
    {"postgresql://u@h/m?PASSWORD=pw", "postgresql://u@h/m?PASSWORD=***"},
    {"postgresql://u@h/m?sslpassword=pw", "postgresql://u@h/m?sslpassword=***"},
    // A password that holds "?", "/" or "@" is masked whole.
    {"postgresql://u:p?w@h/m", "postgresql://u:***@h/m"},
    {"postgresql://u:p/w@h/m?x=1", "postgresql://u:***@h/m?x=1"},
    {"postgresql://u:p@w@h/m", "postgresql://u:***@h/m"},
    // An "@" in the query hides no password behind it.
    {"postgresql://h?application_name=a@b&password=pw", "postgresql://h?application_name=a@b&password=***"},
    {"postgresql://h?application_name=a:b@c&password=pw", "postgresql://h?application_name=a:***@c&password=***"},
    // A connection string typed in place of a name.
    {"host=h password=pw dbname=m", "host=h password=*** dbname=m"},
    {"a b password=pw", "a b password=***"},
    {"host=h password = 'p w\\'x' dbname=m", "host=h password = *** dbname=m"},
  };
  // clang-format on
  for (const auto& [name, shown] : kCases) EXPECT_EQ(archive::MaskedArchiveName(name), shown);
  EXPECT_TRUE(archive::IsPostgresArchiveName("PostgreSQL://h/m"));
  EXPECT_FALSE(archive::IsPostgresArchiveName("postgresq://h/m"));
}

// Every way of writing a password into an archive's name: the commands
// show none of them, and a server's name in any case of its scheme is
// tried on the server (nothing listens on its port). What libpq quotes of
// a name (a host's) comes with its control bytes escaped too.
TEST(PostgresArchiveTest, noCommandShowsAPasswordHoweverTheNameWritesIt) {
  testsupport::TempFolder folder;
  const std::string secret = "Sw0rd-f1sh";
  const testsupport::RefusingPort refusing;
  const std::string at = "127.0.0.1:" + std::to_string(refusing.port());
  // clang-format off
  const std::pair<std::string, const char*> kNames[] = {  // the name, and what the message says of it
    {"Postgresql://quorvex:" + secret + "@" + at + "/m",                        "Connection refused"},
    {"POSTGRES://quorvex:" + secret + "@" + at + "/m",                          "Connection refused"},
    {"postgresql://quorvex@" + at + "/m?pass%77ord=" + secret,                  "Connection refused"},
    {"postgresql://quorvex@" + at + "/m?sslmode=disable&%70assword=" + secret,  "Connection refused"},
    {"postgresql://quorvex:" + secret + "@bad\x1b[2J\xe2\x80\xaehost/m",      "bad\\x1b[2J\\xe2\\x80\\xaehost"},
    {"host=127.0.0.1 password=" + secret + " dbname=m",                         "No such file"},
  };
  // clang-format on
  for (const auto& [name, inMessage] : kNames) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"archive", "info", name},
          std::vector<std::string>{"json", "--archive", name}}) {
      const CliResult result = Cli(folder, arguments);
      EXPECT_EQ(result.status, 1) << name;
      EXPECT_NE(result.err.find("***"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(inMessage), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
      EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find_first_of("\x1b"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("\xe2\x80\xae"), std::string::npos) << result.err;
    }
  }
}

}  // namespace
}  // namespace quorvex::archivetest
