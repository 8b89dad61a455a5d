#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <cmath>
#include <cstdlib>

#include "tests/support/reception_times.h"
#include "decoder/frame_interpreter.h"
#include "tests/window/window_fixture.h"
#include "window/form/record_texts.h"
#include "window/layout/form_layout.h"

namespace quorvex {
namespace {

// A record decoded from a telemetry frame whose antenna temperature word
// (frame positions 76 and 77, little-endian) is `antennaWord`.
TelemetryRecord RecordWithAntennaWord(std::uint16_t antennaWord) {
  ReaderState frame;
  frame.FrameBuffer[76 - 1] = static_cast<std::uint8_t>(antennaWord & 0xFF);
  frame.FrameBuffer[77 - 1] = static_cast<std::uint8_t>(antennaWord >> 8);
  frame.FrameBuffer[57 - 1] = 15;  // Boost1 Volt 1.5
  TelemetryRecord record;
  DecodeTelemetryFields(frame, record);
  return record;
}

// The value texts themselves are checked in tests/decoder/record_display_test.cpp;
// here, what the window adds: the record's own texts and the user's locale.

TEST(FormatRecordTexts, carriesTheRecordTextsAsStored) {
  const RecordTexts empty = FormatRecordTexts(TelemetryRecord{}, ".");
  EXPECT_EQ(empty.tag, "");
  EXPECT_EQ(empty.address, "");
  EXPECT_EQ(empty.rxTime, "");

  TelemetryRecord record = RecordWithAntennaWord(1000);
  record.tagText = std::string("Q\0\xE9" "1", 4);  // Latin-1 bytes, kept as they are
  record.addressText = "DL0AB -> QQ5XYZ";
  record.rxTime = testsupport::TimeOf("2017-07-11 12:34:56.789 UTC");
  const RecordTexts texts = FormatRecordTexts(record, ",");
  EXPECT_EQ(texts.values[22], "99,7");
  EXPECT_EQ(texts.values[3], "1,5");
  EXPECT_EQ(texts.tag, std::string("Q\0\xE9" "1", 4));
  EXPECT_EQ(texts.address, "DL0AB -> QQ5XYZ");
  EXPECT_EQ(texts.rxTime, "2017-07-11 12:34:56.789 UTC");
}

class RecordDisplayTest : public testsupport::WindowTest {
 protected:
  ~RecordDisplayTest() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(RecordDisplayTest, showsTheRecordUnderTheUsersLocale) {
  struct Case {
    QLocale locale;
    const char* antenna;
    const char* boost1;
  };
  const Case cases[] = {{QLocale::c(), "99.7", "1.5"},
                        {QLocale(QLocale::German, QLocale::Germany), "99,7", "1,5"}};
  state.records.at(state.records.AppendRecord()) = RecordWithAntennaWord(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    QLocale::setDefault(c.locale);
    form.ShowRecord(1);
    EXPECT_EQ(valueText(22), c.antenna);
    EXPECT_EQ(valueText(3), c.boost1);
  }
}

TEST_F(RecordDisplayTest, showsTheRecordTextsAsStored) {
  TelemetryRecord& record = state.records.at(state.records.AppendRecord());
  record.tagText = "<b>\xE9";  // Latin-1 bytes, not markup
  record.addressText = "DL0AB -> QQ5XYZ";
  record.rxTime = testsupport::TimeOf("");
  record.values[13] = 2550;
  form.ShowRecord(1);
  EXPECT_EQ(control<QLabel>("Label1")->text(), QString::fromUtf8("<b>\u00E9"));
  EXPECT_EQ(control<QLabel>("Label7")->text(), "DL0AB -> QQ5XYZ");
  EXPECT_EQ(control<QLabel>("Label3")->text(), "");
  EXPECT_EQ(valueText(13), "2550");
}

TEST_F(RecordDisplayTest, aPositionAboveTheRecordsShowsAnEmptyRecord) {
  TelemetryRecord& record = state.records.at(state.records.AppendRecord());
  record.values.fill(7);
  record.tagText = "QVX1";
  form.ShowRecord(1);
  form.ShowRecord(2);
  for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(valueText(i), i == 22 ? "0.0" : "0") << i;
  EXPECT_EQ(control<QLabel>("Label1")->text(), "");
}

TEST_F(RecordDisplayTest, aPositionOutsideTheStoreLeavesTheDisplayAsItWas) {
  TelemetryRecord& record = state.records.at(state.records.AppendRecord());
  record.values.fill(7);
  record.tagText = "QVX1";
  form.ShowRecord(1);
  for (int position : {0, -1, kRecordCapacity + 1}) {
    form.ShowRecord(position);
    EXPECT_EQ(valueText(0), "7") << position;
    EXPECT_EQ(control<QLabel>("Label1")->text(), "QVX1") << position;
  }
}

TEST(LimitsText, namesEachThresholdWithItsColourAndUnit) {
  struct Case {
    const char* line;
    const char* unit;
    const char* separator;
    const char* text;
  };
  const Case cases[] = {
      {"Battery Volt = 6.6 7.0 8.3 8.5", "V", ".",
       "yellow below 7 V, red below 6.6 V, yellow above 8.3 V, red above 8.5 V"},
      {"Battery Volt = 6.6 7.25 - -", "V", ",", "yellow below 7,25 V, red below 6,6 V"},
      {"Battery Volt = - - - 40", "", ".", "red above 40"},
      {"Battery Volt = -10.5 - - -", "C", ".", "red below -10.5 C"},
      {"Battery Volt = - - - -", "V", ".", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const LimitsReadResult limits = ParseLimits(c.line);
    const int batteryVolt = ParameterCatalogue::findCaption("Battery Volt");
    ASSERT_GE(batteryVolt, 0);
    EXPECT_EQ(LimitsText(limits.table.at(batteryVolt), c.unit, c.separator), c.text);
  }
}

TEST_F(RecordDisplayTest, valueBoxesTellTheirLimitsAsTooltip) {
  form.setLimits(ParseLimits("Battery Volt = 6.6 7.0 8.3 8.5\nRX RSSI = -130 - - -\n").table);
  const QString point = QLocale().decimalPoint();
  for (int index = 0; index < kParameterCount; ++index) {
    const std::string_view caption = ParameterCatalogue::caption(index);
    QString expected;
    if (caption == "Battery Volt")
      expected = "yellow below 7 V, red below 6" + point + "6 V, yellow above 8" + point +
                 "3 V, red above 8" + point + "5 V";
    else if (caption == "RX RSSI")
      expected = "red below -130 dBm";
    EXPECT_EQ(form.panel()->valueBox(index)->toolTip(), expected) << caption;
  }
  form.setLimits(LimitTable{});
  for (int index = 0; index < kParameterCount; ++index)
    EXPECT_EQ(form.panel()->valueBox(index)->toolTip(), "") << index;
}

// A box keeps its palette where its look does not change; every step that
// changes it shows the new background, the grab of the box included.
TEST_F(RecordDisplayTest, aValueBoxShowsTheBackgroundOfItsLatestLook) {
  struct Step {
    const char* what;
    int highlighted;  // -1: the highlight stays
    int box;
    LimitState state;
    QColor background;
  };
  const Step steps[] = {
      {"box 5 chosen", 5, 5, LimitState::Ok, form_layout::kValueBoxSelected},
      {"box 5 chosen again", 5, 5, LimitState::Ok, form_layout::kValueBoxSelected},
      {"box 5 red", -1, 5, LimitState::Red, form_layout::kValueBoxRed},
      {"box 5 red again", -1, 5, LimitState::Red, form_layout::kValueBoxRed},
      {"box 5 within its limits", -1, 5, LimitState::Ok, form_layout::kValueBoxSelected},
      {"box 6 chosen", 6, 5, LimitState::Ok, form_layout::kValueBoxPlain},
      {"box 5 yellow", -1, 5, LimitState::Yellow, form_layout::kValueBoxYellow},
      {"box 5 chosen while yellow", 5, 5, LimitState::Yellow, form_layout::kValueBoxYellow},
      {"box 5 within its limits, chosen", -1, 5, LimitState::Ok, form_layout::kValueBoxSelected},
  };
  ParameterPanel* panel = form.panel();
  form.show();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.highlighted >= 0) panel->highlight(step.highlighted);
    panel->setLimitState(step.box, step.state);
    QCoreApplication::processEvents();
    QLineEdit* box = panel->valueBox(step.box);
    EXPECT_EQ(box->palette().color(QPalette::Base), step.background);
    EXPECT_EQ(box->palette().color(QPalette::Text), QColor(Qt::black));
    const QImage image = box->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), step.background);
  }
}

// The two limit colours and the selection's pale yellow differ in hue or
// in lightness and saturation by far more than a glance needs.
TEST(ValueBoxColours, limitColoursStandApartFromTheSelection) {
  const QColor selection = form_layout::kValueBoxSelected;
  for (const QColor& limit : {form_layout::kValueBoxYellow, form_layout::kValueBoxRed}) {
    SCOPED_TRACE(limit.name().toStdString());
    const int saturation = std::abs(limit.hsvSaturation() - selection.hsvSaturation());
    const int hue = std::abs(limit.hsvHue() - selection.hsvHue());
    EXPECT_TRUE(saturation >= 128 || hue >= 30) << saturation << " " << hue;
  }
}

// Where the text of a value box stands in the part of the box that shows:
// the rows of ink above and below it, in device pixels of the panel drawn
// at `ratio` device pixels to the pixel.
struct TextGaps {
  int above = -1;
  int below = -1;
};

TextGaps ValueTextGaps(ParameterPanel& panel, int index, qreal ratio) {
  QImage image((QSizeF(panel.size()) * ratio).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  panel.render(&image);
  const QRect box = panel.valueBox(index)->geometry();
  const QColor base = panel.valueBox(index)->palette().color(QPalette::Base);
  const auto device = [ratio](int pixels) { return static_cast<int>(std::lround(pixels * ratio)); };
  // Down the box's right end, which no text reaches: the box's colour
  // between its top border and the border below, its own or the next box's.
  const int column = device(box.right() - 3);
  int top = device(box.top());
  while (top < image.height() && image.pixelColor(column, top) != base) ++top;
  int bottom = top;
  while (bottom + 1 < image.height() && image.pixelColor(column, bottom + 1) == base) ++bottom;
  int inkTop = -1;
  int inkBottom = -1;
  for (int y = top; y <= bottom; ++y)
    for (int x = device(box.left() + 2); x < device(box.right() - 6); ++x)
      if (image.pixelColor(x, y).lightness() < 128) {
        if (inkTop < 0) inkTop = y;
        inkBottom = y;
        break;
      }
  if (inkTop < 0) return {};
  return {inkTop - top, bottom - inkBottom};
}

// Each box but the last of a column lies partly under the box below it; its
// text stands in the middle of what shows, at 100 % and 150 % alike.
TEST_F(RecordDisplayTest, valueTextsStandInTheMiddleOfTheirBoxesAt100And150Percent) {
  appendRecords(1, [](int, int i) { return 100 + i; }, [](int) { return RxTimeAt(10, 0); });
  form.UpdateAfterLog();
  for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
    for (int index = 0; index < kParameterCount; ++index) {
      SCOPED_TRACE(testing::Message() << "at " << ratio * 100 << " %, box " << index);
      const TextGaps gaps = ValueTextGaps(*form.panel(), index, ratio);
      ASSERT_GE(gaps.above, 1);
      ASSERT_GE(gaps.below, 1);
      EXPECT_LE(std::abs(gaps.above - gaps.below), 1) << gaps.above << " above, " << gaps.below
                                                       << " below";
    }
  }
}

}  // namespace
}  // namespace quorvex
