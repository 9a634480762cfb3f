// The inside of the browser layer: one Chromium, its connection, the UI and IO
// threads, and the browsers and request contexts that live on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cef/src/chromium_process.h"
#include "cef/src/devtools_connection.h"
#include "cef/src/task_queue.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"

namespace cefimpl {

class BrowserImpl;
class RequestContextImpl;

using Json = nlohmann::json;

// Where Chromium stands: starting with CefInitialize, up, being started again after
// it exited (with a watcher), or gone for good.
enum class ChromiumState { kStarting, kUp, kRestarting, kLost };

// A browser waiting for Chromium: ok with the new one up, or false and why not.
using ChromiumWaiter = std::function<void(bool ok, const std::string& why)>;

struct Layer {
  CefRefPtr<CefApp> app;
  CefSettings settings;
  ChromiumProcess process;
  DevToolsConnection connection;
  TaskQueue ui;
  TaskThread io;
  std::atomic<bool> running{false};
  // The user agent the pages see: Chromium's own, without "Headless".
  std::string user_agent;

  // What starts Chromium, kept for a new start after it exited.
  std::vector<std::string> argv;
  std::vector<std::string> env;
  CefRefPtr<CefChromiumWatcher> watcher;
  // Starts Chromium again; it lives as long as the layer, since a child's parent-death
  // signal follows the thread that forked it.
  TaskThread restarter;
  // Counts the Chromiums started, so that state of an earlier one is told apart.
  std::atomic<int> generation{0};

  std::mutex chromium_mu;  // guards the rows below
  std::condition_variable chromium_cv;  // a start's handshake, woken by an answer or CefShutdown
  bool stopping = false;
  ChromiumState chromium = ChromiumState::kStarting;
  std::vector<ChromiumWaiter> waiting;  // browsers created while Chromium starts again
  std::string lost_reason;
  std::chrono::steady_clock::time_point up_since;
  int starts_in_row = 0;  // starts since Chromium last lasted

  std::mutex mu;  // guards the maps
  std::map<std::string, CefRefPtr<BrowserImpl>> by_session;
  std::map<std::string, CefRefPtr<BrowserImpl>> by_target;
  CefRefPtr<RequestContextImpl> global_context;
};

Layer& L();

// Sends a command on the browser connection or a session; the callback runs on
// the reader thread.
int SendCommand(const std::string& method, Json params, const std::string& session,
                DevToolsConnection::ResultCallback callback = nullptr);

// Posts to the UI / IO thread; false once the layer is down.
bool PostUi(std::function<void()> task);
bool PostIo(std::function<void()> task);

// True when the caller must wait for Chromium: while it starts again, waiter runs
// once it is up (or it could not be started); when it is lost, waiter has run with
// false already. False when Chromium is up: go ahead.
bool WaitForChromium(ChromiumWaiter waiter);

class FrameImpl;

// Request contexts map to Chromium browser contexts; the global one is the default context.
class RequestContextImpl : public CefRequestContext {
 public:
  explicit RequestContextImpl(bool global) : global_(global) {}

  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  bool IsGlobal() override { return global_; }
  CefRefPtr<CefCookieManager> GetCookieManager(CefRefPtr<CefCompletionCallback> callback) override;
  bool HasPreference(const CefString& name) override;
  CefRefPtr<CefValue> GetPreference(const CefString& name) override;
  bool CanSetPreference(const CefString& name) override;
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override;
  void ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback) override;
  void ClearHttpAuthCredentials(CefRefPtr<CefCompletionCallback> callback) override;
  void CloseAllConnections(CefRefPtr<CefCompletionCallback> callback) override;
  // A browser of this context answered an auth challenge with credentials.
  void NoteCredentialsGiven();

  // Resolves the Chromium browser context for a new browser ("" = the default one),
  // creating it when needed; done runs on the reader thread (ok false: no context).
  void AcquireForBrowser(std::function<void(bool ok, const std::string& id)> done);
  // A browser created in context id has closed.
  void ReleaseForBrowser(const std::string& id);

 private:
  ~RequestContextImpl() override;
  // Chromium's browser contexts die with it: after a new start, forget them.
  void ForgetEarlierChromiumLocked();

  const bool global_;
  std::mutex mu_;
  std::string id_;  // the current Chromium browser context; "" until created
  int generation_ = 0;  // the Chromium that id_, open_ and retired_ belong to
  bool creating_ = false;
  std::vector<std::function<void(bool, const std::string&)>> waiting_;
  // Set by ClearHttpAuthCredentials when credentials were given: Chromium keeps them
  // per browser context, so the next browser gets a fresh one. A context that was
  // given none keeps its HTTP cache.
  bool renew_ = false;
  bool credentials_given_ = false;
  std::map<std::string, int> open_;  // browsers open per browser context
  std::set<std::string> retired_;    // replaced contexts, disposed when their browsers are gone

  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace cefimpl
