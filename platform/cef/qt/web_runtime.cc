#include "platform/cef/qt/web_runtime.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSurfaceFormat>
#include <QColor>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <mutex>

#include "platform/cef/proxy_pac.h"
#include "platform/cef/qt/request_interceptor.h"
#include "platform/cef/qt/runtime_log_file.h"
#include "platform/cef/qt/scheme_adapter.h"
#include "platform/cef/request_hook.h"

namespace platform {
namespace cef {

void WebRuntime::RegisterZarnScheme() {
  static bool registered = false;
  if (registered)
    return;
  registered = true;
  QWebEngineUrlScheme scheme("zarn");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

constexpr char kRemoteDebuggingVariable[] = "QTWEBENGINE_REMOTE_DEBUGGING";
// Qt WebEngine takes its switches from here instead of the program's
// arguments when the variable is set; it reads it when its context starts.
constexpr char kChromiumFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// What the user had in the switch variable before the start-up set it.
std::string& UserChromiumFlags() {
  static std::string* flags = new std::string;
  return *flags;
}

// One switch as Qt WebEngine splits the variable: at blanks, with double
// quotes keeping a blank inside one switch.
std::string QuoteForFlags(const std::string& text) {
  if (text.find(' ') == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c != '"')
      quoted.push_back(c);
  }
  return quoted + "\"";
}

// Whether an OpenGL context like the page view's can be made and used: the
// default format with the depth and stencil buffers Qt Quick asks for, shared
// with the application's context.
bool CanMakeViewContext() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);
  QOpenGLContext probe;
  probe.setFormat(format);
  probe.setShareContext(QOpenGLContext::globalShareContext());
  if (!probe.create())
    return false;
  QOffscreenSurface surface;
  surface.setFormat(probe.format());
  surface.create();
  const bool usable = surface.isValid() && probe.makeCurrent(&surface);
  if (usable)
    probe.doneCurrent();
  return usable;
}

void PrepareUserFlags() {
  static bool flags_prepared = false;
  if (!flags_prepared) {
    flags_prepared = true;
    UserChromiumFlags() = qgetenv(kChromiumFlagsVariable).toStdString();
    if (!qEnvironmentVariableIsSet(kChromiumFlagsVariable))
      qputenv(kChromiumFlagsVariable, QByteArray());
  }
}

constexpr char kLoopbackHost[] = "127.0.0.1";

struct LoopbackProxy {
  std::mutex mutex;
  // The proxy script's data URL; empty: no loopback proxy.
  std::string pac_url;
  std::string user;
  std::string password;
};

LoopbackProxy& TheLoopbackProxy() {
  static LoopbackProxy* proxy = new LoopbackProxy;
  return *proxy;
}

}  // namespace

bool WebRuntime::UseLoopbackProxy(const std::vector<std::uint16_t>& ports,
                                  const std::vector<std::string>& pairs,
                                  const std::string& user,
                                  const std::string& password) {
  PrepareUserFlags();
  // "--no-proxy-server" contains the first one.
  for (const char* name : {"proxy-server", "proxy-pac-url", "proxy-auto-detect"}) {
    if (UserChromiumFlags().find(name) != std::string::npos)
      return false;
  }
  const std::string script = BuildProxyPac(pairs, ports);
  if (script.empty())
    return false;
  LoopbackProxy& proxy = TheLoopbackProxy();
  std::lock_guard<std::mutex> lock(proxy.mutex);
  proxy.pac_url = ProxyPacDataUrl(script);
  proxy.user = user;
  proxy.password = password;
  return true;
}

bool WebRuntime::LoopbackProxyCredentials(const std::string& proxy_host, std::string* user,
                                          std::string* password) {
  LoopbackProxy& proxy = TheLoopbackProxy();
  std::lock_guard<std::mutex> lock(proxy.mutex);
  if (proxy.pac_url.empty() || proxy_host != kLoopbackHost)
    return false;
  *user = proxy.user;
  *password = proxy.password;
  return true;
}

void WebRuntime::PrepareEnvironment(int remote_debugging_port) {
  if (remote_debugging_port > 0 && qEnvironmentVariableIsEmpty(kRemoteDebuggingVariable)) {
    qputenv(kRemoteDebuggingVariable,
            QByteArray("127.0.0.1:") + QByteArray::number(remote_debugging_port));
  }
  PrepareUserFlags();
  // Qt WebEngine sets this (to "true") when its context starts, on the UI
  // thread while the client's workers already run.
  if (!qEnvironmentVariableIsSet("force_s3tc_enable"))
    qputenv("force_s3tc_enable", "true");
}

std::unique_ptr<WebRuntime> WebRuntime::Create(const std::string& program,
                                               const ChromiumSwitchesSource& switches,
                                               const BrowserSettings& settings,
                                               ResourceHandlerFactory zarn_handlers) {
  RegisterZarnScheme();
  std::unique_ptr<WebRuntime> runtime(new WebRuntime);
  runtime->settings_ = settings;
  runtime->zarn_handlers_ = std::move(zarn_handlers);
  runtime->argument_texts_.push_back(program);
  for (std::string& text : runtime->argument_texts_)
    runtime->arguments_.push_back(&text[0]);
  runtime->arguments_.push_back(nullptr);
  runtime->argument_count_ = static_cast<int>(runtime->argument_texts_.size());
  // Nothing to add when the start-up prepared the environment already.
  PrepareEnvironment(settings.remote_debugging_port);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    return nullptr;
  }
  runtime->log_file_ = std::make_unique<RuntimeLogFile>(settings.log_file);
  runtime->application_ =
      std::make_unique<QApplication>(runtime->argument_count_, runtime->arguments_.data());
  // The page view is a Qt Quick widget. Unless Qt Quick draws in software, it
  // makes an OpenGL context at its first show and Qt ends the process (abort)
  // when that fails: on a platform without windows, and on an X display whose
  // GLX is announced but makes no context (a broken driver, a server that
  // refuses the client's kind of context). So a context is made here first,
  // the way the view will make it. Where it fails, a platform with windows
  // draws the view in software (slower, but a working client); a platform
  // without windows has no use for that view, and the client ends with its
  // own error instead.
  // Qt's own QT_QUICK_BACKEND=software already draws without OpenGL (Qt reads
  // it, and Qt's API does not report it back): no context is needed then. It
  // chooses only how pages are painted.
  const QString platform = QGuiApplication::platformName();
  if (qgetenv("QT_QUICK_BACKEND") != "software" && !CanMakeViewContext()) {
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
      runtime->application_.reset();
      return nullptr;
    }
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    runtime->software_rendering_ = true;
  }

  std::vector<std::string> all = switches ? switches() : std::vector<std::string>();
  {
    // Only the engine goes through the loopback proxy (a switch, not Qt's
    // application proxy, which would take every Qt socket of the process),
    // and only for the hosts its script names.
    LoopbackProxy& proxy = TheLoopbackProxy();
    std::lock_guard<std::mutex> lock(proxy.mutex);
    if (!proxy.pac_url.empty())
      all.push_back("--proxy-pac-url=" + proxy.pac_url);
  }
  std::string flags;
  for (const std::string& text : all)
    flags += (flags.empty() ? "" : " ") + QuoteForFlags(text);
  if (!UserChromiumFlags().empty())
    flags += (flags.empty() ? "" : " ") + UserChromiumFlags();
  runtime->chromium_flags_ = flags;
  qputenv(kChromiumFlagsVariable, QByteArray::fromStdString(flags));
  return runtime;
}

WebRuntime::~WebRuntime() {
  shared_profile_.reset();
  application_.reset();
  log_file_.reset();
}

QWebEngineProfile* WebRuntime::MakeProfile(const std::string& storage_name,
                                           const std::string& cache_path) {
  // No storage name: a profile that keeps everything in memory.
  auto* profile = storage_name.empty()
                      ? new QWebEngineProfile()
                      : new QWebEngineProfile(QString::fromStdString(storage_name));
  if (!cache_path.empty()) {
    profile->setCachePath(QString::fromStdString(cache_path));
    profile->setPersistentStoragePath(QString::fromStdString(cache_path + "/storage"));
  }
  profile->setPersistentCookiesPolicy(settings_.persist_session_cookies
                                          ? QWebEngineProfile::ForcePersistentCookies
                                          : QWebEngineProfile::AllowPersistentCookies);
  // zarn pages are local: without this they could send no request to the
  // network at all, now that the same-origin policy holds.
  profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  // Course files are often PDF: the engine's own viewer shows them in the page.
  // No other plug-in is installed beside it.
  profile->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
  profile->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
  profile->installUrlSchemeHandler("zarn", new SchemeAdapter(zarn_handlers_, profile));
  // Every request of every profile passes the client's request hook.
  profile->setUrlRequestInterceptor(new RequestInterceptor(RequestHook::Get(), profile));
  ++profiles_made_;
  return profile;
}

std::shared_ptr<QWebEngineProfile> WebRuntime::GetSharedProfile() {
  if (!shared_profile_)
    shared_profile_.reset(MakeProfile("zarn", settings_.cache_path));
  return shared_profile_;
}

std::shared_ptr<QWebEngineProfile> WebRuntime::CreateProfile(const std::string& cache_path) {
  if (cache_path.empty())
    return std::shared_ptr<QWebEngineProfile>(MakeProfile(std::string(), std::string()));
  if (cache_path == settings_.cache_path)
    return GetSharedProfile();
  for (auto it = own_profiles_.begin(); it != own_profiles_.end();) {
    if (it->second.expired())
      it = own_profiles_.erase(it);
    else
      ++it;
  }
  auto found = own_profiles_.find(cache_path);
  if (found != own_profiles_.end())
    return found->second.lock();
  std::shared_ptr<QWebEngineProfile> profile(
      MakeProfile("zarn_" + std::to_string(profiles_made_), cache_path));
  own_profiles_[cache_path] = profile;
  return profile;
}

}  // namespace cef
}  // namespace platform
