// One work item of the preload queue, as the tasks receive it.
#ifndef PLUGINS_HOLLIN_RES_INFO_H_
#define PLUGINS_HOLLIN_RES_INFO_H_

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace qeb {
namespace preload {

struct ResInfo {
  // What the task downloads: the patch when the item has one, else the package.
  QString resourceUrl;
  QString resourceName;
  QString resourceMd5;
  qint64 resourceSize = 0;
  QStringList cdns;
  QStringList ips;
  // The complete package, fetched instead when a patch fails.
  QString fullResourceUrl;
  QString fullResourceName;
  QString fullResourceMd5;
  QString patchedMd5;
  qint64 fullResourceSize = 0;
  QStringList fullCdns;
  QStringList fullIps;
  QString taskId;
  // Not empty for a patch task.
  QString baseFileName;
  QString fileName;
  QString downloadPath;
  QString unzipPath;
};

// What a work list's object holds; a list whose key is absent is not given.
struct WorkListContent {
  bool hasCommon = false;
  QList<ResInfo> common;
  bool hasList = false;
  QList<ResInfo> list;
};

// Reads a work list object. Keys that are missing or of another type read as
// empty, 0 or an empty list; a number may also come as a numeric text.
WorkListContent ReadWorkList(const QJsonObject& object);
ResInfo ReadWorkItem(const QJsonObject& item);

}  // namespace preload
}  // namespace qeb

#endif  // PLUGINS_HOLLIN_RES_INFO_H_
