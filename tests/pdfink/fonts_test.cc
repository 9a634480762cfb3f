#include "pdfink/fonts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pdfink/ink_test_support.h"

namespace {

using pdfink_test::RunContent;

// Text boxes are seen through the lowest ink: flipping y shows the ascent,
// turning x into -y shows the width.
constexpr const char* kFlipY = "1 0 0 -1 0 0 cm ";
constexpr const char* kXDown = "0 -1 1 0 0 0 cm ";  // device y = -x
constexpr const char* kXUp = "0 1 -1 0 0 0 cm ";    // device y = x

TEST(Fonts, TextBoxEstimate) {
  const std::string hello = "BT /F1 12 Tf (Hello) Tj ET";
  auto r = RunContent(hello);
  EXPECT_DOUBLE_EQ(r.minY, -3);  // descent 0.25 em
  EXPECT_DOUBLE_EQ(r.minYText, -3);
  EXPECT_EQ(r.minYGeom, 1e300);
  EXPECT_DOUBLE_EQ(RunContent(kFlipY + hello).minY, -10.8);  // ascent 0.9 em
  EXPECT_DOUBLE_EQ(RunContent(kXDown + hello).minY, -33);    // 5 glyphs of 0.55 em
  EXPECT_DOUBLE_EQ(RunContent(kXUp + hello).minY, 0);

  // Invisible text records nothing but still moves the text matrix.
  EXPECT_FALSE(RunContent("BT /F1 12 Tf 3 Tr (Hello) Tj ET").hasInk);
  EXPECT_DOUBLE_EQ(RunContent(std::string(kXUp) + "BT /F1 12 Tf 7 Tr (Hello) Tj 0 Tr (X) Tj ET").minY, 33);

  // TJ: one box for the whole array, numbers move by thousandths of the size.
  EXPECT_DOUBLE_EQ(RunContent(std::string(kXDown) + "BT /F1 10 Tf [(AB) -1000 (D)] TJ ET").minY, -26.5);
  // Character spacing, horizontal scaling and rise.
  EXPECT_DOUBLE_EQ(RunContent(std::string(kXDown) + "BT /F1 10 Tf 1 Tc 50 Tz (AB) Tj ET").minY, -6.5);
  EXPECT_DOUBLE_EQ(RunContent("BT /F1 10 Tf 4 Ts (AB) Tj ET").minY, 1.5);

  // Size 0 shows nothing until the size changes.
  EXPECT_FALSE(RunContent("BT /F1 0 Tf (Hello) Tj ET").hasInk);
  EXPECT_TRUE(RunContent("BT /F1 0 Tf (Hello) Tj /F1 1 Tf (x) Tj ET").hasInk);
}

TEST(Fonts, TextPositioning) {
  EXPECT_DOUBLE_EQ(RunContent("BT /F1 10 Tf 72 -700 Td (a) Tj ET").minY, -702.5);
  EXPECT_DOUBLE_EQ(RunContent("BT /F1 10 Tf 0 100 Td 0 -30 Td (a) Tj ET").minY, 67.5);  // Td moves the line start
  EXPECT_DOUBLE_EQ(RunContent("BT /F1 10 Tf 0 -12 TD T* (a) Tj ET").minY, -26.5);     // TD sets the leading
  EXPECT_DOUBLE_EQ(RunContent("BT /F1 10 Tf 14 TL (a) ' ET").minY, -16.5);
  EXPECT_DOUBLE_EQ(RunContent("BT /F1 10 Tf 14 TL 1 2 (a) \" ET").minY, -16.5);
  EXPECT_DOUBLE_EQ(RunContent("BT /F1 10 Tf 1 0 0 1 5 -40 Tm (a) Tj ET").minY, -42.5);
  EXPECT_DOUBLE_EQ(RunContent("BT /F1 10 Tf 2 0 0 2 0 0 Tm (a) Tj ET").minY, -5);
  EXPECT_DOUBLE_EQ(RunContent("1 0 0 1 0 -100 cm BT /F1 10 Tf (a) Tj ET").minY, -102.5);
}

TEST(Fonts, MetricsFromResources) {
  const std::string resources =
      "<< /Font <<"
      " /Plain << /Subtype /Type1 >>"
      " /Small << /Subtype /TrueType /FontDescriptor << /Ascent 500 /Descent -100 >> >>"
      " /Big << /Subtype /TrueType /FontDescriptor << /Ascent 1100 /Descent 300 >> >>"
      " /BBox << /Subtype /Type1 /FontDescriptor << /Ascent 0 /FontBBox [0 -300 1000 1200] >> >>"
      " /BBoxUp << /Subtype /Type1 /FontDescriptor << /FontBBox [0 100 1000 1200] >> >>"
      " /T3 << /Subtype /Type3 /FontBBox [0 -200 1000 800] /FontMatrix [0.001 0 0 0.001 0 0] >>"
      " /T3NoBox << /Subtype /Type3 >>"
      " /T3Big << /Subtype /Type3 /FontBBox [0 0 1 2] /FontMatrix [1 0 0 -1 0 0.5] >>"
      " /CID << /Subtype /Type0 /DescendantFonts [ << /FontDescriptor << /Ascent 800 /Descent -150 >> >> ] >>"
      " /CIDBare << /Subtype /Type0 >>"
      " /NotAFont 5"
      " >> >>";
  struct Case {
    const char* name;
    double ascent, descent;
    bool twoByte;
  };
  const Case cases[] = {
      {"Plain", 0.9, -0.25, false},   {"Small", 0.75, -0.2, false},   {"Big", 1.1, -0.3, false},
      {"BBox", 1.2, -0.3, false},     {"BBoxUp", 1.2, -0.25, false},  {"T3", 0.8, -0.2, false},
      {"T3NoBox", 0.9, -0.25, false}, {"T3Big", 0.5, -1.5, false},    {"CID", 0.8, -0.2, true},
      {"CIDBare", 0.9, -0.25, true},  {"NotAFont", 0.9, -0.25, false}, {"Missing", 0.9, -0.25, false},
  };
  pdfink::Document doc;
  pdfink::InkOptions options;
  pdfink::InkState st(doc, options);
  const pdfink::ObjPtr res = pdfink_test::ParseText(resources);
  for (const Case& c : cases) {
    const pdfink::FontMetrics fm = pdfink::GetFontMetrics(st, res, c.name);
    EXPECT_DOUBLE_EQ(fm.ascent, c.ascent) << c.name;
    EXPECT_DOUBLE_EQ(fm.descent, c.descent) << c.name;
    EXPECT_EQ(fm.twoByte, c.twoByte) << c.name;
  }
  EXPECT_EQ(st.fontCache.size(), 1u);
  EXPECT_EQ(st.fontCache.begin()->second.size(), std::size(cases));

  // A Type0 font counts two bytes as one glyph: 5 bytes make 3 glyphs.
  EXPECT_DOUBLE_EQ(RunContent(std::string(kXDown) + "BT /CID 12 Tf (ABCDE) Tj ET", resources).minY, -19.8);
  EXPECT_DOUBLE_EQ(RunContent(std::string(kXDown) + "BT /CID 10 Tf [(ABC) (D)] TJ ET", resources).minY, -16.5);
  // The descriptor's descent shapes the box.
  EXPECT_DOUBLE_EQ(RunContent("BT /Small 10 Tf (a) Tj ET", resources).minY, -2);
}

}  // namespace
