#include "client/document_start_script.h"

#include <gtest/gtest.h>

#include <regex>

#include "client/pdf_client.h"

namespace {

TEST(DocumentStartScript, TheHoldIsBoundToANameOfTheConversionsOwn) {
  CefRefPtr<PdfClient> a = new PdfClient("a.pdf");
  CefRefPtr<PdfClient> b = new PdfClient("b.pdf");
  // A name no page can guess, and a JavaScript identifier.
  EXPECT_NE(a->measurementHoldName, b->measurementHoldName);
  EXPECT_TRUE(std::regex_match(a->measurementHoldName, std::regex("vtrx[0-9A-Fa-f]{32}"))) << a->measurementHoldName;
  const std::string script = BuildDocumentStartScript(*a);
  // A lexical binding, not a property of the window.
  EXPECT_EQ(script.rfind("const " + a->measurementHoldName + " = ", 0), 0u) << script.substr(0, 80);
  EXPECT_EQ(script.find(b->measurementHoldName), std::string::npos);
  const std::string end = "vantorix.version = 'Vantorix for .NET v26.5.0';";
  EXPECT_EQ(script.substr(script.size() - end.size()), end);
}

}  // namespace
