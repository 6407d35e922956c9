/*
 * Keeps scheduled tasks as objects in the "tasks" array of one JSON document, identified by folder
 * and name together. Reads go through Enumerate, which Find also uses, and pass over items that do
 * not fit. Changes edit the array inside store_.Update, and the timer bridge is told only after
 * that succeeds. ToJson and FromJson must agree on field names, since a field missing under its
 * expected name silently reads back as its default.
 */
#include "platform/os/task_store.h"

#include <errno.h>

#include "platform/os/folders.h"
#include "platform/os/user_timer_bridge.h"

namespace platform {
namespace os {
namespace {

std::string Text(const Json::Value& object, const char* name) {
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}

bool Flag(const Json::Value& object, const char* name, bool fallback) {
  const Json::Value& value = object[name];
  return value.isBool() ? value.asBool() : fallback;
}

ScheduledTask FromJson(const Json::Value& item) {
  ScheduledTask task;
  task.folder = Text(item, "folder");
  task.name = Text(item, "name");
  task.start_boundary = Text(item, "start_boundary");
  task.end_boundary = Text(item, "end_boundary");
  // An absent or non-integer interval reads as 0, while the battery flags below fall back to true.
  task.days_interval = item["days_interval"].isInt() ? item["days_interval"].asInt() : 0;
  task.repetition_duration = Text(item, "repetition_duration");
  task.repetition_interval = Text(item, "repetition_interval");
  task.stop_if_going_on_batteries = Flag(item, "stop_if_going_on_batteries", true);
  task.disallow_start_if_on_batteries = Flag(item, "disallow_start_if_on_batteries", true);
  task.action_path = Text(item, "action_path");
  task.action_arguments = Text(item, "action_arguments");
  return task;
}

Json::Value ToJson(const ScheduledTask& task) {
  Json::Value item(Json::objectValue);
  item["folder"] = task.folder;
  item["name"] = task.name;
  item["start_boundary"] = task.start_boundary;
  item["end_boundary"] = task.end_boundary;
  item["days_interval"] = task.days_interval;
  item["repetition_duration"] = task.repetition_duration;
  item["repetition_interval"] = task.repetition_interval;
  item["stop_if_going_on_batteries"] = task.stop_if_going_on_batteries;
  item["disallow_start_if_on_batteries"] = task.disallow_start_if_on_batteries;
  item["action_path"] = task.action_path;
  item["action_arguments"] = task.action_arguments;
  return item;
}

// Returns a reference into |root|, so edits and assignments through it change the document itself.
// A "tasks" member that is missing or of another type is replaced by an empty array.
Json::Value& TaskList(Json::Value& root) {
  if (!root["tasks"].isArray())
    root["tasks"] = Json::Value(Json::arrayValue);
  return root["tasks"];
}

// Both parts are compared byte for byte, so "Daily" and "daily" are two tasks.
bool Matches(const Json::Value& item, const std::string& folder, const std::string& name) {
  return item.isObject() && Text(item, "folder") == folder && Text(item, "name") == name;
}

}  // namespace

TaskStore::TaskStore() : store_(GetUserConfigFolder() + "/tasks.json") {}

TaskStore::TaskStore(std::string path) : store_(std::move(path)) {}

int TaskStore::Enumerate(const std::string& folder, std::vector<ScheduledTask>* tasks) {
  Json::Value root;
  int error = store_.Read(&root);
  if (error != 0 && error != ENODATA)
    return error;
  tasks->clear();
  const Json::Value& list = root["tasks"];
  if (!list.isArray())
    return 0;
  for (const Json::Value& item : list) {
    // The folder must match exactly, so tasks of subfolders are left out. An item without a name
    // is skipped, as CreateOrUpdate and Delete refuse an empty name too.
    if (item.isObject() && Text(item, "folder") == folder && !Text(item, "name").empty())
      tasks->push_back(FromJson(item));
  }
  return 0;
}

int TaskStore::Find(const std::string& folder, const std::string& name, ScheduledTask* task) {
  std::vector<ScheduledTask> tasks;
  int error = Enumerate(folder, &tasks);
  if (error != 0)
    return error;
  for (const ScheduledTask& candidate : tasks) {
    if (candidate.name == name) {
      // A null |task| makes this a plain existence check.
      if (task)
        *task = candidate;
      return 0;
    }
  }
  return ENOENT;
}

int TaskStore::CreateOrUpdate(const ScheduledTask& task) {
  if (task.name.empty())
    return EINVAL;
  int error = store_.Update([&](Json::Value& root) {
    Json::Value& list = TaskList(root);
    for (Json::Value& item : list) {
      if (Matches(item, task.folder, task.name)) {
        // The item is replaced whole but keeps its place in the list; fields that ToJson does not
        // write are lost.
        item = ToJson(task);
        return true;
      }
    }
    list.append(ToJson(task));
    return true;
  });
  // Runs for a replaced task as well as for a new one.
  if (error == 0)
    OnScheduledTaskCreated(task);
  return error;
}

int TaskStore::Delete(const std::string& folder, const std::string& name) {
  if (name.empty())
    return EINVAL;
  int error = store_.Update([&](Json::Value& root) {
    Json::Value& list = TaskList(root);
    // Copying the items to keep drops every match, should the list hold duplicates: [A, B, A]
    // without A becomes [B].
    Json::Value kept(Json::arrayValue);
    bool found = false;
    for (const Json::Value& item : list) {
      if (Matches(item, folder, name))
        found = true;
      else
        kept.append(item);
    }
    if (!found)
      return false;
    list = kept;
    return true;
  });
  if (error == 0)
    OnScheduledTaskDeleted(name);
  // ECANCELED stands for the lambda's false return: no item matched.
  return error == ECANCELED ? ENOENT : error;
}

}  // namespace os
}  // namespace platform
