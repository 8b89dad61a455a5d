#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Where a window capture is saved: `imagePath` (used as it is, no separator
// added), "trelkam_", the log's file name without its last extension, and
// ".bmp". Before any log the name is "trelkam_.bmp".
std::string CaptureBitmapPath(std::string_view imagePath, std::string_view logPath);

// The same path with ".png", the converter's output.
std::string CapturePngPath(std::string_view imagePath, std::string_view logPath);

// The converter program and its arguments for one bitmap; the bitmap path is
// one argument, whatever blanks or shell characters it holds.
inline constexpr std::string_view kConverterProgram = "nconvert";
std::vector<std::string> ConverterArguments(const std::string& bitmapPath);

}  // namespace quorvex
