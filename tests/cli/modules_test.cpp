// The commands whose code lives in a module (push and follow --push with
// libcurl, archives on a PostgreSQL server with libpq) run by a quorvex-cli
// whose modules are missing or broken: each says what is wrong and which
// package to install, ends with status 1 and leaves nothing behind. The
// modules at work are the push and archive tests' business, which run
// quorvex-cli beside them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string err;
};

struct ModuleCase {
  const char* module;
  const char* arguments;  // {queue} and {log} stand for paths in the test's folder
  const char* missingMessage;
};

const ModuleCase kCases[] = {
    {"quorvex-curl.so", "push --queue {queue} http://127.0.0.1:1/write {log}",
     "quorvex-cli: cannot push to http://127.0.0.1:1/write: records are sent by the module "
     "quorvex-curl.so, which is not installed; install the package \"quorvex-cli\" for it\n"},
    {"quorvex-curl.so", "follow --queue {queue} --push http://u:secret@127.0.0.1:1/write 127.0.0.1:1",
     "quorvex-cli: cannot push to http://***@127.0.0.1:1/write: records are sent by the module "
     "quorvex-curl.so, which is not installed; install the package \"quorvex-cli\" for it\n"},
    {"quorvex-postgres.so", "archive info postgresql://u:secret@127.0.0.1:1/x",
     "quorvex-cli: cannot open the archive postgresql://u:***@127.0.0.1:1/x: archives on a "
     "PostgreSQL server are opened by the module quorvex-postgres.so, which is not installed; "
     "install the package \"quorvex-cli\" for it\n"},
    {"quorvex-postgres.so", "archive import postgresql://127.0.0.1:1/x {log}",
     "quorvex-cli: cannot open the archive postgresql://127.0.0.1:1/x: archives on a "
     "PostgreSQL server are opened by the module quorvex-postgres.so, which is not installed; "
     "install the package \"quorvex-cli\" for it\n"},
};

class ModulesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* module : {"quorvex-curl.so", "quorvex-postgres.so"})
      if (fs::exists(fs::path(QUORVEX_MODULE_INSTALL_DIR) / module))
        GTEST_SKIP() << "the modules are installed on this machine";
    log_ = folder_.write("empty.kss", {});
  }

  // A copy of quorvex-cli alone in `folder`, so that its modules are not
  // beside it.
  fs::path CopyProgramTo(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(fs::path(QUORVEX_BIN_DIR) / "quorvex-cli", folder / "quorvex-cli");
    return folder / "quorvex-cli";
  }

  Result Run(const fs::path& program, std::string arguments) {
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"{queue}", queue().string()}, {"{log}", log_}}) {
      if (const std::size_t at = arguments.find(name); at != std::string::npos)
        arguments.replace(at, name.size(), "'" + value + "'");
    }
    const fs::path err = folder_ / "stderr.txt";
    const std::string command = "'" + program.string() + "' " + arguments + " >/dev/null 2>'" +
                                err.string() + "' </dev/null";
    return {testsupport::RunShell(command).status, testsupport::ReadFile(err)};
  }

  fs::path queue() const { return folder_ / "queue"; }

  testsupport::TempFolder folder_;
  std::string log_;
};

TEST_F(ModulesTest, aMissingModuleNamesThePackageAndChangesNothing) {
  const fs::path program = CopyProgramTo(folder_ / "alone");
  for (const ModuleCase& c : kCases) {
    SCOPED_TRACE(c.arguments);
    const Result result = Run(program, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.missingMessage);
    // The push's queue is not made when no batch could ever be sent.
    EXPECT_FALSE(fs::exists(queue()));
  }
}

// A file of the module's name that does not load (here not even an ELF
// file) is the answer, as the loader words it; the path, which holds a
// control character, shows escaped.
TEST_F(ModulesTest, aBrokenModuleIsReportedWithItsPathEscaped) {
  const fs::path folder = folder_ / "with\x1b[2Jescape";
  const fs::path program = CopyProgramTo(folder);
  for (const ModuleCase& c : kCases) {
    SCOPED_TRACE(c.arguments);
    std::ofstream(folder / c.module) << "not a module\n";
    const Result result = Run(program, c.arguments);
    EXPECT_EQ(result.status, 1);
    const std::string shownPath = (folder_.path() / "with\\x1b[2Jescape").string() + "/" + c.module;
    EXPECT_NE(result.err.find("cannot load " + shownPath + ": "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("install the package"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(queue()));
    fs::remove(folder / c.module);
  }
}

}  // namespace
}  // namespace quorvex
