// Replays the fuzzers' seeds and every input kept from fuzzing or written
// against a bound (tests/fixtures/pdfink/{seeds,fuzz}/<fuzzer>/) through the
// same entry points: each must return, with a sound result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <string>
#include <vector>

#include "pdfink/document.h"
#include "pdfink/inflate.h"
#include "pdfink/ink_pass.h"
#include "pdfink/interpreter.h"
#include "tests/support/process.h"

namespace {

// Collects every file whose name does not start with a dot from both the seeds and fuzz
// directories of one fuzzer; a directory that cannot be opened adds nothing.
std::vector<std::string> Inputs(const std::string& fuzzer) {
  std::vector<std::string> paths;
  for (const char* kind : {"seeds", "fuzz"}) {
    const std::string dir = std::string(VTRX_SOURCE_DIR) + "/tests/fixtures/pdfink/" + kind + "/" + fuzzer;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') paths.push_back(dir + "/" + e->d_name);
      closedir(d);
    }
  }
  // Sorting the full paths makes the replay order independent of readdir, so a failure shows up at
  // the same input on every run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(FuzzRegression, Inflate) {
  const auto inputs = Inputs("inflate");
  // An empty list would let the loop pass vacuously, for example when the fixture directories are
  // missing.
  ASSERT_FALSE(inputs.empty());
  for (const std::string& path : inputs) {
    const std::string data = vtrx_test::ReadFile(path);
    std::vector<std::uint8_t> out;
    // The return value is not checked: any input may fail. Only the size bound is checked, cap
    // plus 258, because a compressed block may end one match of up to 258 bytes past the cap.
    pdfink::Inflate(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), out);
    EXPECT_LE(out.size(), pdfink::kInflateOutputCap + 258) << path;
  }
}

TEST(FuzzRegression, InkPass) {
  const auto inputs = Inputs("ink_pass");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    pdfink::InkResult r;
    const bool ok = pdfink::RunInkPass(path, pdfink::InkOptions(), r);
    // Success and an empty error text must agree, and each reported height must be finite and
    // within 0 to pageHeight; std::max keeps the upper bound at 0 or above.
    EXPECT_EQ(ok, r.error.empty());
    EXPECT_LE(r.pageInks.size(), 64u);
    for (double v : {r.inkEnd, r.inkEndText, r.inkEndGeom, r.pageHeight}) {
      EXPECT_TRUE(std::isfinite(v));
      EXPECT_GE(v, 0);
      EXPECT_LE(v, std::max(r.pageHeight, 0.0));
    }
  }
}

TEST(FuzzRegression, ContentStream) {
  const auto inputs = Inputs("content_stream");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& path : inputs) {
    const std::string data = vtrx_test::ReadFile(path);
    pdfink::Document doc;
    pdfink::InkOptions options;
    // Painted-canvas mode, a fixed 612 by 60 rectangle, fixedRule and a 1 << 20 decode budget are
    // all set together, so each input also runs through those branches.
    options.canvasPainted = true;
    options.fixedRects.push_back({0, 0, 612, 60});
    pdfink::InkState st(doc, options);
    st.fixedRule = true;
    st.decodeBudget = 1 << 20;
    pdfink::GraphicsState gs;
    gs.clip = st.pageBox;
    // Runs with null resources and nesting depth 0, so font and XObject lookups have nothing to
    // find.
    pdfink::RunContentStream(st, std::vector<std::uint8_t>(data.begin(), data.end()), pdfink::ObjPtr(), gs, 0);
    // minY is only checked once ink was recorded; it must then lie between the page box's lower y
    // (index 1) and upper y (index 3).
    if (st.hasInk) {
      EXPECT_GE(st.minY, st.pageBox[1]) << path;
      EXPECT_LE(st.minY, st.pageBox[3]) << path;
    }
  }
}

}  // namespace
