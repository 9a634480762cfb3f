// Content that the measurement's script cannot see (text in closed shadow trees, generated
// content, pseudo-elements of form controls and scrollers) keeps on a trimmed sheet the place
// and size its window gives it, and nothing placed covers it there; pages that pile such
// content up get the same sheet as their plain counterparts. The window's own conversion of
// each page (a set viewportHeight) is the truth.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/capture/window_layout.h"
#include "tests/support/conversion.h"
#include "tests/support/fixture_server.h"

using namespace vtrx_test;
using vtrx_capture::kPdfWindow;
using vtrx_capture::kPngWindow;
using vtrx_capture::SheetPx;
using vtrx_capture::WindowLayout;

namespace {

struct Case {
  std::string name, page;  // page: under tests/fixtures/unseen
  std::string control;     // a page that must get the same sheet; "": none
  WindowLayout layout;     // its content px, the PDF's words, the PNG's spots
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.page; }

// Text in vh keeps its window size only in the window itself: such a page prints on the
// window's sheet (content 0). Spots with a negative y count from the bottom.
const std::vector<Case> kCases = {
    // A total that a span's closed shadow tree holds as bare text, after 2,100 seats: the
    // checkout bar fixed to the bottom rests below it.
    {"TextOfAClosedTree", "closed_total.html", "",
     {125, {"Seats chosen: 2", "Total 0.00"}, {{0, 66, 100, 20}, {400, -30, 200, 20}}}},
    // The same beside a select, whose options the layout tree lays out in no box of their
    // own: the closed tree is read all the same.
    {"TextOfAClosedTreeBesideASelect", "closed_total.html?select", "closed_total.html",
     {125, {"Seats chosen: 2", "Total 0.00"}, {{0, 66, 100, 20}, {400, -30, 200, 20}}}},
    // The same page's total drawn at 4vh by the host's ::after, from a sheet its empty closed
    // tree adopts.
    {"AfterFromAClosedTreesSheet", "closed_sheet_total.html", "",
     {0, {"Seats chosen: 2", "Total 1,234.56 EUR", "Prices include tax"}, {{0, 66, 400, 60}}}},
    // Paragraphs that open with a line at 3vh.
    {"FirstLine", "first_line.html", "",
     {0, {"Harbour notes", "Morning tides came", "Closing the week,"}, {{24, 48, 900, 120}}}},
    // Step numbers drawn by the items' ::marker at 4vh.
    {"Marker", "step_markers.html", "",
     {0, {"Setting up the printer", "Step 1", "Step 4", "Unpack the printer", "Connect the power cable last."},
      {{24, 48, 600, 160}}}},
    // A drop cap floated by ::first-letter at 6vh.
    {"FirstLetter", "drop_cap.html", "", {0, {"Chapter one", "O", "the snow had melted,"}, {{24, 48, 600, 60}}}},
    // A search box's placeholder at 4vh.
    {"Placeholder", "placeholder.html", "",
     {0, {"Library catalogue", "Title or author", "Opening hours: nine to five"}, {{24, 48, 600, 80}}}},
    // A carousel's scroll buttons and numbered scroll markers at 3vh.
    {"ScrollButtonsAndMarkers", "carousel.html", "",
     {0, {"Summer gallery", "Previous", "Next", "Photos by the town archive"}, {{24, 180, 600, 80}}}},
    // A toast that a tray fixed to the bottom with no height draws as its ::after, spilling
    // up out of it: below the last line, as the same toast does as the tray's child.
    {"ToastOfAnEmptyTraysAfter", "tray_toast.html", "tray_toast_div.html",
     {100, {"Order placed", "Receipt sent by mail"}, {{412, 40, 200, 20}, {412, -30, 200, 20}}}},
    // A notice the body's ::after fixes to the bottom, from a sheet of another origin: below
    // the last line and its margin, as from the page's own sheet; also beside a closed tree,
    // and beside a select, whose options the layout tree lays out in no box of their own.
    {"AfterFromAnotherOriginsSheet", "notice_elsewhere.html", "notice_elsewhere.html?here",
     {130, {"Order placed", "Receipt sent by mail last"}, {{0, 60, 300, 20}, {400, -30, 200, 20}}}},
    {"AfterFromAnotherOriginsSheetBesideAClosedTree", "notice_elsewhere.html?closed", "notice_elsewhere.html?here",
     {130, {"Order placed", "Receipt sent by mail last"}, {{0, 60, 300, 20}, {400, -30, 200, 20}}}},
    {"AfterFromAnotherOriginsSheetBesideASelect", "notice_elsewhere.html?select", "notice_elsewhere.html?here&select",
     {130, {"Order placed", "Receipt sent by mail last"}, {{0, 60, 300, 20}, {400, -30, 200, 20}}}},

    // Pages that pile up what the measurement reads, beside the same pages without it.
    // 2,400 lettered cells placed from the bottom of a 60vh box, each with a 2 px bullet its
    // ::before places: the back rows rest below the heading.
    {"CellsWithPlacedBullets", "shelf_map.html?bullets", "shelf_map.html",
     {697, {"Aisle 7 shelf map"}, {{8, 8, 300, 30}}}},
    // A save bar fixed to the bottom in the innermost of 300 nested closed trees.
    {"ThreeHundredNestedClosedTrees", "nested_hosts.html", "nested_hosts.html?open",
     {140, {"Profile settings", "Saved on Monday last"}, {{0, 80, 200, 20}, {400, -30, 200, 20}}}},
    // A 30vh chart in an app shell's closed tree, the page's own text slotted 120 levels deep.
    {"ChartOfAClosedShellOverDeepText", "deep_shell.html", "deep_shell.html?open",
     {0, {"Weekly dashboard", "Visits per day", "Next review on Friday"}, {{8, 46, 1008, 240}}}},
    // 2,000 labels, each in a closed tree of its own, above a bar fixed to the bottom.
    {"TwoThousandClosedLabels", "many_labels.html", "many_labels.html?open",
     {558, {"Seat labels", "1951", "2000"}, {{0, 508, 1000, 12}, {400, -30, 200, 20}}}},
    // A report whose photo is a 5 MB data: URL, above a footer fixed to the bottom.
    {"FiveMegabyteInlineImage", "photo_report.html?noise=1250x1000", "photo_report.html?noise=40x30",
     {484, {"Site inspection report", "Inspected on Monday last"}, {{24, 424, 300, 20}, {400, -30, 200, 20}}}},
};

class UnseenContentTest : public ::testing::TestWithParam<std::tuple<Case, std::string>> {
 protected:
  // The page as a trimmed sheet (view 0) or in a window of that height.
  Conversion Convert(const std::string& page, const std::string& format, const std::string& name, int view = 0) {
    nlohmann::json config = {{"conversionDelay", 0}, {"outputFormat", format}};
    if (view) config["viewportHeight"] = view;
    return box_.Run(server_.Url("/unseen/" + page), config.dump(), name + "." + format);
  }

  FixtureServer server_;
  ConversionSandbox box_;
};

std::string Lines(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& f : faults) text += "\n  " + f;
  return text;
}

TEST_P(UnseenContentTest, KeepsTheWindowsLayout) {
  const auto& [c, format] = GetParam();
  Conversion trimmed = Convert(c.page, format, "trimmed");
  ASSERT_TRUE(trimmed.Succeeded()) << trimmed.Log();
  Conversion window = Convert(c.page, format, "window", format == "pdf" ? kPdfWindow : kPngWindow);
  ASSERT_TRUE(window.Succeeded()) << window.Log();
  const auto faults = vtrx_capture::WindowLayoutFaults(format, trimmed.output, window.output, c.layout);
  EXPECT_TRUE(faults.empty()) << c.page << " as " << format << ":" << Lines(faults);
  if (c.control.empty()) return;
  Conversion control = Convert(c.control, format, "control");
  ASSERT_TRUE(control.Succeeded()) << control.Log();
  EXPECT_NEAR(SheetPx(format, trimmed.output), SheetPx(format, control.output), 3)
      << c.page << " gets another sheet than " << c.control;
}

INSTANTIATE_TEST_SUITE_P(Pages, UnseenContentTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values("pdf", "png")),
                         [](const ::testing::TestParamInfo<UnseenContentTest::ParamType>& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param);
                         });

}  // namespace
