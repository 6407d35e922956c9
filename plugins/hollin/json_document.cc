/*
 * Parses JSON text with the platform's parser and rebuilds the result as Qt values, so its callers
 * work with QJsonDocument while the limits and error codes stay those of the base parser.
 * ParseJsonDocument converts the tree through ToQt only after a successful parse, and
 * JsonStatusText words the status it returns.
 */
#include "plugins/hollin/json_document.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <string_view>

namespace qeb {
namespace preload {

namespace {

// The nesting is bounded by the parse, so the recursion is too.
QJsonValue ToQt(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return QJsonValue(QJsonValue::Null);
    case Json::booleanValue:
      return QJsonValue(value.asBool());
    case Json::intValue:
      return QJsonValue(static_cast<qint64>(value.asInt64()));
    case Json::uintValue:
      // Goes through double, so integers above 2^53 may be rounded: 9007199254740993 becomes
      // 9007199254740992.
      return QJsonValue(static_cast<double>(value.asUInt64()));
    case Json::realValue:
      return QJsonValue(value.asDouble());
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // Takes both ends rather than a C string, so text after an embedded zero character is kept.
      value.getString(&begin, &end);
      return QJsonValue(QString::fromUtf8(begin, static_cast<int>(end - begin)));
    }
    case Json::arrayValue: {
      QJsonArray array;
      for (const Json::Value& item : value)
        array.append(ToQt(item));
      return array;
    }
    case Json::objectValue: {
      QJsonObject object;
      for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& name = it.name();
        object.insert(QString::fromUtf8(name.data(), static_cast<int>(name.size())), ToQt(*it));
      }
      return object;
    }
  }
  // Reached only for a type outside the cases above; the value is null.
  return QJsonValue();
}

}  // namespace

// Clears the document first, so a failed parse leaves it null rather than holding old content.
platform::base::JsonStatus ParseJsonDocument(const QByteArray& data, QJsonDocument* document) {
  *document = QJsonDocument();
  Json::Value root;
  const platform::base::JsonStatus status = platform::base::ParseJsonStatus(
      std::string_view(data.constData(), static_cast<size_t>(data.size())), &root);
  if (status != platform::base::kJsonOk)
    return status;
  // A root that is neither object nor array leaves the document null although the status is
  // kJsonOk, so test both.
  if (root.isObject())
    *document = QJsonDocument(ToQt(root).toObject());
  else if (root.isArray())
    *document = QJsonDocument(ToQt(root).toArray());
  return status;
}

QString JsonStatusText(platform::base::JsonStatus status) {
  switch (status) {
    case platform::base::kJsonOk:
      return "no error";
    case platform::base::kJsonTooLarge:
      return "text too large";
    case platform::base::kJsonTooDeep:
      return "nested too deeply";
    case platform::base::kJsonSyntax:
      return "not a JSON text";
    case platform::base::kJsonNotObject:
      return "not an object";
  }
  return "unknown";
}

}  // namespace preload
}  // namespace qeb
