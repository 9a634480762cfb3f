// The resource-request handlers that a conversion hands to CEF for the page's requests.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "common/logging.h"
#include "include/cef_client.h"

// Lets a request bypass the HTTP cache.
class PdfCacheBypassRequestHandler : public CefResourceRequestHandler {
 public:
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  IMPLEMENT_REFCOUNTING(PdfCacheBypassRequestHandler);
};

// Adds the configured headers, credentials and cookies to a request.
class PdfHeadersRequestHandler : public CefResourceRequestHandler {
 public:
  PdfHeadersRequestHandler(std::map<std::string, std::string> headers, std::shared_ptr<LogContext> logContext,
                           std::shared_ptr<std::atomic<bool>> basicRefused)
      : headers(std::move(headers)), logContext(std::move(logContext)), basicRefused(std::move(basicRefused)) {}
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;

  std::map<std::string, std::string> headers;
  std::shared_ptr<LogContext> logContext;
  // Shared with the client: the target's origin asked for another scheme than Basic,
  // so the configured "Authorization" is no longer sent.
  std::shared_ptr<std::atomic<bool>> basicRefused;
  IMPLEMENT_REFCOUNTING(PdfHeadersRequestHandler);
};

// Refuses a request.
class PdfBlockRequestHandler : public CefResourceRequestHandler {
 public:
  explicit PdfBlockRequestHandler(std::shared_ptr<LogContext> logContext) : logContext(std::move(logContext)) {}
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;

  std::shared_ptr<LogContext> logContext;
  IMPLEMENT_REFCOUNTING(PdfBlockRequestHandler);
};

// Answers the base URL's navigation with the HTML string.
class PdfServeHtmlStringRequestHandler : public CefResourceRequestHandler {
 public:
  explicit PdfServeHtmlStringRequestHandler(std::string html) : html(std::move(html)) {}
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;

  std::string html;
  IMPLEMENT_REFCOUNTING(PdfServeHtmlStringRequestHandler);
};

class HtmlStringResourceHandler : public CefResourceHandler {
 public:
  explicit HtmlStringResourceHandler(std::string html) : html(std::move(html)) {}
  bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirectUrl) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) override;
  void Cancel() override {}

  std::string html;
  uint64_t offset = 0;
  IMPLEMENT_REFCOUNTING(HtmlStringResourceHandler);
};
