/* Vantorix.Cef.Host: runs many conversions inside a host application's process.
 *
 * The engine runs Chromium on a thread of its own. Call vtrx_engine_init once,
 * then vtrx_convert, vtrx_convert_async and vtrx_cancel from any thread, and
 * vtrx_engine_shutdown once at the end: the engine cannot start again in the same
 * process. Failures come back as return codes; the text of the calling thread's last
 * failure is available from vtrx_engine_last_error. No function lets an exception
 * escape.
 *
 * Chromium runs as a child process. When it exits, the requests it was running fail
 * with "Chromium exited during the conversion.", and the engine starts a new Chromium
 * (up to 5 times in a row, with a growing wait between tries); requests wait for it
 * and then run. When no new one starts, the engine becomes VTRX_ENGINE_FAILED and
 * every request in flight or later fails with the reason.
 *
 * Texts are NUL-terminated UTF-8.
 */
#ifndef VANTORIX_HOST_H_
#define VANTORIX_HOST_H_

#include <stdint.h>

#if defined(VTRX_HOST_BUILDING)
#define VTRX_HOST_EXPORT __attribute__((visibility("default")))
#else
#define VTRX_HOST_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* vtrx_engine_state results. */
enum {
  VTRX_ENGINE_NOT_INITIALISED = 0, /* vtrx_engine_init has not been called */
  VTRX_ENGINE_STARTING = 1,        /* the first vtrx_engine_init is running */
  VTRX_ENGINE_READY = 2,           /* requests are accepted */
  VTRX_ENGINE_FAILED = 3,          /* initialisation failed, or Chromium exited and no new
                                      one could be started; final */
  VTRX_ENGINE_STOPPED = 4          /* shut down; final (no second start in a process) */
};

/* The status of one conversion request. */
enum {
  VTRX_STATUS_OK = 0,       /* the PDF or PNG was written */
  VTRX_STATUS_FAILED = 1,   /* failed, timed out, refused, or the host was shutting down */
  VTRX_STATUS_CANCELLED = 2 /* cancelled by vtrx_cancel */
};

/* Completion of an asynchronous request.
 * request_id: the id given to vtrx_convert_async.
 * status:     a VTRX_STATUS_ value.
 * message:    never null; empty when there is nothing to say (a conversion that failed
 *             inside the engine has its error in its log and output JSON); valid only
 *             during the call.
 * user_data:  the caller's pointer, untouched.
 * Runs on the engine thread, or, for a request that ended before it started, on the
 * thread that called vtrx_cancel or vtrx_engine_shutdown. It blocks the engine while it
 * runs; vtrx_convert, which would wait for the engine, is refused on the engine thread. */
typedef void (*vtrx_completion_callback)(int64_t request_id, int status, const char* message, void* user_data);

/* Starts the engine: checks the engine directory, starts the engine thread and waits
 * until Chromium is up or has failed to start.
 * engine_dir:     directory holding the engine program Vantorix.Cef and its resources; required.
 * data_dir:       the process's cache root; null or empty for a fresh temporary directory.
 * reserved:       ignored; pass null.
 * verbose:        non-zero for verbose logging in every request.
 * webgl_enabled:  non-zero to keep WebGL available; fixed for the life of the process.
 * max_concurrent: requests run at the same time; 0 or less for no limit.
 * Result: 0 when the engine is ready, 1 when it failed (vtrx_engine_last_error says why).
 * Only the first call initialises; later or concurrent calls wait for it and return 0
 * while the engine is ready, else 1 with the reason: why it failed, or, once
 * vtrx_engine_shutdown has begun, "Engine was shut down; it cannot start again in this
 * process.".
 * Threading: any thread; blocks. */
VTRX_HOST_EXPORT int vtrx_engine_init(const char* engine_dir, const char* data_dir, void* reserved, int verbose,
                                      int webgl_enabled, int max_concurrent);

/* Stops the engine: finishes every queued request with status 1 and "The in-process
 * engine host is shutting down.", waits up to 30 s for running requests, then stops
 * Chromium and the engine thread (up to 10 s more). Requests still running then are
 * finished with the same status and message. Does nothing unless the engine is ready
 * (an engine that failed after losing Chromium has stopped by itself). Later requests
 * are refused with "Engine was shut down; it cannot start again in this process.".
 * Arguments: none. Result: none.
 * Threading: any thread except inside a completion callback; blocks. */
VTRX_HOST_EXPORT void vtrx_engine_shutdown(void);

/* The engine's state, a VTRX_ENGINE_ value.
 * Arguments: none. Threading: any thread, any time. */
VTRX_HOST_EXPORT int vtrx_engine_state(void);

/* Once the engine has failed (VTRX_ENGINE_FAILED), why it failed: the same on every
 * thread, whatever the thread's own last failure was. Otherwise the text of the calling
 * thread's last failure, else while a new Chromium is starting after an exit "Chromium
 * exited; a new one is starting.", else "". Never null; valid until this thread calls it
 * again or ends.
 * Arguments: none. Threading: any thread, any time. */
VTRX_HOST_EXPORT const char* vtrx_engine_last_error(void);

/* The library's version, "26.5.0".
 * Arguments: none. Threading: any thread, any time, also before vtrx_engine_init. */
VTRX_HOST_EXPORT const char* vtrx_engine_version(void);

/* Runs one conversion and waits for its end.
 * data_dir:       the request's data directory; the three names below are files in it,
 *                 read and written in the encrypted file form.
 * input_setting:  the configuration file's name.
 * output_file:    the PDF or PNG file's name.
 * output_setting: the output JSON file's name.
 * log_file:       the request's log file; null or empty for VTRX_HOST_LOG, or none.
 * The first four are required.
 * Result: the request's VTRX_STATUS_ value; 1 as well when the request was refused
 * (vtrx_engine_last_error says why: a configuration that cannot be used gives
 * "Invalid conversion arguments (see the log)." followed by the reason, an output that
 * cannot be written "Cannot write the output file: " with its path and the reason, an
 * engine that failed why it failed). A timeout or cancellation leaves its message in
 * vtrx_engine_last_error.
 * Threading: any thread once the engine is ready; blocks. Inside a completion callback it
 * would wait for the engine thread it runs on: it is refused there with 1. */
VTRX_HOST_EXPORT int vtrx_convert(const char* data_dir, const char* input_setting, const char* output_file,
                                  const char* output_setting, const char* log_file);

/* Queues one conversion and returns at once.
 * request_id: the caller's id, unique among its requests in flight and never negative
 *             (negative ids belong to vtrx_convert); used by vtrx_cancel and the callback.
 * data_dir, input_setting, output_file, output_setting, log_file: as for vtrx_convert.
 * callback:   required; called exactly once when the result is 0.
 * user_data:  passed to the callback.
 * Result: 0 when queued, 1 when refused (no callback then; vtrx_engine_last_error says why).
 * Threading: any thread once the engine is ready. */
VTRX_HOST_EXPORT int vtrx_convert_async(int64_t request_id, const char* data_dir, const char* input_setting,
                                        const char* output_file, const char* output_setting, const char* log_file,
                                        vtrx_completion_callback callback, void* user_data);

/* Asks for the end of a request in flight. A queued request is finished at once, on
 * this thread, with status 2 and "Conversion cancelled."; a running one is cancelled
 * on the engine thread and completes through its callback.
 * request_id: the id given to vtrx_convert_async.
 * Result: 0 when the request was found, -1 when none with that id is in flight.
 * Threading: any thread. */
VTRX_HOST_EXPORT int vtrx_cancel(int64_t request_id);

#ifdef __cplusplus
}
#endif

#endif /* VANTORIX_HOST_H_ */
