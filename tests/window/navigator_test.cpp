#include "tests/window/window_fixture.h"
#include "window/form/record_texts.h"

namespace quorvex {
namespace {

TEST(NavigatorText, joinsPositionAndCount) {
  EXPECT_EQ(NavigatorText(1, 120), "#1 / 120");
  EXPECT_EQ(NavigatorText(1, 0), "#1 / 0");
  EXPECT_EQ(NavigatorText(10000, 10000), "#10000 / 10000");
}

TEST(NavigatorMaximum, neverDropsBelowTheFirstPosition) {
  const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {120, 120}, {10000, 10000}, {20000, 10000}};
  for (const auto& [count, maximum] : cases) EXPECT_EQ(NavigatorMaximum(count), maximum) << count;
}

class NavigatorTest : public testsupport::WindowTest {
 protected:
  // Record r holds r in parameter 0.
  void load(int count) {
    state.records.ClearRecordStore();
    appendRecords(
        count, [](int row, int i) { return i == 0 ? row : 0; }, [](int) { return std::string(); });
    form.UpdateAfterLog();
  }
  QScrollBar* navigator() const { return form.navigator(); }
};

TEST_F(NavigatorTest, isDisabledAtPositionOneBeforeAnyLog) {
  EXPECT_FALSE(navigator()->isEnabled());
  EXPECT_EQ(navigator()->minimum(), 1);
  EXPECT_EQ(navigator()->value(), 1);
  EXPECT_EQ(positionText(), "");
}

TEST_F(NavigatorTest, stepsThroughTheRecordsWithinItsBounds) {
  load(120);
  EXPECT_TRUE(navigator()->isEnabled());
  EXPECT_EQ(positionText(), "#1 / 120");
  EXPECT_EQ(valueText(0), "1");

  navigator()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(positionText(), "#2 / 120");
  EXPECT_EQ(valueText(0), "2");
  navigator()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(positionText(), "#3 / 120");

  navigator()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(positionText(), "#120 / 120");
  navigator()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(positionText(), "#120 / 120");
  EXPECT_EQ(valueText(0), "120");

  navigator()->triggerAction(QAbstractSlider::SliderToMinimum);
  navigator()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(positionText(), "#1 / 120");
  EXPECT_EQ(navigator()->minimum(), 1);
}

TEST_F(NavigatorTest, aNewLoadKeepsThePositionAsFarAsTheNewRecordsReach) {
  struct Case {
    int positionBefore;
    int newCount;
    int positionAfter;
  };
  const Case cases[] = {{200, 50, 50}, {20, 50, 20}, {1, 50, 1}, {50, 50, 50}, {120, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.positionBefore << " then " << c.newCount);
    load(300);
    navigator()->setValue(c.positionBefore);
    load(c.newCount);
    EXPECT_EQ(navigator()->value(), c.positionAfter);
    EXPECT_EQ(positionText(), QString::fromStdString(NavigatorText(c.positionAfter, c.newCount)));
    EXPECT_EQ(valueText(0), QString::number(c.newCount == 0 ? 0 : c.positionAfter));
  }
}

TEST_F(NavigatorTest, aSetWithoutRecordsShowsAnEmptyRecordAtPositionOne) {
  load(0);
  EXPECT_TRUE(navigator()->isEnabled());
  EXPECT_EQ(positionText(), "#1 / 0");
  for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(valueText(i), i == 22 ? "0.0" : "0") << i;
  navigator()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(navigator()->value(), 1);
}

TEST_F(NavigatorTest, aDraggedThumbChangesTheRecordOnlyWhenReleased) {
  load(120);
  navigator()->setSliderDown(true);
  navigator()->setSliderPosition(40);
  EXPECT_EQ(positionText(), "#1 / 120");
  EXPECT_EQ(valueText(0), "1");
  navigator()->setSliderDown(false);
  EXPECT_EQ(positionText(), "#40 / 120");
  EXPECT_EQ(valueText(0), "40");
}

TEST_F(NavigatorTest, eachLoadSelectsAndChartsBoost3Volt) {
  load(10);
  form.panel()->optionButton(7)->click();
  load(15);
  EXPECT_EQ(state.selectedParameter, 5);
  EXPECT_TRUE(form.panel()->isOptionSet(5));
  EXPECT_FALSE(form.panel()->isOptionSet(7));
  EXPECT_EQ(form.chartFrame()->title(), "Boost3 Volt (V)");
  EXPECT_EQ(form.chartFrame()->shownRowCount(), 15);
}

}  // namespace
}  // namespace quorvex
