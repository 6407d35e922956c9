/*
 * Assembles the browser process's command line and then watches how promptly the UI thread runs
 * tasks. The fixed switches go in first, then the configured ones that pass the policy check, then
 * a compositing switch that depends on what is already there. The watch is a chain of delayed
 * tasks: each run compares its time with that of the run before, reports a large gap and posts the
 * next. The state lives in a shared object that the tasks hold only weakly.
 */
#include "src/browser/keln_client_app_browser.h"

#include <json/json.h>

#include <cstdio>

#include "platform/base/clock.h"
#include "platform/cef/command_line.h"
#include "platform/cef/task_runner.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/browser/browser_switch_policy.h"
#include "src/browser/client_context.h"

namespace Corvane {

namespace {

// Configured names must pass the policy check; the fixed switches bypass it. A refused name is
// logged and skipped, and the rest of the list still applies.
bool AppendConfiguredSwitch(platform::cef::CommandLine* command_line, const std::string& name,
                            const std::string* value) {
  if (!IsConfigurableBrowserSwitch(name)) {
    LOG(WARNING) << "[KelnClientAppBrowser::OnBeforeCommandLineProcessing] "
                         << "switch not allowed, skipped: " << name;
    return false;
  }
  if (value)
    command_line->AppendSwitchWithValue(name, *value);
  else
    command_line->AppendSwitch(name);
  return true;
}

}  // namespace

struct KelnClientAppBrowser::UIResponseWatch {
  UIResponseHooks hooks;
  int interval_ms = 0;
};

KelnClientAppBrowser::KelnClientAppBrowser(ClientContext* context,
                                           std::function<float()> scale_factor)
    : context_(context), scale_factor_(std::move(scale_factor)) {}

void KelnClientAppBrowser::OnBeforeCommandLineProcessing(
    const std::string& process_type, platform::cef::CommandLine* command_line) {
  if (!process_type.empty())
    return;
  command_line->AppendSwitchWithValue("enable-media-stream", "enable-media-stream");
  command_line->AppendSwitch("allow-running-insecure-content");
  // Pages keep the same-origin policy and cross-site frames run in renderers
  // of their own: with web security off, any frame inside a classroom page
  // (a data: or srcdoc one included) could reach EM and the channel of its
  // parent. zarn pages get what they need from the scheme and the profile.
  command_line->AppendSwitch("user-data-dir");
  command_line->AppendSwitch("site-per-process");
  command_line->AppendSwitchWithValue("disable-features", "CrossSiteDocumentBlockingIfIsolating");
  command_line->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
  if (context_->GetEnvironment() != "online")
    command_line->AppendSwitch("force-renderer-accessibility");
  if (context_->disable_gpu)
    command_line->AppendSwitch("disable-gpu");
  if (context_->enable_force_device_scale) {
    char scale[32];
    // Six decimals, so 1.25 becomes 1.250000; without a scale function the factor is 1.
    std::snprintf(scale, sizeof(scale), "%f", scale_factor_ ? scale_factor_() : 1.0f);
    command_line->AppendSwitchWithValue("force-device-scale-factor", scale);
  }
  command_line->AppendSwitch("disable-extensions");

  const Json::Value& switches = context_->command_line_switch;
  if (switches.isArray()) {
    for (const Json::Value& name : switches) {
      if (name.isString())
        AppendConfiguredSwitch(command_line, name.asString(), nullptr);
    }
  }
  command_line->AppendSwitchWithValue("--js-flags", "--max_old_space_size=2000");
  const Json::Value& with_values = context_->command_line_switch_with_value;
  if (with_values.isArray()) {
    for (const Json::Value& entry : with_values) {
      // An empty object has no member names, and front() on an empty list would be undefined.
      if (!entry.isObject() || entry.empty())
        continue;
      // The first member in sorted name order; the others are not read.
      const std::string name = entry.getMemberNames().front();
      const Json::Value& value = entry[name];
      if (!value.isString() && !value.isNumeric() && !value.isBool())
        continue;
      const std::string text = value.asString();
      AppendConfiguredSwitch(command_line, name, &text);
    }
  }
  // Has to follow the configured lists, so that an enable-gpu-compositing they added is seen and
  // keeps this switch out.
  if (context_->tn.find("derezarodo") != std::string::npos &&
      !command_line->HasSwitch("enable-gpu-compositing")) {
    command_line->AppendSwitch("disable-gpu-compositing");
  }
}

void KelnClientAppBrowser::OnContextInitialized() {
  ui_response_interval_ = GetUIResponseInterval(context_->GetEnvironment());
  watch_ = std::make_shared<UIResponseWatch>();
  // The watch works on a copy: hooks set after this point do not reach it. The clock is a bare
  // pointer and must outlive the watch.
  watch_->hooks = hooks_;
  if (!watch_->hooks.clock)
    watch_->hooks.clock = platform::base::SystemClock();
  if (!watch_->hooks.post_delayed) {
    watch_->hooks.post_delayed = [](std::function<void()> task, int64_t delay_ms) {
      platform::cef::PostDelayedTask(platform::cef::TID_UI, std::move(task), delay_ms);
    };
  }
  if (!watch_->hooks.report) {
    watch_->hooks.report = [](const std::string& pretime, const std::string& curtime) {
      ReportManager::GetInstance()->ReportUIResponseDelayed("ui_thread_response_delayed", pretime,
                                                            curtime);
    };
  }
  watch_->interval_ms = ui_response_interval_;
  const int64_t now = watch_->hooks.clock->NowMs();
  // A strong reference in the task would keep the watch alive through its own re-posting, and the
  // chain would not end with this object. Calling this method again replaces the watch, and the
  // old chain stops at its next run.
  std::weak_ptr<UIResponseWatch> watch = watch_;
  watch_->hooks.post_delayed([watch, now] { UIResponseReport(watch, now); }, 2000);
}

void KelnClientAppBrowser::UIResponseReport(std::weak_ptr<UIResponseWatch> weak_watch,
                                            int64_t posted_ms) {
  // The strong reference holds the watch and its hooks until this run is over.
  std::shared_ptr<UIResponseWatch> watch = weak_watch.lock();
  if (!watch)
    return;
  const int64_t now = watch->hooks.clock->NowMs();
  if (IsUIResponseDelayed(posted_ms, now, watch->interval_ms)) {
    watch->hooks.report(std::to_string(posted_ms), std::to_string(now));
    LOG(INFO) << "[KelnClientAppBrowser::UIResponseReport] "
              << "UI Thread Response delayed, report time: " << now
              << " delayed time: " << now - posted_ms;
  }
  // Passes on the time read at the start of this run, so time spent reporting counts towards the
  // next gap.
  watch->hooks.post_delayed([weak_watch, now] { UIResponseReport(weak_watch, now); }, 2000);
}

int KelnClientAppBrowser::GetUIResponseInterval(const std::string& environment) {
  return environment == "online" ? 2000 : 10;
}

bool KelnClientAppBrowser::IsUIResponseDelayed(int64_t posted_ms, int64_t now_ms,
                                               int interval_ms) {
  // A clock set back counts as no delay. The 2000 added below is the posting delay itself: online,
  // with interval 2000, a gap of 4000 ms passes and 4001 is reported; elsewhere, with interval 10,
  // reports start at 2011.
  const int64_t elapsed = now_ms > posted_ms ? now_ms - posted_ms : 0;
  return elapsed > interval_ms + 2000 && elapsed < 62000;
}

std::string KelnClientAppBrowser::TakeRendererStartType() {
  // exchange reads and clears the flag in one step, so one abnormal end is not reported as a
  // restart by two renderers.
  return context_->renderer_restart_flag.exchange(false) ? "restart" : "start";
}

}  // namespace Corvane
