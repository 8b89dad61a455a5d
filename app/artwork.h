#pragma once

#include <QIcon>
#include <QPixmap>

namespace quorvex {

// The pictures of the program, drawn at run time: a small box-shaped
// satellite with two solar wings and two whip antennas.

// The picture of the About window, 300 x 250 pixels: the satellite over the
// Earth's limb against the night sky.
inline constexpr int kSatellitePictureWidth = 300;   // pixels
inline constexpr int kSatellitePictureHeight = 250;  // pixels
QPixmap SatellitePicture();

// The program's icon, at 16, 24, 32, 48 and 64 pixels.
QIcon ProgramIcon();

}  // namespace quorvex
