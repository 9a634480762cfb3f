#include "client/pdf_client.h"

#include "client/devtools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

CefRect ViewOf(CefRefPtr<PdfClient> client) {
  CefRect rect;
  client->GetRenderHandler()->GetViewRect(nullptr, rect);
  return rect;
}

TEST(PdfClientView, SizeFollowsViewportOrPrintableArea) {
  struct Case {
    const char* name;
    std::function<void(PdfClient&)> set;
    int width;
    int height;
  } cases[] = {
      // A PDF's page sees one printed page: A4 portrait at the view width.
      {"defaults", [](PdfClient&) {}, 1024, 1448},
      {"A4 portrait, marker", [](PdfClient& c) { c.contentEndMarker = true; }, 1024, 1448},
      {"png: a window 800 px high, whatever the paper",
       [](PdfClient& c) {
         c.outputFormat = "png";
         c.contentEndMarker = true;
         c.landscape = true;
       },
       1024, 800},
      {"upper-case PNG is a PDF", [](PdfClient& c) {
         c.outputFormat = "PNG";
         c.contentEndInk = true;
       },
       1024, 1448},
      {"landscape with margins",
       [](PdfClient& c) {
         c.firstPageAvailableHeight = 100;
         c.landscape = true;
         c.paperWidth = 600;
         c.paperHeight = 800;
         c.marginLeft = c.marginRight = 100;
         c.marginTop = 50;
         c.marginBottom = 150;
         c.viewportWidth = 1300;
       },
       1300, 867},  // 1300 * 400 / 600, half away from zero
      {"landscape A4: no shorter than a scroll step",
       [](PdfClient& c) { c.landscape = true; }, 1024, 800},
      {"no printable width",
       [](PdfClient& c) {
         c.contentEndMarker = true;
         c.marginLeft = 300;
         c.marginRight = 295.28;
       },
       1024, 800},
      {"capped at 32767",
       [](PdfClient& c) {
         c.contentEndMarker = true;
         c.paperWidth = 10;
         c.paperHeight = 100000;
       },
       1024, 32767},
      {"explicit height always wins",
       [](PdfClient& c) {
         c.contentEndMarker = true;
         c.viewportHeight = 700;
       },
       1024, 700},
      {"a strip of paper",
       [](PdfClient& c) {
         c.contentEndMarker = true;
         c.paperWidth = 100000;
         c.paperHeight = 10;
         c.viewportWidth = 10;
       },
       10, 800},
  };
  for (const auto& c : cases) {
    CefRefPtr<PdfClient> client = new PdfClient("out.pdf");
    c.set(*client);
    const CefRect r = ViewOf(client);
    EXPECT_EQ(r.x, 0) << c.name;
    EXPECT_EQ(r.y, 0) << c.name;
    EXPECT_EQ(r.width, c.width) << c.name;
    EXPECT_EQ(r.height, c.height) << c.name;
  }
}

TEST(PdfClientView, HandlerIsCreatedOnceAndResizedInPlace) {
  CefRefPtr<PdfClient> client = new PdfClient("out.pdf");
  CefRefPtr<CefRenderHandler> first = client->GetRenderHandler();
  client->renderHandler->viewHeight = 5000;
  client->viewportWidth = 10;  // later option changes do not matter any more
  CefRefPtr<CefRenderHandler> second = client->GetRenderHandler();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(ViewOf(client).height, 5000);
  EXPECT_EQ(ViewOf(client).width, 1024);
}

TEST(PdfClient, StartsWithOneReferenceAndTheDefaultLogContext) {
  CefRefPtr<PdfClient> client = new PdfClient("/tmp/x.pdf");
  EXPECT_TRUE(client->HasOneRef());
  EXPECT_EQ(client->outputPath, "/tmp/x.pdf");
  EXPECT_EQ(client->logContext.get(), &g_log_context);
  EXPECT_EQ(client->GetLoadHandler().get(), static_cast<CefLoadHandler*>(client.get()));
  EXPECT_EQ(client->GetRequestHandler().get(), static_cast<CefRequestHandler*>(client.get()));
  EXPECT_TRUE(client->HasOneRef());  // the getters' references are gone again
  // Dropping the client releases its sink without deleting the process default.
  std::weak_ptr<LogContext> context = client->logContext;
  client = nullptr;
  EXPECT_TRUE(context.expired());
}

TEST(PdfClient, AnEndedConversionWritesNoDocument) {
  // A page step that answers after the conversion failed or was cancelled must not
  // print: the steps reach the browser only while the conversion is running.
  char dir[] = "/tmp/vtrx_ended_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const char* format : {"pdf", "png"}) {
    const std::string out = std::string(dir) + "/out." + format;
    CefRefPtr<PdfClient> client = new PdfClient(out);
    client->outputFormat = format;
    client->finished = true;
    client->DoPrintActual(nullptr);
    client->DoCapturePng(nullptr);
    EXPECT_NE(access(out.c_str(), F_OK), 0) << format;
  }
  rmdir(dir);
}

}  // namespace

namespace {

TEST(EvaluateAnswer, AScriptThatThrewGivesNoAnswer) {
  CefRefPtr<CefValue> v = EvaluateAnswer(R"({"result": {"type": "number", "value": 7}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetInt(), 7);
  // What a page throws comes back as the result, beside the exception's details.
  EXPECT_FALSE(EvaluateAnswer(
      R"({"result": {"type": "number", "value": 7}, "exceptionDetails": {"text": "Uncaught 7"}})"));
  EXPECT_FALSE(EvaluateAnswer(R"({"result": {"type": "undefined"}})"));
  EXPECT_FALSE(EvaluateAnswer("not json"));
}

}  // namespace
