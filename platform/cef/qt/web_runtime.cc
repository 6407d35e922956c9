#include "platform/cef/qt/web_runtime.h"

#include <QApplication>
#include <QColor>
#include <QScreen>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include "platform/cef/qt/scheme_adapter.h"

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

}  // namespace

void WebRuntime::PrepareEnvironment(int remote_debugging_port) {
  if (remote_debugging_port > 0 && qEnvironmentVariableIsEmpty(kRemoteDebuggingVariable)) {
    qputenv(kRemoteDebuggingVariable,
            QByteArray("127.0.0.1:") + QByteArray::number(remote_debugging_port));
  }
  // Qt WebEngine sets this (to "true") when its context starts, on the UI
  // thread while the client's workers already run.
  if (!qEnvironmentVariableIsSet("force_s3tc_enable"))
    qputenv("force_s3tc_enable", "true");
}

std::unique_ptr<WebRuntime> WebRuntime::Create(const std::string& program,
                                               const std::vector<std::string>& chromium_switches,
                                               const BrowserSettings& settings,
                                               ResourceHandlerFactory zarn_handlers) {
  RegisterZarnScheme();
  std::unique_ptr<WebRuntime> runtime(new WebRuntime);
  runtime->settings_ = settings;
  runtime->zarn_handlers_ = std::move(zarn_handlers);
  runtime->argument_texts_.push_back(program);
  for (const std::string& text : chromium_switches)
    runtime->argument_texts_.push_back(text);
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
  runtime->application_ =
      std::make_unique<QApplication>(runtime->argument_count_, runtime->arguments_.data());
  return runtime;
}

WebRuntime::~WebRuntime() {
  for (QWebEngineProfile* profile : profiles_)
    delete profile;
  profiles_.clear();
  application_.reset();
}

QWebEngineProfile* WebRuntime::MakeProfile(const std::string& storage_name) {
  auto* profile = new QWebEngineProfile(QString::fromStdString(storage_name));
  if (!settings_.cache_path.empty()) {
    profile->setCachePath(QString::fromStdString(settings_.cache_path));
    profile->setPersistentStoragePath(QString::fromStdString(settings_.cache_path + "/storage"));
  }
  profile->setPersistentCookiesPolicy(settings_.persist_session_cookies
                                          ? QWebEngineProfile::ForcePersistentCookies
                                          : QWebEngineProfile::AllowPersistentCookies);
  // zarn pages are local: without this they could send no request to the
  // network at all, now that the same-origin policy holds.
  profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  profile->installUrlSchemeHandler("zarn", new SchemeAdapter(zarn_handlers_, profile));
  profiles_.push_back(profile);
  return profile;
}

QWebEngineProfile* WebRuntime::GetProfile(bool own) {
  if (own || profiles_.empty())
    return MakeProfile(profiles_.empty() ? "zarn" : "zarn_" + std::to_string(profiles_.size()));
  return profiles_.front();
}

float WebRuntime::GetScaleFactor() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? static_cast<float>(screen->logicalDotsPerInch() / 96.0) : 1.0f;
}

}  // namespace cef
}  // namespace platform
