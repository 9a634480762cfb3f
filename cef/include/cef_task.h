// Tasks and the threads that run them.
#pragma once

#include <cstdint>
#include <functional>

#include "include/base/cef_callback.h"
#include "include/cef_base.h"

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// Posts a task to the named thread. The UI thread is the thread that called
// CefInitialize; the IO thread is the layer's own. False once the layer has shut down.
bool CefPostTask(cef_thread_id_t thread_id, CefRefPtr<CefTask> task);
bool CefPostTask(cef_thread_id_t thread_id, base::OnceClosure closure);
bool CefPostDelayedTask(cef_thread_id_t thread_id, CefRefPtr<CefTask> task, int64_t delay_ms);
bool CefPostDelayedTask(cef_thread_id_t thread_id, base::OnceClosure closure, int64_t delay_ms);
bool CefCurrentlyOn(cef_thread_id_t thread_id);

CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure);
