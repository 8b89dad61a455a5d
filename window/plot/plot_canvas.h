#pragma once

#include <QWidget>
#include <cstdint>

#include "plot/plot_painter.h"

namespace quorvex {

// The drawing area of the plot window. Drag to pan; drag with the right
// button (or with Shift) to zoom into the rectangle's time span; turn the
// wheel to zoom around the pointer; Home shows the whole range again.
// Hovering names the nearest record, a click picks it.
class PlotCanvas : public QWidget {
  Q_OBJECT

 public:
  // The shortest time span one can zoom into.
  static constexpr double kMinSpan = 1.0;  // seconds

  explicit PlotCanvas(QWidget* parent = nullptr);

  void setColumns(const PlotColumns* columns);
  void setParameters(std::vector<int> parameters);
  void setLimits(const LimitTable* limits);
  // Shows [t0, t1]; false, and nothing changes, for an empty or reversed range.
  bool setRange(double t0, double t1);
  void resetRange();

  const PlotRequest& request() const { return request_; }
  const PlotGeometry& geometry() const { return geometry_; }
  // The text that hovering over `point` shows; "" away from the records.
  QString hoverText(QPoint point) const;
  // The record under `point` as a click picks it: its position in decoding
  // order, or 0.
  std::uint32_t recordAt(QPoint point) const;

 signals:
  void rangeChanged(double t0, double t1);
  void hovered(const QString& text);
  void recordClicked(std::uint32_t position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  enum class Drag { None, Pan, Zoom };

  void relayout();
  double timeAtX(double x) const;

  PlotRequest request_;
  PlotGeometry geometry_;
  Drag drag_ = Drag::None;
  bool moved_ = false;
  QPoint pressPoint_;
  QPoint dragPoint_;
  double pressT0_ = 0;
  double pressT1_ = 1;
};

}  // namespace quorvex
