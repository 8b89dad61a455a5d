/*
 * Builds a capture image path from the image folder and the log's file name, and gives the
 * arguments for converting the bitmap to PNG.
 */
#include "outputs/capture_path.h"

namespace quorvex {
namespace {

std::string CapturePath(std::string_view imagePath, std::string_view logPath,
                        std::string_view extension) {
  const auto slash = logPath.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? logPath : logPath.substr(slash + 1);
  // "/logs/run.1.txt" becomes "run.1". Without a dot, npos keeps the whole name, and an empty log
  // path gives an empty name.
  name = name.substr(0, name.find_last_of('.'));
  std::string path(imagePath);
  path.append("trelkam_").append(name).append(extension);
  return path;
}

}  // namespace

std::string CaptureBitmapPath(std::string_view imagePath, std::string_view logPath) {
  return CapturePath(imagePath, logPath, ".bmp");
}

std::string CapturePngPath(std::string_view imagePath, std::string_view logPath) {
  return CapturePath(imagePath, logPath, ".png");
}

std::vector<std::string> ConverterArguments(const std::string& bitmapPath) {
  // Transparent colour: the window background, RGB 240 240 240.
  return {"-out",    "png", "-transpcolor", "240", "240",     "240",
          "-colors", "256", "-quiet",       "-D",  bitmapPath};
}

}  // namespace quorvex
