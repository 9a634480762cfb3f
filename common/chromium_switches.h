// The Chromium switches that PdfApp writes into every process's command line.
#pragma once

namespace switches {

constexpr char kEnableFeatures[] = "enable-features";
// Lets the first page of the browser start at once instead of after Chromium's start-up delay.
constexpr char kEarlyStartupFeatures[] =
    "ImprovedStartupBestEffortDelay:StartupDelayVisibleTabTimeout/0s/StartupDelayFailsafeTimeout/1s";
// Speculation rules make Chromium prefetch in its browser process, outside the requests
// DevTools can pause: the engine's request filter never sees them, nor a navigation served
// from one. With no room to run a prefetch, those requests are queued and never sent.
constexpr char kNoSpeculativePrefetchFeatures[] =
    "PrefetchMultipleActiveSetSizeLimitForBase:prefetch_multiple_active_set_size_limit_for_base_value/0";

constexpr char kDisableFeatures[] = "disable-features";
// Services that would phone home, download models or change networking under a conversion,
// and the prefetch Chromium makes ahead of a speculation-rules prerender (outside the
// request filter, like every speculative prefetch; the prerender itself Chromium refuses
// while DevTools is attached).
constexpr char kDisabledFeatures[] =
    "GlicActorUi,LensOverlay,MediaRouter,OptimizationGuideModelDownloading,OptimizationHints,"
    "OptimizationHintsFetching,OptimizationTargetPrediction,AutofillServerCommunication,AsyncDns,"
    "WebRtcHideLocalIpsWithMdns,Prerender2FallbackPrefetchSpecRules";
constexpr char kSpareRendererFeature[] = "SpareRendererForSitePerProcess";

constexpr char kProxyServer[] = "proxy-server";
constexpr char kAllowRunningInsecureContent[] = "allow-running-insecure-content";
constexpr char kAllowFileAccessFromFiles[] = "allow-file-access-from-files";
constexpr char kUserDataDir[] = "user-data-dir";
constexpr char kDisableDevShmUsage[] = "disable-dev-shm-usage";
constexpr char kRendererProcessLimit[] = "renderer-process-limit";
constexpr char kNoZygote[] = "no-zygote";
constexpr char kInProcessGpu[] = "in-process-gpu";
constexpr char kUseAngle[] = "use-angle";
constexpr char kEnableUnsafeSwiftshader[] = "enable-unsafe-swiftshader";
constexpr char kDisableSoftwareRasterizer[] = "disable-software-rasterizer";
constexpr char kVariationsSeedVersion[] = "variations-seed-version";
constexpr char kVmodule[] = "vmodule";

// No first-run UI, no background services, no crash or sync traffic.
constexpr const char* kQuietProfile[] = {
    "no-first-run",           "disable-cookie-encryption",
    "disable-field-trial-config", "no-default-browser-check",
    "disable-default-apps",   "disable-component-update",
    "disable-component-extensions-with-background-pages",
    "disable-background-networking", "disable-breakpad",
    "disable-quic",
};
constexpr const char* kNoBrowserUi[] = {
    "disable-chrome-login-prompt", "no-pre-read-main-dll", "disable-sync",
    "disable-client-side-phishing-detection", "disable-translate",
};
// A page must render in full and on time although nobody looks at it.
constexpr const char* kAlwaysForeground[] = {
    "disable-back-forward-cache",  "disable-background-timer-throttling",
    "disable-backgrounding-occluded-windows", "disable-renderer-backgrounding",
    "disable-hang-monitor",        "disable-ipc-flooding-protection",
    "disable-lazy-loading",        "disable-pinch",
    "hide-scrollbars",
};
constexpr const char* kNoGpuNoSandbox[] = {
    "disable-gpu", "disable-gpu-compositing", "disable-gpu-shader-disk-cache", "disable-extensions", "no-sandbox",
};

}  // namespace switches
