#include "push/disk_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace quorvex::push {
namespace {

namespace fs = std::filesystem;

// Every batch of the queue, oldest first, read and removed.
std::vector<std::string> Drain(DiskQueue& queue) {
  std::vector<std::string> batches;
  std::string batch;
  std::uint64_t lines = 0;
  while (!queue.empty()) {
    if (queue.readFront(batch, lines)) batches.push_back(batch);
    queue.popFront();
  }
  return batches;
}

TEST(DiskQueueTest, batchesSurviveARestartInTheirOrder) {
  testsupport::TempFolder folder;
  const std::string path = (folder / "state" / "queue").string();
  {
    DiskQueue queue;
    ASSERT_TRUE(queue.open(path, 1 << 20, "D")) << queue.error();
    DiskQueue::Dropped dropped;
    for (const char* batch : {"a 1\n", "b 2\nb 3\n", "c 4\n"})
      ASSERT_TRUE(queue.push(batch, std::string_view(batch).size() / 4, dropped));
    EXPECT_EQ(queue.lines(), 4u);
    EXPECT_EQ(dropped.batches, 0u);
  }
  // A batch cut short by a crash is no batch; a stranger's file is left alone.
  std::ofstream(fs::path(path) / ".tmp-00000000000000000003_1.lines") << "half";
  std::ofstream(fs::path(path) / "notes.txt") << "mine";

  DiskQueue reopened;
  ASSERT_TRUE(reopened.open(path, 1 << 20, "D")) << reopened.error();
  EXPECT_EQ(reopened.batches(), 3u);
  EXPECT_EQ(reopened.lines(), 4u);
  DiskQueue::Dropped dropped;
  ASSERT_TRUE(reopened.push("d 5\n", 1, dropped));
  EXPECT_EQ(Drain(reopened), (std::vector<std::string>{"a 1\n", "b 2\nb 3\n", "c 4\n", "d 5\n"}));
  EXPECT_FALSE(fs::exists(fs::path(path) / ".tmp-00000000000000000003_1.lines"));
  EXPECT_TRUE(fs::exists(fs::path(path) / "notes.txt"));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(DiskQueueTest, theBoundHoldsByDroppingTheOldest) {
  testsupport::TempFolder folder;
  DiskQueue queue;
  ASSERT_TRUE(queue.open((folder / "q").string(), 10, "D")) << queue.error();
  struct Step {
    const char* batch;
    std::uint64_t droppedBatches;  // in all, after this step
    std::uint64_t droppedLines;
  };
  const Step steps[] = {
      {"1234\n", 0, 0}, {"5678\n", 0, 0}, {"9ab\n", 1, 1},  // the first goes
      {"0123456789ab\n", 2, 2},                              // larger than the bound: itself
  };
  DiskQueue::Dropped dropped;
  for (const Step& step : steps) {
    ASSERT_TRUE(queue.push(step.batch, 1, dropped)) << queue.error();
    EXPECT_LE(queue.bytes(), 10u) << step.batch;
    EXPECT_EQ(dropped.batches, step.droppedBatches) << step.batch;
    EXPECT_EQ(dropped.lines, step.droppedLines) << step.batch;
  }
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"5678\n", "9ab\n"}));
}

TEST(DiskQueueTest, refusesWhatIsNoQueueFolder) {
  testsupport::TempFolder folder;
  std::ofstream(folder / "file") << "x";
  fs::create_directory(folder / "taken");
  DiskQueue holder;
  ASSERT_TRUE(holder.open((folder / "taken").string(), 100, "D"));
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {(folder / "file").string(), "not a folder"},
      {(folder / "file" / "below").string(), "cannot make it"},
      {"/dev/null", "not a folder"},
      {(folder / "taken").string(), "another quorvex-cli"},
      {"", "no folder"},
  };
  for (const Case& c : cases) {
    DiskQueue queue;
    EXPECT_FALSE(queue.open(c.path, 100, "D")) << c.path;
    EXPECT_NE(queue.error().find(c.error), std::string::npos) << c.path << ": " << queue.error();
  }
}

}  // namespace
}  // namespace quorvex::push

namespace quorvex::push {
namespace {

// A queue's batches go only to the destination they were queued for: a run
// for another one is refused while they wait, and takes the queue over once
// it is empty; batches an earlier version left without a record are taken.
TEST(DiskQueueTest, batchesBelongToTheirDestination) {
  struct Case {
    const char* name;
    const char* record;  // the file "destination" before; null for none
    bool batchWaiting;
    bool opens;
    const char* heldFor;  // after a refusal
    const char* recordAfter;
  };
  const Case cases[] = {
      {"same", "A\n", true, true, "", "A\n"},
      {"otherWithBatches", "B\n", true, false, "B", "B\n"},
      {"otherEmpty", "B\n", false, true, "", "A\n"},
      {"noRecordWithBatches", nullptr, true, true, "", "A\n"},
      {"noRecordEmpty", nullptr, false, true, "", "A\n"},
      {"unreadableRecord", "B", true, false, "", "B"},  // no line end: cut short
  };
  for (const Case& c : cases) {
    testsupport::TempFolder folder;
    const fs::path path = folder / "queue";
    fs::create_directory(path);
    if (c.record != nullptr) std::ofstream(path / "destination") << c.record;
    if (c.batchWaiting) std::ofstream(path / "00000000000000000007_1.lines") << "x 1\n";
    DiskQueue queue;
    EXPECT_EQ(queue.open(path.string(), 1 << 20, "A"), c.opens) << c.name << ": " << queue.error();
    EXPECT_EQ(queue.heldForAnother(), !c.opens) << c.name;
    EXPECT_EQ(queue.heldFor(), c.heldFor) << c.name;
    EXPECT_EQ(queue.tookUnrecorded(), c.record == nullptr && c.batchWaiting) << c.name;
    EXPECT_EQ(queue.lines(), c.batchWaiting ? 1u : 0u) << c.name;
    EXPECT_EQ(testsupport::ReadFile(path / "destination"), c.recordAfter) << c.name;
    // A refused queue is not left locked.
    if (!c.opens && *c.heldFor != '\0') {
      DiskQueue owner;
      EXPECT_TRUE(owner.open(path.string(), 1 << 20, c.heldFor)) << c.name << ": " << owner.error();
    }
  }
}

}  // namespace
}  // namespace quorvex::push
