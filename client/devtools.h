// DevTools method calls of a conversion: the observer of one call and the
// readers of its answer.
#pragma once

#include <functional>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_values.h"

// Observer of one DevTools method call in flight: runs its completion once, for its own id.
class PdfDevToolsObserver : public CefDevToolsMessageObserver {
 public:
  PdfDevToolsObserver(int messageId, std::function<void(bool, const std::string&)> completion)
      : messageId(messageId), completion(std::move(completion)) {}

  void OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int message_id, bool success, const void* result,
                              size_t result_size) override;

  int messageId;
  std::function<void(bool success, const std::string& result)> completion;

  IMPLEMENT_REFCOUNTING(PdfDevToolsObserver);
};

// Typed readers of a result dictionary: -1, 0.0 and false for a missing key or another type.
int GetDictInt(CefRefPtr<CefDictionaryValue> dict, const std::string& key);
double GetDictDouble(CefRefPtr<CefDictionaryValue> dict, const std::string& key);
bool GetDictBool(CefRefPtr<CefDictionaryValue> dict, const std::string& key);

// The "value" of a "Runtime.evaluate" answer (result → value), or null when the
// text is not an object holding a "result" object with a "value", or the script threw.
CefRefPtr<CefValue> EvaluateAnswer(const std::string& resultText);
