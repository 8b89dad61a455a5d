#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <functional>
#include <string>

#include "tests/support/reception_times.h"
#include "tests/support/qt_application.h"
#include "window/chart/chart_frame.h"
#include "window/commands/program_state.h"
#include "window/form/form1.h"
#include "window/form/parameter_panel.h"

namespace quorvex::testsupport {

// A main window over a fresh state, with the captions written as start-up
// writes them.
class WindowTest : public testing::Test, public WithApplication {
 protected:
  WindowTest() { form.SetParameterCaptions(); }

  template <typename Widget>
  Widget* control(const QString& name) const {
    auto* widget = form.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  QString valueText(int index) const { return form.panel()->valueText(index); }
  QString positionText() const { return control<QLineEdit>("Text2")->text(); }
  QColor valueBoxColour(int index) const {
    return form.panel()->valueBox(index)->palette().color(QPalette::Base);
  }

  // Appends `count` records; record r gets the value `value(r, i)` for
  // parameter i and the reception time `rxTime(r)`.
  void appendRecords(int count, const std::function<double(int, int)>& value,
                     const std::function<std::string(int)>& rxTime) {
    for (int n = 0; n < count; ++n) {
      const std::int32_t position = state.records.AppendRecord();
      TelemetryRecord& record = state.records.at(position);
      for (int i = 0; i < kParameterCount; ++i) record.values[i] = value(position, i);
      record.rxTime = testsupport::TimeOf(rxTime(position));
    }
  }

  // A reception time whose clock time gives the label HH:MM.
  static std::string RxTimeAt(int hour, int minute) {
    char text[64];
    std::snprintf(text, sizeof text, "Tue 2017-07-11 %02d:%02d:56.789 UTC", hour, minute);
    return text;
  }

  DecoderState state;
  Form1 form{state};
};

}  // namespace quorvex::testsupport
