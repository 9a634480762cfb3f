// Callbacks that the engine answers asynchronously.
#pragma once

#include "include/cef_base.h"

// Continues or cancels a pending request (certificate errors and the like).
class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CefCompletionCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete() = 0;
};
