// Request contexts as Chromium browser contexts, and their cookie managers.
#include <optional>

#include "cef/src/layer.h"

namespace cefimpl {

namespace {

// The WebRTC IP handling policy is the only preference a context knows: HasPreference and
// CanSetPreference answer true for this name alone, GetPreference always reports kWebRtcValue for
// it, and SetPreference accepts only that value.
const char kWebRtcPolicy[] = "webrtc.ip_handling_policy";
const char kWebRtcValue[] = "disable_non_proxied_udp";

// Completes the callback later on the UI thread, never inside the caller; a null callback is
// skipped. Operations that have nothing to send to Chromium use this alone.
void CompleteOnUi(CefRefPtr<CefCompletionCallback> callback) {
  if (callback) PostUi([callback] { callback->OnComplete(); });
}

// Holds a function rather than an id, so every deletion asks the context for its browser context
// at that moment, which may have been created or dropped since the manager was made.
class CookieManagerImpl : public CefCookieManager {
 public:
  // The context's browser context, none when it belongs to an earlier Chromium.
  explicit CookieManagerImpl(std::function<std::optional<std::string>()> context_id)
      : context_id_(std::move(context_id)) {}

  bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                     CefRefPtr<CefDeleteCookiesCallback> callback) override {
    // Once the layer is down, false is returned and the callback never runs.
    if (!L().running) return false;
    const std::optional<std::string> id = context_id_();
    // No browser context yet, or one from an earlier Chromium: the deletion reports 0 cookies
    // without sending anything.
    if (!id) {
      if (callback) PostUi([callback] { callback->OnComplete(0); });
      return true;
    }
    Json p = Json::object();
    // An empty id stands for the default browser context, which is addressed by leaving
    // browserContextId out.
    if (!id->empty()) p["browserContextId"] = *id;
    // Chromium clears a context's cookies as a whole; that is what the engine asks for.
    SendCommand("Storage.clearCookies", p, "", [callback](const CommandResult& r) {
      // The answer carries no count, so success reports -1 and failure 0.
      if (callback) PostUi([callback, ok = r.ok] { callback->OnComplete(ok ? -1 : 0); });
    });
    return true;
  }
  // Nothing is buffered here, so flushing only completes the callback.
  bool FlushStore(CefRefPtr<CefCompletionCallback> callback) override {
    CompleteOnUi(callback);
    return true;
  }

 private:
  std::function<std::optional<std::string>()> context_id_;
  IMPLEMENT_REFCOUNTING(CookieManagerImpl);
};

}  // namespace

// Only a non-global context of the running, current Chromium disposes anything; contexts of an
// earlier generation ended with that Chromium.
RequestContextImpl::~RequestContextImpl() {
  if (global_ || !L().running || generation_ != L().generation.load()) return;
  // Browsers hold their context, so none is open now: every context of ours goes.
  std::set<std::string> ids = retired_;
  if (!id_.empty()) ids.insert(id_);
  for (const auto& id : ids) SendCommand("Target.disposeBrowserContext", {{"browserContextId", id}}, "");
}

// Requires mu_ held. When a restart has raised the layer's generation, every id and count here
// names a context of a dead Chromium, so all are dropped. Example: generation_ 1 with the layer at
// 2 clears id_, and the next AcquireForBrowser creates a fresh context.
void RequestContextImpl::ForgetEarlierChromiumLocked() {
  const int current = L().generation.load();
  if (generation_ == current) return;
  generation_ = current;
  id_.clear();
  open_.clear();
  retired_.clear();
  renew_ = false;
  credentials_given_ = false;
}

void RequestContextImpl::AcquireForBrowser(std::function<void(bool, const std::string&)> done) {
  // The global context uses the default browser context, reported as "" and never counted.
  if (global_) return done(true, "");
  std::unique_lock<std::mutex> lock(mu_);
  ForgetEarlierChromiumLocked();
  // renew_ comes from ClearHttpAuthCredentials: the current context is replaced so the next
  // browser starts without stored credentials.
  if (renew_ && !id_.empty()) {
    // The old context lives on until its last browser has gone.
    if (open_[id_] == 0) {
      SendCommand("Target.disposeBrowserContext", {{"browserContextId", id_}}, "");
      open_.erase(id_);
    } else {
      retired_.insert(id_);
    }
    id_.clear();
  }
  // The new context starts with no credentials noted.
  if (renew_) credentials_given_ = false;
  renew_ = false;
  // Reuse: count one more browser and call done outside the lock, so done can call back into this
  // context.
  if (!id_.empty()) {
    ++open_[id_];
    std::string id = id_;
    lock.unlock();
    return done(true, id);
  }
  // Otherwise queue. Only the first caller sends createBrowserContext; later callers wait for that
  // same answer.
  waiting_.push_back(std::move(done));
  if (creating_) return;
  creating_ = true;
  lock.unlock();
  // Keeps the context alive until the answer arrives on the reader thread.
  CefRefPtr<RequestContextImpl> self = this;
  SendCommand("Target.createBrowserContext", {{"disposeOnDetach", false}}, "", [self](const CommandResult& r) {
    std::vector<std::function<void(bool, const std::string&)>> waiting;
    std::string id;
    {
      std::lock_guard<std::mutex> l(self->mu_);
      self->creating_ = false;
      waiting.swap(self->waiting_);
      if (r.ok) {
        self->id_ = r.value.value("browserContextId", std::string());
        // All queued browsers are counted at once: three waiting callers give open_[id] == 3.
        self->open_[self->id_] += static_cast<int>(waiting.size());
        id = self->id_;
      }
    }
    // An answer without an id fails every waiter too; creating_ is already cleared, so the next
    // acquire tries again.
    for (auto& w : waiting) w(r.ok && !id.empty(), id);
  });
}

void RequestContextImpl::ReleaseForBrowser(const std::string& id) {
  if (global_ || id.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  ForgetEarlierChromiumLocked();
  auto it = open_.find(id);
  if (it == open_.end()) return;
  // The current context keeps its zero entry for reuse or for disposal on renewal; only a retired
  // one is disposed when its last browser closes.
  if (--it->second > 0) return;
  if (retired_.erase(id)) {
    open_.erase(it);
    if (L().running) SendCommand("Target.disposeBrowserContext", {{"browserContextId", id}}, "");
  }
}

// Completes the callback at once; each call returns a new manager bound to this context.
CefRefPtr<CefCookieManager> RequestContextImpl::GetCookieManager(CefRefPtr<CefCompletionCallback> callback) {
  CompleteOnUi(callback);
  CefRefPtr<RequestContextImpl> self = this;
  return new CookieManagerImpl([self]() -> std::optional<std::string> {
    if (self->global_) return std::string();  // the default browser context
    std::lock_guard<std::mutex> lock(self->mu_);
    // None made yet, or its cookies went with an earlier Chromium: nothing to delete.
    if (self->id_.empty() || self->generation_ != L().generation.load()) return std::nullopt;
    return self->id_;
  });
}

bool RequestContextImpl::HasPreference(const CefString& name) { return name.ToString() == kWebRtcPolicy; }

CefRefPtr<CefValue> RequestContextImpl::GetPreference(const CefString& name) {
  if (name.ToString() != kWebRtcPolicy) return nullptr;
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetString(kWebRtcValue);
  return v;
}

bool RequestContextImpl::CanSetPreference(const CefString& name) { return name.ToString() == kWebRtcPolicy; }

bool RequestContextImpl::SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) {
  // The policy is fixed by the launch switch for every context; only that value can be "set".
  if (name.ToString() != kWebRtcPolicy) {
    error = "preference " + name.ToString() + " is not supported";
    return false;
  }
  // A null, non-string or different value fails with an explanatory error.
  if (!value || value->GetType() != VTYPE_STRING || value->GetString().ToString() != kWebRtcValue) {
    error = std::string("only ") + kWebRtcValue + " is supported";
    return false;
  }
  return true;
}

void RequestContextImpl::ClearCertificateExceptions(CefRefPtr<CefCompletionCallback> callback) {
  CompleteOnUi(callback);
}

void RequestContextImpl::ClearHttpAuthCredentials(CefRefPtr<CefCompletionCallback> callback) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only a context that was given credentials is renewed; others keep their browser context and
    // HTTP cache.
    if (credentials_given_) renew_ = true;
  }
  CompleteOnUi(callback);
}

void RequestContextImpl::NoteCredentialsGiven() {
  std::lock_guard<std::mutex> lock(mu_);
  credentials_given_ = true;
}

void RequestContextImpl::CloseAllConnections(CefRefPtr<CefCompletionCallback> callback) { CompleteOnUi(callback); }

}  // namespace cefimpl

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  return cefimpl::L().global_context.get();
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  // Each call yields a new non-global context; its browser context is created when the first
  // browser acquires it.
  return new cefimpl::RequestContextImpl(false);
}
