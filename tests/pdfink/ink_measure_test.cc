// `Vantorix.Cef --ink-measure=<path>`: one JSON line and exit code 0, whatever
// the file is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/pdfink/chromium_pdf.h"
#include "tests/pdfink/mini_pdf.h"
#include "tests/support/process.h"

namespace {

using pdfink_test::PagesPdf;
using pdfink_test::WriteTemp;

// Each call runs the whole program, with env adding variables, under a 60000 time limit.
vtrx_test::CommandResult Measure(const std::string& path, const std::vector<std::string>& env = {}) {
  return vtrx_test::RunProgram({"--ink-measure=" + path}, env, 60000);
}

// The output is compared byte for byte, so key order and number formatting are part of what is
// checked. On an A4 page 841.89 high, a 10 by 10 square at the origin gives inkEnd equal to the
// full page height.
TEST(InkMeasure, ExactLine) {
  vtrx_test::TempDir dir;
  const std::string a4 = WriteTemp(dir, "a4.pdf", PagesPdf({"0 0 10 10 re f"}, "0 0 595.276 841.89"));
  auto r = Measure(a4);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"pages\":1,\"lastPage\":1,\"inkEnd\":841.89,\"inkEndText\":0,\"inkEndGeom\":841.89,"
            "\"pageHeight\":841.89,\"examined\":1,\"readable\":true,\"error\":\"\"}\n");

  // A missing file still exits with 0. ok is false and every count is 0, while readable stays true
  // and error carries the Document's open text.
  const std::string missing = dir.File("missing.pdf");
  r = Measure(missing);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "{\"ok\":false,\"pages\":0,\"lastPage\":0,\"inkEnd\":0,\"inkEndText\":0,\"inkEndGeom\":0,"
            "\"pageHeight\":0,\"examined\":0,\"readable\":true,\"error\":\"cannot open " +
                missing + "\"}\n");
}

TEST(InkMeasure, EveryFileGivesOneValidLine) {
  vtrx_test::TempDir dir;
  // 20 plus 40 CSS pixels of content, which the final check expects as 45 points (60 × 0.75).
  const std::string chromium = pdfink_test::PrintHtml(dir, "page", "<div style='height:20px'>Hello</div><div style='height:40px;background:#000'></div>");
  ASSERT_FALSE(chromium.empty());
  const std::string whole = vtrx_test::ReadFile(chromium);
  // A path with a quote, a backslash and a tab must still yield one parseable line; the file is
  // empty, so the expected error is "empty file".
  const std::string odd = dir.File("we\"ird\\name\tx.pdf");  // quote, backslash and a control character
  vtrx_test::WriteFile(odd, "");
  struct Case {
    std::string path;
    bool ok;
    std::string error;
  };
  // "*" marks the truncated half file, whose outcome may vary; only the shape of its line is
  // checked.
  const Case cases[] = {
      {chromium, true, ""},
      {"", false, "cannot open "},
      {dir.File("none.pdf"), false, "cannot open " + dir.File("none.pdf")},
      {WriteTemp(dir, "empty.pdf", ""), false, "empty file"},
      {WriteTemp(dir, "text.pdf", "just some text, not a PDF at all"), false, "not a PDF"},
      {WriteTemp(dir, "half.pdf", whole.substr(0, whole.size() / 2)), false, "*"},
      {WriteTemp(dir, "head.pdf", whole.substr(0, 40)), false, "no cross-reference table and no objects found"},
      {odd, false, "empty file"},
      {dir.path(), false, "cannot read " + dir.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Measure(c.path);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_FALSE(r.out.empty());
    // The only newline is the last character, so nothing else is printed before or after the JSON.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // exactly one line
    // Passing false makes parse return a discarded value instead of throwing, so a malformed line
    // fails the assertion below.
    nlohmann::json line = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << r.out;
    // Every line has the same ten keys, whether the run succeeded or failed.
    EXPECT_EQ(line.size(), 10u);
    if (c.error == "*") continue;  // any outcome, as long as the line is sound
    EXPECT_EQ(line["ok"], c.ok);
    EXPECT_EQ(line["error"], c.error);
  }
  // A last page with ink: lastPage equals pages and the page is readable.
  nlohmann::json line = nlohmann::json::parse(Measure(chromium).out);
  EXPECT_EQ(line["lastPage"], line["pages"]);
  EXPECT_EQ(line["readable"], true);
  EXPECT_NEAR(line["inkEnd"].get<double>(), 45, 0.01);  // 60 CSS pixels
}

TEST(InkMeasure, UnreadableLastPage) {
  vtrx_test::TempDir dir;
  pdfink_test::MiniPdf pdf;
  const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Add("<< /Type /Pages /Kids [3 0 R] >>");
  pdf.Add("<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  pdf.Add(pdfink_test::MiniPdf::Stream("xx", "/Filter /DCTDecode"));
  // The content stream uses DCTDecode and cannot be read. The expected line counts the page to its
  // full height (inkEnd 792), with text and geometry at 0 and readable false.
  auto r = Measure(WriteTemp(dir, "u.pdf", pdf.Build(catalog)));
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"pages\":1,\"lastPage\":1,\"inkEnd\":792,\"inkEndText\":0,\"inkEndGeom\":0,"
            "\"pageHeight\":792,\"examined\":1,\"readable\":false,\"error\":\"\"}\n");
}

// PDF 1.5 files listed by a cross-reference stream. Objects packed into an object
// stream are out of reach, and the line says why rather than that nothing was
// found; a file whose objects all stand plain is measured.
TEST(InkMeasure, CrossReferenceStreams) {
  using pdfink_test::MiniPdf;
  using pdfink_test::XrefStreamPdf;
  vtrx_test::TempDir dir;
  const std::string content = MiniPdf::Stream("0 0 612 100 re f");
  const std::string packed = WriteTemp(dir, "packed.pdf",
                                       XrefStreamPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
                                                      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"},
                                                     {content}, 1));
  // When the catalog itself is packed, the line gives the unsupported-feature error and all counts
  // are 0.
  EXPECT_EQ(Measure(packed).out,
            "{\"ok\":false,\"pages\":0,\"lastPage\":0,\"inkEnd\":0,\"inkEndText\":0,\"inkEndGeom\":0,"
            "\"pageHeight\":0,\"examined\":0,\"readable\":true,\"error\":\"cross-reference streams are not "
            "supported\"}\n");

  // A plain catalog does not help when the page tree is packed; a file with nothing packed is
  // measured and reports one page.
  struct Case {
    std::string name, pdf;
    bool ok;
    std::string error;
  } cases[] = {
      {"catalog plain, page tree packed",
       XrefStreamPdf({"<< /Type /Pages /Kids [2 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
                      "<< /Type /Page /Parent 1 0 R /Contents 4 0 R >>"},
                     {"<< /Type /Catalog /Pages 1 0 R >>", content}, 3),
       false, "cross-reference streams are not supported"},
      {"nothing packed",
       XrefStreamPdf({}, {"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
                          "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", content},
                     1),
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json line = nlohmann::json::parse(Measure(WriteTemp(dir, "x.pdf", c.pdf)).out);
    EXPECT_EQ(line["ok"], c.ok);
    EXPECT_EQ(line["error"], c.error);
    EXPECT_EQ(line["pages"], c.ok ? 1 : 0);
  }
}

// With tracing on, trace lines come first. The first one is page 2's white fill covering the page,
// so page 2 is examined before page 1. That fill sets no ink end, so lastPage is 1 of 2 pages.
// inkEnd 394.5 is 792 − 397.5, the lowest text y, and inkEndGeom 292 is 792 − 500.
TEST(InkMeasure, TraceLinesComeFirstWhenAsked) {
  vtrx_test::TempDir dir;
  const std::string pdf = WriteTemp(
      dir, "t.pdf", PagesPdf({"0 0 1 rg 0 500 612 100 re f BT /F1 10 Tf 0 400 Td (x) Tj ET", "1 1 1 rg 0 0 612 792 re f"}));
  auto r = Measure(pdf, {"VANTORIX_INK_TRACE=1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "[ink] fill rgb 1.000 1.000 1.000 y 0.0-792.0 (covers page)\n"
            "[ink] fill rgb 0.000 0.000 1.000 y 500.0-600.0\n"
            "[ink] paint y 500.0-600.0 x 0.0-612.0 solid \n"
            "[ink] paint y 397.5-409.0 x 0.0-5.5 \n"
            "{\"ok\":true,\"pages\":2,\"lastPage\":1,\"inkEnd\":394.5,\"inkEndText\":394.5,\"inkEndGeom\":292,"
            "\"pageHeight\":792,\"examined\":2,\"readable\":true,\"error\":\"\"}\n");
  // Only the value 1 turns tracing on: with 0 or yes, the output starts directly with the JSON
  // line.
  EXPECT_EQ(Measure(pdf, {"VANTORIX_INK_TRACE=0"}).out.rfind("{", 0), 0u);
  EXPECT_EQ(Measure(pdf, {"VANTORIX_INK_TRACE=yes"}).out.rfind("{", 0), 0u);
}

}  // namespace
