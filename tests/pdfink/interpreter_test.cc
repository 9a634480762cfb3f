#include "pdfink/interpreter.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pdfink/ink_test_support.h"

namespace {

using pdfink_test::RunContent;

TEST(Interpreter, SaveStackKeepsTheNewest256States) {
  // Before the k-th q the matrix is moved up by k; the 256th Q restores what
  // the 45th q saved, the last 44 Q find nothing to restore.
  std::string content;
  for (int k = 1; k <= 300; ++k) content += "1 0 0 1 0 1 cm q ";
  for (int k = 1; k <= 300; ++k) content += "Q ";
  content += "0 0 1 1 re f";
  EXPECT_EQ(RunContent(content).minY, 45);
}

TEST(Interpreter, PathBoxes) {
  // Stroke widening: half the line width plus half a point on every side.
  EXPECT_DOUBLE_EQ(RunContent("10 w 0 0 m 100 100 l S").minY, -5.5);
  EXPECT_DOUBLE_EQ(RunContent("1 0 0 -1 0 0 cm 10 w 0 0 m 100 100 l S").minY, -105.5);
  // Scaled matrix: the width grows with it.
  EXPECT_DOUBLE_EQ(RunContent("2 0 0 2 0 0 cm 10 w 0 0 m 100 100 l S").minY, -10.5);
  // Curves count their control points; re its four corners; cm applies to all.
  EXPECT_DOUBLE_EQ(RunContent("0 0 m 10 -30 20 -30 30 0 c f").minY, -30);
  EXPECT_DOUBLE_EQ(RunContent("1 0 0 1 0 50 cm 10 20 -5 -7 re f").minY, 63);
  // Operators with too few operands do nothing; paths end with n.
  EXPECT_FALSE(RunContent("0 0 10 re f 5 l f").hasInk);
  EXPECT_FALSE(RunContent("0 0 10 10 re n f").hasInk);
}

struct InkCase {
  const char* content;
  bool ink;
};

TEST(Interpreter, WhatCountsAsInk) {
  const std::string resources = "<< /ExtGState << /G0 << /ca 0 >> /G1 << /CA 0 >> /G2 << /ca 0.5 /CA 0.0005 >> >> >>";
  const InkCase cases[] = {
      {"1 1 1 rg 0 0 612 792 re f", false},  // white on white
      {"0 0 612 792 re S", true},            // strokes are never the background
      {"0.999 1 1 rg 0 0 10 10 re f", false},
      {"0.98 1 1 rg 0 0 10 10 re f", true},
      {"1 g 0 0 10 10 re f", false},
      {"1 g /P0 cs /P1 scn 0 0 10 10 re f", true},  // a pattern is never the background
      {"/Pattern cs 1 1 1 rg 0 0 10 10 re f", true},
      {"/Pattern cs /DeviceRGB cs 1 1 1 sc 0 0 10 10 re f", false},
      {"/DeviceGray cs 1 sc 0 0 10 10 re f", false},
      {"/CS0 cs 1 1 1 scn 0 0 10 10 re f", false},
      {"/CS0 cs 1 1 scn 0 0 10 10 re f", true},  // two components of a named space: unknown colour
      {"0 0 0 1 k 0 0 10 10 re f", true},
      {"0 0 0 0 k 0 0 10 10 re f", false},
      {"1 k 0 0 10 10 re f", true},  // K = 1, the rest missing: black
      {"/G0 gs 0 0 10 10 re f", false},
      {"/G0 gs 0 0 10 10 re S", true},
      {"/G1 gs 0 0 10 10 re S", false},
      {"/G2 gs 0 0 10 10 re f", true},
      {"/G2 gs 0 0 10 10 re S", false},
      {"/Missing gs 0 0 10 10 re f", true},
      // Filled and stroked: a visible stroke is ink even when the fill is white.
      {"1 1 1 rg 0 0 100 100 re B", true},
      {"1 1 1 rg /G1 gs 0 0 100 100 re B", false},
      {"0 0 100 100 re W n 0 200 50 50 re f", false},  // clipped away
      {"0 0 100 100 re W n 0 50 50 50 re f", true},
      {"q 0 0 100 100 re W n Q 0 200 50 50 re f", true},  // the clip ends with Q
      {"sh", true},
      {"/Im0 Do", false},  // no such XObject
      {"BI /W 1 /H 1 ID x EI", true},
      {"foo bar 1 2 3 baz", false},
  };
  for (const InkCase& c : cases) {
    EXPECT_EQ(RunContent(c.content, resources, pdfink::InkOptions(), {0, 0, 612, 792}).hasInk, c.ink)
        << c.content;
  }
}

TEST(Interpreter, PaintedCanvas) {
  pdfink::InkOptions grey;
  grey.canvasPainted = true;
  grey.canvasR = grey.canvasG = grey.canvasB = 0.5;
  const pdfink::Box letter = {0, 0, 612, 792};
  const InkCase cases[] = {
      {"0.1 0.2 0.3 rg 0 0 612 792 re f", false},                    // the first page-covering paint is the canvas
      {"0 0 612 792 re f 0.504 0.5 0.5 rg 0 0 612 792 re f", false},  // later ones in its colour are not ink
      {"0 0 612 792 re f 0 0 612 792 re f", true},
      {"0.5 g 0 0 10 10 re f", false},
      {"1 g 0 0 10 10 re f", true},  // white is not the background now
      {"0 0 10 10 re f 0 0 612 792 re f", true},  // the first paint was something else
  };
  for (const InkCase& c : cases) EXPECT_EQ(RunContent(c.content, "", grey, letter).hasInk, c.ink) << c.content;
}

TEST(Interpreter, FixedRectangles) {
  pdfink::InkOptions opts;
  opts.fixedRects.push_back({0, 0, 612, 50});  // a header band, from the top
  const pdfink::Box letter = {0, 0, 612, 792};
  auto inHeader = RunContent("0 750 100 40 re f", "", opts, letter, true);
  EXPECT_FALSE(inHeader.hasInk);
  EXPECT_EQ(inHeader.fixedSkipped, 1);
  EXPECT_TRUE(RunContent("0 700 100 40 re f", "", opts, letter, true).hasInk);
  EXPECT_TRUE(RunContent("0 750 100 40 re f", "", opts, letter, false).hasInk);  // rule off
  // Text gets a quarter of its width plus two points of slack on the right.
  opts.fixedRects[0].x1 = 40;
  EXPECT_FALSE(RunContent("BT /F1 10 Tf 0 760 Td (abcdefgh) Tj ET", "", opts, letter, true).hasInk);  // 44 wide
  EXPECT_TRUE(RunContent("0 760 44 10 re f", "", opts, letter, true).hasInk);
}

TEST(Interpreter, InlineImages) {
  // "EI" inside the data without white-space around it does not end the image:
  // the paint after it is image data, not content.
  auto r = RunContent("q 100 0 0 100 0 300 cm BI /W 4 /H 1 ID aEI 0 0 5 5 re f\nEI Q");
  EXPECT_EQ(r.paintOps, 1);
  EXPECT_EQ(r.minY, 300);
  // The content after the real EI is read again.
  EXPECT_EQ(RunContent("BI ID xx EI 0 -7 5 5 re f").minY, -7);
  // A stream that ends inside the image data, or has no ID, paints the unit square once.
  EXPECT_EQ(RunContent("BI /W 1 ID abc EIx").paintOps, 1);
  EXPECT_EQ(RunContent("BI /W 1").paintOps, 1);
}

TEST(Interpreter, TokenBudget) {
  // Every attempt to read a token costs one unit, trailing white-space included.
  std::string content = "n";
  content.reserve(10000000);
  for (int i = 1; i < 4999999; ++i) content += " n";
  EXPECT_FALSE(RunContent(content).budgetExhausted);
  EXPECT_TRUE(RunContent(content + " ").budgetExhausted);
  EXPECT_TRUE(RunContent(content + " n").budgetExhausted);
}

TEST(Interpreter, HostileNumbersStayFinite) {
  const pdfink::Box letter = {0, 0, 612, 792};
  // Infinite numbers map to NaN (0 x inf): nothing is recorded.
  EXPECT_FALSE(RunContent("1e999 0 0 1e999 0 0 cm 0 0 1 1 re f", "", pdfink::InkOptions(), letter).hasInk);
  EXPECT_FALSE(RunContent("+nan 0 0 1 0 0 cm 0 0 1 1 re f", "", pdfink::InkOptions(), letter).hasInk);
  EXPECT_FALSE(RunContent("-1e999 -1e999 m 1e999 1e999 l S", "", pdfink::InkOptions(), letter).hasInk);
  // A huge path is clipped to the page.
  auto r = RunContent("-1e300 -1e300 m 1e300 1e300 l S", "", pdfink::InkOptions(), letter);
  EXPECT_TRUE(r.hasInk);
  EXPECT_EQ(r.minY, 0);
}

TEST(Interpreter, ConcatMatrixAppliesTheFirstFirst) {
  const pdfink::Matrix scale = {2, 0, 0, 2, 0, 0}, move = {1, 0, 0, 1, 10, 0};
  EXPECT_EQ(pdfink::ConcatMatrix(scale, move), (pdfink::Matrix{2, 0, 0, 2, 10, 0}));
  EXPECT_EQ(pdfink::ConcatMatrix(move, scale), (pdfink::Matrix{2, 0, 0, 2, 20, 0}));
}

}  // namespace
