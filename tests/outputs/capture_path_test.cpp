#include "outputs/capture_path.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(CapturePathTest, imagePathTrelkamAndTheLogNameWithoutItsLastExtension) {
  struct Case {
    std::string imagePath;
    std::string log;
    std::string bitmap;
    std::string png;
  };
  const Case cases[] = {
      {"/tools/", "/sat/pass.kss", "/tools/trelkam_pass.bmp", "/tools/trelkam_pass.png"},
      {"/tools/", "/sat/PASS.KSS", "/tools/trelkam_PASS.bmp", "/tools/trelkam_PASS.png"},
      {"/tools/", "/sat/pass.txt", "/tools/trelkam_pass.bmp", "/tools/trelkam_pass.png"},
      {"/tools/", "/sat/pass", "/tools/trelkam_pass.bmp", "/tools/trelkam_pass.png"},
      {"/tools/", "/sat/pass.2017.kss", "/tools/trelkam_pass.2017.bmp",
       "/tools/trelkam_pass.2017.png"},
      {"/tools/", "", "/tools/trelkam_.bmp", "/tools/trelkam_.png"},
      {"/pics", "/sat/pass.kss", "/picstrelkam_pass.bmp", "/picstrelkam_pass.png"},
      {"/kss/bmp/", "/kss.d/pass.kss", "/kss/bmp/trelkam_pass.bmp", "/kss/bmp/trelkam_pass.png"},
      {"/my pics/", "/sat/pass one.kss", "/my pics/trelkam_pass one.bmp",
       "/my pics/trelkam_pass one.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureBitmapPath(c.imagePath, c.log), c.bitmap) << c.log;
    EXPECT_EQ(CapturePngPath(c.imagePath, c.log), c.png) << c.log;
  }
}

// The converter's command line as the operator's notes give it: the fixed
// text "nconvert -out png -transpcolor 240 240 240 -colors 256 -quiet -D "
// and then the bitmap path. Without a shell between, the words of the fixed
// text are the arguments and the path, blanks and all, is one more.
TEST(CapturePathTest, converterGetsTheBitmapPathAsOneArgument) {
  const std::string fixedText = "-out png -transpcolor 240 240 240 -colors 256 -quiet -D ";
  for (const std::string path :
       {"/my pics/trelkam_a; rm -rf x.bmp", "/tools/trelkam_pass.bmp", "/t/trelkam_$(id) `x`.bmp"}) {
    SCOPED_TRACE(path);
    const std::vector<std::string> arguments = ConverterArguments(path);
    ASSERT_EQ(arguments.size(), 11u);  // ten words of the fixed text, then the path
    std::string joined;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
      EXPECT_EQ(arguments[i].find(' '), std::string::npos) << arguments[i];
      joined += arguments[i] + " ";
    }
    EXPECT_EQ(joined, fixedText);
    EXPECT_EQ(arguments.back(), path);
  }
}

}  // namespace
}  // namespace quorvex
