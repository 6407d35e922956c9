/*
 * Checks how the work list's JSON becomes ResInfo items and list content, including input that is
 * incomplete or of the wrong type. Literal JSON goes through Parse into ReadWorkItem or
 * ReadWorkList, and the result is compared with values built by hand. The item cases are a table
 * run by one loop, where the plain fields describe what to download and the full ones always the
 * whole package. The tests share no state, so their order is free.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "plugins/hollin/json_document.h"
#include "plugins/hollin/res_info.h"

namespace qeb {
namespace preload {
namespace {

// The parse result is dropped, so a typing error in a literal shows up only as failed expectations
// in the calling test.
QJsonObject Parse(const char* text) {
  QJsonDocument document;
  ParseJsonDocument(QByteArray(text), &document);
  return document.object();
}

TEST(WorkListReader, ReadsItems) {
  struct Case {
    const char* name;
    const char* item;
    ResInfo expected;
  };
  // Without a patchInfo, the plain fields and their full counterparts hold the same values, hence
  // the paired assignments.
  ResInfo full;
  full.taskId = "t1";
  full.resourceUrl = full.fullResourceUrl = "/p/a.zip";
  full.resourceName = full.fullResourceName = "a";
  full.resourceMd5 = full.fullResourceMd5 = "m";
  full.resourceSize = full.fullResourceSize = 42;
  full.cdns = full.fullCdns = QStringList{"https://c1", "https://c2"};
  full.ips = full.fullIps = QStringList{"127.0.0.2"};
  full.fileName = "f";
  full.downloadPath = "dp";
  full.unzipPath = "up";

  // Copied from the package so that the full fields, fileName and both paths stay as they were;
  // patchInfo replaces only the plain fields. For example, resourceSize becomes 7 while
  // fullResourceSize stays 42.
  ResInfo patch = full;
  patch.resourceUrl = "/p/a.patch";
  patch.resourceName = "a_patch";
  patch.resourceMd5 = "pm";
  patch.resourceSize = 7;
  patch.baseFileName = "old.zip";
  patch.patchedMd5 = "fm";
  // The package's addresses first, then the patch's.
  patch.cdns = QStringList{"https://c1", "https://c2", "https://p1"};
  patch.ips = QStringList{"127.0.0.2", "127.0.0.3"};

  ResInfo ips_without_cdns;
  ips_without_cdns.resourceName = ips_without_cdns.fullResourceName = "b";

  // A size given as text is accepted, leading space included: " 1234" reads as 1234.
  ResInfo numeric_text;
  numeric_text.resourceName = numeric_text.fullResourceName = "c";
  numeric_text.resourceSize = numeric_text.fullResourceSize = 1234;

  // A number, an array and a string in the wrong places are expected to leave the item as if the
  // keys were absent.
  ResInfo wrong_types;

  const Case kCases[] = {
      {"full",
       R"({"taskId":"t1","fullInfo":{"resourceUrl":"/p/a.zip","resourceName":"a","resourceMd5":"m",
          "resourceSize":42,"host":{"cdns":["https://c1","https://c2"],"ips":["127.0.0.2"]},
          "fileName":"f","downloadPath":"dp","unzipPath":"up"}})",
       full},
      {"patch",
       R"({"taskId":"t1","fullInfo":{"resourceUrl":"/p/a.zip","resourceName":"a","resourceMd5":"m",
          "resourceSize":42,"host":{"cdns":["https://c1","https://c2"],"ips":["127.0.0.2"]},
          "fileName":"f","downloadPath":"dp","unzipPath":"up"},
          "patchInfo":{"resourceUrl":"/p/a.patch","resourceName":"a_patch","resourceMd5":"pm",
          "resourceSize":7,"baseFileName":"old.zip","patchedMd5":"fm",
          "host":{"cdns":["https://p1"],"ips":["127.0.0.3"]}}})",
       patch},
      {"ips without cdns", R"({"fullInfo":{"resourceName":"b","host":{"ips":["127.0.0.2"]}}})",
       ips_without_cdns},
      {"numeric text", R"({"fullInfo":{"resourceName":"c","resourceSize":" 1234"}})", numeric_text},
      {"wrong types", R"({"taskId":5,"fullInfo":[1],"patchInfo":"x"})", wrong_types},
  };
  // Fields are compared one by one, so a field added to ResInfo goes unchecked until it gets a
  // line here.
  for (const Case& c : kCases) {
    ResInfo got = ReadWorkItem(Parse(c.item));
    const ResInfo& e = c.expected;
    EXPECT_EQ(got.resourceUrl, e.resourceUrl) << c.name;
    EXPECT_EQ(got.resourceName, e.resourceName) << c.name;
    EXPECT_EQ(got.resourceMd5, e.resourceMd5) << c.name;
    EXPECT_EQ(got.resourceSize, e.resourceSize) << c.name;
    EXPECT_EQ(got.cdns, e.cdns) << c.name;
    EXPECT_EQ(got.ips, e.ips) << c.name;
    EXPECT_EQ(got.fullResourceUrl, e.fullResourceUrl) << c.name;
    EXPECT_EQ(got.fullResourceName, e.fullResourceName) << c.name;
    EXPECT_EQ(got.fullResourceMd5, e.fullResourceMd5) << c.name;
    EXPECT_EQ(got.fullResourceSize, e.fullResourceSize) << c.name;
    EXPECT_EQ(got.fullCdns, e.fullCdns) << c.name;
    EXPECT_EQ(got.fullIps, e.fullIps) << c.name;
    EXPECT_EQ(got.patchedMd5, e.patchedMd5) << c.name;
    EXPECT_EQ(got.taskId, e.taskId) << c.name;
    EXPECT_EQ(got.baseFileName, e.baseFileName) << c.name;
    EXPECT_EQ(got.fileName, e.fileName) << c.name;
    EXPECT_EQ(got.downloadPath, e.downloadPath) << c.name;
    EXPECT_EQ(got.unzipPath, e.unzipPath) << c.name;
  }
}

// The flags tell a missing list from an empty one. The key alone sets hasCommon: an object in
// place of the array still gives true, with an empty list.
TEST(WorkListReader, ListsAreGivenOnlyWhenTheirKeyIs) {
  WorkListContent only_list = ReadWorkList(Parse(R"({"list":[{"taskId":"1"}]})"));
  EXPECT_FALSE(only_list.hasCommon);
  EXPECT_TRUE(only_list.hasList);
  ASSERT_EQ(only_list.list.size(), 1);
  WorkListContent not_arrays = ReadWorkList(Parse(R"({"common":{},"list":"x"})"));
  EXPECT_TRUE(not_arrays.hasCommon);
  EXPECT_TRUE(not_arrays.common.isEmpty());
  EXPECT_TRUE(not_arrays.list.isEmpty());
}

}  // namespace
}  // namespace preload
}  // namespace qeb
