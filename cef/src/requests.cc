// Request interception on the layer's IO thread: every request of a page is paused
// by Chromium and answered here exactly once, after the client's handlers decided.
#include <algorithm>
#include <cstring>

#include "cef/src/browser_impl.h"
#include "cef/src/json_convert.h"
#include "include/cef_parser.h"

namespace cefimpl {

namespace {

// Maps Chromium's resource type names to CEF's. Document splits on the main frame, and any
// unlisted name becomes RT_SUB_RESOURCE. For example, "Fetch" and "EventSource" both map to
// RT_XHR.
cef_resource_type_t ResourceType(const std::string& type, bool main_frame) {
  if (type == "Document") return main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  if (type == "Stylesheet") return RT_STYLESHEET;
  if (type == "Script") return RT_SCRIPT;
  if (type == "Image") return RT_IMAGE;
  if (type == "Font") return RT_FONT_RESOURCE;
  if (type == "Media") return RT_MEDIA;
  if (type == "XHR" || type == "Fetch" || type == "EventSource") return RT_XHR;
  if (type == "Ping") return RT_PING;
  if (type == "CSPViolationReport") return RT_CSP_REPORT;
  if (type == "Prefetch") return RT_PREFETCH;
  return RT_SUB_RESOURCE;
}

// Accepts only printable ASCII without space or the listed separators, and rejects an empty name.
// For example, "X-Id" passes while "X Id" and "X:Id" fail.
bool ValidHeaderName(const std::string& n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  return true;
}

// Rejects CR, LF and NUL; an empty value is accepted.
bool ValidHeaderValue(const std::string& v) {
  for (unsigned char c : v)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// One paused request as the handlers see it.
class RequestImpl : public CefRequest {
 public:
  // The fragment arrives separately as urlFragment and is joined back onto the URL. Non-string
  // header values are dropped. The originals are snapshotted so that Changes sends only what the
  // handlers altered.
  RequestImpl(const Json& req, cef_resource_type_t type, uint64_t id) : type_(type), id_(id) {
    url_ = req.value("url", std::string());
    if (req.contains("urlFragment") && req["urlFragment"].is_string()) url_ += req["urlFragment"].get<std::string>();
    method_ = req.value("method", std::string("GET"));
    const Json& h = req.value("headers", Json::object());
    for (auto it = h.begin(); it != h.end(); ++it)
      if (it.value().is_string()) headers_.emplace(it.key(), it.value().get<std::string>());
    original_url_ = url_;
    original_method_ = method_;
    original_headers_ = headers_;
  }

  // A request starts read-only. resource_stage opens it just for OnBeforeResourceLoad, and while
  // it is read-only every setter ignores the write.
  bool IsReadOnly() override { return read_only_; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override {
    if (!read_only_) url_ = url.ToString();
  }
  CefString GetMethod() override { return method_; }
  void SetMethod(const CefString& m) override {
    if (!read_only_) method_ = m.ToString();
  }
  CefString GetReferrerURL() override {
    auto it = Find("Referer");
    return it == headers_.end() ? CefString() : it->second;
  }
  void GetHeaderMap(HeaderMap& m) override { m = headers_; }
  void SetHeaderMap(const HeaderMap& m) override {
    if (!read_only_) headers_ = m;
  }
  CefString GetHeaderByName(const CefString& name) override {
    auto it = Find(name.ToString());
    return it == headers_.end() ? CefString() : it->second;
  }
  // Names match without case. Without overwrite, an existing header is kept. With overwrite, every
  // variant of the name is removed before the single new entry goes in.
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    if (read_only_) return;
    auto it = Find(name.ToString());
    if (it != headers_.end()) {
      if (!overwrite) return;
      // Header names compare without case, as HTTP does.
      for (auto i = headers_.begin(); i != headers_.end();)
        i = Same(i->first.ToString(), name.ToString()) ? headers_.erase(i) : std::next(i);
    }
    headers_.emplace(name, value);
  }
  int GetFlags() override { return flags_; }
  void SetFlags(int flags) override {
    if (!read_only_) flags_ = flags;
  }
  cef_resource_type_t GetResourceType() override { return type_; }
  cef_transition_type_t GetTransitionType() override { return TT_EXPLICIT; }
  // This number comes from a counter in OnRequestPaused, not from Chromium's requestId.
  uint64_t GetIdentifier() override { return id_; }

  void set_read_only(bool ro) { read_only_ = ro; }

  // The changes to send with continueRequest; false when the request goes on unchanged.
  bool Changes(Json* p, std::string* error) {
    // The error is set only for an invalid header. The caller tells "unchanged" from "failed" by
    // whether the error is empty.
    bool changed = false;
    if (url_ != original_url_) {
      (*p)["url"] = url_;
      changed = true;
    }
    if (method_ != original_method_) {
      (*p)["method"] = method_;
      changed = true;
    }
    // The header is added to a copy, so the request seen by handlers never gains the added
    // Cache-Control.
    HeaderMap headers = headers_;
    // No cache for this request: the network stack bypasses its cache for these.
    if (flags_ & (UR_FLAG_DISABLE_CACHE | UR_FLAG_SKIP_CACHE)) {
      bool has = false;
      for (auto& [k, v] : headers)
        if (Same(k.ToString(), "Cache-Control")) has = true;
      // Example: with UR_FLAG_SKIP_CACHE set and no Cache-Control header, "Cache-Control:
      // no-cache" is added. The map then differs from the original, so the full list is sent.
      if (!has) headers.emplace("Cache-Control", "no-cache");
    }
    if (headers != original_headers_) {
      // continueRequest replaces the whole list, so the merged map goes out in full.
      Json list = Json::array();
      for (auto& [k, v] : headers) {
        if (!ValidHeaderName(k.ToString()) || !ValidHeaderValue(v.ToString())) {
          *error = "invalid request header " + k.ToString();
          return false;
        }
        list.push_back({{"name", k.ToString()}, {"value", v.ToString()}});
      }
      (*p)["headers"] = list;
      changed = true;
    }
    return changed;
  }

  // An ASCII comparison that ignores case, shared with ResponseImpl.
  static bool Same(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return tolower(x) == tolower(y); });
  }

 private:
  // Returns the first entry whose name matches without case.
  HeaderMap::iterator Find(const std::string& name) {
    for (auto it = headers_.begin(); it != headers_.end(); ++it)
      if (Same(it->first.ToString(), name)) return it;
    return headers_.end();
  }

  std::string url_, method_, original_url_, original_method_;
  HeaderMap headers_, original_headers_;
  int flags_ = UR_FLAG_NONE;
  cef_resource_type_t type_;
  uint64_t id_;
  bool read_only_ = true;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

// A plain holder that a resource handler fills; FulfillFromHandler turns its contents into a
// fulfillRequest.
class ResponseImpl : public CefResponse {
 public:
  int GetStatus() override { return status_; }
  void SetStatus(int s) override { status_ = s; }
  CefString GetStatusText() override { return status_text_; }
  void SetStatusText(const CefString& t) override { status_text_ = t; }
  CefString GetMimeType() override { return mime_; }
  void SetMimeType(const CefString& m) override { mime_ = m; }
  CefString GetCharset() override { return charset_; }
  void SetCharset(const CefString& c) override { charset_ = c; }
  CefString GetHeaderByName(const CefString& name) override {
    for (auto& [k, v] : headers_)
      if (RequestImpl::Same(k.ToString(), name.ToString())) return v;
    return CefString();
  }
  // With overwrite, only the first entry that matches without case is removed before the new one
  // is added.
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    for (auto it = headers_.begin(); it != headers_.end(); ++it) {
      if (RequestImpl::Same(it->first.ToString(), name.ToString())) {
        if (!overwrite) return;
        headers_.erase(it);
        break;
      }
    }
    headers_.emplace(name, value);
  }
  void GetHeaderMap(HeaderMap& m) override { m = headers_; }
  void SetHeaderMap(const HeaderMap& m) override { headers_ = m; }
  int GetError() override { return error_; }
  void SetError(cef_errorcode_t e) override { error_ = e; }

 private:
  int status_ = 0;
  CefString status_text_, mime_, charset_;
  HeaderMap headers_;
  int error_ = ERR_NONE;
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

// The answer of one paused request; whatever happens, exactly one answer goes out.
// One that nobody answered (the client gone, a task dropped at shutdown) fails: a
// request that the client's filter never saw must not reach the network.
class PausedRequest {
 public:
  PausedRequest(std::string session, std::string id) : session_(std::move(session)), id_(std::move(id)) {}
  // The last holder of the shared pointer fails the request if no answer went out; otherwise this
  // does nothing.
  ~PausedRequest() { Fail("Aborted"); }

  void Continue(Json params) {
    // exchange lets exactly one of Continue, Fail, Fulfill or the destructor send an answer, even
    // across threads.
    if (answered_.exchange(true)) return;
    params["requestId"] = id_;
    std::string session = session_, id = id_;
    SendCommand("Fetch.continueRequest", params, session, [session, id](const CommandResult& r) {
      // Chromium refused the changes (an invalid header, say): the request fails rather
      // than going out without them.
      if (!r.ok) SendCommand("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Failed"}}, session);
    });
  }
  void Fail(const char* reason) {
    if (answered_.exchange(true)) return;
    SendCommand("Fetch.failRequest", {{"requestId", id_}, {"errorReason", reason}}, session_);
  }
  void Fulfill(Json params) {
    if (answered_.exchange(true)) return;
    params["requestId"] = id_;
    SendCommand("Fetch.fulfillRequest", params, session_);
  }

 private:
  std::string session_;
  std::string id_;
  std::atomic<bool> answered_{false};
};

using PausedPtr = std::shared_ptr<PausedRequest>;

// A one-shot decision. The first of Continue, Cancel or destruction posts done to the IO thread;
// later calls find done_ empty. Dropped without an answer, it reports false.
class AsyncCallback : public CefCallback {
 public:
  explicit AsyncCallback(std::function<void(bool)> done) : done_(std::move(done)) {}
  ~AsyncCallback() override { Run(false); }
  void Continue() override { Run(true); }
  void Cancel() override { Run(false); }

 private:
  void Run(bool go) {
    std::function<void(bool)> d;
    {
      std::lock_guard<std::mutex> lock(mu_);
      d.swap(done_);
    }
    // If the IO thread is gone, the task is dropped, and the paused request it held fails when
    // released.
    if (d) PostIo([d, go] { d(go); });
  }
  std::mutex mu_;
  std::function<void(bool)> done_;
  IMPLEMENT_REFCOUNTING(AsyncCallback);
};

// Chromium keeps credentials for the whole browser context: the page's request
// context is told, so that clearing them starts a fresh browser context.
void NoteCredentialsGiven(const std::string& session) {
  // Finds the browser under L().mu; if no browser has this session, nothing is noted.
  CefRefPtr<BrowserImpl> browser;
  {
    std::lock_guard<std::mutex> lock(L().mu);
    auto it = L().by_session.find(session);
    if (it != L().by_session.end()) browser = it->second;
  }
  CefRefPtr<CefRequestContext> context = browser ? browser->GetRequestContext() : nullptr;
  if (context) static_cast<RequestContextImpl*>(context.get())->NoteCredentialsGiven();
}

// Answers one Fetch auth challenge. The first answer wins, and destruction without an answer
// cancels.
class AuthCallback : public CefAuthCallback {
 public:
  AuthCallback(std::string session, std::string id) : session_(std::move(session)), id_(std::move(id)) {}
  ~AuthCallback() override { Cancel(); }
  void Continue(const CefString& username, const CefString& password) override {
    // Noted before answering, so that a later ClearHttpAuthCredentials renews the browser context.
    NoteCredentialsGiven(session_);
    Answer({{"response", "ProvideCredentials"}, {"username", username.ToString()}, {"password", password.ToString()}});
  }
  void Cancel() override { Answer({{"response", "CancelAuth"}}); }

 private:
  void Answer(Json response) {
    if (answered_.exchange(true)) return;
    SendCommand("Fetch.continueWithAuth", {{"requestId", id_}, {"authChallengeResponse", response}}, session_);
  }
  std::string session_, id_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(AuthCallback);
};

// A response produced by a CefResourceHandler is read whole and fulfilled in one message.
constexpr size_t kMaxFulfillBytes = 64u << 20;

// Runs once Open has succeeded. It collects headers and status, reads the whole body, and sends
// one fulfillRequest. Headers with invalid names or values are skipped rather than failing the
// request.
void FulfillFromHandler(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request, PausedPtr paused) {
  CefRefPtr<ResponseImpl> response = new ResponseImpl();
  int64_t length = -1;
  CefString redirect;
  handler->GetResponseHeaders(response.get(), length, redirect);
  Json headers = Json::array();
  CefResponse::HeaderMap map;
  response->GetHeaderMap(map);
  bool has_type = false;
  for (auto& [k, v] : map) {
    if (!ValidHeaderName(k.ToString()) || !ValidHeaderValue(v.ToString())) continue;
    if (RequestImpl::Same(k.ToString(), "Content-Type")) has_type = true;
    headers.push_back({{"name", k.ToString()}, {"value", v.ToString()}});
  }
  // Content-Type is built only when the handler set none. For example, mime "text/html" with
  // charset "utf-8" gives "text/html; charset=utf-8".
  if (!has_type && !response->GetMimeType().empty()) {
    std::string ct = response->GetMimeType().ToString();
    if (!response->GetCharset().empty()) ct += "; charset=" + response->GetCharset().ToString();
    headers.push_back({{"name", "Content-Type"}, {"value", ct}});
  }
  // A status of 0 or below becomes 200.
  int status = response->GetStatus() > 0 ? response->GetStatus() : 200;
  if (!redirect.empty()) {
    // A redirect keeps a 3xx status and turns any other status into 302; for example, 200 with a
    // redirect URL becomes 302 with a Location header.
    status = status >= 300 && status < 400 ? status : 302;
    headers.push_back({{"name", "Location"}, {"value", redirect.ToString()}});
  }
  std::string body;
  // The reservation is capped at the limit, so a huge declared length cannot over-allocate.
  if (length > 0) body.reserve(static_cast<size_t>(std::min<int64_t>(length, kMaxFulfillBytes)));
  char buf[65536];
  for (;;) {
    int got = 0;
    // Read gets no callback, so a false return or zero bytes ends the body.
    if (!handler->Read(buf, sizeof buf, got, nullptr) || got <= 0) break;
    body.append(buf, static_cast<size_t>(got));
    // Beyond 64 MiB the request fails instead of sending a truncated body.
    if (body.size() > kMaxFulfillBytes) {
      handler->Cancel();
      paused->Fail("Failed");
      return;
    }
  }
  // fulfillRequest takes the body base64-encoded.
  Json p = {{"responseCode", status}, {"responseHeaders", headers}, {"body", CefBase64Encode(body.data(), body.size()).ToString()}};
  if (!response->GetStatusText().empty()) p["responsePhrase"] = response->GetStatusText().ToString();
  paused->Fulfill(p);
}

}  // namespace

void BrowserImpl::OnRequestPaused(const Json& params, const std::string& session) {
  // Created first, so every return below still answers the request through Fail or the destructor.
  PausedPtr paused = std::make_shared<PausedRequest>(session, params.value("requestId", std::string()));
  CefRefPtr<CefClient> client = GetClient();
  if (!client || !IsValid()) return paused->Fail("Aborted");  // the page is going away
  const std::string frame_id = params.value("frameId", std::string());
  const std::string type = params.value("resourceType", std::string());
  // A worker's requests belong to no frame of the page, and navigate nothing.
  const bool from_page = session == session_;
  const bool is_navigation = from_page && type == "Document";
  CefRefPtr<FrameImpl> frame = from_page ? FrameById(frame_id, true) : nullptr;
  const bool main = frame && frame->IsMain();
  // One counter is shared by all browsers, so identifiers are unique across the process.
  static std::atomic<uint64_t> next_request_id{1};
  CefRefPtr<RequestImpl> request =
      new RequestImpl(params.value("request", Json::object()), ResourceType(type, main), next_request_id.fetch_add(1));
  // Chromium keeps the identity of a URL with a user name for the whole browser context.
  // (Parsed only when the URL has an '@' at all: this runs for every request.)
  const std::string url = request->GetURL().ToString();
  CefURLParts url_parts;
  if (url.find('@') != std::string::npos && CefParseURL(url, url_parts) &&
      (!url_parts.username.empty() || !url_parts.password.empty()))
    context_->NoteCredentialsGiven();
  CefRefPtr<BrowserImpl> self = this;

  // The resource stage runs on the IO thread, directly below or posted after OnBeforeBrowse. With
  // no resource request handler, the request continues unchanged.
  auto resource_stage = [self, client, frame, request, paused, is_navigation] {
    CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler();
    CefRefPtr<CefResourceRequestHandler> rrh;
    if (rh) {
      bool disable_default = false;
      rrh = rh->GetResourceRequestHandler(self.get(), frame.get(), request.get(), is_navigation, false, CefString(),
                                          disable_default);
    }
    if (!rrh) return paused->Continue(Json::object());
    // Writable only while OnBeforeResourceLoad may change it; after_load locks it again before
    // handlers read it.
    request->set_read_only(false);
    auto after_load = [self, frame, request, paused, rrh](bool go) {
      // A cancel, or a callback dropped unanswered, blocks the request.
      if (!go) return paused->Fail("BlockedByClient");
      request->set_read_only(true);
      // A resource handler supplies the whole response; without one, the request continues with
      // whatever the client changed.
      if (CefRefPtr<CefResourceHandler> handler = rrh->GetResourceHandler(self.get(), frame.get(), request.get())) {
        bool handle = false;
        auto open_done = [handler, request, paused](bool ok) {
          if (!ok) {
            handler->Cancel();
            return paused->Fail("Failed");
          }
          FulfillFromHandler(handler, request.get(), paused);
        };
        CefRefPtr<AsyncCallback> open_cb = new AsyncCallback(open_done);
        // When Open returns false, the request fails. When Open returns true with handle set, the
        // response is read now; otherwise the handler continues the callback itself.
        if (!handler->Open(request.get(), handle, open_cb.get())) {
          open_cb->Cancel();
          return;
        }
        if (handle) open_cb->Continue();
        return;  // otherwise the handler continues the callback itself
      }
      Json p = Json::object();
      std::string error;
      // An invalid header fails the request. No changes leaves p empty, so the request goes on as
      // Chromium paused it.
      if (!request->Changes(&p, &error) && !error.empty()) return paused->Fail("Failed");
      paused->Continue(p);
    };
    CefRefPtr<AsyncCallback> cb = new AsyncCallback(after_load);
    cef_return_value_t rv = rrh->OnBeforeResourceLoad(self.get(), frame.get(), request.get(), cb.get());
    // RV_CANCEL and RV_CONTINUE answer at once through the same callback path, posted to the IO
    // thread.
    if (rv == RV_CANCEL) return cb->Cancel();
    if (rv == RV_CONTINUE) return cb->Continue();
    // RV_CONTINUE_ASYNC: the handler answers through the callback.
  };

  // Only non-navigation requests skip OnBeforeBrowse and run the resource stage right here.
  if (!is_navigation) return resource_stage();
  // Navigations ask the client first, on the UI thread.
  const bool is_redirect = params.contains("redirectedRequestId");
  PostUi([self, client, frame, request, paused, is_redirect, resource_stage] {
    CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler();
    // The request is cancelled only when a handler exists, the browser is still valid and
    // OnBeforeBrowse returns true.
    bool cancel = rh && self->IsValid() && rh->OnBeforeBrowse(self.get(), frame.get(), request.get(), false, is_redirect);
    if (cancel) return paused->Fail("Aborted");
    // Goes back to the IO thread, where the resource stage always runs.
    PostIo(resource_stage);
  });
}

void BrowserImpl::OnAuthRequired(const Json& params, const std::string& session) {
  // Created first, so every early return releases it and its destructor cancels the challenge.
  CefRefPtr<AuthCallback> cb = new AuthCallback(session, params.value("requestId", std::string()));
  CefRefPtr<CefClient> client = GetClient();
  if (!client) return;  // the callback's destructor declines
  CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler();
  if (!rh) return;
  const Json& ch = params.value("authChallenge", Json::object());
  const bool is_proxy = ch.value("source", std::string()) == "Proxy";
  const std::string origin = ch.value("origin", std::string());
  CefURLParts parts;
  std::string host;
  int port = 0;
  if (CefParseURL(origin, parts)) {
    host = parts.host.ToString();
    // With no port in the origin, https gives 443 and any other scheme 80; an origin that cannot
    // be parsed leaves host "" and port 0.
    port = parts.port.empty() ? (parts.scheme.ToString() == "https" ? 443 : 80) : std::atoi(parts.port.c_str());
  }
  // False means the client will not answer, so the challenge is cancelled now; true means the
  // client answers later through cb.
  if (!rh->GetAuthCredentials(this, origin, is_proxy, host, port, ch.value("realm", std::string()),
                              ch.value("scheme", std::string()), cb.get()))
    cb->Cancel();
}

}  // namespace cefimpl

// Lets clients create a response object for resource handlers to fill.
CefRefPtr<CefResponse> CefResponse::Create() { return new cefimpl::ResponseImpl(); }
