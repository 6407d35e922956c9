// Page parameters and stored lists read through the tree's guarded JSON parse
// (bounded size and nesting) and handed on as Qt documents.
#ifndef PLUGINS_HOLLIN_JSON_DOCUMENT_H_
#define PLUGINS_HOLLIN_JSON_DOCUMENT_H_

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include "platform/base/json.h"

namespace qeb {
namespace preload {

// kJsonOk with the document, or why the text was refused (the document is
// then null). A root that is neither an object nor an array parses to a null
// document.
platform::base::JsonStatus ParseJsonDocument(const QByteArray& data, QJsonDocument* document);

// A short English text for a status, for the log.
QString JsonStatusText(platform::base::JsonStatus status);

}  // namespace preload
}  // namespace qeb

#endif  // PLUGINS_HOLLIN_JSON_DOCUMENT_H_
