// A browser: one Chromium page target and its flat DevTools session.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cef/src/layer.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"

namespace cefimpl {

class BrowserImpl;

class FrameImpl : public CefFrame {
 public:
  FrameImpl(CefRefPtr<BrowserImpl> browser, std::string id, bool main) : browser_(browser), id_(std::move(id)), main_(main) {}

  bool IsValid() override;
  bool IsMain() override { return main_; }
  CefString GetName() override;
  CefString GetIdentifier() override { return id_; }
  CefString GetURL() override;
  CefRefPtr<CefFrame> GetParent() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;

  const std::string& id() const { return id_; }
  void SetUrl(const std::string& url);
  void SetName(const std::string& name);
  void SetParentId(const std::string& parent);
  std::string parent_id();
  // The browser has closed or the frame has gone; breaks the reference to the browser.
  void Invalidate();

 private:
  std::mutex mu_;
  CefRefPtr<BrowserImpl> browser_;
  const std::string id_;
  const bool main_;
  std::string url_;
  std::string name_;
  std::string parent_id_;

  IMPLEMENT_REFCOUNTING(FrameImpl);
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  // Bounds of the console messages that wait for the UI thread, per browser, and of
  // one console event: larger ones are not read (OnConsoleMessagesDropped).
  static constexpr size_t kMaxConsoleBacklog = 10000;
  static constexpr size_t kMaxConsoleBacklogBytes = 4u << 20;
  static constexpr size_t kMaxConsoleEventBytes = 4u << 20;

  BrowserImpl(CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
              CefRefPtr<CefDictionaryValue> extra_info, CefRefPtr<RequestContextImpl> context);

  // CefBrowser
  bool IsValid() override;
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
  bool IsLoading() override { return loading_.load(); }
  void Reload() override;
  void StopLoad() override;
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<CefString>& identifiers) override;
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) override;

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  CefRefPtr<CefClient> GetClient() override;
  CefRefPtr<CefRequestContext> GetRequestContext() override { return context_.get(); }
  bool IsWindowRenderingDisabled() override { return true; }
  void WasResized() override;
  void WasHidden(bool hidden) override {}
  void PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                  CefRefPtr<CefPdfPrintCallback> callback) override;
  int ExecuteDevToolsMethod(int message_id, const CefString& method, CefRefPtr<CefDictionaryValue> params) override;
  bool SendDevToolsMessage(const void* message, size_t message_size) override;
  CefRefPtr<CefRegistration> AddDevToolsMessageObserver(CefRefPtr<CefDevToolsMessageObserver> observer) override;

  // Driven by the layer.
  void Create(const std::string& url);
  void HandleEvent(const std::string& method, const Json& params);  // reader thread
  void HandleTargetCrashed(const std::string& status, int error_code);  // reader thread
  void HandleDetached();  // reader thread
  // A console event of the page was dropped unread (too large). Reader thread.
  void HandleConsoleDropped();
  void HandleChromiumGone();  // reader thread
  // Drops everything without callbacks, at shutdown.
  void Abandon();

  // Used by frames and the request machinery.
  void Navigate(const std::string& frame_id, const std::string& url);
  void Evaluate(const std::string& frame_id, const std::string& code, const std::string& script_url, int line);
  CefRefPtr<FrameImpl> FrameById(const std::string& frame_id, bool create);
  const std::string& session() const { return session_; }
  const std::string& context_id() const { return context_id_; }  // under L().mu
  bool javascript_enabled() const { return settings_.javascript != STATE_DISABLED; }
  bool blocks_file_access() const { return settings_.file_access_from_file_urls == STATE_DISABLED; }
  bool blocks_loopback_from_workers() const { return settings_.loopback_from_workers == STATE_DISABLED; }
  void RemoveObserver(CefDevToolsMessageObserver* observer);

 private:
  // Target.closeTarget, asked again every kCloseRetryMs while the target stays.
  void SendClose(int attempt);
  static constexpr int kCloseAttempts = 10;
  static constexpr int kCloseRetryMs = 500;
  enum class State { kCreating, kOpen, kClosing, kClosed };

  ~BrowserImpl() override = default;

  void CreationFailed(const std::string& why);
  void SetUpSession(const std::string& url);  // UI thread
  void OnCreated(const std::string& url);     // UI thread
  void OnEventUi(const std::string& method, const Json& params);
  void OnFrameNavigated(const Json& frame);
  void OnLifecycle(const Json& params);
  void OnLoadingChanged(const std::string& frame_id, bool started);
  void ReportLoadError(const std::string& frame_id, const std::string& loader, const std::string& error_text,
                       const std::string& url);
  // Console messages wait for the UI thread in one bounded backlog per browser, taken
  // by one task at a time: a page that logs without end neither fills the memory nor
  // the UI thread's queue (where it would hold back every timer and event behind it).
  struct ConsoleEntry {
    cef_log_severity_t level = LOGSEVERITY_INFO;
    std::string message;
    std::string source;
    int line = 0;
  };
  static ConsoleEntry ConsoleApiEntry(const Json& params);  // Runtime.consoleAPICalled
  static ConsoleEntry ExceptionEntry(const Json& details);   // exceptionDetails
  static ConsoleEntry LogEntry(const Json& entry);           // Log.entryAdded
  void QueueConsole(ConsoleEntry entry, bool dropped);  // reader thread
  void DeliverConsole();                                // UI thread
  void OnCertificateError(const Json& params);
  void OnJavaScriptDialog(const Json& params);
  void ForEachObserver(const std::function<void(CefDevToolsMessageObserver*)>& tell);  // UI thread
  void DeliverResult(int message_id, bool ok, const std::string& text);  // UI thread
  // The events of the domains that the embedder enabled through ExecuteDevToolsMethod reach
  // its observers, as those of its own DevTools session would; the layer's do not.
  bool EmbedderEnabled(const std::string& method);
  void DeliverEvent(const std::string& method, const Json& params);  // UI thread
  void Crashed(cef_termination_status_t status, int error_code, const std::string& text);
  void FinishClose();  // UI thread
  void ApplyViewSize();
  // Makes the window at least width x height, drawing one pixel of it still.
  void GrowWindow(int width, int height);
  // "Emulation.setDeviceMetricsOverride" parameters of the render handler's view: the page
  // is laid out in it, whatever size Chromium draws the target at.
  Json ViewMetrics();
  void SendOwn(const std::string& method, Json params = Json::object(),
               DevToolsConnection::ResultCallback callback = nullptr);

  // Requests, on the IO thread; session is where the request was paused (the page's,
  // or a worker's).
  void OnRequestPaused(const Json& params, const std::string& session);
  void OnAuthRequired(const Json& params, const std::string& session);
  friend bool RouteWorkerEvent(const std::string& method, const Json& params, const std::string& session);

  static std::atomic<int> next_id_;

  const int id_;
  CefRefPtr<CefClient> client_;  // dropped when the browser has closed
  const CefBrowserSettings settings_;
  CefRefPtr<CefDictionaryValue> extra_info_;
  CefRefPtr<RequestContextImpl> context_;
  std::string target_id_;
  std::string session_;
  std::string browser_context_id_;
  std::string context_id_;  // Chromium's id of the browser context, under L().mu
  std::atomic<int> window_id_{0};  // Chromium's id of the target's window; 0 until known
  std::atomic<int> window_width_{1}, window_height_{1};

  std::atomic<State> state_{State::kCreating};
  std::atomic<bool> close_pending_{false};
  std::atomic<bool> crashed_{false};
  std::atomic<bool> chromium_gone_{false};  // the Chromium it lived in has exited
  std::atomic<bool> loading_{false};
  std::atomic<int> next_auto_devtools_id_{1500000000};

  std::mutex frames_mu_;
  std::map<std::string, CefRefPtr<FrameImpl>> frames_;
  CefRefPtr<FrameImpl> main_frame_;
  bool has_document_ = false;

  // UI-thread state of the loads.
  std::set<std::string> loading_frames_;
  std::map<std::string, std::string> frame_loader_;  // frame → loader of its current document
  std::map<std::string, int> loader_status_;         // loader → HTTP status of its document
  std::map<std::string, std::string> request_frame_;  // document request → frame
  std::map<std::string, std::string> request_url_;
  std::set<std::string> failed_loaders_;
  std::set<std::string> error_page_loaders_;
  std::map<std::string, int> frame_context_;  // frame → default execution context
  std::map<std::string, std::string> refused_certs_;  // URL → certificate error its load was refused for

  std::mutex console_mu_;
  std::deque<ConsoleEntry> console_backlog_;
  size_t console_backlog_bytes_ = 0;
  int console_dropped_ = 0;
  bool console_posted_ = false;  // a DeliverConsole task is queued

  std::mutex observers_mu_;
  std::vector<CefDevToolsMessageObserver*> observers_;  // kept alive by their registrations
  std::set<std::string> embedder_domains_;              // under observers_mu_

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// Shared and service workers fetch outside the page's interception: each is held at
// its start until its own interception is on, and its requests go to the open
// browser of its context (failed when there is none). Chromium reads the file URLs of
// every kind of worker without pausing them: the workers of a browser that blocks file
// access (dedicated ones attach under its page, nested ones under their worker) are held
// until Chromium refuses them every file URL. parent: the session the worker attached
// under, "" for the browser's own. Reader thread.
void OnWorkerTargetAttached(const Json& params, const std::string& parent);
void OnWorkerTargetDetached(const std::string& session);
// Whether the event came from a worker's session (and was dealt with here).
bool RouteWorkerEvent(const std::string& method, const Json& params, const std::string& session);

}  // namespace cefimpl
