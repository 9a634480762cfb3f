// The exported interface: engine states, results and per-thread error texts,
// through the real library.
#include <dlfcn.h>

#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/host/host_fixture.h"
#include "tests/support/pdf_tools.h"

using namespace vtrx_test;

namespace {

const char kRequired[] = "vtrx_convert: data_dir, input_setting, output_file and output_setting are required.";
const char kNotInitialised[] = "Engine is not initialised (vtrx_engine_init first).";
const char kShutDown[] = "Engine was shut down; it cannot start again in this process.";

void NeverCalled(int64_t, int, const char*, void*) { ADD_FAILURE() << "a refused request's callback ran"; }

// What a thread that did not start the engine reads, and what its requests and its own
// vtrx_engine_init get: each result and the text it left.
struct OtherThread {
  std::string first;  // vtrx_engine_last_error before it tried anything
  int convert = -1, convertAsync = -1, init = -1;
  std::string convertError, convertAsyncError, initError;
};
OtherThread TryFromAnotherThread(const HostLibrary& lib, const HostRequest& r, const std::string& engineDir) {
  OtherThread t;
  std::thread([&] {
    t.first = lib.engine_last_error();
    t.convert = r.Convert(lib);
    t.convertError = lib.engine_last_error();
    t.convertAsync = r.ConvertAsync(lib, 1, &NeverCalled, nullptr);
    t.convertAsyncError = lib.engine_last_error();
    t.init = lib.engine_init(engineDir.c_str(), nullptr, nullptr, 0, 1, 1);
    t.initError = lib.engine_last_error();
  }).join();
  return t;
}

// Every thread's reading of a final state: the same text everywhere, never a success.
// Why an engine failed is there before a call; a shutdown is no failure to report.
void ExpectEveryThreadToldWhy(const OtherThread& t, const std::string& why, bool engineFailed = true) {
  EXPECT_EQ(t.first, engineFailed ? why : "");
  EXPECT_EQ(t.convert, 1);
  EXPECT_EQ(t.convertError, why);
  EXPECT_EQ(t.convertAsync, 1);
  EXPECT_EQ(t.convertAsyncError, why);
  EXPECT_EQ(t.init, 1);
  EXPECT_EQ(t.initError, why);
}

TEST_F(HostTest, BeforeInitialisationAndARefusedEngineDirectory) {
  const char* oldPath = getenv("LD_LIBRARY_PATH");
  const std::string libraryPath = oldPath ? oldPath : "<unset>";
  Load();
  EXPECT_STREQ(lib_.engine_version(), "26.5.0");
  EXPECT_EQ(lib_.engine_state(), 0);
  ASSERT_NE(lib_.engine_last_error(), nullptr);
  EXPECT_STREQ(lib_.engine_last_error(), "");

  HostRequest r(Config("/hello.html"));
  EXPECT_EQ(r.Convert(lib_), 1);
  EXPECT_STREQ(lib_.engine_last_error(), kNotInitialised);
  // The callback is checked first, whatever else is wrong.
  EXPECT_EQ(lib_.convert_async(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(lib_.engine_last_error(), "vtrx_convert_async: a completion callback is required.");

  EXPECT_EQ(lib_.engine_init("", nullptr, nullptr, 0, 1, 1), 1);
  EXPECT_STREQ(lib_.engine_last_error(), "engine_dir is empty.");
  EXPECT_EQ(lib_.engine_state(), 3);
  // Failed is final and says why on every thread: no request says "not initialised"
  // (which would send its caller back to vtrx_engine_init), and no later start succeeds.
  ExpectEveryThreadToldWhy(TryFromAnotherThread(lib_, r, EngineDir()), "engine_dir is empty.");
  EXPECT_EQ(lib_.engine_init(EngineDir().c_str(), nullptr, nullptr, 0, 1, 1), 1);
  EXPECT_STREQ(lib_.engine_last_error(), "engine_dir is empty.");
  EXPECT_EQ(lib_.engine_state(), 3);
  // The environment was left alone.
  const char* nowPath = getenv("LD_LIBRARY_PATH");
  EXPECT_EQ(nowPath ? nowPath : "<unset>", libraryPath);
  EXPECT_EQ(r.Convert(lib_), 1);
  EXPECT_STREQ(lib_.engine_last_error(), "engine_dir is empty.");
  EXPECT_STREQ(lib_.engine_version(), "26.5.0");
}

TEST_F(HostTest, AMissingEngineProgramIsNamedWithTheNormalisedPath) {
  Load();
  TempDir empty;
  const std::string given = empty.path() + "//sub/.././";
  EXPECT_EQ(lib_.engine_init(given.c_str(), nullptr, nullptr, 0, 1, 1), 1);
  const std::string why = "Engine executable not found: " + empty.path() + "/Vantorix.Cef";
  EXPECT_EQ(std::string(lib_.engine_last_error()), why);
  EXPECT_EQ(lib_.engine_state(), 3);
  HostRequest r(Config("/hello.html"));
  ExpectEveryThreadToldWhy(TryFromAnotherThread(lib_, r, EngineDir()), why);
}

TEST_F(HostTest, AChromiumThatCannotStartFailsTheEngineForEveryThread) {
  Load({{"VANTORIX_CHROMIUM", "/nonexistent/chromium"}});
  // This thread failed on its own before another thread's start failed.
  HostRequest r(Config("/hello.html"));
  EXPECT_EQ(r.Convert(lib_), 1);
  EXPECT_STREQ(lib_.engine_last_error(), kNotInitialised);
  int init = -1;
  std::string initError;
  std::thread([&] {
    init = lib_.engine_init(EngineDir().c_str(), engineData_.path().c_str(), nullptr, 0, 1, 1);
    initError = lib_.engine_last_error();
  }).join();
  EXPECT_EQ(init, 1);
  EXPECT_EQ(initError, "CefInitialize failed.");
  EXPECT_EQ(lib_.engine_state(), 3);
  EXPECT_STREQ(lib_.engine_last_error(), "CefInitialize failed.") << "why the engine failed hides an older text";
  ExpectEveryThreadToldWhy(TryFromAnotherThread(lib_, r, EngineDir()), "CefInitialize failed.");
  EXPECT_EQ(lib_.engine_init(EngineDir().c_str(), nullptr, nullptr, 0, 1, 1), 1);
  EXPECT_STREQ(lib_.engine_last_error(), "CefInitialize failed.");
}

// The names a library exports (its defined dynamic symbols).
std::set<std::string> ExportedNames(const std::string& library) {
  const CommandResult r = RunCommand({"nm", "-D", "--defined-only", library});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.insert(line.substr(line.rfind(' ') + 1));
  return names;
}

// The functions the header declares.
std::set<std::string> HeaderFunctions() {
  const std::string header = ReadFile(std::string(VTRX_SOURCE_DIR) + "/host/vantorix_host.h");
  const std::regex declaration(R"(VTRX_HOST_EXPORT\s+[^;(]*?\b(vtrx_\w+)\s*\()");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

// The library a host application loads exports the functions of its header, and nothing
// of the engine or the C++ runtime inside it; the tests' build adds its hooks alone.
TEST(HostLibraryTest, ExportsTheFunctionsOfItsHeaderAndNothingElse) {
  const std::set<std::string> header = HeaderFunctions();
  ASSERT_EQ(header.size(), 8u) << "the header's declarations were not all read";
  EXPECT_EQ(ExportedNames(VTRX_HOST_LIBRARY), header);
  std::set<std::string> withHooks = header;
  withHooks.insert("vtrx_test_set_init_woken_hook");
  EXPECT_EQ(ExportedNames(VTRX_HOST_TEST_HOOKS_LIBRARY), withHooks);
}

const HostLibrary* g_lib = nullptr;

// A shutdown from another thread that comes after the engine has started, but before
// the caller that started it has woken up, leaves that caller a failure with the reason.
TEST_F(HostTest, AShutdownBeforeTheStartingCallerWakesLeavesItAFailure) {
  Load({}, VTRX_HOST_TEST_HOOKS_LIBRARY);
  const auto setHook =
      reinterpret_cast<void (*)(void (*)())>(dlsym(lib_.handle, "vtrx_test_set_init_woken_hook"));
  ASSERT_NE(setHook, nullptr);
  g_lib = &lib_;
  setHook([] {
    EXPECT_EQ(g_lib->engine_state(), 2);
    std::thread([] { g_lib->engine_shutdown(); }).join();
  });
  EXPECT_EQ(lib_.engine_init(EngineDir().c_str(), engineData_.path().c_str(), nullptr, 0, 1, 1), 1);
  setHook(nullptr);
  EXPECT_STREQ(lib_.engine_last_error(), kShutDown);
  EXPECT_EQ(lib_.engine_state(), 4);
}

TEST_F(HostTest, AReadyEngineConvertsRefusesBadRequestsAndStopsForGood) {
  const std::string previous = "/previous/lib";
  setenv("LD_LIBRARY_PATH", previous.c_str(), 1);
  Load();
  // Several threads initialise at once: one starts the engine, all see it ready.
  std::vector<std::thread> starters;
  std::vector<int> results(3, -1);
  for (int i = 0; i < 3; ++i)
    starters.emplace_back([&, i] {
      results[i] = lib_.engine_init(EngineDir().c_str(), engineData_.path().c_str(), nullptr, 0, 1, 2);
    });
  for (auto& t : starters) t.join();
  for (int r : results) EXPECT_EQ(r, 0);
  ASSERT_EQ(lib_.engine_state(), 2) << lib_.engine_last_error();
  EXPECT_STREQ(lib_.engine_last_error(), "");
  // A later call returns 0 at once without looking at its arguments.
  EXPECT_EQ(lib_.engine_init("", nullptr, nullptr, 0, 0, 9), 0);
  EXPECT_STREQ(lib_.engine_last_error(), "");
  EXPECT_EQ(std::string(getenv("LD_LIBRARY_PATH")), EngineDir() + ":" + previous);
  EXPECT_STREQ(getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
  EXPECT_TRUE(FileExists(engineData_.File("cef.log")) || ChromiumProcesses() > 0);

  // Refusals: nothing queued, no callback.
  HostRequest good(Config("/hello.html"));
  EXPECT_EQ(lib_.convert_async(5, good.dir().c_str(), good.config(), good.output(), "", nullptr, &NeverCalled, nullptr),
            1);
  EXPECT_STREQ(lib_.engine_last_error(), kRequired);
  EXPECT_EQ(lib_.convert(good.dir().c_str(), nullptr, good.output(), good.json(), nullptr), 1);
  EXPECT_STREQ(lib_.engine_last_error(), kRequired);
  EXPECT_EQ(lib_.convert(good.dir().c_str(), "no-such-config", good.output(), good.json(), good.log().c_str()), 1);
  EXPECT_EQ(std::string(lib_.engine_last_error()),
            "Invalid conversion arguments (see the log). Cannot open config file: " + good.File("no-such-config") +
                " (No such file or directory)");
  EXPECT_TRUE(Contains(good.LogText(), "ERROR: [main] Cannot open config file: " + good.File("no-such-config") + "\n"))
      << "the reader's reason is in the request's log, as it always was";

  // A blocking conversion: the PDF, an empty error text, the outcome in the request's log.
  ASSERT_EQ(good.Convert(lib_), 0) << lib_.engine_last_error() << good.LogText();
  EXPECT_STREQ(lib_.engine_last_error(), "");
  EXPECT_TRUE(Contains(PdfText(good.OutputPath()), "Hello from the fixture"));
  EXPECT_TRUE(Contains(good.LogText(), "[host] Conversion completed successfully. Elapsed: ")) << good.LogText();

  // A page that fails: status 1, no text of its own (the reason is in the log and the output JSON).
  HostRequest missing(Config("/status/404"));
  EXPECT_EQ(missing.Convert(lib_), 1);
  EXPECT_STREQ(lib_.engine_last_error(), "");
  EXPECT_TRUE(Contains(missing.OutputJson(), "HTTP error 404")) << missing.OutputJson();
  EXPECT_TRUE(Contains(missing.LogText(), "[host] Conversion failed. Elapsed: "));

  // An id is taken while in flight and free again once finished.
  HostRequest slow(Config("/slow?ms=1500"));
  HostRequest again(Config("/hello.html"));
  ASSERT_EQ(slow.ConvertAsync(lib_, 7, &Completions::Callback, &done_), 0) << lib_.engine_last_error();
  EXPECT_EQ(again.ConvertAsync(lib_, 7, &Completions::Callback, &done_), 1);
  EXPECT_STREQ(lib_.engine_last_error(), "vtrx_convert_async: a request with this id is already in flight.");
  ASSERT_TRUE(done_.WaitFor(1, kEventuallyMs));
  EXPECT_EQ(done_.Find(7).status, 0);
  EXPECT_EQ(done_.Find(7).message, "");
  EXPECT_EQ(lib_.cancel(7), -1) << "a finished request is no longer in flight";
  ASSERT_EQ(again.ConvertAsync(lib_, 7, &Completions::Callback, &done_), 0) << lib_.engine_last_error();
  ASSERT_TRUE(done_.WaitFor(2, kEventuallyMs));
  EXPECT_EQ(done_.CountFor(7), 2);
  EXPECT_EQ(lib_.cancel(12345), -1);

  lib_.engine_shutdown();
  EXPECT_EQ(lib_.engine_state(), 4);
  EXPECT_TRUE(WaitUntil([&] { return ChromiumProcesses() == 0; }, kEventuallyMs))
      << "no Chromium process is left after shutdown";
  EXPECT_TRUE(FileExists(engineData_.path())) << "the data directory of the caller stays";
  lib_.engine_shutdown();  // again: nothing
  // Stopped is final: neither a request nor a new start is taken, and the text says so
  // (a caller who followed "not initialised" would go round in a loop).
  HostRequest late(Config("/hello.html"));
  EXPECT_EQ(late.Convert(lib_), 1);
  EXPECT_STREQ(lib_.engine_last_error(), kShutDown);
  EXPECT_EQ(lib_.engine_init(EngineDir().c_str(), nullptr, nullptr, 0, 1, 1), 1);
  EXPECT_STREQ(lib_.engine_last_error(), kShutDown);
  EXPECT_EQ(lib_.engine_state(), 4);
  ExpectEveryThreadToldWhy(TryFromAnotherThread(lib_, late, EngineDir()), kShutDown, false);
  EXPECT_FALSE(late.HasOutput());
  EXPECT_STREQ(lib_.engine_version(), "26.5.0");
}

}  // namespace
