#include "outputs/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/temp_folder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  static std::string Read(const fs::path& path) { return test::ReadFile(path); }
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::size_t FileCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  test::TempFolder folder_;
  const fs::path& dir_ = folder_.path();
};

TEST_F(OutputFileTest, commitReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  const fs::path path = dir_ / "pass.csv";
  Write(path, "old");
  OutputFile out;
  ASSERT_TRUE(out.open(path.string()));
  out.write("new ");
  out.write(std::string(3 << 20, 'x'));  // larger than the buffer
  EXPECT_EQ(Read(path), "old");          // untouched until commit
  ASSERT_TRUE(out.commit()) << out.error();
  EXPECT_EQ(Read(path), "new " + std::string(3 << 20, 'x'));
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(OutputFileTest, withoutCommitTheExistingFileStaysAsItWas) {
  const fs::path path = dir_ / "pass.csv";
  Write(path, "old");
  {
    OutputFile out;
    ASSERT_TRUE(out.open(path.string()));
    out.write("partial");
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(OutputFileTest, unwritablePlacesReportAReason) {
  const fs::path cases[] = {dir_ / "missing" / "pass.csv", dir_};
  for (const fs::path& path : cases) {
    OutputFile out;
    EXPECT_FALSE(out.open(path.string())) << path;
    EXPECT_FALSE(out.error().empty()) << path;
  }
}

TEST_F(OutputFileTest, aDeviceIsWrittenDirectlyAndNeverReplaced) {
  OutputFile out;
  ASSERT_TRUE(out.open("/dev/null"));
  out.write("anything");
  ASSERT_TRUE(out.commit()) << out.error();
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(OutputFileTest, aLinkStaysALinkAndItsTargetIsReplaced) {
  const fs::path target = dir_ / "target.csv";
  const fs::path link = dir_ / "link.csv";
  Write(target, "old");
  fs::create_symlink(target, link);
  OutputFile out;
  ASSERT_TRUE(out.open(link.string()));
  out.write("new");
  ASSERT_TRUE(out.commit()) << out.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(target), "new");
}

TEST_F(OutputFileTest, aFullDeviceFailsTheCommit) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile out;
  ASSERT_TRUE(out.open("/dev/full"));
  out.write("x");
  EXPECT_FALSE(out.commit());
  EXPECT_FALSE(out.error().empty());
}

}  // namespace
}  // namespace quorvex
