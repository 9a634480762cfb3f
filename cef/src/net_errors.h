#pragma once

#include <string>

namespace cefimpl {

// Chromium's number for a net error name such as "ERR_ABORTED" (ERR_FAILED, -2, when unknown).
int NetErrorCode(const std::string& name);

}  // namespace cefimpl
