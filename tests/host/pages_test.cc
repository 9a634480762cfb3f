// What a page may do in the library: its workers and its speculation rules keep to the
// request's local-file and loopback settings, and a popup neither stalls nor outlives its
// request.
#include <nlohmann/json.hpp>

#include "tests/host/host_fixture.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/request_log.h"
#include "tests/support/prefetch_rules_page.h"
#include "tests/support/worker_probes.h"

using namespace vtrx_test;

namespace {

// The library runs Chromium with file access for local pages, for every request: a
// request that refuses local files must still keep every worker from them. A service
// worker needs a secure page that is not loopback: a public name over HTTPS, reached
// through the test's proxy.
TEST_F(HostTest, WorkersOfEveryKindKeepToTheLocalFileAndLoopbackSettings) {
  TempDir keys;
  CommandResult made = RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                   "/CN=public.example", "-keyout", keys.File("key.pem"), "-out", keys.File("cert.pem")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  FixtureServer tls({"--tls-cert=" + keys.File("cert.pem"), "--tls-key=" + keys.File("key.pem")});
  FixtureServer proxy({"--tunnel-to=" + std::to_string(tls.port())});
  Start(1, {{"VTRX_HOST_SWITCHES",
             "--proxy-server=http://127.0.0.1:" + std::to_string(proxy.port()) + " --ignore-certificate-errors"}});
  const std::string secret = server_.Url("/requests/secret.html");
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "settings on" : "settings off");
    const std::string settings = std::string(", \"windowStatus\": \"probed\", \"localFilesEnabled\": ") +
                                 (open ? "true" : "false") + ", \"localhostEnabled\": " + (open ? "true" : "false");
    server_.ClearLog();
    const std::string html = WorkerProbes(FixtureFileUrl("requests/secret.html"), secret, open);
    HostRequest local("{\"htmlString\": " + nlohmann::json(html).dump() + settings + "}");
    ASSERT_EQ(local.Convert(lib_), 0) << local.LogText();
    const std::string text = PdfText(local.OutputPath());
    for (const std::string& line : ProbeLines(open ? "read" : "refused"))
      EXPECT_TRUE(Contains(text, line)) << line << "\n" << text;
    EXPECT_EQ(Contains(text, "file script: ran"), open) << text;
    for (const std::string& kind : ProbeKinds()) {
      EXPECT_EQ(ServerHits("/requests/secret.html?" + kind), open ? 1 : 0) << kind;
      // A shared worker's loopback call is refused by Chromium itself: no line names it.
      EXPECT_EQ(Contains(local.LogText(), "Blocked request: " + secret + "?" + kind), !open && kind != "shared")
          << kind;
    }

    // A new worker script for each run, so that it installs again.
    const std::string to = secret + "?service-" + (open ? "on" : "off");
    HostRequest service("{\"url\": \"https://public.example/requests/service_probe.html?to=" + to + "\"" + settings +
                        "}");
    ASSERT_EQ(service.Convert(lib_), 0) << service.LogText();
    const std::string page = PdfText(service.OutputPath());
    EXPECT_TRUE(Contains(page, "service worker page")) << page;
    EXPECT_FALSE(Contains(page, "registration failed")) << page;
    EXPECT_EQ(ServerHits("/requests/secret.html?service-"), open ? 1 : 0) << server_.RequestLog();
    // Refused by Chromium itself, as a shared worker's.
    EXPECT_FALSE(Contains(service.LogText(), "Blocked request: " + to)) << service.LogText();
  }
  ShutdownLeavesNoChromium();
}

// The library's one Chromium has speculative loading off for every request: speculation
// rules reach no loopback page, and a page's navigation to a speculated page is filtered
// like any other, refused or let through by its own request's setting.
TEST_F(HostTest, SpeculationRulesReachNoLoopbackPage) {
  Start(1);
  const std::string loopback = server_.Url("/requests/prefetched.html");
  struct Case {
    std::string name, navigatesTo;  // "": the page stays
    bool loopbackOn;
  };
  const std::vector<Case> cases = {
      {"going to the prefetched page, refused", "prefetch", false},
      {"staying, refused", "", false},
      {"going to the prerendered page, allowed", "prerender", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    HostRequest r("{\"htmlString\": " + nlohmann::json(SpeculationPage(loopback, c.navigatesTo)).dump() +
                  ", \"localhostEnabled\": " + (c.loopbackOn ? "true" : "false") +
                  (c.navigatesTo.empty() ? ", \"conversionDelay\": 500" : ", \"windowStatus\": \"arrived\"") + "}");
    const int status = r.Convert(lib_);
    const std::vector<nlohmann::json> reached = RequestsTo(server_, "/requests/");
    if (c.loopbackOn) {
      ASSERT_EQ(status, 0) << r.LogText();
      EXPECT_TRUE(Contains(PdfText(r.OutputPath()), "LOOPBACK SECRET")) << PdfText(r.OutputPath());
      ASSERT_EQ(reached.size(), 1u) << server_.RequestLog();
      EXPECT_EQ(reached[0]["path"], "/requests/prefetched.html?" + c.navigatesTo);
      EXPECT_EQ(Header(reached[0], "Sec-Purpose"), "");
      continue;
    }
    if (c.navigatesTo.empty()) {
      ASSERT_EQ(status, 0) << r.LogText();
      const std::string text = PdfText(r.OutputPath());
      EXPECT_TRUE(Contains(text, "speculating page")) << text;
      EXPECT_FALSE(Contains(text, "LOOPBACK SECRET")) << text;
    } else {
      EXPECT_NE(status, 0) << r.LogText();
      EXPECT_TRUE(Contains(r.LogText(), "Blocked request: " + loopback + "?" + c.navigatesTo)) << r.LogText();
    }
    EXPECT_TRUE(reached.empty()) << server_.RequestLog();
  }
  ShutdownLeavesNoChromium();
}

// Chromium refuses the popup where it starts: no target, no renderer, no request.
TEST_F(HostTest, APopupNeitherStallsNorOutlivesItsRequest) {
  Start(1);
  const size_t base = ChromiumDescendants("renderer").size();
  for (const char* how : {"opener", "noopener", "later", "opener"}) {
    SCOPED_TRACE(how);
    HostRequest r(Config(std::string("/program/popup.html?") + how, R"(, "windowStatus": "done")"));
    ASSERT_EQ(r.Convert(lib_), 0) << r.LogText();
    EXPECT_TRUE(Contains(PdfText(r.OutputPath()), "window.open gave null and went on")) << PdfText(r.OutputPath());
    EXPECT_TRUE(WaitUntil([&] { return ChromiumDescendants("renderer").size() <= base; }, kEventuallyMs))
        << ChromiumDescendants("renderer").size() << " renderers, " << base << " before the first request";
  }
  EXPECT_EQ(ServerHits("/program/popup_target"), 0) << server_.RequestLog();
  ShutdownLeavesNoChromium();
}

// A page sees a window at least as large as its view, as in Chromium's own window, and a
// short page is trimmed to its content, not to that window.
TEST_F(HostTest, APageSeesItsWindowAndAShortOneIsTrimmedToItsContent) {
  Start(1);
  for (const char* format : {"pdf", "png"}) {
    SCOPED_TRACE(format);
    HostRequest r(Config("/capture/window_sizes.html", std::string(R"(, "outputFormat": ")") + format + "\""),
                  std::string("out.") + format);
    ASSERT_EQ(r.Convert(lib_), 0) << r.LogText();
    const nlohmann::json json = nlohmann::json::parse(r.OutputJson(), nullptr, false);
    ASSERT_TRUE(json.is_object() && json["console"].is_array()) << r.OutputJson();
    int ow = 0, oh = 0, iw = 0, ih = 0;
    // The last sizes the page saw.
    for (const auto& m : json["console"])
      std::sscanf(m["message"].get<std::string>().c_str(), "outer %dx%d inner %dx%d", &ow, &oh, &iw, &ih);
    EXPECT_GT(iw, 0) << json.dump();
    EXPECT_GE(ow, iw);
    EXPECT_GE(oh, ih);
    if (std::string(format) == "pdf") {
      const PdfInfo info = ReadPdfInfo(r.OutputPath());
      EXPECT_EQ(info.pages, 1);
      EXPECT_LT(info.height_pt, 150) << "the sticky footer's body holds its content only";
    }
  }
  // A footer at the window's bottom stays below the content; the page hears nothing of the
  // measurement and none of its wrapped built-ins runs in the tiny view.
  HostRequest receipt(Config("/layout/receipt.html"), "receipt.pdf");
  ASSERT_EQ(receipt.Convert(lib_), 0) << receipt.LogText();
  EXPECT_NEAR(ReadPdfInfo(receipt.OutputPath()).height_pt, 0.775104 * 221 * 0.75, 2.5) << receipt.LogText();
  HostRequest traces(Config("/capture/measure_traces.html"), "traces.pdf");
  ASSERT_EQ(traces.Convert(lib_), 0) << traces.LogText();
  const std::string heard = traces.OutputJson();
  EXPECT_NE(heard.find("sentinel notice 1 true"), std::string::npos) << heard;
  for (const char* none : {"tiny view", "sentinel notice 2", "\"resize ", "transition"})
    EXPECT_EQ(heard.find(none), std::string::npos) << none << " in: " << heard;
  ShutdownLeavesNoChromium();
}

// A page's console cannot take the host application's memory: a request keeps a bounded
// part of what its page logs and counts the rest in the output JSON, and a page that is
// still logging does not hold its request past the navigation timeout.
TEST_F(HostTest, AConsoleFloodKeepsTheHostsMemoryBounded) {
  Start(2);
  // 3000 messages of 10 KB (30 MB), and a page that would log for minutes, side by side.
  HostRequest flood(Config("/console/flood.html?n=3000&size=10000"));
  HostRequest endless(Config("/console/flood.html?n=100000000&size=10000", R"(, "navigationTimeout": 3000)"));
  ASSERT_EQ(flood.ConvertAsync(lib_, 1, &Completions::Callback, &done_), 0);
  ASSERT_EQ(endless.ConvertAsync(lib_, 2, &Completions::Callback, &done_), 0);
  ASSERT_TRUE(done_.WaitFor(2, kHungDeadlineMs + kEventuallyMs));
  // Read before this test reads the output JSONs into its own memory. Kept whole, the
  // messages took this process to about 240 MB.
  const long peakKb = PeakRssKb(getpid());
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, 100 * 1024) << "the host application's peak RSS, in kB";

  EXPECT_EQ(done_.Find(1).status, 0) << done_.Find(1).message << flood.LogText();
  EXPECT_EQ(done_.Find(2).status, 1);
  const std::string log = endless.LogText();
  const long timedOut = LogLineMs(log, "Navigation timeout after 3000ms.");
  const long ended = LogLineMs(log, "[host] Conversion failed.");
  ASSERT_GE(timedOut, 0) << log;
  ASSERT_GE(ended, 0) << log;
  EXPECT_LT(ended - timedOut, 20000) << "the request ends soon after its timeout\n" << log;

  // The messages kept, within the bounds. A document has no "console" when none was kept.
  auto console = [](const nlohmann::json& doc) {
    const nlohmann::json messages = doc.value("console", nlohmann::json::array());
    size_t bytes = 0;
    for (const auto& m : messages)
      bytes += m.value("message", std::string()).size() + m.value("source", std::string()).size();
    EXPECT_LE(messages.size(), 10000u);
    EXPECT_LE(bytes, 4u << 20);
    return messages;
  };
  const nlohmann::json kept = nlohmann::json::parse(flood.OutputJson());
  EXPECT_FALSE(kept.contains("error"));
  const nlohmann::json keptMessages = console(kept);
  const nlohmann::json dropped = kept.value("consoleDropped", nlohmann::json());
  ASSERT_TRUE(dropped.is_number_integer()) << kept.dump().substr(0, 300);
  EXPECT_EQ(keptMessages.size() + dropped.get<size_t>(), 3001u) << "each message kept or counted";
  ASSERT_FALSE(keptMessages.empty());
  EXPECT_EQ(keptMessages[0].value("message", std::string()).substr(0, 3), "0 x");
  // The endless page may not have logged a thing before its timeout on a loaded machine:
  // what it did log is bounded all the same.
  const nlohmann::json cut = nlohmann::json::parse(endless.OutputJson());
  EXPECT_EQ(cut.value("error", std::string()), "Navigation timeout after 3000ms.");
  console(cut);
  if (cut.contains("consoleDropped")) {
    EXPECT_GT(cut["consoleDropped"].get<int64_t>(), 0);
  }
  ShutdownLeavesNoChromium();
}

}  // namespace
