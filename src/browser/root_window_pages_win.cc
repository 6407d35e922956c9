// The root window's local pages: the loading or starting page while the
// shipped pages and plug-ins are checked and copied, then the main page or
// the error page.
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/cef/process_message.h"
#include "platform/cef/task_runner.h"
#include "src/browser/client_context.h"
#include "src/browser/local_pages.h"
#include "src/browser/root_window_win.h"
#include "src/browser/util_win.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"

namespace Corvane {

namespace {

// Process-wide: whether the copy is needed (-1 until known), and the highest
// progress sent so far.
std::atomic<int> g_need_copy{-1};
std::atomic<int> g_last_progress{0};

std::string DataFolder(ClientContext* context) {
  return context ? context->GetDataFolder() : std::string();
}

LocalPages MakeLocalPages(ClientContext* context, LocalPages::ProgressSink progress) {
  return LocalPages(GetExeDir(), DataFolder(context), context ? context->tn : std::string(),
                    std::move(progress));
}

// Works the answer out on first use and then keeps it for the life of the process. When
// CreateBrowserWindow has asked first, CreateMainPage therefore still learns that a copy was
// needed after the files are in place. The calls come from different threads, hence the atomic.
bool NeedCopyLocalPages(ClientContext* context) {
  int known = g_need_copy.load();
  if (known < 0) {
    known = MakeLocalPages(context, nullptr).NeedCopyLocalPages() ? 1 : 0;
    g_need_copy.store(known);
  }
  return known == 1;
}

// Uses the overload that reports errors instead of throwing. A missing file or a directory just
// gives false; other failures, such as denied access, give false and are logged.
bool FileExists(const std::string& path, const char* log_prefix) {
  std::error_code error;
  const bool exists = std::filesystem::is_regular_file(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    LOG(ERROR) << log_prefix << ", error_code = " << error.value() << ", msg = " << error.message();
  }
  return exists;
}

}  // namespace

// Sends the page one "AddListener" message whose arguments are "framework", the event name and the
// data, in that order. An event for a window without a browser is dropped, not queued.
void RootWindowWin::SendFrameworkEvent(BrowserWindow* window,
                                       const std::string& event,
                                       const std::string& data) {
  if (!window)
    return;
  std::shared_ptr<platform::cef::Browser> browser = window->browser();
  if (!browser)
    return;
  platform::cef::ProcessMessage message("AddListener");
  message.AppendString("framework");
  message.AppendString(event);
  message.AppendString(data);
  browser->SendProcessMessageToMainFrame(message);
}

void RootWindowWin::CreateBrowserWindow() {
  ClientContext* context = services_.context;
  if (config_.pure || native_frame_ || is_popup_ || !context)
    return;
  const std::string folder = GetExeDir() + "/resources/";
  std::string page = "starting.html";
  // The loading page is used only when a copy is due and its file exists; otherwise the starting
  // page stays chosen. The start of the copy is reported in either case.
  if (NeedCopyLocalPages(context)) {
    if (FileExists(folder + "loading.html",
                   ("[RootWindowWin::CreateBrowserWindow] CreateBrowserWindow failed, "
                    "loading_path = " +
                    folder + "loading.html")
                       .c_str())) {
      page = "loading.html";
    }
    ReportManager::GetInstance()->ReportResourceInit(0, 0, std::string());
  }
  const std::string path = folder + page;
  // Without a page file loading_window_ stays null, and CreateMainPageInner then puts the main
  // view straight into the layout.
  if (!FileExists(path, "[RootWindowWin::CreateBrowserWindow] CreateBrowserWindow failed"))
    return;
  std::string url = LocalFileUrl(path);
  loading_window_ = std::make_unique<BrowserWindow>(url, this, services_, BrowserWindow::Events());
  loading_window_->CreateBrowser(GetWindowHandle(), profile_.get());
  if (QWidget* view = loading_window_->GetWindowHandle())
    GetWindowHandle()->layout()->addWidget(view);
  ReplaceAll(&url, "\\", "/");
  context->set_home_page_url(url);
}

void RootWindowWin::CreateMainPage() {
  ClientContext* context = services_.context;
  if (!context || context->resource_init_done()) {
    CreateMainPageInner(0);
    return;
  }
  // Needs the window to be owned by a shared_ptr already, so this cannot be called from the
  // constructor.
  std::shared_ptr<RootWindowWin> self = shared_from_this();
  auto check = [self, context] {
    std::weak_ptr<RootWindowWin> weak = self;
    // Progress is reported from the thread that runs the check, so each value is posted to the UI
    // thread. The weak link lets late progress for a window that is gone fall away.
    LocalPages pages = MakeLocalPages(context, [weak](int progress) {
      platform::cef::PostTask(platform::cef::TID_UI, [weak, progress] {
        if (std::shared_ptr<RootWindowWin> window = weak.lock())
          window->SendResInitProcess(progress);
      });
    });
    int error_code = 0;
    std::string reason;
    // The index file is checked only if the default version passed, so error_code and reason come
    // from the first check that failed.
    if (pages.CheckDefaultVersion(&error_code, &reason) &&
        pages.CheckIndexFileVersion(&error_code, &reason)) {
      // From here on, further windows skip the check and open their main page directly.
      context->set_resource_init_done(true);
      platform::cef::PostTask(platform::cef::TID_UI, [weak] {
        if (std::shared_ptr<RootWindowWin> window = weak.lock())
          window->SendResInitProcess(100);
      });
      // Success is reported only when a copy was needed, matching the start report in
      // CreateBrowserWindow; a failure is reported regardless.
      if (NeedCopyLocalPages(context))
        ReportManager::GetInstance()->ReportResourceInit(1, 0, std::string());
      LOG(INFO) << "[RootWindowWin::CreateMainPage] Resource init success!";
    } else {
      ReportManager::GetInstance()->ReportResourceInit(2, error_code, reason);
      LOG(ERROR) << "[RootWindowWin::CreateMainPage] Resource init failed, error_code = "
                 << error_code << ", reason = " << reason;
    }
    // Runs after success and failure alike, since CreateMainPageInner picks the page from
    // error_code. The strong reference keeps the window object alive until then.
    platform::cef::PostTask(platform::cef::TID_UI,
                            [self, error_code] { self->CreateMainPageInner(error_code); });
  };
  // If the file thread does not take the task, the check runs right here, so the main page still
  // opens but the caller waits for it.
  if (!platform::cef::PostTask(platform::cef::TID_FILE, check))
    check();
}

void RootWindowWin::CreateMainPageInner(int error_code) {
  // The window may have been destroyed while the check ran on the other thread.
  if (destroyed_ || !widget_ || !browser_window_)
    return;
  ClientContext* context = services_.context;
  if (error_code != 0) {
    const std::string error_page = ErrorPageUrl(GetExeDir(), error_code, DataFolder(context));
    if (!error_page.empty()) {
      // Has to come before CreateBrowser below, which opens the start URL.
      browser_window_->SetStartUrl(error_page);
    } else {
      // Nothing shows the error text: the start URL opens after this line.
      LOG(ERROR) << "[RootWindowWin::CreateMainPageInner] no error page, error_code=" << error_code
                 << ", the start URL opens";
    }
  }
  browser_window_->CreateBrowser(GetWindowHandle(), profile_.get());
  QWidget* view = browser_window_->GetWindowHandle();
  if (!view)
    return;
  // With a loading page on show the new view stays out of the layout until OnBrowserLoaded swaps
  // the two.
  if (loading_window_)
    view->setGeometry(0, 0, 0, 0);  // unseen until it has loaded
  else
    GetWindowHandle()->layout()->addWidget(view);
}

void RootWindowWin::OnBrowserLoaded() {
  // loading_window_ is null after the first swap, so later page loads change nothing here.
  if (!loading_window_ || !loading_window_->browser() || !browser_window_)
    return;
  QWidget* loading_view = loading_window_->GetWindowHandle();
  if (loading_view)
    GetWindowHandle()->layout()->removeWidget(loading_view);
  // The old view has left the layout by now, and the main view takes the freed place next.
  loading_window_.reset();
  if (QWidget* view = browser_window_->GetWindowHandle())
    GetWindowHandle()->layout()->addWidget(view);
}

void RootWindowWin::SendResInitProcess(int progress) {
  int last = g_last_progress.load();
  // Raises the shared mark without a lock. With the mark at 40, a progress of 60 stores 60 and
  // leaves last at 40, so it is sent; a late 50 then finds 60 and is dropped. When another thread
  // gets in first, the failed exchange reloads last and the comparison is made again.
  while (progress > last && !g_last_progress.compare_exchange_weak(last, progress)) {
  }
  if (progress <= last)
    return;
  if (loading_window_)
    SendFrameworkEvent(loading_window_.get(), "ResInitProcess", std::to_string(progress));
}

}  // namespace Corvane
