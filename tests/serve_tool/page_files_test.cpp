// The files quorvex-serve answers with: read once from the page's folder
// and the charts' library, each at a fixed path, and a folder that is no
// page refused before anything is served.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "serve_tool/page_files.h"
#include "tests/support/temp_folder.h"

namespace quorvex::servetool {
namespace {

namespace fs = std::filesystem;

class PageFilesTest : public testing::Test {
 protected:
  PageFilesTest() {
    fs::create_directories(page_);
    fs::create_directories(charts_);
    put(page_ / "index.html", "<!doctype html>");
    put(charts_ / "dygraph.min.js", "dygraphs()");
    put(charts_ / "dygraph.min.css", ".dygraph{}");
  }
  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The files by path, each as "content type|bytes".
  std::map<std::string, std::string> load() {
    const PageFiles page = LoadPageFiles(page_.string(), charts_.string());
    EXPECT_EQ(page.error, "");
    std::map<std::string, std::string> files;
    for (const serve::StaticFile& file : page.files)
      EXPECT_TRUE(files.emplace(file.path, file.contentType + "|" + file.bytes).second) << file.path;
    return files;
  }
  std::string refusal() {
    const PageFiles page = LoadPageFiles(page_.string(), charts_.string());
    EXPECT_TRUE(page.files.empty());
    return page.error;
  }

  testsupport::TempFolder folder_;
  fs::path page_ = folder_ / "web";
  fs::path charts_ = folder_ / "dygraphs";
};

TEST_F(PageFilesTest, takesThePagesFilesAndTheChartsLibraryAtFixedPaths) {
  put(page_ / "app.js", "start();");
  put(page_ / "plots.js", "plot();");
  put(page_ / "style.css", "body{}");
  put(page_ / "icon.svg", "<svg/>");
  // Neither a kind of the page nor a name that stands in a URL as it is.
  put(page_ / "README.md", "notes");
  put(page_ / "app.js~", "old");
  put(page_ / ".hidden.js", "secret");
  put(page_ / "two words.js", "x");
  put(page_ / "index.html.orig", "x");
  fs::create_directory(page_ / "sub.js");
  const std::map<std::string, std::string> expected = {
      {"/", "text/html; charset=utf-8|<!doctype html>"},
      {"/app.js", "text/javascript; charset=utf-8|start();"},
      {"/plots.js", "text/javascript; charset=utf-8|plot();"},
      {"/style.css", "text/css; charset=utf-8|body{}"},
      {"/icon.svg", "image/svg+xml|<svg/>"},
      {"/dygraph.min.js", "text/javascript; charset=utf-8|dygraphs()"},
      {"/dygraph.min.css", "text/css; charset=utf-8|.dygraph{}"},
  };
  EXPECT_EQ(load(), expected);
}

TEST_F(PageFilesTest, refusesWhatIsNoPageWithoutWaitingOrFillingMemory) {
  EXPECT_NE(LoadPageFiles((folder_ / "missing").string(), charts_.string()).error.find(
                "No such file or directory"),
            std::string::npos);

  fs::remove(page_ / "index.html");
  EXPECT_NE(refusal().find("holds no index.html"), std::string::npos);
  put(page_ / "index.html", "<!doctype html>");

  // A named pipe with nobody at its other end is refused, not waited on.
  ASSERT_EQ(::mkfifo((page_ / "app.js").c_str(), 0600), 0);
  EXPECT_NE(refusal().find("not a regular file"), std::string::npos);
  fs::remove(page_ / "app.js");

  {
    std::ofstream big(page_ / "big.js");
    big.seekp((std::streamoff{4} << 20) + 1);
    big.put('x');
  }
  EXPECT_NE(refusal().find("larger than a page's file can be"), std::string::npos);
  fs::remove(page_ / "big.js");

  for (int i = 0; i < 64; ++i) put(page_ / ("part" + std::to_string(i) + ".js"), "x");
  EXPECT_NE(refusal().find("more than 64 files"), std::string::npos);
  for (int i = 0; i < 64; ++i) fs::remove(page_ / ("part" + std::to_string(i) + ".js"));

  fs::remove(charts_ / "dygraph.min.css");
  EXPECT_NE(refusal().find("libjs-dygraphs"), std::string::npos);
}

}  // namespace
}  // namespace quorvex::servetool
