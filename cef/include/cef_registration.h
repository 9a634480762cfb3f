#pragma once

#include "include/cef_base.h"

// Keeps a registration alive; releasing the last reference unregisters.
class CefRegistration : public virtual CefBaseRefCounted {};
