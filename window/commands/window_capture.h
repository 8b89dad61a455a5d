#pragma once

#include <QImage>
#include <span>
#include <string>

class QWidget;

namespace quorvex {

// The pixels of `area` as it shows now, copied into an off-screen image of
// its size in pixels; hidden children are not drawn.
QImage CopyWidgetPixels(QWidget* area);

struct BitmapSaveResult {
  bool saved = false;
  bool isAnInput = false;  // refused: `path` is one of the inputs
  std::string error;       // why it was not saved
};

// Saves `image` as a Windows bitmap at `path` (local 8-bit bytes), replacing
// a file of that name unless it is one of `inputs`. The bitmap is written
// beside its final name and renamed over it, so a failure leaves an existing
// file as it was.
BitmapSaveResult SaveBitmap(const QImage& image, const std::string& path,
                            std::span<const std::string> inputs);

}  // namespace quorvex
