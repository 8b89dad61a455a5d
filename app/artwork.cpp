#include "app/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <array>
#include <cmath>
#include <cstdint>

namespace quorvex {
namespace {

// An isometric view of the satellite's own axes: x to the lower right, y to
// the lower left, z up; one unit is `unit` pixels.
struct Projection {
  QPointF origin;
  double unit = 1.0;

  QPointF operator()(double x, double y, double z) const {
    constexpr double kCos30 = 0.8660254037844386;
    return origin + QPointF((x - y) * kCos30 * unit, ((x + y) * 0.5 - z) * unit);
  }
};

using Quad = std::array<QPointF, 4>;

QPointF Lerp(const QPointF& a, const QPointF& b, double t) {
  return a + (b - a) * t;
}

// The point at (u, v) of a quad whose corners run a, b, c, d around it.
QPointF QuadPoint(const Quad& quad, double u, double v) {
  return Lerp(Lerp(quad[0], quad[1], u), Lerp(quad[3], quad[2], u), v);
}

// A panel of solar cells: a frame, then columns x rows cells with gaps.
void DrawCellPanel(QPainter& painter, const Quad& quad, int columns, int rows, const QColor& frame,
                   const QColor& cell, bool detailed) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(frame);
  painter.drawPolygon(QPolygonF({quad[0], quad[1], quad[2], quad[3]}));
  const double gap = detailed ? 0.06 : 0.1;
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      const double u0 = (c + gap) / columns;
      const double u1 = (c + 1 - gap) / columns;
      const double v0 = (r + gap) / rows;
      const double v1 = (r + 1 - gap) / rows;
      const QPolygonF cellShape({QuadPoint(quad, u0, v0), QuadPoint(quad, u1, v0),
                                 QuadPoint(quad, u1, v1), QuadPoint(quad, u0, v1)});
      QLinearGradient shine(cellShape[0], cellShape[2]);
      shine.setColorAt(0.0, cell.lighter(150));
      shine.setColorAt(1.0, cell);
      painter.setBrush(detailed ? QBrush(shine) : QBrush(cell));
      painter.drawPolygon(cellShape);
    }
  }
}

// The satellite: a box of 1 x 1 x 2 units on its own axes, a solar wing on
// each of the two faces turned to the viewer, and two antennas on top.
void DrawSatellite(QPainter& painter, const Projection& at, bool detailed) {
  const QColor rail(196, 168, 96);  // gold-coloured frame
  const QColor cell(28, 52, 120);
  const QColor wingFrame(150, 150, 158);
  constexpr double kHeight = 2.0;
  constexpr double kWingSpan = 2.3;

  // Wings first, so that the box stands in front of their hinges.
  const Quad leftWing{at(-kWingSpan, 1, kHeight * 0.85), at(-0.05, 1, kHeight * 0.85),
                      at(-0.05, 1, kHeight * 0.15), at(-kWingSpan, 1, kHeight * 0.15)};
  const Quad rightWing{at(1, -0.05, kHeight * 0.85), at(1, -kWingSpan, kHeight * 0.85),
                       at(1, -kWingSpan, kHeight * 0.15), at(1, -0.05, kHeight * 0.15)};
  DrawCellPanel(painter, leftWing, detailed ? 4 : 2, detailed ? 3 : 1, wingFrame, cell, detailed);
  DrawCellPanel(painter, rightWing, detailed ? 4 : 2, detailed ? 3 : 1, wingFrame, cell, detailed);

  // Antennas from the top face, thin whips bent outwards.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(220, 220, 225), detailed ? 1.5 : 1.0));
  painter.drawLine(at(0.2, 0.2, kHeight), at(-0.6, -0.2, kHeight + 1.4));
  painter.drawLine(at(0.8, 0.8, kHeight), at(1.7, 1.2, kHeight + 1.1));

  // The three faces seen from the viewer: top (z), right (x = 1), left (y = 1).
  const Quad top{at(0, 0, kHeight), at(1, 0, kHeight), at(1, 1, kHeight), at(0, 1, kHeight)};
  const Quad right{at(1, 0, kHeight), at(1, 1, kHeight), at(1, 1, 0), at(1, 0, 0)};
  const Quad left{at(0, 1, kHeight), at(1, 1, kHeight), at(1, 1, 0), at(0, 1, 0)};
  DrawCellPanel(painter, right, detailed ? 2 : 1, detailed ? 4 : 2, rail, cell.darker(115),
                detailed);
  DrawCellPanel(painter, left, detailed ? 2 : 1, detailed ? 4 : 2, rail.darker(125),
                cell.darker(140), detailed);
  painter.setPen(Qt::NoPen);
  painter.setBrush(rail.lighter(115));
  painter.drawPolygon(QPolygonF({top[0], top[1], top[2], top[3]}));
  if (detailed) {
    // A camera lens in the middle of the top face.
    const QPointF lens = QuadPoint(top, 0.5, 0.5);
    painter.setBrush(QColor(40, 40, 48));
    painter.drawEllipse(lens, 0.22 * at.unit, 0.13 * at.unit);
    painter.setBrush(QColor(110, 140, 200));
    painter.drawEllipse(lens, 0.09 * at.unit, 0.05 * at.unit);
  }
}

void DrawSky(QPainter& painter, const QRectF& area) {
  QLinearGradient sky(area.topLeft(), area.bottomLeft());
  sky.setColorAt(0.0, QColor(4, 6, 20));
  sky.setColorAt(1.0, QColor(16, 22, 52));
  painter.fillRect(area, sky);

  // Stars at fixed places from a small linear congruential sequence, so the
  // picture is the same on every run.
  std::uint32_t seed = 20170711;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / double(1u << 24);
  };
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 90; ++i) {
    const QPointF star(area.left() + next() * area.width(), area.top() + next() * area.height());
    const int brightness = 120 + static_cast<int>(next() * 135);
    painter.setBrush(QColor(brightness, brightness, std::min(255, brightness + 20)));
    painter.drawEllipse(star, 0.6 + next() * 0.6, 0.6 + next() * 0.6);
  }
}

void DrawEarthLimb(QPainter& painter, const QRectF& area) {
  const QPointF centre(area.center().x() - 40, area.bottom() + 290);
  const double radius = 400;
  QRadialGradient glow(centre, radius + 14);
  glow.setColorAt(radius / (radius + 14), QColor(90, 160, 255, 160));
  glow.setColorAt(1.0, QColor(90, 160, 255, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(centre, radius + 14, radius + 14);

  QRadialGradient ocean(centre + QPointF(60, -200), radius * 1.2);
  ocean.setColorAt(0.0, QColor(70, 130, 200));
  ocean.setColorAt(0.7, QColor(24, 70, 140));
  ocean.setColorAt(1.0, QColor(8, 26, 70));
  painter.setBrush(ocean);
  painter.drawEllipse(centre, radius, radius);

  // A few bands of cloud near the limb.
  painter.setClipRegion(QRegion(
      QRect(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), QRegion::Ellipse));
  painter.setBrush(QColor(235, 240, 250, 90));
  painter.drawEllipse(QPointF(area.left() + 60, area.bottom() - 58), 70, 7);
  painter.drawEllipse(QPointF(area.left() + 190, area.bottom() - 64), 55, 6);
  painter.drawEllipse(QPointF(area.left() + 120, area.bottom() - 40), 90, 9);
  painter.setClipping(false);
}

QPixmap IconPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(16, 22, 52));
  painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
  const double unit = size / 6.0;
  DrawSatellite(painter, {QPointF(size * 0.5, size * 0.42), unit}, size >= 48);
  return pixmap;
}

}  // namespace

QPixmap SatellitePicture() {
  QPixmap picture(kSatellitePictureWidth, kSatellitePictureHeight);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(0, 0, kSatellitePictureWidth, kSatellitePictureHeight);
  DrawSky(painter, area);
  DrawEarthLimb(painter, area);
  DrawSatellite(painter, {QPointF(150, 70), 30}, true);
  return picture;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) icon.addPixmap(IconPixmap(size));
  return icon;
}

}  // namespace quorvex
