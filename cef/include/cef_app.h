// Process start-up, initialisation, the message loop and the application object.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_command_line.h"
#include "include/cef_frame.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

class CefMainArgs {
 public:
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

struct CefSettings {
  int no_sandbox = 0;
  CefString browser_subprocess_path;
  int multi_threaded_message_loop = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  CefString cache_path;
  CefString root_cache_path;
  int persist_session_cookies = 0;
  CefString user_agent;
  CefString user_agent_product;
  CefString locale;
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  int remote_debugging_port = 0;
  cef_color_t background_color = 0;
  CefString accept_language_list;
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {};

// Called for the page side of each browser: in this layer, in the browser process,
// before the browser's first navigation.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) {}
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {}
  // What the handler evaluates here runs at the start of every document of the
  // browser, in every frame, before the document's own scripts.
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {}
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  // process_type is empty for the browser process.
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// Chromium starts its own subprocesses, so this always returns -1: the caller is the browser process.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Starts Chromium and connects to it. The calling thread becomes the UI thread.
// False, with nothing left running, when Chromium cannot be started or does not answer.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// Closes every browser, stops Chromium and the layer's threads. Call on the UI thread.
void CefShutdown();

// Runs UI-thread tasks until CefQuitMessageLoop; that call returns after the current task.
void CefRunMessageLoop();
void CefQuitMessageLoop();
// Runs the tasks that are due now, without waiting.
void CefDoMessageLoopWork();

// Not in CEF, whose browser process is the application's own process. Here Chromium
// is a child process that can exit on its own. With a watcher set before
// CefInitialize, the layer then starts a new Chromium with the same switches and
// settings (a bounded number of tries, with back-off) and tells the watcher on the
// UI thread. Without one, Chromium's exit ends the browsers and nothing more.
class CefChromiumWatcher : public virtual CefBaseRefCounted {
 public:
  // Chromium has exited. Its browsers end through OnRenderProcessTerminated after
  // this call; browsers created from now on wait for the new Chromium.
  virtual void OnChromiumExited() {}
  // A new Chromium answers; the waiting browsers are created on it. Request
  // contexts stay usable: each gets a fresh, empty browser context there.
  virtual void OnChromiumRestarted() {}
  // No new Chromium could be started, and none will be: the waiting browsers and
  // every later one end at once through OnRenderProcessTerminated.
  virtual void OnChromiumLost(const CefString& reason) {}
};
void CefSetChromiumWatcher(CefRefPtr<CefChromiumWatcher> watcher);
