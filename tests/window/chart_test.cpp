/*
 * Tests the main window's parameter chart: how many rows get a time label, what each label reads,
 * and what the chart frame shows after a parameter is selected, the bar/line check box is clicked
 * or the navigator moves. The free tests call LabelDivision, RowLabel and BuildChartPlan directly.
 * The fixture tests fill the record store through appendRecords and draw through SelectParameter
 * or DrawParameterChart. They then read back what the ChartFrame reports through its shown
 * accessors, its markPosition and a grab of its view.
 */
#include <QChartView>
#include <QCheckBox>
#include <QImage>
#include <QScrollBar>
#include <functional>
#include <optional>

#include "tests/support/reception_times.h"
#include "tests/window/window_fixture.h"
#include "window/chart/chart_plan.h"

namespace quorvex {
namespace {

// The expected divisions equal count / 40 rounded to the nearest whole number, with ties going to
// the even neighbour, and never below 1. For example, 100 gives 2.5 and so 2, 140 gives 3.5 and so
// 4, and 59 gives 1.475 and so 1.
TEST(LabelDivision, keepsAboutFortyLabelsAlongTheAxis) {
  const std::pair<int, int> cases[] = {
      {0, 1},       {1, 1},   {30, 1},  {40, 1},   {41, 1},   {59, 1},
      {60, 2},      {100, 2}, {101, 3}, {139, 3},  {140, 4},  {180, 4},
      {181, 5},     {220, 6}, {260, 6}, {400, 10}, {420, 10},  // 10.5 goes to the even neighbour
      {460, 12},                                               // 11.5 likewise
      {10000, 250},
  };
  for (const auto& [count, division] : cases) EXPECT_EQ(LabelDivision(count), division) << count;
}

// A label is the five characters starting 13 places before the first "UTC" in the reception time,
// which needs that "UTC" to start at index 13 or later; otherwise it is the row number. In "x
// 01:02:03.456 UTC", "UTC" starts at index 15, so the label starts at index 2 and reads "01:02".
TEST(RowLabel, takesHoursAndMinutesOrElseThePosition) {
  struct Case {
    const char* rxTime;
    int row;
    const char* label;
  };
  const Case cases[] = {
      {"Tue 2017-07-11 12:34:56.789 UTC", 3, "12:34"},
      {"12:34:56.789 UTC", 3, "12:34"},               // "UTC" at the 14th character
      {"", 7, "7"},                                   // no reception time
      {"2017-07-11 12:34:56", 8, "8"},                // no "UTC"
      {"2:34:56.78 UTC", 9, "9"},                     // "UTC" within the first 13 characters
      {"Tue 2017-07-11 12:34:56.789 utc", 10, "10"},  // letter case counts
      {"x 01:02:03.456 UTC then 04:05:06.789 UTC", 11, "01:02"},  // the first "UTC"
  };
  for (const Case& c : cases) EXPECT_EQ(RowLabel(c.rxTime, c.row), c.label) << c.rxTime;
}

// setForm only sets Check1, checked meaning bars; each test then draws through SelectParameter or
// DrawParameterChart.
class ChartTest : public testsupport::WindowTest {
 protected:
  // Record r: parameter i holds r * 0.5 - i, so values are negative at the
  // start; its reception time is hh:mm with mm = r modulo 60.
  void load(int count) {
    appendRecords(
        count, [](int row, int i) { return row * 0.5 - i; },
        [](int row) { return RxTimeAt(10 + row / 60, row % 60); });
  }
  // Follows load's times: row 75 gives hour 10 + 75 / 60 = 11 and minute 75 % 60 = 15, so "11:15".
  static QString ExpectedLabel(int row) {
    return QString::asprintf("%02d:%02d", 10 + row / 60, row % 60);
  }
  void setForm(ChartForm chartForm) {
    control<QCheckBox>("Check1")->setChecked(chartForm == ChartForm::Bars);
  }
};

// Rows, values, labels and ticks for stores of several sizes, as bars and as
// a line: every row is drawn, and a label stands on rows 1, 1 + n, 1 + 2n...
TEST_F(ChartTest, drawsOneRowPerRecordWithLabelsOnEveryNthRow) {
  // Each pair is a record count and its division from the LabelDivision table, so this test checks
  // that the drawn chart applies that division.
  const std::pair<int, int> sizes[] = {{0, 1},   {30, 1},  {41, 1},  {60, 2},
                                       {100, 2}, {101, 3}, {140, 4}, {400, 10}};
  for (ChartForm chartForm : {ChartForm::Bars, ChartForm::Line}) {
    for (const auto& [count, division] : sizes) {
      SCOPED_TRACE(testing::Message()
                   << "records " << count << " bars " << (chartForm == ChartForm::Bars));
      // Clearing between cases makes every count start again from record 1.
      state.records.ClearRecordStore();
      load(count);
      setForm(chartForm);
      form.SelectParameter(3);

      const ChartFrame* chart = form.chartFrame();
      EXPECT_EQ(chart->shownForm(), chartForm);
      EXPECT_DOUBLE_EQ(chart->shownPenWidth(),
                       chartForm == ChartForm::Bars ? kBarOutlineWidth : kLineWidth);
      ASSERT_EQ(chart->shownRowCount(), count);
      const std::vector<double> values = chart->shownValues();
      // With parameter 3 selected, row 1 holds 1 * 0.5 - 3 = -2.5 and row 6 holds 0, so the values
      // cross zero within the larger stores.
      for (int row = 1; row <= count; ++row) ASSERT_DOUBLE_EQ(values[row - 1], row * 0.5 - 3);

      const auto labels = chart->shownLabels();
      // One label per division rows, counted from row 1. For example, 100 records with division 2
      // give 99 / 2 + 1 = 50 labels, on rows 1, 3 ... 99; an empty store gives none.
      ASSERT_EQ(static_cast<int>(labels.size()), count == 0 ? 0 : (count - 1) / division + 1);
      for (std::size_t k = 0; k < labels.size(); ++k) {
        const int row = 1 + static_cast<int>(k) * division;
        EXPECT_EQ(labels[k].first, row);
        EXPECT_EQ(labels[k].second, ExpectedLabel(row));
      }
    }
  }
}

TEST_F(ChartTest, aSmallChartAfterALargeOneLabelsEveryRow) {
  load(400);
  form.SelectParameter(0);
  // 400 records give division 10 and so 40 labels; the 30-record chart that follows must label all
  // 30 rows, so the division is worked out again for each drawing.
  ASSERT_EQ(form.chartFrame()->shownLabels().size(), 40u);

  state.records.ClearRecordStore();
  load(30);
  form.SelectParameter(0);
  const auto labels = form.chartFrame()->shownLabels();
  ASSERT_EQ(labels.size(), 30u);
  for (int row = 1; row <= 30; ++row) EXPECT_EQ(labels[row - 1].first, row);
}

TEST_F(ChartTest, rowsWithoutAUsableTimeAreLabelledWithTheirPosition) {
  load(12);
  form.SelectParameter(0);
  ASSERT_EQ(form.chartFrame()->shownLabels()[6].second, ExpectedLabel(7));

  // The same rows drawn again without usable times: no earlier label stays.
  state.records.at(7).rxTime = testsupport::TimeOf("");
  // Store indices match row numbers here, as labels[6] belongs to row 7. Rows 7 and 8 get no
  // "UTC", and row 9 gets a "UTC" at index 6, before index 13. All three fall back to their row
  // numbers, while rows 6 and 10 keep hh:mm.
  state.records.at(8).rxTime = testsupport::TimeOf("no time here");
  state.records.at(9).rxTime = testsupport::TimeOf("01:02 UTC");
  form.SelectParameter(0);
  const auto labels = form.chartFrame()->shownLabels();
  ASSERT_EQ(labels.size(), 12u);
  EXPECT_EQ(labels[5].second, ExpectedLabel(6));
  EXPECT_EQ(labels[6].second, "7");
  EXPECT_EQ(labels[7].second, "8");
  EXPECT_EQ(labels[8].second, "9");
  EXPECT_EQ(labels[9].second, ExpectedLabel(10));
}

// Five records stamped with the same minute each keep a label; shared text does not merge or drop
// neighbouring labels.
TEST_F(ChartTest, recordsOfTheSameMinuteShareTheirLabelText) {
  appendRecords(
      5, [](int, int) { return 1.0; }, [](int) { return RxTimeAt(12, 34); });
  form.SelectParameter(1);
  const auto labels = form.chartFrame()->shownLabels();
  ASSERT_EQ(labels.size(), 5u);
  for (const auto& [row, text] : labels) EXPECT_EQ(text, "12:34") << row;
}

TEST_F(ChartTest, theCheckBoxRedrawsTheSelectedParameterInTheOtherForm) {
  load(20);
  form.SelectParameter(8);
  ASSERT_EQ(form.chartFrame()->shownForm(), ChartForm::Bars);

  auto* check = control<QCheckBox>("Check1");
  check->click();
  EXPECT_EQ(form.chartFrame()->shownForm(), ChartForm::Line);
  EXPECT_DOUBLE_EQ(form.chartFrame()->shownPenWidth(), kLineWidth);
  // Row 1 of parameter 8 is 0.5 - 8, so the line is drawn from the parameter that was selected,
  // not from parameter 0.
  EXPECT_DOUBLE_EQ(form.chartFrame()->shownValues()[0], 0.5 - 8);

  check->click();
  EXPECT_EQ(form.chartFrame()->shownForm(), ChartForm::Bars);
  EXPECT_DOUBLE_EQ(form.chartFrame()->shownPenWidth(), kBarOutlineWidth);
  EXPECT_EQ(form.chartFrame()->shownRowCount(), 20);
}

// The record on show is marked on its bar or point, in either form, after
// each step of the navigator and each drawing; a store without it shows no
// mark.
TEST_F(ChartTest, marksTheRecordOnShowOnItsBarOrPoint) {
  load(20);
  form.show();
  form.UpdateAfterLog();
  // The form is shown and updated before the first step, so record 1 is already marked when the
  // first step checks it.
  QCoreApplication::processEvents();
  ChartFrame* chart = form.chartFrame();
  struct Step {
    const char* what;
    std::function<void()> act;
    int row;
  };
  // Each step acts and names the row the mark must stand on; selecting another parameter or
  // switching the form keeps the navigator's row.
  const std::vector<Step> steps = {
      {"after the load", [] {}, 1},
      {"a step", [&] { form.navigator()->setValue(7); }, 7},
      {"another parameter", [&] { form.SelectParameter(12); }, 7},
      {"as a line", [&] { setForm(ChartForm::Line); form.DrawParameterChart(12); }, 7},
      {"a step on the line", [&] { form.navigator()->setValue(20); }, 20},
      {"back to bars", [&] { setForm(ChartForm::Bars); form.DrawParameterChart(12); }, 20},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    const std::optional<QPoint> mark = chart->markPosition();
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(*mark, chart->rowPosition(step.row));
    // The neighbouring row is checked as well, so a mark one row off fails; row 1 is compared with
    // row 2 since there is no row 0.
    EXPECT_NE(*mark, chart->rowPosition(step.row == 1 ? 2 : step.row - 1));
  }
  // Once the store is empty no record is on show, so after UpdateAfterLog the chart must have no
  // mark.
  state.records.ClearRecordStore();
  form.UpdateAfterLog();
  EXPECT_FALSE(chart->markPosition().has_value());
}

// With no log loaded, the first click turns the box to line form and draws parameter 0 over zero
// rows.
TEST_F(ChartTest, theCheckBoxBeforeAnyLogDrawsParameterZeroOverNoRows) {
  control<QCheckBox>("Check1")->click();
  EXPECT_EQ(state.selectedParameter, 0);
  EXPECT_EQ(form.chartFrame()->shownForm(), ChartForm::Line);
  EXPECT_EQ(form.chartFrame()->shownRowCount(), 0);
}

// Values with many decimals and negative values must arrive exactly as stored, with no rounding on
// the way to the chart.
TEST_F(ChartTest, valuesReachTheChartUnrounded) {
  appendRecords(
      2, [](int row, int) { return row == 1 ? 99.7220497901476 : -273.5; },
      [](int) { return std::string(); });
  form.SelectParameter(22);
  const std::vector<double> values = form.chartFrame()->shownValues();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_DOUBLE_EQ(values[0], 99.7220497901476);
  EXPECT_DOUBLE_EQ(values[1], -273.5);
}

// Index 41 lies past the parameters and gives zero rows; index 40 is accepted and gives the
// store's one row.
TEST(BuildChartPlan, anUnknownParameterGivesAnEmptyChart) {
  RecordStore store;
  store.AppendRecord();
  EXPECT_EQ(BuildChartPlan(store, 41, ChartForm::Bars).rowCount(), 0);
  EXPECT_EQ(BuildChartPlan(store, 40, ChartForm::Line).rowCount(), 1);
}

// The bars are painted by the chart frame itself: a grab of the chart shows
// bar-coloured pixels above the zero line for positive values, below it for
// negative ones, and none for values of zero.
TEST_F(ChartTest, barsArePaintedFromTheZeroLine) {
  // Only pixels of exactly this colour are counted, so pixels of any other colour in the plot area
  // do not count as bar.
  const QColor barColour(0x20, 0x9f, 0xdf);
  auto barPixels = [&](double value) {
    state.records.ClearRecordStore();
    appendRecords(
        20, [value](int, int) { return value; }, [](int) { return std::string(); });
    setForm(ChartForm::Bars);
    form.SelectParameter(3);
    QChartView* view = form.chartFrame()->chartView();
    view->resize(view->size());
    const QImage image = view->grab().toImage();
    const QRectF plot = view->chart()->plotArea();
    // The y of value 0 in view coordinates splits the count: rows of pixels above it go to first,
    // the rest to second.
    const int zeroY = static_cast<int>(view->chart()->mapToPosition(QPointF(0, 0)).y());
    std::pair<int, int> aboveBelow{0, 0};
    for (int y = static_cast<int>(plot.top()); y < static_cast<int>(plot.bottom()); ++y)
      for (int x = static_cast<int>(plot.left()); x < static_cast<int>(plot.right()); ++x)
        if (image.pixelColor(x, y) == barColour)
          (y < zeroY ? aboveBelow.first : aboveBelow.second)++;
    return aboveBelow;
  };
  const auto positive = barPixels(5.0);
  // The lower bound only asks for a sizeable filled area, while the counts on the wrong side of
  // zero must be exactly 0.
  EXPECT_GT(positive.first, 1000);
  EXPECT_EQ(positive.second, 0);
  const auto negative = barPixels(-5.0);
  EXPECT_EQ(negative.first, 0);
  EXPECT_GT(negative.second, 1000);
  const auto zero = barPixels(0.0);
  EXPECT_EQ(zero.first + zero.second, 0);
}

}  // namespace
}  // namespace quorvex
