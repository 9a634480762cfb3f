// Filling a login form before the target, and reaching the target by POST.
#include "client/pdf_client.h"
#include "client/post_form.h"
#include "common/text.h"

namespace {

// The text is JsonEscape'd and wrapped in double quotes, making it a JavaScript string literal.
std::string Quoted(const std::string& s) { return "\"" + JsonEscape(s) + "\""; }

// Each part is added only when its selector is set, and an element that is not found is skipped.
// The click comes last, after the fields are filled.
std::string BuildLoginFillScript(const PdfClient& c) {
  std::string s = "(function(){";
  if (!c.loginUsernameSelector.empty())
    s += "var u=document.querySelector(" + Quoted(c.loginUsernameSelector) + ");" + "if(u){u.value=" +
         Quoted(c.loginUsername) + ";}";
  if (!c.loginPasswordSelector.empty())
    s += "var p=document.querySelector(" + Quoted(c.loginPasswordSelector) + ");" + "if(p){p.value=" +
         Quoted(c.loginPassword) + ";}";
  if (!c.loginSubmitSelector.empty())
    s += "var b=document.querySelector(" + Quoted(c.loginSubmitSelector) + ");" + "if(b){b.click();}";
  return s + "})();";
}

}  // namespace

// Fields follow the map's key order, which is sorted by name, and each becomes one hidden input.
std::string BuildPostFormScript(const std::string& target, const std::map<std::string, std::string>& fields) {
  std::string s = "var __f=document.createElement('form');__f.method='POST';__f.action=" + Quoted(target) + ";";
  for (const auto& [name, value] : fields)
    s += "var __i=document.createElement('input');__i.type='hidden';__i.name=" + Quoted(name) +
         ";__i.value=" + Quoted(value) + ";__f.appendChild(__i);";
  // Through the prototype: a field named "submit" shadows the form's own method.
  return s + "document.body.appendChild(__f);HTMLFormElement.prototype.submit.call(__f);";
}

void PdfClient::DoLoginFill(CefRefPtr<CefBrowser> b) {
  // Once the navigation timeout renders the page as it is, the login leaves it alone.
  if (finished.load() || renderAsIs.load()) return;
  if (!b->GetMainFrame()) {
    Fail("Login failed: no main frame.");
    return;
  }
  const std::string script = BuildLoginFillScript(*this);
  LogInfo(*logContext, "[PdfClient] Executing login fill script.");
  // This is set before the script runs, so OnBeforeBrowse can mark the submit's navigation as the
  // login's own.
  loginSubmitted = true;
  PdfClient* self = this;
  EvaluateScript(b, script, false, [self, b](bool success, const std::string&) {
    // The callback releases the registration first, even when the run has already ended.
    self->ReleaseDevToolsRegistration();
    if (self->finished.load()) return;
    // A failed script does not stop the login; the target navigation is still scheduled.
    if (!success) LogInfo(*self->logContext, "[PdfClient] Login fill script reported a failure; continuing.");
    self->ScheduleLoginNavigate(b);
  });
}

void PdfClient::ScheduleLoginNavigate(CefRefPtr<CefBrowser> b) {
  // DoLoginNavigate measures its 300 ms window from this timestamp.
  loginSubmitTime = MonotonicNs();
  if (loginDelayAfter > 0)
    PostStep(&PdfClient::DoLoginNavigate, b, loginDelayAfter);
  else
    DoLoginNavigate(b);
}

void PdfClient::DoLoginNavigate(CefRefPtr<CefBrowser> b) {
  if (finished.load() || loginNavigated.load() || renderAsIs.load()) return;
  if (loginOwnNavigationStarted.load() && !loginOwnNavigationDone.load()) {
    if (!loginWaitLogged.exchange(true))
      LogInfo(*logContext,
              "[PdfClient] The login's own navigation is still loading - waiting for it before navigating to the "
              "target.");
    // No retry is posted here; OnLoginNavigationDone reposts the step because loginWaitLogged is
    // set.
    return;
  }
  // The submit's own navigation gets up to 300 ms to begin.
  if (!loginOwnNavigationStarted.load() && MonotonicNs() - loginSubmitTime <= 299999999) {
    PostStep(&PdfClient::DoLoginNavigate, b, 25);
    return;
  }
  // This is set before the frame check, so any repost that is still pending returns early.
  loginNavigated = true;
  CefRefPtr<CefFrame> main = b->GetMainFrame();
  if (!main) {
    Fail("Login navigate failed: no main frame.");
    return;
  }
  LogInfo(*logContext, "[PdfClient] Login complete, navigating to: " + navigationUrl);
  NavigateToTarget(main);
}

void PdfClient::NavigateToTarget(CefRefPtr<CefFrame> frame) {
  if (httpPostFields.empty()) {
    // With no POST fields the target is loaded with a plain GET.
    frame->LoadURL(navigationUrl);
    return;
  }
  const std::string script = BuildPostFormScript(navigationUrl, httpPostFields);
  LogInfo(*logContext, "[PdfClient] POST via JS form with " + std::to_string(httpPostFields.size()) + " field(s).");
  // In the engine's world: the page the form leaves from cannot stand in its way.
  CefRefPtr<CefBrowser> b = frame->GetBrowser();
  if (!b) return;
  PdfClient* self = this;
  EvaluateScript(b, script, false, [self](bool, const std::string&) { self->ReleaseDevToolsRegistration(); });
}

void PdfClient::OnLoginNavigationDone(CefRefPtr<CefBrowser> b) {
  // Only the first call counts.
  if (loginOwnNavigationDone.exchange(true)) return;
  LogInfo(*logContext, "[PdfClient] The login's own navigation is over.");
  // A repost happens only when DoLoginNavigate returned while waiting; the exchange also clears
  // the flag.
  if (loginWaitLogged.exchange(false)) PostStep(&PdfClient::DoLoginNavigate, b);
}
