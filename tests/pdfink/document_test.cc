#include "pdfink/document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/pdfink/mini_pdf.h"

namespace {

using pdfink::Document;
using pdfink::ObjPtr;
using pdfink::ObjType;
using pdfink_test::MiniPdf;

class DocumentTest : public ::testing::Test {
 protected:
  // Opens data as a file; the error text lands in error_.
  std::unique_ptr<Document> Open(const std::string& data) {
    auto doc = std::make_unique<Document>();
    error_.clear();
    opened_ = doc->Open(pdfink_test::WriteTemp(dir_, "f" + std::to_string(++files_) + ".pdf", data), &error_);
    return doc;
  }

  static ObjPtr Get(Document& doc, int num) {
    ObjPtr ref = pdfink::MakeObj();
    ref->type = ObjType::Ref;
    ref->refNum = num;
    return pdfink::Resolve(doc, ref);
  }

  // The value of /V in object num, or -1.
  static double V(Document& doc, int num) {
    ObjPtr obj = Get(doc, num);
    return obj->IsDictLike() ? pdfink::GetNumber(doc, pdfink::DictGet(*obj, "V"), -1) : -1;
  }

  vtrx_test::TempDir dir_;
  int files_ = 0;
  std::string error_;
  bool opened_ = false;
};

TEST_F(DocumentTest, OpenFailures) {
  Document doc;
  std::string error;
  EXPECT_FALSE(doc.Open(dir_.File("missing.pdf"), &error));
  EXPECT_EQ(error, "cannot open " + dir_.File("missing.pdf"));
  EXPECT_FALSE(Document().Open("", &error));
  EXPECT_EQ(error, "cannot open ");
  EXPECT_FALSE(Document().Open(dir_.path(), &error));
  EXPECT_EQ(error, "cannot read " + dir_.path());
  EXPECT_FALSE(Document().Open(dir_.path(), nullptr));  // no error text asked for

  const std::pair<std::string, const char*> cases[] = {
      {"", "empty file"},
      {"%PDF-1.4\n123456", "not a PDF"},  // 15 bytes
      {"\xEF\xBB\xBF%PDF-1.4\n1 0 obj << >> endobj", "not a PDF"},
      {"\n%PDF-1.4\n1 0 obj << >> endobj", "not a PDF"},
      {"%PDF-1.4\nnothing here that looks like an object", "no cross-reference table and no objects found"},
      {"%PDF-1.4\n1 0 obj << /Type /Page >> endobj\n", "no cross-reference table and no objects found"},
      {"%PDF-1.4\n1 0 obj 42 endobj\ntrailer << /Root 1 0 R >>\n", "no catalog"},
      // A catalog packed into an object stream, which only a cross-reference stream
      // locates: on its own, and beside a table whose trailer points to that stream.
      {pdfink_test::XrefStreamPdf({"<< /Type /Catalog >>"}, {}, 1), pdfink::kXrefStreamsUnsupported},
      {"%PDF-1.5\n1 0 obj 42 endobj\ntrailer << /Root 1 0 R /XRefStm 9 >>\n", pdfink::kXrefStreamsUnsupported},
  };
  for (const auto& [data, message] : cases) {
    Open(data);
    EXPECT_FALSE(opened_);
    EXPECT_EQ(error_, message) << data;
  }
}

// A file whose table names the first of two copies of object 3 (V 1), while
// the last header in the file is the second copy (V 2): reading through the
// table gives 1, the rebuild scan gives 2.
std::string TwoCopies(const std::string& trailerRoot, const std::string& startxref, const std::string& tail = "") {
  std::string out = "%PDF-1.4\n";
  const std::size_t o1 = out.size();
  out += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  const std::size_t o2 = out.size();
  out += "2 0 obj << /Type /Pages /Kids [] >> endobj\n";
  const std::size_t o3 = out.size();
  out += "3 0 obj << /V 1 >> endobj\n";
  out += "3 0 obj << /V 2 >> endobj\n";
  const std::size_t xref = out.size();
  out += "xref\n0 4\n" + MiniPdf::Entry(0, 'f') + MiniPdf::Entry(o1, 'n') + MiniPdf::Entry(o2, 'n') +
         MiniPdf::Entry(o3, 'n');
  out += "trailer << /Size 4 " + trailerRoot + " >>\nstartxref\n" +
         (startxref.empty() ? std::to_string(xref) : startxref) + "\n%%EOF\n" + tail;
  return out;
}

TEST_F(DocumentTest, TableOrRebuildScan) {
  struct Case {
    const char* what;
    std::string data;
    double v;
  };
  // A /Prev cycle back to the same table (also through the white-space before
  // it) is read once and still opens through the table.
  const std::size_t ownTable = TwoCopies("/Root 1 0 R", "").find("xref\n0 4");
  const Case cases[] = {
      {"the table", TwoCopies("/Root 1 0 R", ""), 1},
      {"a /Prev to its own table", TwoCopies("/Root 1 0 R /Prev " + std::to_string(ownTable), ""), 1},
      {"a /Prev to the line end before it", TwoCopies("/Root 1 0 R /Prev " + std::to_string(ownTable - 1), ""), 1},
      {"startxref more than 2048 bytes before the end", TwoCopies("/Root 1 0 R", "", "%" + std::string(3000, 'x')), 2},
      {"startxref offset 0", TwoCopies("/Root 1 0 R", "0"), 2},
      {"startxref offset past the end", TwoCopies("/Root 1 0 R", "99999"), 2},
      {"trailer without Root", TwoCopies("", ""), 2},
  };
  for (const Case& c : cases) {
    auto doc = Open(c.data);
    ASSERT_TRUE(opened_) << c.what << ": " << error_;
    EXPECT_EQ(V(*doc, 3), c.v) << c.what;
  }
}

TEST_F(DocumentTest, NoTrailerAtAllFindsTheCatalog) {
  auto doc = Open(
      "%PDF-1.4\n4 0 obj << /Type /Page >> endobj\n2 0 obj << /Type /Catalog /Pages 3 0 R >> endobj\n"
      "3 0 obj << /Type /Pages /Kids [4 0 R] >> endobj\n");
  ASSERT_TRUE(opened_) << error_;
  EXPECT_EQ(doc->Pages().size(), 1u);
}

TEST_F(DocumentTest, IncrementalUpdateNewestWins) {
  MiniPdf pdf;
  const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Add("<< /Type /Pages /Kids [] >>");
  pdf.Add("<< /V 1 >>");
  std::string data = pdf.Build(catalog);
  const std::size_t firstXref = data.find("xref\n0 ");
  const std::size_t o3 = data.size();
  data += "3 0 obj << /V 2 >> endobj\n";
  const std::size_t xref = data.size();
  data += "xref\n3 1\n" + MiniPdf::Entry(o3, 'n') + "trailer << /Size 4 /Root 1 0 R /Prev " +
          std::to_string(firstXref) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  auto doc = Open(data);
  ASSERT_TRUE(opened_) << error_;
  EXPECT_EQ(V(*doc, 3), 2);
  EXPECT_EQ(V(*doc, 2), -1);  // object 2 comes from the older section
  EXPECT_EQ(Get(*doc, 2)->dict.count("Kids"), 1u);
}

TEST_F(DocumentTest, XrefEntryForms) {
  // 20-byte entries ending CR LF, 19-byte entries ending LF, and a free entry.
  std::string data = "%PDF-1.4\n";
  const std::size_t o1 = data.size();
  data += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  const std::size_t o2 = data.size();
  data += "2 0 obj << /Type /Pages /Kids [] /V 7 >> endobj\n";
  const std::size_t o3 = data.size();
  data += "3 0 obj << /V 3 >> endobj\n";
  const std::size_t xref = data.size();
  char e1[32], e2[32], e3[32];
  std::snprintf(e1, sizeof e1, "%010zu 00000 n\r\n", o1);
  std::snprintf(e2, sizeof e2, "%010zu 00000 n\n", o2);
  std::snprintf(e3, sizeof e3, "%010zu 00000 f\n", o3);
  data += std::string("xref\n0 4\n0000000000 65535 f\r\n") + e1 + e2 + e3 +
          "trailer << /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  auto doc = Open(data);
  ASSERT_TRUE(opened_) << error_;
  EXPECT_EQ(V(*doc, 2), 7);
  EXPECT_EQ(V(*doc, 3), -1);  // free: not looked up, although the object is there
  EXPECT_EQ(doc->xref.size(), 2u);
}

TEST_F(DocumentTest, ReferencesAndStreams) {
  MiniPdf pdf;
  const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Add("<< /Type /Pages /Kids [] >>");
  const int self = pdf.Add("3 0 R");
  const int a = pdf.Add("5 0 R");
  pdf.Add("4 0 R");  // 4 -> 5 -> 4
  const int zeroLength = pdf.Add("<< /Length 0 >>\nstream\nabc\nendstream");
  const int wrongLength = pdf.Add("<< /Length 2 >>\nstream\r\nabcdef \r\n endstream");
  const int refLength = pdf.Add("<< /Length 9 0 R >>\nstream\nxyz\nendstream");
  pdf.Add("3");
  const int fl = pdf.Add(MiniPdf::Stream(pdfink_test::StoredDeflate("q Q"), "/Filter [ /Fl ]"));
  const int flate = pdf.Add(MiniPdf::Stream(pdfink_test::StoredDeflate("BT"), "/Filter /FlateDecode /DecodeParms [ << /Predictor 12 >> ]"));
  const int lzw = pdf.Add(MiniPdf::Stream("abc", "/Filter /LZWDecode"));
  const int predictor = pdf.Add(MiniPdf::Stream(pdfink_test::StoredDeflate("x"), "/Filter /FlateDecode /DecodeParms << /Predictor 12 >>"));
  const int damaged = pdf.Add(MiniPdf::Stream(pdfink_test::StoredDeflate("abcdef").substr(0, 9), "/Filter /FlateDecode"));
  const int endobj = pdf.Add("");
  auto doc = Open(pdf.Build(catalog));
  ASSERT_TRUE(opened_) << error_;

  EXPECT_EQ(Get(*doc, self)->type, ObjType::Null);
  EXPECT_EQ(Get(*doc, a)->type, ObjType::Null);
  EXPECT_EQ(Get(*doc, endobj)->type, ObjType::Null);

  auto data = [&](int num) {
    std::vector<std::uint8_t> out;
    if (!pdfink::StreamData(*doc, Get(*doc, num), out)) return std::string("<fails>");
    return std::string(out.begin(), out.end());
  };
  EXPECT_EQ(data(zeroLength), "abc");
  EXPECT_EQ(data(wrongLength), "abcdef");
  EXPECT_EQ(data(refLength), "xyz");
  EXPECT_EQ(data(fl), "q Q");
  EXPECT_EQ(data(flate), "BT");  // a DecodeParms array is not read
  EXPECT_EQ(data(lzw), "<fails>");
  EXPECT_EQ(data(predictor), "<fails>");
  EXPECT_EQ(data(damaged), "<fails>");
  EXPECT_EQ(data(catalog), "<fails>");  // no stream
}

TEST_F(DocumentTest, WrongOffsetsAreRepairedByAScan) {
  MiniPdf pdf;
  const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Add("<< /Type /Pages /Kids [3 0 R 4 0 R] >>");
  pdf.Add("<< /Type /Page >>");
  pdf.Add("<< /Type /Page >>");
  std::string data = pdf.Build(catalog);
  // Shift every object by 5 bytes after the table was laid out.
  data.insert(data.find("1 0 obj"), "     ");
  auto doc = Open(data);
  ASSERT_TRUE(opened_) << error_;
  EXPECT_EQ(doc->Pages().size(), 2u);
  ASSERT_TRUE(doc->trailer);
  EXPECT_EQ(doc->trailer->dict.count("Size"), 1u);  // the table's trailer is kept
}

TEST_F(DocumentTest, PageTree) {
  MiniPdf pdf;
  const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  // 2: root with a page, an empty Pages node, an untyped leaf, and a subtree
  // whose Kids point back at the root.
  pdf.Add("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 3 0 R] >>");
  pdf.Add("<< /Type /Page /V 1 >>");
  pdf.Add("<< /Type /Pages >>");
  pdf.Add("<< /V 2 >>");
  pdf.Add("<< /Type /Pages /Kids [2 0 R 7 0 R] >>");
  pdf.Add("<< /Type /Page /V 3 >>");
  auto doc = Open(pdf.Build(catalog));
  ASSERT_TRUE(opened_) << error_;
  const auto& pages = doc->Pages();
  ASSERT_EQ(pages.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pdfink::GetNumber(*doc, pdfink::DictGet(*pages[i], "V"), 0), i + 1);
  EXPECT_EQ(&doc->Pages(), &pages);  // computed once
}

TEST_F(DocumentTest, InheritanceStopsOnCyclesAndDepth) {
  MiniPdf pdf;
  const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Add("<< /Type /Pages /Kids [3 0 R] /Parent 3 0 R >>");
  pdf.Add("<< /Type /Page /Parent 2 0 R >>");
  // A parent chain of 100 nodes, the MediaBox on the last.
  int first = 0;
  for (int i = 0; i < 100; ++i) {
    const int num = pdf.Add("<< /Parent " + std::to_string(4 + i + 1) + " 0 R " + (i == 99 ? "/MediaBox [0 0 1 1]" : "") + " >>");
    if (i == 0) first = num;
  }
  auto doc = Open(pdf.Build(catalog));
  ASSERT_TRUE(opened_) << error_;
  EXPECT_EQ(pdfink::GetInherited(*doc, doc->Pages().at(0), "MediaBox")->type, ObjType::Null);
  EXPECT_EQ(pdfink::GetInherited(*doc, Get(*doc, first), "MediaBox")->type, ObjType::Null);  // 100 up: too far
  EXPECT_EQ(pdfink::GetInherited(*doc, Get(*doc, first + 40), "MediaBox")->type, ObjType::Array);
}

TEST_F(DocumentTest, HostileChainsEndQuietly) {
  // Each stream's Length names the next object; every object refers onwards:
  // resolution nests, and must stop well before the stack does.
  MiniPdf pdf;
  const int catalog = pdf.Add("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Add("<< /Type /Pages /Kids [] >>");
  const int n = 20000;
  for (int i = 0; i < n; ++i) pdf.Add("<< /Length " + std::to_string(3 + i + 1) + " 0 R >>\nstream\nab\nendstream");
  const int refs = pdf.Add(std::to_string(3 + n + 1) + " 0 R");
  for (int i = 0; i < n; ++i) pdf.Add(std::to_string(refs + i + 2) + " 0 R");
  auto doc = Open(pdf.Build(catalog));
  ASSERT_TRUE(opened_) << error_;
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(pdfink::StreamData(*doc, Get(*doc, 3), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "ab");
  EXPECT_EQ(Get(*doc, refs)->type, ObjType::Null);
}

}  // namespace
