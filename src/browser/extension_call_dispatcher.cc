/*
 * Translates between a page's calls and process messages. Execute checks a call against the
 * function table, handles a few functions itself and sends the rest to the browser side, storing
 * the callback under message name and request id. A reply brings both back, so OnMethodReply can
 * find that callback; an event goes by extension id to the listeners AddListener stored. Both
 * tables tag entries with their document, and OnContextReleased drops them by that tag. No lock
 * guards the tables, so calls must stay on one thread.
 */
#include "src/browser/extension_call_dispatcher.h"

#include <json/json.h>

#include <chrono>
#include <climits>

#include "src/browser/em_functions.h"

namespace Corvane {

namespace {

// Arguments of another type read as an empty text, 0 or false.
std::string TextArgument(const Json::Value& value) {
  return value.isString() ? value.asString() : std::string();
}

int IntArgument(const Json::Value& value) {
  if (value.isBool() || !value.isNumeric())
    return 0;
  double number = value.asDouble();
  // Negated so that NaN fails too. The cast would be undefined outside the range of int:
  // 3000000000 gives 0, while 2.9 gives 2.
  if (!(number >= INT_MIN && number <= INT_MAX))
    return 0;
  return static_cast<int>(number);
}

bool BoolArgument(const Json::Value& value) {
  return value.isBool() ? value.asBool() : false;
}

constexpr int kControlWindowCloseRequestId = -1;

}  // namespace

ExtensionCallDispatcher::ExtensionCallDispatcher(platform::cef::PageContext* page,
                                                 std::string environment)
    : page_(page), environment_(std::move(environment)) {}

ExtensionCallDispatcher::PageFunction ExtensionCallDispatcher::ReadFunction(
    int64_t context_id, const Json::Value& argument) const {
  PageFunction function;
  function.context_id = context_id;
  // A missing or non-integer key leaves the id 0, which Answer and OnEvent skip.
  if (argument.isObject() && argument[kFunctionKey].isInt())
    function.function_id = argument[kFunctionKey].asInt();
  return function;
}

void ExtensionCallDispatcher::Answer(const PageFunction& function, int code,
                                     const std::string& data) {
  if (function.function_id == 0)
    return;
  Json::Value arguments(Json::arrayValue);
  arguments.append(code);
  arguments.append(data);
  page_->CallPageFunction(function.context_id, function.function_id, arguments);
}

bool ExtensionCallDispatcher::Execute(int64_t context_id, const std::string& name,
                                      const Json::Value& arguments, std::string* exception) {
  // Keeps the increment below from overflowing: after INT_MAX the next id is 1, so the count does
  // not run into the reserved -1.
  if (request_counter_ >= INT_MAX)
    request_counter_ = 0;
  const EmFunction* function = FindEmFunction(name);
  // The crash tests exist only outside "online", here as in the page source.
  if (function && function->test_only && environment_ == "online")
    function = nullptr;
  // Everything below indexes arguments by position and relies on this check.
  const bool count_matches =
      function && arguments.isArray() && arguments.size() == function->params.size();
  if (!count_matches) {
    if (function && name == "AddListener")
      SendLog("AddListener error");
    *exception = kNotImplemented;
    return false;
  }
  if (name == "AddListener") {
    AddListener(context_id, arguments);
    return true;
  }
  if (name == "RemoverListener") {
    RemoverListener(context_id, arguments);
    return true;
  }
  if (name == "InjectJs") {
    InjectJs(context_id, arguments);
    return true;
  }
  // Only false, or an argument that is not a flag, ends this page's own process; true falls
  // through and is sent as an ordinary message.
  if (name == "CrashTest" && !BoolArgument(arguments[0])) {
    page_->CrashRenderProcess();
    return true;
  }

  platform::cef::ProcessMessage message(name);
  if (function->callback_index >= 0) {
    // ControlWindowClose shares one fixed id, so a later call's callback replaces the earlier one
    // and gets the replies from then on.
    int request_id = kControlWindowCloseRequestId;
    if (name != "ControlWindowClose")
      request_id = ++request_counter_;
    // After the counter wraps, an old entry under the same key belongs to a
    // call that is long over: the new call's callback replaces it.
    callbacks_[{name, request_id}] =
        ReadFunction(context_id, arguments[static_cast<Json::ArrayIndex>(function->callback_index)]);
    message.AppendInt(request_id);
  }
  // The callback has no letter in item_types, so the pointer stays put when it is skipped. With
  // callback_index 1 and types "si", argument 0 is read as text and argument 2 as int, giving the
  // message [request id, text, int].
  const char* type = function->item_types;
  for (Json::ArrayIndex i = 0; i < arguments.size(); ++i) {
    if (static_cast<int>(i) == function->callback_index)
      continue;
    switch (*type++) {
      case 's':
        message.AppendString(TextArgument(arguments[i]));
        break;
      case 'i':
        message.AppendInt(IntArgument(arguments[i]));
        break;
      case 'b':
        message.AppendBool(BoolArgument(arguments[i]));
        break;
    }
  }
  page_->SendToBrowser(message);
  return true;
}

void ExtensionCallDispatcher::AddListener(int64_t context_id, const Json::Value& arguments) {
  const std::string extension_id = TextArgument(arguments[0]);
  // One counter serves all extensions, so removing a listener does not free its id for another.
  const int listener_id = ++listener_counter_;
  const PageFunction listener = ReadFunction(context_id, arguments[1]);
  listeners_[extension_id][listener_id] = listener;
  Json::Value answer(Json::objectValue);
  answer[extension_id] = listener_id;
  // The listener itself gets this answer: code 0 and, for the page's first listener, on extension
  // abc, an object holding abc : 1.
  Answer(listener, 0, StyledJson(answer));
  SendLog("AddListener extension_id=" + extension_id + ", event_id=" +
          std::to_string(listener_id));
}

void ExtensionCallDispatcher::RemoverListener(int64_t context_id, const Json::Value& arguments) {
  const std::string extension_id = TextArgument(arguments[0]);
  // An id that is not a number reads as 0, which no listener has, so nothing is removed.
  const int listener_id = IntArgument(arguments[1]);
  auto found = listeners_.find(extension_id);
  if (found != listeners_.end()) {
    if (listener_id == -1)
      found->second.clear();
    else
      found->second.erase(listener_id);
    // No extension keeps an empty map; OnContextReleased holds to the same rule.
    if (found->second.empty())
      listeners_.erase(found);
  }
  SendLog("RemoverListener extension_id=" + extension_id + ", event_id=" +
          std::to_string(listener_id));
  Json::Value answer(Json::objectValue);
  // True even when no listener matched.
  answer[extension_id] = true;
  Answer(ReadFunction(context_id, arguments[2]), 0, StyledJson(answer));
}

void ExtensionCallDispatcher::InjectJs(int64_t context_id, const Json::Value& arguments) {
  injected_script_ = TextArgument(arguments[0]);
  injected_frame_name_ = TextArgument(arguments[1]);
  page_->InstallInjectedScript(injected_script_, injected_frame_name_);
  Json::Value answer(Json::objectValue);
  answer["ret"] = true;
  Answer(ReadFunction(context_id, arguments[2]), 0, StyledJson(answer));
}

void ExtensionCallDispatcher::OnProcessMessageReceived(
    const platform::cef::ProcessMessage& message) {
  // Events carry three items as well, so the name has to be tested before the size.
  if (message.name() == "AddListener")
    OnEvent(message);
  else if (message.size() == 3)
    OnMethodReply(message);
}

void ExtensionCallDispatcher::OnMethodReply(const platform::cef::ProcessMessage& message) {
  // A reply whose document has been released finds no entry and is dropped.
  auto found = callbacks_.find({message.name(), message.GetInt(0)});
  if (found == callbacks_.end())
    return;
  // The entry stays: window messages and close requests answer one call often.
  Answer(found->second, message.GetInt(1), message.GetString(2));
}

void ExtensionCallDispatcher::OnEvent(const platform::cef::ProcessMessage& message) {
  auto found = listeners_.find(message.GetString(0));
  if (found == listeners_.end())
    return;
  // A copy, so that listeners added or removed by a listener do not disturb
  // this delivery.
  const std::map<int, PageFunction> listeners = found->second;
  // Ids ascend, so listeners run in the order they were added. One removed during the loop is
  // still called; one added waits for the next event.
  for (const auto& listener : listeners) {
    if (listener.second.function_id == 0)
      continue;
    Json::Value arguments(Json::arrayValue);
    arguments.append(message.GetString(1));
    arguments.append(message.GetString(2));
    page_->CallPageFunction(listener.second.context_id, listener.second.function_id, arguments);
  }
}

void ExtensionCallDispatcher::OnContextReleased(int64_t context_id) {
  for (auto it = callbacks_.begin(); it != callbacks_.end();) {
    if (it->second.context_id == context_id)
      it = callbacks_.erase(it);
    else
      ++it;
  }
  // Listeners of a gone document could never be called again either.
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    // erase returns the next iterator, so the loop steps forward itself only past kept entries.
    for (auto listener = it->second.begin(); listener != it->second.end();) {
      if (listener->second.context_id == context_id)
        listener = it->second.erase(listener);
      else
        ++listener;
    }
    if (it->second.empty())
      it = listeners_.erase(it);
    else
      ++it;
  }
}

void ExtensionCallDispatcher::SendLog(const std::string& text) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  platform::cef::ProcessMessage message("WriteLog");
  message.AppendInt(1);
  message.AppendString(text + " " + std::to_string(now));
  page_->SendToBrowser(message);
}

}  // namespace Corvane
