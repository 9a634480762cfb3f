// The exported functions: the one boundary where internal failures become the C
// API's codes and per-thread error texts. Nothing is thrown across it.
#include <exception>
#include <string>

#include "host/host_internal.h"
#include "include/cef_task.h"

namespace vtrx_host {

const char kShuttingDown[] = "The in-process engine host is shutting down.";
const char kNotInitialisedText[] = "Engine is not initialised (vtrx_engine_init first).";
const char kShutDownText[] = "Engine was shut down; it cannot start again in this process.";
const char kEngineFailedText[] = "Engine failed to start.";
const char kInvalidArgumentsText[] = "Invalid conversion arguments (see the log).";
const char kCancelledText[] = "Conversion cancelled.";
const char kTimedOutText[] = "Conversion timed out in the in-process host.";
const char kConvertOnEngineThread[] =
    "vtrx_convert: not allowed inside a completion callback (it runs on the engine thread).";
const char kChromiumExitedText[] = "Chromium exited during the conversion.";
const char kChromiumRestartingText[] = "Chromium exited; a new one is starting.";

namespace {

const char kVersion[] = "26.5.0";

thread_local std::string t_last_error;
thread_local std::string t_last_error_copy;

// What an unexpected internal failure leaves for the caller.
void SetInternalError(const char* function, const char* what) {
  try {
    t_last_error = std::string(function) + ": internal error: " + (what ? what : "unknown");
  } catch (...) {
    // Out of memory while reporting: the previous text stays.
  }
}

}  // namespace

std::string& LastError() { return t_last_error; }

}  // namespace vtrx_host

using namespace vtrx_host;

extern "C" {

VTRX_HOST_EXPORT int vtrx_engine_init(const char* engine_dir, const char* data_dir, void* reserved, int verbose,
                                      int webgl_enabled, int max_concurrent) {
  try {
    return EngineInit(engine_dir, data_dir, verbose, webgl_enabled, max_concurrent);
  } catch (const std::exception& e) {
    SetInternalError("vtrx_engine_init", e.what());
  } catch (...) {
    SetInternalError("vtrx_engine_init", nullptr);
  }
  return 1;
}

VTRX_HOST_EXPORT void vtrx_engine_shutdown(void) {
  try {
    EngineShutdown();
  } catch (...) {
    // Shutdown has no result; what could be stopped was stopped.
  }
}

VTRX_HOST_EXPORT int vtrx_engine_state(void) { return g_engine_state.load(); }

VTRX_HOST_EXPORT const char* vtrx_engine_last_error(void) {
  try {
    // Why the engine failed outranks a thread's older text: nothing can run any more.
    std::string copy = EngineFailure();
    if (copy.empty() && !t_last_error.empty()) {
      copy = t_last_error;
    } else if (copy.empty()) {
      std::lock_guard<std::mutex> lock(g_init_mutex);
      copy = g_last_error;
    }
    t_last_error_copy = std::move(copy);
  } catch (...) {
    t_last_error_copy.clear();
  }
  return t_last_error_copy.c_str();
}

VTRX_HOST_EXPORT const char* vtrx_engine_version(void) { return kVersion; }

VTRX_HOST_EXPORT int vtrx_convert(const char* data_dir, const char* input_setting, const char* output_file,
                                  const char* output_setting, const char* log_file) {
  try {
    t_last_error.clear();
    // Inside a completion callback the engine thread would wait for itself, for ever.
    if (g_engine_state.load() == kReady && CefCurrentlyOn(TID_UI)) {
      t_last_error = kConvertOnEngineThread;
      return 1;
    }
    std::shared_ptr<Request> request;
    const int prepared =
        PrepareRequest(NextInternalId(), data_dir, input_setting, output_file, output_setting, log_file, &request);
    if (prepared != 0) return prepared;
    std::string message;
    bool refused = false;
    const int status = ConvertBlocking(std::move(request), &message, &refused);
    if (refused) {
      t_last_error = RefusalText(kShuttingDown);
      return 1;
    }
    if (!message.empty()) t_last_error = message;
    return status;
  } catch (const std::exception& e) {
    SetInternalError("vtrx_convert", e.what());
  } catch (...) {
    SetInternalError("vtrx_convert", nullptr);
  }
  return 1;
}

VTRX_HOST_EXPORT int vtrx_convert_async(int64_t request_id, const char* data_dir, const char* input_setting,
                                        const char* output_file, const char* output_setting, const char* log_file,
                                        vtrx_completion_callback callback, void* user_data) {
  try {
    t_last_error.clear();
    if (!callback) {
      t_last_error = "vtrx_convert_async: a completion callback is required.";
      return 1;
    }
    std::shared_ptr<Request> request;
    const int prepared =
        PrepareRequest(request_id, data_dir, input_setting, output_file, output_setting, log_file, &request);
    if (prepared != 0) return prepared;
    request->callback = callback;
    request->userData = user_data;
    switch (Enqueue(request, true)) {
      case EnqueueResult::kQueued:
        return 0;
      case EnqueueResult::kDuplicateId:
        t_last_error = "vtrx_convert_async: a request with this id is already in flight.";
        return 1;
      case EnqueueResult::kShuttingDown:
        t_last_error = RefusalText(kShuttingDown);
        return 1;
    }
    return 1;
  } catch (const std::exception& e) {
    SetInternalError("vtrx_convert_async", e.what());
  } catch (...) {
    SetInternalError("vtrx_convert_async", nullptr);
  }
  return 1;
}

#ifdef VTRX_HOST_TEST_HOOKS
// Not in the header, and only in the tests' build of the library: a test's way into the
// moment after the engine's start, where a shutdown from another thread can come before
// the starting caller looks.
VTRX_HOST_EXPORT void vtrx_test_set_init_woken_hook(void (*hook)(void)) { g_init_woken_hook = hook; }
#endif

VTRX_HOST_EXPORT int vtrx_cancel(int64_t request_id) {
  try {
    return CancelRequest(request_id);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
