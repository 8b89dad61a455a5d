/*
 * Tests that the parameter panel takes its captions and units from the catalogue, and that
 * selecting a parameter sets the selected index, retitles the chart frame and highlights exactly
 * one value box. Selection is tried both through Form1::SelectParameter and through clicks on
 * option buttons, which differ in whether an option button stays set. The fixture writes the
 * captions once on construction, so each test starts from captions already in place.
 */
#include <QGroupBox>

#include "tests/window/window_fixture.h"
#include "window/form/record_texts.h"

namespace quorvex {
namespace {

// Base colour of a value box that is not selected.
const QColor kWhite(255, 255, 255);
// Base colour of the value box of the selected parameter.
const QColor kLightYellow(255, 255, 192);

using SelectionTest = testsupport::WindowTest;

TEST(ChartFrameCaption, addsTheUnitInBracketsWhenThereIsOne) {
  EXPECT_EQ(ChartFrameCaption("Battery Volt", "V"), "Battery Volt (V)");
  EXPECT_EQ(ChartFrameCaption("Packet Counter", ""), "Packet Counter");
}

TEST_F(SelectionTest, captionsAndUnitsComeFromTheCatalogue) {
  const ParameterPanel* panel = form.panel();
  EXPECT_EQ(panel->caption(15), "-Y Temp");
  EXPECT_EQ(panel->caption(40), "GPS Status");
  EXPECT_EQ(panel->unit(0), "");
  EXPECT_EQ(panel->unit(22), "C");
  EXPECT_EQ(panel->unit(38), "rpm");
  // Indices whose catalogue entry has no unit; they must read back as an empty string, and their
  // frame captions then carry no brackets.
  const int withoutUnit[] = {0, 1, 2, 29, 30, 35, 37, 39, 40};
  for (int index : withoutUnit) EXPECT_EQ(panel->unit(index), "") << index;

  // Writing them again changes nothing that can be seen.
  form.SetParameterCaptions();
  EXPECT_EQ(panel->caption(15), "-Y Temp");
  EXPECT_EQ(panel->unit(0), "");
}

TEST_F(SelectionTest, selectingSetsFrameCaptionHighlightAndSelectedParameter) {
  struct Case {
    int index;
    const char* frameCaption;
  };
  const Case cases[] = {
      {6, "Battery Volt (V)"},  {0, "Packet Counter"}, {2, "Status"},      {3, "Boost1 Volt (V)"},
      {21, "OBC CPU Temp (C)"}, {32, "RX RSSI (dBm)"}, {40, "GPS Status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    form.SelectParameter(c.index);
    EXPECT_EQ(state.selectedParameter, c.index);
    EXPECT_EQ(control<QGroupBox>("Frame1")->title(), c.frameCaption);
    // Every other box must be white again, so a selection also clears the highlight left by the
    // case before it.
    for (int i = 0; i < kParameterCount; ++i)
      EXPECT_EQ(valueBoxColour(i), i == c.index ? kLightYellow : kWhite) << i;
  }
}

TEST_F(SelectionTest, clickingSevenThenNineMovesTheSelection) {
  form.panel()->optionButton(7)->click();
  EXPECT_EQ(state.selectedParameter, 7);
  EXPECT_TRUE(form.panel()->isOptionSet(7));
  EXPECT_EQ(valueBoxColour(7), kLightYellow);

  form.panel()->optionButton(9)->click();
  EXPECT_EQ(state.selectedParameter, 9);
  EXPECT_FALSE(form.panel()->isOptionSet(7));
  EXPECT_TRUE(form.panel()->isOptionSet(9));
  EXPECT_EQ(valueBoxColour(7), kWhite);
  EXPECT_EQ(valueBoxColour(9), kLightYellow);
  EXPECT_EQ(control<QGroupBox>("Frame1")->title(), "Input 2 Curr (mA)");
}

// A click sets button 7, but a direct SelectParameter(9) leaves every option button unset while
// still moving the selection.
TEST_F(SelectionTest, selectingDirectlyClearsTheOtherButtonsButSetsNone) {
  form.panel()->optionButton(7)->click();
  form.SelectParameter(9);
  for (int i = 0; i < kParameterCount; ++i) EXPECT_FALSE(form.panel()->isOptionSet(i)) << i;
  EXPECT_EQ(state.selectedParameter, 9);
}

// With no records appended, selecting still retitles the frame but the chart shows no rows and no
// labels.
TEST_F(SelectionTest, aClickBeforeAnyLogDrawsTheChartFromNoRecords) {
  form.panel()->optionButton(12)->click();
  EXPECT_EQ(state.selectedParameter, 12);
  EXPECT_EQ(control<QGroupBox>("Frame1")->title(), "Battery Curr (mA)");
  EXPECT_EQ(form.chartFrame()->shownRowCount(), 0);
  EXPECT_TRUE(form.chartFrame()->shownLabels().empty());
  // Value boxes stay empty; only their colour changes.
  EXPECT_EQ(valueText(12), "");
}

// Indices 41 and -1 are rejected, so the selection and caption set by index 4 remain.
TEST_F(SelectionTest, aSelectionOutsideTheCatalogueChangesNothing) {
  form.SelectParameter(4);
  form.SelectParameter(41);
  form.SelectParameter(-1);
  EXPECT_EQ(state.selectedParameter, 4);
  EXPECT_EQ(control<QGroupBox>("Frame1")->title(), "Boost2 Volt (V)");
}

}  // namespace
}  // namespace quorvex
