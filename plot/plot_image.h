#pragma once

#include <QByteArray>
#include <QSize>
#include <optional>
#include <string_view>

#include "plot/plot_painter.h"

namespace quorvex {

enum class PlotImageFormat { Png, Svg };

// By the name's extension, ".png" or ".svg" in any letter case.
std::optional<PlotImageFormat> PlotImageFormatOf(std::string_view path);

// Sizes an image may have, in pixels, each side.
inline constexpr int kMinImageSide = 200;
inline constexpr int kMaxImageSide = 10000;

// Reads "WIDTHxHEIGHT" ("1200x800"); nothing for another text or a side
// outside kMinImageSide..kMaxImageSide.
std::optional<QSize> ParseImageSize(std::string_view text);

// The plot drawn at `size` as the bytes of a PNG or SVG file; empty when it
// could not be made.
QByteArray RenderPlotImage(const PlotRequest& request, QSize size, PlotImageFormat format);

}  // namespace quorvex
