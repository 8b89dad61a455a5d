/*
 * Checks how program parts are found and loaded, using the one-entry test module built beside
 * these tests. ProgramPartCandidates lists the places to look: first beside the running program,
 * in the canonical folder QUORVEX_BIN_DIR names, then in the install folder. LoadProgramModule
 * tries those places in the same order. It fills a ModuleEntry with the entry's address, the path
 * it used, whether any file of that name was found, and an error text. Each test gets a new
 * temporary folder with an empty install folder, and puts its own files in it before loading.
 */
#include "base/program_parts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// The test module beside this test (tests/base/program_part_module.cpp).
constexpr char kModule[] = "quorvex-test-module.so";
constexpr char kEntry[] = "quorvex_test_module_answer";

// Casts the found address to the test entry's form, a function that takes nothing and returns int;
// getting 42 back shows the module's own code was reached.
int CallAnswer(const ModuleEntry& entry) {
  return reinterpret_cast<int (*)()>(entry.address)();
}

TEST(ProgramPartCandidates, beginBesideTheRunningProgramThenTheInstallFolder) {
  // Both candidates come back in search order, each being the folder joined with the part's name.
  // The first is compared against the canonical folder, so any symbolic links in QUORVEX_BIN_DIR
  // are resolved.
  const auto candidates = ProgramPartCandidates("quorvex-plot", "/usr/libexec/quorvex");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(fs::path(candidates[0]), fs::canonical(QUORVEX_BIN_DIR) / "quorvex-plot");
  EXPECT_EQ(candidates[1], "/usr/libexec/quorvex/quorvex-plot");
}

// SetUp runs before each test, so every test starts with an empty install folder of its own under
// a fresh temporary folder.
class LoadProgramModuleTest : public testing::Test {
 protected:
  fs::path install() const { return folder_ / "install"; }
  void SetUp() override { fs::create_directory(install()); }

  testsupport::TempFolder folder_;
};

TEST_F(LoadProgramModuleTest, theModuleBesideTheProgramIsLoadedBeforeTheInstalledOne) {
  // A broken file of the same name in the install folder is never tried.
  std::ofstream(install() / kModule) << "not a module\n";
  // The name exists in both places. Only the search order decides which file is loaded, and the
  // broken installed copy would fail if it were ever tried.
  const ModuleEntry entry = LoadProgramModule(kModule, install().string(), kEntry);
  ASSERT_NE(entry.address, nullptr) << entry.error;
  EXPECT_TRUE(entry.found);
  EXPECT_EQ(fs::path(entry.path), fs::canonical(QUORVEX_BIN_DIR) / kModule);
  EXPECT_EQ(CallAnswer(entry), 42);
}

TEST_F(LoadProgramModuleTest, aModuleNotBesideTheProgramIsLoadedFromTheInstallFolder) {
  // The copy sits only in the install folder, under a name that nothing beside the program has.
  // The first candidate is therefore not there, and the second is used.
  fs::copy_file(fs::path(QUORVEX_BIN_DIR) / kModule, install() / "installed-only.so");
  const ModuleEntry entry = LoadProgramModule("installed-only.so", install().string(), kEntry);
  ASSERT_NE(entry.address, nullptr) << entry.error;
  EXPECT_EQ(entry.path, (install() / "installed-only.so").string());
  EXPECT_EQ(CallAnswer(entry), 42);
}

TEST_F(LoadProgramModuleTest, saysWhetherAndWhyAModuleCouldNotBeHad) {
  fs::copy_file(fs::path(QUORVEX_BIN_DIR) / kModule, install() / "other-entry.so");
  std::ofstream(install() / "text.so") << "not a module\n";
  fs::create_directory(install() / "folder.so");
  ASSERT_EQ(::mkfifo((install() / "fifo.so").c_str(), 0600), 0);
  // found is false only when no candidate exists at all. Once a file of that name is there but
  // cannot be used, found is true and the error says why.
  const struct {
    const char* name;
    const char* entry;
    bool found;
    std::string error;  // its beginning
  } cases[] = {
      {"nowhere.so", kEntry, false, ""},
      {"text.so", kEntry, true, "cannot load " + (install() / "text.so").string() + ": "},
      {"folder.so", kEntry, true,
       "cannot load " + (install() / "folder.so").string() + ": not a regular file"},
      // Never opened, so it cannot block the program.
      {"fifo.so", kEntry, true,
       "cannot load " + (install() / "fifo.so").string() + ": not a regular file"},
      {"other-entry.so", "quorvex_no_such_entry", true,
       (install() / "other-entry.so").string() +
           " is no module of this program (it has no entry quorvex_no_such_entry)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ModuleEntry entry = LoadProgramModule(c.name, install().string(), c.entry);
    EXPECT_EQ(entry.address, nullptr);
    EXPECT_EQ(entry.found, c.found);
    // Only the start of the error is compared, because the loader's own text varies. An empty
    // expected start, as for nowhere.so, matches any error.
    EXPECT_EQ(entry.error.substr(0, c.error.size()), c.error);
    // The loader's own words follow, once, without the path again.
    if (c.error.ends_with(": ")) {
      EXPECT_GT(entry.error.size(), c.error.size());
      // The expected start already holds the full path once. Equal first and last positions of the
      // name therefore mean the loader's words do not repeat it.
      EXPECT_EQ(entry.error.find(c.name), entry.error.rfind(c.name)) << entry.error;
    }
  }
}

}  // namespace
}  // namespace quorvex
