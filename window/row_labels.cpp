#include "window/row_labels.h"

#include <QBrush>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QPen>
#include <QTextDocument>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace quorvex {

namespace {

// The chart component's measures of a rotated axis label, found by laying
// its labels out and comparing the pixels: the document margin of a
// label's rich text, where the text starts inside the label, the band its
// labels take beyond their length, and where a label's rotated box starts
// below the axis.
constexpr double kLabelDocumentMargin = 0.5;
constexpr double kLabelTextInset = 1.0;
constexpr double kBandBeyondLabel = -2.5;
// The row axis's line lies on the pixel row of the plot area's bottom edge;
// its ticks, and the labels' boxes, start this far below it.
constexpr double kLabelPadding = 4.0;
constexpr double kLabelAngle = -90.0;
// Label lengths kept at most; a day's times of day fit.
constexpr qsizetype kLengthsKept = 4096;
// The z value of the chart component's own background, under everything.
constexpr double kBackgroundZ = -1.0;

}  // namespace

RowLabels::RowLabels(QChart* chart, const QFont& font)
    : chart_(chart), font_(font), metrics_(font) {
  // A label's height, as the component's rich-text label of one line has it.
  QGraphicsTextItem probe;
  probe.document()->setDocumentMargin(kLabelDocumentMargin);
  probe.setFont(font_);
  probe.setPlainText(QStringLiteral("0"));
  lineHeight_ = probe.boundingRect().height();

  background_ = new QGraphicsRectItem(chart_);
  background_->setBrush(chart_->backgroundBrush());
  background_->setPen(chart_->backgroundPen());
  background_->setZValue(kBackgroundZ);
  chart_->setBackgroundVisible(false);
  chart_->layout()->getContentsMargins(&defaultMargins_[0], &defaultMargins_[1],
                                       &defaultMargins_[2], &defaultMargins_[3]);
}

double RowLabels::labelLength(const QString& text) {
  const auto known = lengths_.constFind(text);
  if (known != lengths_.constEnd()) return *known;
  if (lengths_.size() >= kLengthsKept) lengths_.clear();
  // The rich text's width: the advance, a margin at each end and room for
  // the text cursor (one pixel), which a label item keeps too.
  const double length = metrics_.horizontalAdvance(text) + 2 * kLabelDocumentMargin + 1.0;
  lengths_.insert(text, length);
  return length;
}

void RowLabels::setLabels(std::vector<std::pair<int, QString>> labels, int rowCount) {
  labels_ = std::move(labels);
  rowCount_ = rowCount;
  // The component keeps room for at least an ellipsis, with labels or none.
  double longest = labelLength(QStringLiteral("..."));
  for (const auto& label : labels_) longest = std::max(longest, labelLength(label.second));
  const double band = longest + kBandBeyondLabel;
  if (band != band_) {
    band_ = band;
    chart_->layout()->setContentsMargins(defaultMargins_[0], defaultMargins_[1],
                                         defaultMargins_[2], defaultMargins_[3] + band_);
  }
  while (items_.size() < labels_.size()) {
    auto* item = new QGraphicsSimpleTextItem(chart_);
    item->setFont(font_);
    item->setBrush(brush_);
    item->setRotation(kLabelAngle);
    items_.push_back(item);
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i < labels_.size()) {
      if (items_[i]->text() != labels_[i].second) items_[i]->setText(labels_[i].second);
    } else {
      items_[i]->hide();
    }
  }
}

void RowLabels::setBrush(const QBrush& brush) {
  brush_ = brush;
  for (QGraphicsSimpleTextItem* item : items_) item->setBrush(brush_);
}

void RowLabels::place() {
  // The background where the chart drew it: inside the layout's own margins.
  const QRectF background = chart_->rect().adjusted(defaultMargins_[0], defaultMargins_[1],
                                                    -defaultMargins_[2], -defaultMargins_[3]);
  background_->setRect(background);
  const QMargins margins = chart_->margins();
  const QRectF content =
      background.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
  const QRectF plot = chart_->plotArea();
  const QTransform turn = QTransform().rotate(kLabelAngle);
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    QGraphicsSimpleTextItem* item = items_[i];
    const double x = plot.left() + (labels_[i].first - 0.5) / std::max(rowCount_, 1) * plot.width();
    // The component's label: a box of the label's length by one line,
    // turned about its centre, its corner put on a whole pixel; the text
    // starts a pixel inside it.
    const double length = labelLength(labels_[i].second);
    const QPointF corner =
        QPointF(x - length / 2,
                std::floor(plot.bottom()) + kLabelPadding - (lineHeight_ - length) / 2)
            .toPoint();
    const QPointF centre(length / 2, lineHeight_ / 2);
    const QPointF inset(kLabelTextInset, kLabelTextInset);
    item->setPos(corner + centre + turn.map(inset - centre));
    // A label beyond the chart's content is not shown.
    const double left = corner.x() + (length - lineHeight_) / 2;
    item->setVisible(left >= content.left() - 1.0 && left - 1.0 <= content.right());
  }
}

std::vector<std::pair<QRectF, QString>> RowLabels::shownItems() const {
  std::vector<std::pair<QRectF, QString>> shown;
  for (QGraphicsSimpleTextItem* item : items_)
    if (item->isVisible())
      shown.emplace_back(item->mapRectToItem(chart_, item->boundingRect()), item->text());
  std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    return a.first.center().x() < b.first.center().x();
  });
  return shown;
}

}  // namespace quorvex
