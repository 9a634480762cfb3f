// On the PDF route: links that name the selected web elements, the document
// metadata for the output JSON, and bookmark links for the selected headings.
#include "capture/page_script.h"
#include "client/devtools.h"
#include "client/pdf_client.h"
#include "include/cef_parser.h"

// Page script texts declared here. The anchor and bookmark scripts are passed through
// FillPageScript with a JSON object of values, while the metadata script is evaluated as it
// stands.
extern const char* const kWebElementAnchorsJs;
extern const char* const kDocumentMetadataJs;
extern const char* const kBookmarksJs;

namespace {

// The object that a script answered by value (result → value), or null.
CefRefPtr<CefDictionaryValue> AnsweredObject(CefRefPtr<CefDictionaryValue> remote) {
  return remote->GetType("value") == VTYPE_DICTIONARY ? remote->GetDictionary("value") : nullptr;
}

// A missing key or a non-string value gives an empty string. TakeMetadata assigns unconditionally,
// so a field the script leaves out clears any metadata read earlier.
std::string DictString(CefRefPtr<CefDictionaryValue> d, const std::string& key) {
  return d->GetType(key) == VTYPE_STRING ? d->GetString(key).ToString() : std::string();
}

void TakeMetadata(PdfClient* c, CefRefPtr<CefDictionaryValue> d) {
  c->docTitle = DictString(d, "docTitle");
  c->docDescription = DictString(d, "docDescription");
  c->docKeywords = DictString(d, "docKeywords");
}

// The "result" object of a "Runtime.evaluate" answer; top is set when the text is an object at all.
CefRefPtr<CefDictionaryValue> RemoteObject(const std::string& text, bool* top) {
  // Text that does not parse yields null and leaves top false. A top-level object without a
  // dictionary "result" sets top but returns null, which lets the anchor callback tell an empty
  // reply from a malformed one.
  CefRefPtr<CefValue> parsed = CefParseJSON(text, JSON_PARSER_RFC);
  *top = parsed && parsed->GetType() == VTYPE_DICTIONARY;
  if (!*top || parsed->GetDictionary()->GetType("result") != VTYPE_DICTIONARY) return nullptr;
  return parsed->GetDictionary()->GetDictionary("result");
}

}  // namespace

// Without web-element selectors no anchor script runs. With parse info the metadata is captured
// first and bookmarks follow; otherwise it goes straight to bookmarks. Every path except a stale
// run ends in DoBookmarkInjection.
void PdfClient::DoAnchorInjection(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  PdfClient* self = this;
  if (webElementsSelectors.empty()) {
    if (buildParseInfo)
      CaptureDocumentMetadata(b, [self](CefRefPtr<CefBrowser> browser) { self->DoBookmarkInjection(browser); });
    else
      DoBookmarkInjection(b);
    return;
  }
  LogInfo(*logContext,
          "[PdfClient] Injecting anchors for " + std::to_string(webElementsSelectors.size()) + " selector(s)...");
  // The script receives its selectors and the link prefix together as one JSON object literal.
  const std::string values = "{ \"selectors\": " + JsStringArray(webElementsSelectors) +
                             ", \"prefix\": " + JsString(kWebElementLinkPrefix) + " }";
  EvaluateScript(b, FillPageScript(kWebElementAnchorsJs, values), false,
                 [self, b](bool success, const std::string& text) {
                   // Released before any branch, so the registration is let go on the failure
                   // paths as well.
                   self->ReleaseDevToolsRegistration();
                   // Runs whatever the conversion's state: the pipeline goes on to the bookmarks.
                   LogInfo(*self->logContext, "[PdfClient] Anchor injection JS callback received.");
                   // The chain logs which stage failed: the DevTools call, a reply that is not an
                   // object at all, or a result with no object value. A reply that is an object
                   // but has no result logs nothing and leaves answer null.
                   bool top = false;
                   CefRefPtr<CefDictionaryValue> remote;
                   CefRefPtr<CefDictionaryValue> answer;
                   if (!success) {
                     LogError(*self->logContext, "[PdfClient] Anchor injection DevTools call failed.");
                   } else if (!(remote = RemoteObject(text, &top)) && !top) {
                     LogError(*self->logContext, "[PdfClient] Anchor injection returned empty result.");
                   } else if (remote && !(answer = AnsweredObject(remote))) {
                     LogError(*self->logContext, "[PdfClient] Anchor injection: failed to parse JS result.");
                   }
                   if (answer) {
                     TakeMetadata(self, answer);
                     // A missing key leaves contentHeight as it was, and an int is taken as is. A
                     // double is truncated toward zero when it fits in an int, so 1234.7 becomes
                     // 1234. Out-of-range doubles and any other type reset it to 0.
                     switch (answer->GetType("contentHeight")) {
                       case VTYPE_INVALID:
                         break;
                       case VTYPE_INT:
                         self->contentHeight = answer->GetInt("contentHeight");
                         break;
                       case VTYPE_DOUBLE: {
                         const double h = answer->GetDouble("contentHeight");
                         self->contentHeight = h > -2147483649.0 && h < 2147483648.0 ? static_cast<int>(h) : 0;
                         break;
                       }
                       default:
                         self->contentHeight = 0;
                     }
                     // The element list is written back out as JSON text. Any other type leaves
                     // elementsJson unchanged.
                     if (answer->GetType("elements") == VTYPE_LIST) {
                       self->elementsJson =
                           CefWriteJSON(answer->GetValue("elements"), JSON_WRITER_DEFAULT).ToString();
                     }
                   }
                   self->DoBookmarkInjection(b);
                 });
}

// Reads title, description and keywords into the client, then calls next with the same browser. A
// failed or unparseable reply skips only the metadata, but a conversion that finished meanwhile
// stops before next.
void PdfClient::CaptureDocumentMetadata(CefRefPtr<CefBrowser> b, std::function<void(CefRefPtr<CefBrowser>)> next) {
  if (IsStaleRun()) return;
  LogInfo(*logContext, "[PdfClient] Capturing document metadata for parseInfo...");
  PdfClient* self = this;
  EvaluateScript(b, kDocumentMetadataJs, false, [self, b, next](bool success, const std::string& text) {
    self->ReleaseDevToolsRegistration();
    if (self->finished.load()) return;
    bool top = false;
    CefRefPtr<CefDictionaryValue> remote = success ? RemoteObject(text, &top) : nullptr;
    CefRefPtr<CefDictionaryValue> answer = remote ? AnsweredObject(remote) : nullptr;
    if (answer) TakeMetadata(self, answer);
    next(b);
  });
}

void PdfClient::DoBookmarkInjection(CefRefPtr<CefBrowser> b) {
  if (IsStaleRun()) return;
  if (!pdfBookmarkOptionsSelectors.empty()) {
    LogInfo(*logContext, "[PdfClient] Injecting bookmark links for " +
                             std::to_string(pdfBookmarkOptionsSelectors.size()) + " selector(s)...");
    // The selectors are joined with ", " into one selector group for the bookmark script, e.g.
    // "h1" and "h2.title" become "h1, h2.title".
    std::string group;
    for (size_t i = 0; i < pdfBookmarkOptionsSelectors.size(); ++i) {
      if (i) group += ", ";
      group += pdfBookmarkOptionsSelectors[i];
    }
    // Without page scripts no links are added.
    if (enableJavascript) {
      PdfClient* self = this;
      EvaluateScript(b,
                     FillPageScript(kBookmarksJs, "{ \"group\": " + JsString(group) +
                                                      ", \"prefix\": " + JsString(kBookmarkLinkPrefix) + " }"),
                     false, [self, b](bool, const std::string&) {
                       self->ReleaseDevToolsRegistration();
                       if (self->finished.load()) return;
                       self->DoPrint(b);
                     });
      return;
    }
  }
  // Reached with no bookmark selectors, or with page scripts off.
  DoPrint(b);
}
