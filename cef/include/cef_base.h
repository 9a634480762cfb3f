// The CEF-shaped base of the browser layer: intrusive reference counting,
// strings, rectangles and the enumerations the engine uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

// Every object handed across the layer is reference counted by itself.
class CefBaseRefCounted {
 public:
  // Taking and dropping references. In a class using IMPLEMENT_REFCOUNTING, Release returns true
  // only for the call that dropped the last reference, and by then the object has already been
  // deleted.
  virtual void AddRef() const = 0;
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // The destructor is protected, so outside code cannot delete an object through this base.
  // Objects end only through Release.
  virtual ~CefBaseRefCounted() = default;
};

// The counter used by IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  // A relaxed increment is enough here, because whoever copies a reference already holds one, so
  // the object cannot vanish meanwhile.
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // fetch_sub returns the count before the decrement, so 1 means this call took it to 0. acq_rel
  // makes every other owner's writes visible before the delete that follows.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) != 0; }

 private:
  // Starts at 0, so an object made with new counts nothing until the first CefRefPtr takes it to
  // 1. An object never wrapped is never deleted by its count.
  mutable std::atomic<int32_t> count_{0};
};

// Expands to the four overrides plus a private counter, and leaves the class in private access.
// The counter's declaration has no semicolon, so each use is written as
// IMPLEMENT_REFCOUNTING(Name); and after it, true from Release means the object is gone.
#define IMPLEMENT_REFCOUNTING(ClassName)                         \
 public:                                                         \
  void AddRef() const override { ref_count_.AddRef(); }          \
  bool Release() const override {                                \
    if (ref_count_.Release()) {                                  \
      delete static_cast<const ClassName*>(this);                \
      return true;                                               \
    }                                                            \
    return false;                                                \
  }                                                              \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); } \
  bool HasAtLeastOneRef() const override {                       \
    return ref_count_.HasAtLeastOneRef();                        \
  }                                                              \
                                                                 \
 private:                                                        \
  CefRefCount ref_count_

#define DISALLOW_COPY_AND_ASSIGN(ClassName) \
  ClassName(const ClassName&) = delete;     \
  ClassName& operator=(const ClassName&) = delete

// Smart pointer for reference-counted objects.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Wrapping a raw pointer adds a reference. A fresh object goes from 0 to 1, and its destructor
  // runs when the last CefRefPtr lets it go.
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& r) : CefRefPtr(r.ptr_) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& r) : CefRefPtr(r.get()) {}
  // A move takes the reference over without touching the count and leaves r empty.
  CefRefPtr(CefRefPtr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  template <class U>
  CefRefPtr(CefRefPtr<U>&& r) noexcept : ptr_(r.release()) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  // The new pointer is added before the old one is released, so assigning an object to itself is
  // harmless. With a count of 1, AddRef makes it 2 and Release brings it back to 1, instead of
  // deleting the object first.
  CefRefPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  CefRefPtr& operator=(const CefRefPtr& r) { return *this = r.ptr_; }
  // Self-move is skipped. Otherwise the old object is released only after the pointer has been
  // taken over, so a destructor that reaches back into this CefRefPtr sees the new value.
  CefRefPtr& operator=(CefRefPtr&& r) noexcept {
    if (this != &r) {
      T* old = ptr_;
      ptr_ = r.ptr_;
      r.ptr_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  // Assigning nullptr releases the held object, which may delete it.
  CefRefPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // This implicit conversion lets a CefRefPtr pass where a T* is expected. The raw pointer holds
  // no reference of its own.
  operator T*() const { return ptr_; }

  // Gives up ownership without releasing.
  T* release() {
    // The caller now owns the reference and must Release it or hand it to another CefRefPtr, or
    // the object is never deleted.
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  void swap(CefRefPtr& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_ = nullptr;
};

// Text crossing the layer. CEF keeps UTF-16; this layer keeps UTF-8 and
// converts to wide strings (one code unit per character) on request.
class CefString {
 public:
  CefString() = default;
  // A null pointer becomes the empty string rather than undefined behaviour.
  CefString(const char* s) : s_(s ? s : "") {}
  CefString(const std::string& s) : s_(s) {}
  CefString(std::string&& s) : s_(std::move(s)) {}
  CefString(const std::wstring& w);
  CefString(const wchar_t* w);

  // ToString returns a copy. utf8 returns a reference that is valid only while this CefString
  // lives and is unchanged.
  std::string ToString() const { return s_; }
  std::wstring ToWString() const;
  const std::string& utf8() const { return s_; }
  bool empty() const { return s_.empty(); }
  size_t length() const { return s_.size(); }
  const char* c_str() const { return s_.c_str(); }
  void clear() { s_.clear(); }

  operator std::string() const { return s_; }
  bool operator==(const CefString& o) const { return s_ == o.s_; }
  bool operator!=(const CefString& o) const { return s_ != o.s_; }
  // Orders by UTF-8 bytes, which lets CefString serve as a std::map key.
  bool operator<(const CefString& o) const { return s_ < o.s_; }

 private:
  std::string s_;
};

struct CefRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  CefRect() = default;
  CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
  void Set(int x_, int y_, int w, int h) {
    x = x_;
    y = y_;
    width = w;
    height = h;
  }
};

using cef_color_t = uint32_t;

enum cef_state_t { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED };

enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  // DEBUG is a second name for VERBOSE: both are 1.
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
};

enum cef_runtime_style_t {
  CEF_RUNTIME_STYLE_DEFAULT = 0,
  CEF_RUNTIME_STYLE_CHROME = 1,
  CEF_RUNTIME_STYLE_ALLOY = 2,
};

enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,
  TS_LAUNCH_FAILED,
  TS_INTEGRITY_FAILURE,
};

enum cef_return_value_t { RV_CANCEL = 0, RV_CONTINUE, RV_CONTINUE_ASYNC };

enum cef_resource_type_t {
  RT_MAIN_FRAME = 0,
  RT_SUB_FRAME,
  RT_STYLESHEET,
  RT_SCRIPT,
  RT_IMAGE,
  RT_FONT_RESOURCE,
  RT_SUB_RESOURCE,
  RT_OBJECT,
  RT_MEDIA,
  RT_WORKER,
  RT_SHARED_WORKER,
  RT_PREFETCH,
  RT_FAVICON,
  RT_XHR,
  RT_PING,
  RT_SERVICE_WORKER,
  RT_CSP_REPORT,
  RT_PLUGIN_RESOURCE,
  // Pinned at 19, so value 18 is unused after RT_PLUGIN_RESOURCE (17), and the sub-frame preload
  // is 20.
  RT_NAVIGATION_PRELOAD_MAIN_FRAME = 19,
  RT_NAVIGATION_PRELOAD_SUB_FRAME,
};

// Bit flags meant to be combined. For example, UR_FLAG_SKIP_CACHE | UR_FLAG_NO_RETRY_ON_5XX is 1 +
// 64 = 65.
enum cef_urlrequest_flags_t {
  UR_FLAG_NONE = 0,
  UR_FLAG_SKIP_CACHE = 1 << 0,
  UR_FLAG_ONLY_FROM_CACHE = 1 << 1,
  UR_FLAG_DISABLE_CACHE = 1 << 2,
  UR_FLAG_ALLOW_STORED_CREDENTIALS = 1 << 3,
  UR_FLAG_REPORT_UPLOAD_PROGRESS = 1 << 4,
  UR_FLAG_NO_DOWNLOAD_DATA = 1 << 5,
  UR_FLAG_NO_RETRY_ON_5XX = 1 << 6,
  UR_FLAG_STOP_ON_REDIRECT = 1 << 7,
};

// Chromium's network error numbers (the subset the layer reports).
enum cef_errorcode_t {
  // The codes are negative and not in numeric order (-118 comes before -111). Match them by name,
  // not by range.
  ERR_NONE = 0,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_INVALID_HANDLE = -5,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_FILE_TOO_BIG = -8,
  ERR_UNEXPECTED = -9,
  ERR_ACCESS_DENIED = -10,
  ERR_NOT_IMPLEMENTED = -11,
  ERR_INSUFFICIENT_RESOURCES = -12,
  ERR_OUT_OF_MEMORY = -13,
  ERR_BLOCKED_BY_CLIENT = -20,
  ERR_BLOCKED_BY_RESPONSE = -27,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_INVALID = -108,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_CONNECTION_TIMED_OUT = -118,
  ERR_TUNNEL_CONNECTION_FAILED = -111,
  ERR_EMPTY_RESPONSE = -324,
  ERR_CERT_COMMON_NAME_INVALID = -200,
  ERR_CERT_DATE_INVALID = -201,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_CERT_INVALID = -207,
  ERR_INVALID_URL = -300,
  ERR_DISALLOWED_URL_SCHEME = -301,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_UNSAFE_REDIRECT = -311,
  ERR_UNSAFE_PORT = -312,
  ERR_INVALID_RESPONSE = -320,
  ERR_INVALID_AUTH_CREDENTIALS = -338,
  ERR_INVALID_HTTP_RESPONSE = -370,
};

enum cef_cert_status_t { CERT_STATUS_NONE = 0 };

enum cef_transition_type_t {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
};

// TID_UI is the thread that CefInitialize's caller becomes. Tasks posted to it run inside
// CefRunMessageLoop or CefDoMessageLoopWork.
enum cef_thread_id_t { TID_UI = 0, TID_IO = 1 };

// JSON_PARSER_RFC, with value 0, sets no flags and so parses strictly. Trailing commas are
// accepted only with their bit set.
enum cef_json_parser_options_t { JSON_PARSER_RFC = 0, JSON_PARSER_ALLOW_TRAILING_COMMAS = 1 << 0 };
enum cef_json_writer_options_t {
  JSON_WRITER_DEFAULT = 0,
  JSON_WRITER_OMIT_BINARY_VALUES = 1 << 0,
  JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION = 1 << 1,
  JSON_WRITER_PRETTY_PRINT = 1 << 2,
};
