#include "window/form/parameter_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "window/layout/form_layout.h"

namespace quorvex {

ParameterPanel::ParameterPanel(QWidget* parent) : QGroupBox(parent) {
  setObjectName("Frame2");
  for (int index = 0; index < kParameterCount; ++index) createEntry(index);
  stackValueBoxes();
}

// The value boxes are taller than the rows' step, so each box but the last
// of a column lies partly under the one below it, row by row whatever the
// parameters' order; its text stands in the middle of the part that shows,
// at every scale.
void ParameterPanel::stackValueBoxes() {
  for (const auto& row : form_layout::kPanelGrid) {
    for (const int index : row) {
      if (index < 0) continue;
      valueBoxes_[index]->raise();
      // A box centres its text in whole pixels in what its margins leave, so
      // an even bottom margin moves the text up by exactly half of it.
      const int covered = form_layout::CoveredValueBoxPixels(index);
      valueBoxes_[index]->setTextMargins(0, 0, 0, covered / 2 * 2);
    }
  }
}

void ParameterPanel::createEntry(int index) {
  const form_layout::PanelEntryPlace place = form_layout::EntryPlace(index);
  const QString number = QString::number(index);

  // All option buttons share this one parent, which makes them one group
  // with at most one button set.
  auto* option = new QRadioButton(this);
  option->setObjectName("Option1_" + number);
  option->setGeometry(place.option.toPixels());
  connect(option, &QRadioButton::clicked, this, [this, index] { emit optionClicked(index); });
  options_[index] = option;

  // The value boxes can be focused and their text selected, but not edited.
  auto* box = new QLineEdit(this);
  box->setObjectName("Text1_" + number);
  box->setGeometry(place.valueBox.toPixels());
  box->setReadOnly(true);
  box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setBoxBackground(box, form_layout::kBackground);
  valueBoxes_[index] = box;

  auto* unit = new QLabel(this);
  unit->setObjectName("Label2_" + number);
  unit->setGeometry(place.unit.toPixels());
  units_[index] = unit;
}

void ParameterPanel::setBoxBackground(QLineEdit* box, const QColor& colour) {
  // The box would find the same palette only after resolving it against its
  // parent's, at every record shown and every parameter chosen: where both
  // colours are set already, in every group, nothing changes. Asked role by
  // role, without a palette made and compared for each box.
  const QPalette& current = box->palette();
  auto holds = [&current](QPalette::ColorRole role, const QColor& wanted) {
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      const QBrush& brush = current.brush(group, role);
      if (!current.isBrushSet(group, role) || brush.style() != Qt::SolidPattern ||
          brush.color() != wanted || !brush.transform().isIdentity())
        return false;
    }
    return true;
  };
  if (holds(QPalette::Base, colour) && holds(QPalette::Text, QColor(Qt::black))) return;
  QPalette palette = current;
  palette.setColor(QPalette::Base, colour);
  palette.setColor(QPalette::Text, Qt::black);
  box->setPalette(palette);
}

QString ParameterPanel::caption(int index) const {
  return options_[index]->text();
}

void ParameterPanel::setCaption(int index, const QString& caption) {
  options_[index]->setText(caption);
}

QString ParameterPanel::unit(int index) const {
  return units_[index]->text();
}

void ParameterPanel::setUnit(int index, const QString& unit) {
  units_[index]->setText(unit);
}

QString ParameterPanel::valueText(int index) const {
  return valueBoxes_[index]->text();
}

void ParameterPanel::setValueText(int index, const QString& text) {
  // An unchanged box is left alone, so stepping records repaints only the
  // values that differ.
  if (valueBoxes_[index]->text() == text) return;
  valueBoxes_[index]->setText(text);
  valueBoxes_[index]->setCursorPosition(0);
}

void ParameterPanel::highlight(int index) {
  highlighted_ = index;
  for (int i = 0; i < kParameterCount; ++i) {
    if (i == index) continue;
    applyBoxLook(i);
    QRadioButton* option = options_[i];
    if (option->isChecked()) {
      // A button of an exclusive group cannot be cleared while it belongs to
      // the group; clearing it emits no click.
      option->setAutoExclusive(false);
      option->setChecked(false);
      option->setAutoExclusive(true);
    }
  }
  applyBoxLook(index);
}

void ParameterPanel::setLimitState(int index, LimitState state) {
  if (limitStates_[index] == state) return;
  limitStates_[index] = state;
  applyBoxLook(index);
}

void ParameterPanel::applyBoxLook(int index) {
  QLineEdit* box = valueBoxes_[index];
  const LimitState state = limitStates_[index];
  const bool selected = index == highlighted_;
  if (state == LimitState::Red)
    setBoxBackground(box, form_layout::kValueBoxRed);
  else if (state == LimitState::Yellow)
    setBoxBackground(box, form_layout::kValueBoxYellow);
  else if (highlighted_ < 0)
    setBoxBackground(box, form_layout::kBackground);
  else
    setBoxBackground(box, selected ? form_layout::kValueBoxSelected : form_layout::kValueBoxPlain);
  QFont font = box->font();
  const bool bold = selected && state != LimitState::Ok;
  if (font.bold() != bold) {
    font.setBold(bold);
    box->setFont(font);
  }
}

bool ParameterPanel::isOptionSet(int index) const {
  return options_[index]->isChecked();
}

void ParameterPanel::setOption(int index) {
  options_[index]->setChecked(true);
}

}  // namespace quorvex
