// The resource-request handlers that a conversion hands to CEF for the page's
// requests. They are declared here so that the client can cache them; their
// decisions are filled in with the request filtering.
#pragma once

#include "include/cef_client.h"

// Lets a request bypass the HTTP cache.
class PdfCacheBypassRequestHandler : public CefResourceRequestHandler {
  IMPLEMENT_REFCOUNTING(PdfCacheBypassRequestHandler);
};

// Adds the configured headers, credentials and cookies to a request.
class PdfHeadersRequestHandler : public CefResourceRequestHandler {
  IMPLEMENT_REFCOUNTING(PdfHeadersRequestHandler);
};

// Refuses a request.
class PdfBlockRequestHandler : public CefResourceRequestHandler {
  IMPLEMENT_REFCOUNTING(PdfBlockRequestHandler);
};
