/*
 * Turns one RunDataRecord into the JSON text that the reporter sends. The objects are built from
 * the inside out: extra goes into content, content into lc, and lc into the root beside the header
 * fields. Each is copied on assignment, so an inner object must be complete before it is assigned.
 */
#include "pc_update_exe/report/run_data_record.h"

#include <json/json.h>

#include "pc_update_exe/report/update_vocabulary.h"

std::string BuildRunDataRecordText(const RunDataRecord& record) {
  Json::Value extra(Json::objectValue);
  extra["action"] = record.action;
  extra["p_mode"] = record.p_mode;
  extra["path"] = record.path;
  extra["update"] = record.update;
  extra["retry"] = record.retry;

  Json::Value content(Json::objectValue);
  content["tn"] = record.tn;
  content["code"] = UpdateStatusErrorsToString(record.code);
  content["sys_code"] = record.sys_code;
  content["desc"] = record.desc;
  content["s_event"] = "";
  content["cost_time"] = record.cost_time;
  content["workflow"] = UpdateWorkFlowToString(record.workflow);
  content["update_method"] = record.update_method;
  content["extra"] = extra;

  // With work_status 1, phase 2 and code 4 the record reads g_status "fail", event_name "download"
  // and code "net_error".
  Json::Value lc(Json::objectValue);
  lc["g_status"] = UpdateWorkStatusToString(record.work_status);
  lc["mode"] = record.mode;
  lc["cur_ver"] = record.cur_ver;
  lc["tar_ver"] = record.tar_ver;
  lc["event_name"] = UpdatePhasesNameToString(record.phase);
  lc["event_content"] = content;

  Json::Value root(Json::objectValue);
  root["bl"] = "1";
  root["bt"] = "4";
  root["ft"] = "1";
  root["st"] = "2";
  root["lid"] = static_cast<Json::Int64>(record.lid);
  root["tid"] = record.tid;
  root["uid"] = "-";
  root["pid"] = "-";
  root["guid"] = record.guid;
  root["stime"] = record.stime;
  root["log_ver"] = "1";
  root["os_type"] = "win";
  root["os_ver"] = record.os_ver;
  root["mem_vol"] = record.mem_vol;
  root["cpu_type"] = record.cpu_type;
  root["lc"] = lc;

  // Line feeds inside values are escaped by the writer, so the one added at the end is the only
  // one in the text.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root) + "\n";
}
