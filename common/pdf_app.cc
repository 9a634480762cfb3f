/*
 * Fills each process's Chromium command line from PdfApp's fields and, on the page side, runs a
 * per-browser script in new script contexts. OnBrowserCreated stores the script from the extra
 * info under the browser's identifier, OnContextCreated evaluates it, and OnBrowserDestroyed drops
 * it, so the map holds a script only between a browser's creation and destruction.
 * ApplyWebRtcPolicy works separately, on a request context the caller passes.
 */
#include "common/pdf_app.h"

#include <cstdlib>

#include "common/chromium_switches.h"
#include "common/logging.h"

namespace {

// Must match the key the browser side writes into the extra info; a different key leaves every
// browser without a script.
constexpr char kStartupScriptKey[] = "vtrxStartupScript";
constexpr char kWebRtcPolicy[] = "webrtc.ip_handling_policy";

// A variable counts as set only when its value begins with '1'.
bool EnvSet(const char* name) {
  // Unset, empty and "0" all count as unset, while "10" counts as set, since only the first
  // character is tested.
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}

// N is deduced from the array, so any fixed-size switch list can be passed; each name is added
// without a value.
template <size_t N>
void AppendAll(CefRefPtr<CefCommandLine> cl, const char* const (&names)[N]) {
  for (const char* name : names) cl->AppendSwitch(name);
}

}  // namespace

void PdfApp::OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> cl) {
  // The empty type marks the browser process; features, the proxy and most log lines apply only
  // there.
  const bool browser_process = process_type.empty();

  if (browser_process) {
    // Merged: features given on the command line stay on.
    std::string enabled = cl->GetSwitchValue(switches::kEnableFeatures).ToString();
    // A comma is added only after existing text: "" plus "A" gives "A", and "X" plus "A" gives
    // "X,A".
    auto add = [&enabled](const char* features) { enabled += (enabled.empty() ? "" : ",") + std::string(features); };
    if (earlyStartup) add(switches::kEarlyStartupFeatures);
    add(switches::kNoSpeculativePrefetchFeatures);
    // Removed before it is added again, so the command line carries one merged value.
    cl->RemoveSwitch(switches::kEnableFeatures);
    cl->AppendSwitchWithValue(switches::kEnableFeatures, enabled);
  }
  if (browser_process && !proxyServer.empty()) {
    cl->AppendSwitchWithValue(switches::kProxyServer, proxyServer);
    LogInfo("[PdfApp] Proxy server: " + proxyServer);
  }
  if (allowInsecureContent) {
    cl->AppendSwitch(switches::kAllowRunningInsecureContent);
    LogInfo("[PdfApp] Mixed content allowed (allow-running-insecure-content).");
  }
  if (allowFileAccessFromFiles) {
    cl->AppendSwitch(switches::kAllowFileAccessFromFiles);
    LogInfo("[PdfApp] File access from local pages enabled (allow-file-access-from-files).");
  }
  // Replaced, not merged: the list is the whole set of features a conversion may not use.
  std::string disabled = switches::kDisabledFeatures;
  // With the flag set, the fixed list "L" becomes "L," followed by the spare-renderer feature.
  if (disableSpareRenderer) disabled += std::string(",") + switches::kSpareRendererFeature;
  cl->RemoveSwitch(switches::kDisableFeatures);
  cl->AppendSwitchWithValue(switches::kDisableFeatures, disabled);
  if (!userDataDir.empty()) cl->AppendSwitchWithValue(switches::kUserDataDir, userDataDir);
  AppendAll(cl, switches::kQuietProfile);
  // The variable overrides the field: when it is set, the switch is left off even if
  // disableDevShmUsage is true.
  if (disableDevShmUsage && !EnvSet("VANTORIX_ALLOW_DEV_SHM")) cl->AppendSwitch(switches::kDisableDevShmUsage);
  AppendAll(cl, switches::kNoBrowserUi);
  cl->AppendSwitchWithValue("password-store", "basic");
  cl->AppendSwitchWithValue("disk-cache-size", "1");
  cl->AppendSwitchWithValue("media-cache-size", "1");
  if (singleRendererProcess) cl->AppendSwitchWithValue(switches::kRendererProcessLimit, "1");
  AppendAll(cl, switches::kAlwaysForeground);
  if (noZygote) cl->AppendSwitch(switches::kNoZygote);
  AppendAll(cl, switches::kNoGpuNoSandbox);
  // The variable wins over inProcessGpu; when it is set, the GPU is never forced in process.
  if (!EnvSet("VANTORIX_NO_INPROC_GPU") && inProcessGpu) cl->AppendSwitch(switches::kInProcessGpu);
  // Software GL in every process, whatever the WebGL setting.
  cl->AppendSwitchWithValue(switches::kUseAngle, "swiftshader");
  cl->AppendSwitch(switches::kEnableUnsafeSwiftshader);
  if (!webGlEnabled) {
    cl->AppendSwitch(switches::kDisableSoftwareRasterizer);
    if (browser_process) LogInfo("[PdfApp] WebGL disabled - skipping the SwiftShader bring-up.");
  }
  cl->AppendSwitch(switches::kVariationsSeedVersion);
  cl->AppendSwitchWithValue(switches::kVmodule, "process_singleton*=5");
  if (browser_process)
    LogInfo("[PdfApp] Browser process initialized. Full Command Line: " + cl->GetCommandLineString().ToString());
}

void PdfApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) {
  // Without a string under the key the browser gets no entry, and OnContextCreated then does
  // nothing for it.
  if (!extra_info || extra_info->GetType(kStartupScriptKey) != VTYPE_STRING) return;
  // A later creation with the same identifier replaces the stored script.
  startupScripts[browser->GetIdentifier()] = extra_info->GetString(kStartupScriptKey).ToString();
}

void PdfApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { startupScripts.erase(browser->GetIdentifier()); }

void PdfApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefV8Context> context) {
  auto it = startupScripts.find(browser->GetIdentifier());
  // An empty script is skipped, so nothing is evaluated.
  if (it == startupScripts.end() || it->second.empty()) return;
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  // The result and any exception are of no use to the conversion.
  context->Eval(it->second, frame ? frame->GetURL() : CefString(), 0, retval, exception);
}

void ApplyWebRtcPolicy(CefRefPtr<CefRequestContext> context) {
  if (!context) return;
  // Checked first, so an unsettable preference is logged rather than attempted.
  if (!context->CanSetPreference(kWebRtcPolicy)) {
    LogInfo(std::string("[PdfApp] ") + kWebRtcPolicy + " cannot be set on this request context.");
    return;
  }
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetString("disable_non_proxied_udp");
  CefString error;
  // A failure is only logged; the caller gets no result.
  if (!context->SetPreference(kWebRtcPolicy, value, error))
    LogInfo(std::string("[PdfApp] Setting ") + kWebRtcPolicy + " failed: " + error.ToString());
}
