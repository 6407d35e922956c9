/*
 * Turns the page's JSON work list into ResInfo values without ever reporting an error: a missing
 * or wrongly typed field is read as empty or zero. ReadWorkList passes each array element to
 * ReadWorkItem, which takes the full package first and then lays the patch over it. The order
 * matters, because the patch replaces the plain resource fields while the full ones keep the whole
 * package's values.
 */
#include "plugins/hollin/res_info.h"

#include <QJsonArray>
#include <QJsonValue>

namespace qeb {
namespace preload {

namespace {

QString Text(const QJsonObject& object, const char* key) {
  QJsonValue value = object.value(QLatin1String(key));
  return value.isString() ? value.toString() : QString();
}

// Accepts a JSON number, whose fraction is cut off, or a decimal string: " 42 " gives 42, while
// "4.5" or "abc" gives 0.
qint64 Number(const QJsonObject& object, const char* key) {
  QJsonValue value = object.value(QLatin1String(key));
  if (value.isDouble())
    return static_cast<qint64>(value.toDouble());
  if (value.isString()) {
    bool ok = false;
    qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok ? number : 0;
  }
  return 0;
}

QStringList Texts(const QJsonObject& object, const char* key) {
  QStringList texts;
  QJsonValue value = object.value(QLatin1String(key));
  if (!value.isArray())
    return texts;
  for (const QJsonValue& element : value.toArray()) {
    if (element.isString())
      texts.append(element.toString());
  }
  return texts;
}

QJsonObject Object(const QJsonObject& object, const char* key) {
  return object.value(QLatin1String(key)).toObject();
}

// True even when the key holds null, so presence says nothing about the type.
bool Has(const QJsonObject& object, const char* key) {
  return object.contains(QLatin1String(key));
}

QList<ResInfo> ReadItems(const QJsonValue& value) {
  QList<ResInfo> items;
  // A value that is not an array yields no items, but an element that is not an object still adds
  // an item with nothing filled in.
  for (const QJsonValue& element : value.toArray())
    items.append(ReadWorkItem(element.toObject()));
  return items;
}

}  // namespace

ResInfo ReadWorkItem(const QJsonObject& item) {
  ResInfo info;
  info.taskId = Text(item, "taskId");
  if (Has(item, "fullInfo")) {
    QJsonObject full = Object(item, "fullInfo");
    info.resourceUrl = info.fullResourceUrl = Text(full, "resourceUrl");
    info.resourceName = info.fullResourceName = Text(full, "resourceName");
    info.resourceMd5 = info.fullResourceMd5 = Text(full, "resourceMd5");
    info.resourceSize = info.fullResourceSize = Number(full, "resourceSize");
    QJsonObject host = Object(full, "host");
    // Addresses only serve a host name, so ips count only beside cdns.
    if (Has(host, "cdns")) {
      info.fullCdns = Texts(host, "cdns");
      info.cdns = info.fullCdns;
      if (Has(host, "ips")) {
        info.fullIps = Texts(host, "ips");
        info.ips = info.fullIps;
      }
    }
    if (Has(full, "fileName"))
      info.fileName = Text(full, "fileName");
    if (Has(full, "downloadPath"))
      info.downloadPath = Text(full, "downloadPath");
    if (Has(full, "unzipPath"))
      info.unzipPath = Text(full, "unzipPath");
  }
  // With sizes 900 in fullInfo and 40 in patchInfo, resourceSize ends as 40 and fullResourceSize
  // stays 900. A field absent from patchInfo clears the plain one rather than keeping the full
  // value.
  if (Has(item, "patchInfo")) {
    QJsonObject patch = Object(item, "patchInfo");
    info.resourceUrl = Text(patch, "resourceUrl");
    info.resourceName = Text(patch, "resourceName");
    info.resourceMd5 = Text(patch, "resourceMd5");
    info.resourceSize = Number(patch, "resourceSize");
    info.baseFileName = Text(patch, "baseFileName");
    info.patchedMd5 = Text(patch, "patchedMd5");
    QJsonObject host = Object(patch, "host");
    // Appended, so the full package's hosts stay ahead of the patch's.
    if (Has(host, "cdns"))
      info.cdns.append(Texts(host, "cdns"));
    if (Has(host, "ips"))
      info.ips.append(Texts(host, "ips"));
  }
  return info;
}

WorkListContent ReadWorkList(const QJsonObject& object) {
  WorkListContent content;
  // The flag tells an empty or null "common" from an absent one.
  if (Has(object, "common")) {
    content.hasCommon = true;
    content.common = ReadItems(object.value(QLatin1String("common")));
  }
  if (Has(object, "list")) {
    content.hasList = true;
    content.list = ReadItems(object.value(QLatin1String("list")));
  }
  return content;
}

}  // namespace preload
}  // namespace qeb
