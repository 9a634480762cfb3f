/*
 * Sends DevTools method calls for a conversion and reads their JSON answers. CallDevTools
 * registers a PdfDevToolsObserver for one id and replaces any earlier registration, so one tracked
 * call is answered at a time. Scripts go through "Runtime.evaluate". For the engine's world, they
 * first wait for "Page.createIsolatedWorld"; that call is made at most once per document
 * generation and queues its callers until it answers. Ids come from the shared nextDevToolsId
 * counter. Completions capture a raw client pointer, and posted steps hold a reference to the
 * client until they run.
 */
#include "client/devtools.h"

#include "client/pdf_client.h"
#include "include/cef_parser.h"
#include "include/cef_task.h"

void PdfDevToolsObserver::OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int message_id, bool success,
                                                 const void* result, size_t result_size) {
  // An answer is used only when its id matches and the completion has not run yet, so a second
  // delivery does nothing.
  if (message_id != messageId || !completion) return;
  // The completion is moved out and cleared before it runs, because a moved-from std::function is
  // left unspecified.
  auto run = std::move(completion);
  completion = nullptr;
  std::string text = result_size ? std::string(static_cast<const char*>(result), result_size) : std::string();
  run(success, text);
}

// Ints come back unchanged. Doubles are truncated toward zero, so 3.9 reads as 3 and -0.5 as 0. A
// stored -1 reads the same as a missing key.
int GetDictInt(CefRefPtr<CefDictionaryValue> dict, const std::string& key) {
  if (!dict) return -1;
  switch (dict->GetType(key)) {
    case VTYPE_INT:
      return dict->GetInt(key);
    case VTYPE_DOUBLE: {
      double d = dict->GetDouble(key);
      // Out-of-range values have no int; they read as missing.
      if (!(d > -2147483649.0 && d < 2147483648.0)) return -1;
      // This is in range even at the edges: 2147483647.9 gives 2147483647 and -2147483648.5 gives
      // -2147483648. NaN fails both tests above and reads as -1.
      return static_cast<int>(d);
    }
    default:
      return -1;
  }
}

// Ints are widened to double. A missing key and a stored 0 both read as 0.0.
double GetDictDouble(CefRefPtr<CefDictionaryValue> dict, const std::string& key) {
  if (!dict) return 0.0;
  switch (dict->GetType(key)) {
    case VTYPE_INT:
      return dict->GetInt(key);
    case VTYPE_DOUBLE:
      return dict->GetDouble(key);
    default:
      return 0.0;
  }
}

// Only a real boolean true counts; the number 1 or the string "true" reads as false.
bool GetDictBool(CefRefPtr<CefDictionaryValue> dict, const std::string& key) {
  return dict && dict->GetType(key) == VTYPE_BOOL && dict->GetBool(key);
}

CefRefPtr<CefValue> EvaluateAnswer(const std::string& resultText) {
  CefRefPtr<CefValue> parsed = CefParseJSON(resultText, JSON_PARSER_RFC);
  if (!parsed || parsed->GetType() != VTYPE_DICTIONARY) return nullptr;
  CefRefPtr<CefDictionaryValue> top = parsed->GetDictionary();
  // A script that threw answers with what it threw: that is no answer.
  if (top->HasKey("exceptionDetails")) return nullptr;
  if (top->GetType("result") != VTYPE_DICTIONARY) return nullptr;
  // EvaluateScript sets returnByValue, so this value is the script's result as plain JSON data.
  return top->GetDictionary("result")->GetValue("value");
}

void PdfClient::CallDevTools(CefRefPtr<CefBrowser> browser, const std::string& method,
                             CefRefPtr<CefDictionaryValue> params, DevToolsCompletion completion) {
  // PrepareEngineWorld and counted FireDevTools calls take ids from the same counter, so the
  // observer's id filter matches only this call.
  const int id = nextDevToolsId++;
  CefRefPtr<PdfDevToolsObserver> observer = new PdfDevToolsObserver(id, std::move(completion));
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  // The new registration replaces the old one: an earlier call's answer reaches nobody.
  CefRefPtr<CefRegistration> previous = devToolsRegistration;
  devToolsRegistration = host->AddDevToolsMessageObserver(observer.get());
  // The new observer is registered before the old registration's last reference is dropped here,
  // which removes the old observer.
  previous = nullptr;
  // The method runs only after its observer is registered, so the answer cannot arrive before
  // anything listens.
  host->ExecuteDevToolsMethod(id, method, params);
}

void PdfClient::EvaluateScript(CefRefPtr<CefBrowser> browser, const std::string& script, bool awaitPromise,
                               DevToolsCompletion completion, ScriptWorld world) {
  PdfClient* self = this;
  // The completion is copied into the lambda because WithEngineWorld may queue it and run it
  // later.
  auto evaluate = [self, browser, script, awaitPromise, completion](int context) {
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("expression", script);
    // Context 0 sends no contextId, so the expression runs in the page's default context.
    if (context) params->SetInt("contextId", context);
    if (awaitPromise) params->SetBool("awaitPromise", true);
    params->SetBool("returnByValue", true);
    self->CallDevTools(browser, "Runtime.evaluate", params, completion);
  };
  if (world == ScriptWorld::kPage)
    evaluate(0);
  else
    WithEngineWorld(browser, evaluate);
}

// Runs then at once with 0 when page scripts are off, or with the world's id (0 when there is
// none) once it is known. Otherwise then is queued until the Page.createIsolatedWorld answer
// arrives.
void PdfClient::WithEngineWorld(CefRefPtr<CefBrowser> browser, std::function<void(int context)> then) {
  // Without page scripts nothing of the page's can stand in the way.
  if (!enableJavascript) return then(0);
  PrepareEngineWorld(browser);
  if (!engineWorldPending) return then(engineWorld);
  engineWorldWaiting.push_back(std::move(then));
}

void PdfClient::PrepareEngineWorld(CefRefPtr<CefBrowser> browser) {
  // A world lives as long as its document: a new document gets a new one. A document where
  // none could be made is not asked again.
  if (!enableJavascript || engineWorldDocument == documentGeneration) return;
  engineWorldDocument = documentGeneration;
  // Until the answer arrives, an earlier document's context id is never handed out.
  engineWorld = 0;
  CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
  // Without a main frame the document still counts as asked: its world stays 0 and nothing is
  // queued for it.
  if (!main) return;
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("frameId", main->GetIdentifier());
  params->SetString("worldName", "vtrx-engine");
  // A call of its own, beside the step's: it is made while the pipeline waits.
  const int id = nextDevToolsId++;
  // A later call overwrites this value, which lets the callback below ignore older answers.
  engineWorldCall = id;
  engineWorldPending = true;
  PdfClient* self = this;
  CefRefPtr<PdfDevToolsObserver> observer =
      new PdfDevToolsObserver(id, [self, id](bool success, const std::string& text) {
        // A later document's world is on its way: that answer is the one waited for.
        if (id != self->engineWorldCall) return;
        self->engineWorldRegistration = nullptr;
        self->engineWorldPending = false;
        CefRefPtr<CefValue> v = success ? CefParseJSON(text, JSON_PARSER_RFC) : nullptr;
        const int context =
            v && v->GetType() == VTYPE_DICTIONARY ? GetDictInt(v->GetDictionary(), "executionContextId") : -1;
        // An id of 0 or less, or -1 from a failed or malformed answer, becomes 0, which means the
        // page's world.
        self->engineWorld = context > 0 ? context : 0;
        // The missing-world message is logged once per client, not once per document.
        if (!self->engineWorld && !self->engineWorldMissed) {
          self->engineWorldMissed = true;
          LogInfo(*self->logContext,
                  "[PdfClient] No script world of the engine's own (" + text + "); its scripts run in the page's.");
        }
        // Waiters are swapped out before the loop runs them, so callbacks that queue again never
        // touch the vector being iterated.
        std::vector<std::function<void(int)>> waiting;
        waiting.swap(self->engineWorldWaiting);
        for (auto& then : waiting) then(self->engineWorld);
      });
  // This registration is kept apart from devToolsRegistration, so CallDevTools replacing its own
  // does not drop this observer.
  engineWorldRegistration = browser->GetHost()->AddDevToolsMessageObserver(observer.get());
  browser->GetHost()->ExecuteDevToolsMethod(id, "Page.createIsolatedWorld", params);
}

void PdfClient::FireDevTools(CefRefPtr<CefBrowser> browser, const std::string& method,
                             CefRefPtr<CefDictionaryValue> params, bool counted) {
  // Uncounted calls send id 0. Counted calls use up a fresh id, but no observer here listens for
  // either kind.
  const int id = counted ? nextDevToolsId++ : 0;
  browser->GetHost()->ExecuteDevToolsMethod(id, method, params);
}

void PdfClient::ReleaseDevToolsRegistration() {
  CefRefPtr<CefRegistration> reg;
  // The swapped-out reference dies at the end of the scope, which unregisters the observer.
  reg.swap(devToolsRegistration);
}

void PdfClient::ReleaseDevToolsRegistration(const CefRefPtr<CefRegistration>& own) {
  // The registration is released only when it is still the given one, so a finished older call
  // cannot drop a newer call's observer.
  if (own && devToolsRegistration.get() == own.get()) ReleaseDevToolsRegistration();
}

void PdfClient::RunScriptInMainFrame(CefRefPtr<CefBrowser> browser, const std::string& script) {
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  // The script runs in the page's world and returns no result; a missing browser or frame does
  // nothing.
  if (frame) frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

void PdfClient::PostStep(void (PdfClient::*step)(CefRefPtr<CefBrowser>), CefRefPtr<CefBrowser> browser,
                         int delayMs) {
  // This reference keeps the client alive until the posted step runs on the UI thread. A delay of
  // 0 or less posts the step without waiting.
  CefRefPtr<PdfClient> self = this;
  auto task = [self, step, browser] { ((*self).*step)(browser); };
  if (delayMs > 0)
    CefPostDelayedTask(TID_UI, task, delayMs);
  else
    CefPostTask(TID_UI, task);
}
