#pragma once

#include <QGroupBox>
#include <array>

#include "analysis/limits.h"
#include "decoder/parameter_catalogue.h"

class QLabel;
class QLineEdit;
class QRadioButton;

namespace quorvex {

// The parameter panel Frame2: for each parameter an option button Option1_i,
// a read-only value box Text1_i and a unit label Label2_i, in the grid of
// the window's layout. It only displays; a click on an option button is
// forwarded as optionClicked.
class ParameterPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit ParameterPanel(QWidget* parent = nullptr);

  QString caption(int index) const;
  void setCaption(int index, const QString& caption);
  QString unit(int index) const;
  void setUnit(int index, const QString& unit);
  QString valueText(int index) const;
  void setValueText(int index, const QString& text);

  // White value boxes and cleared option buttons for every parameter but
  // `index`, whose value box turns light yellow. The option button of
  // `index` keeps its state.
  void highlight(int index);
  bool isOptionSet(int index) const;
  // Out of the operator's limits, a value box turns yellow or red; the
  // highlighted box then shows its value in bold, so the selection stays
  // visible. Ok gives the box back its plain or highlighted look.
  void setLimitState(int index, LimitState state);
  LimitState limitState(int index) const { return limitStates_[index]; }
  void setOption(int index);

  QRadioButton* optionButton(int index) const { return options_[index]; }
  QLineEdit* valueBox(int index) const { return valueBoxes_[index]; }
  QLabel* unitLabel(int index) const { return units_[index]; }

 signals:
  void optionClicked(int index);

 private:
  void createEntry(int index);
  void stackValueBoxes();
  static void setBoxBackground(QLineEdit* box, const QColor& colour);
  void applyBoxLook(int index);

  std::array<QRadioButton*, kParameterCount> options_{};
  std::array<QLineEdit*, kParameterCount> valueBoxes_{};
  std::array<QLabel*, kParameterCount> units_{};
  std::array<LimitState, kParameterCount> limitStates_{};
  int highlighted_ = -1;  // none until the first highlight
};

}  // namespace quorvex
