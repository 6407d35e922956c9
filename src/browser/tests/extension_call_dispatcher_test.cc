/*
 * Drives the page side's call handling with a fake page. Execute takes an EM function name and
 * JSON arguments and sends a message, answers the callback itself or refuses the call;
 * OnProcessMessageReceived turns replies and events back into page function calls. FakePage
 * records what comes out, so a test makes calls, feeds messages in and then reads the records. The
 * golden table supplies the expected messages, and the last tests also check the script text that
 * BuildEmSource makes for the page.
 */
#include "src/browser/extension_call_dispatcher.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <sstream>
#include <vector>

#include "src/browser/em_functions.h"
#include "src/browser/tests/em_golden_table.h"
#include "platform/base/json.h"

namespace Corvane {
namespace {

using platform::cef::ProcessMessage;

// ASSERT_TRUE cannot be used in a function that returns a value, so bad JSON is reported with its
// text and the test goes on.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  EXPECT_TRUE(platform::base::ParseJson(text, &root)) << text;
  return root;
}

// The arguments of a function whose only argument is page function |id|.
Json::Value CallbackOnly(int id) {
  Json::Value function(Json::objectValue);
  function[ExtensionCallDispatcher::kFunctionKey] = id;
  Json::Value arguments(Json::arrayValue);
  arguments.append(function);
  return arguments;
}

struct PageCall {
  int64_t context_id;
  int function_id;
  Json::Value arguments;
};

// Records what the dispatcher asks of the page, in order, and carries none of it out.
class FakePage : public platform::cef::PageContext {
 public:
  void CallPageFunction(int64_t context_id, int function_id,
                        const Json::Value& arguments) override {
    // Recorded before on_call runs, so calls made from inside a delivery come after that delivery
    // in the list.
    calls.push_back({context_id, function_id, arguments});
    if (on_call)
      on_call(function_id);
  }
  // Log messages are kept apart so that tests can count and index the real requests in sent
  // without the log lines between them.
  void SendToBrowser(const ProcessMessage& message) override {
    (message.name() == "WriteLog" ? logs : sent).push_back(message);
  }
  void InstallInjectedScript(const std::string& script, const std::string& frame) override {
    injected.emplace_back(script, frame);
  }
  void CrashRenderProcess() override { ++crashes; }

  // Runs inside each call, as page script runs inside a delivery.
  std::function<void(int function_id)> on_call;
  std::vector<PageCall> calls;
  std::vector<ProcessMessage> sent;
  std::vector<ProcessMessage> logs;
  std::vector<std::pair<std::string, std::string>> injected;
  int crashes = 0;
};

// Builds an answer in the layout the dispatcher accepts: the request id, a code and the data. The
// message name must be that of the function which made the request.
ProcessMessage Reply(const std::string& name, int request_id, int code, const std::string& data) {
  ProcessMessage message(name);
  message.AppendInt(request_id);
  message.AppendInt(code);
  message.AppendString(data);
  return message;
}

// Takes up to three items in the order extension, event name, data; a shorter list tests how
// missing items are read.
ProcessMessage Event(std::vector<std::string> items) {
  ProcessMessage message("AddListener");
  for (const auto& item : items)
    message.AppendString(item);
  return message;
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Also checks that result and exception agree: a refused call must set kNotImplemented and a
  // served one must leave the text as it was. The context defaults to 1; tests with two pages pass
  // it.
  bool Call(const std::string& name, const Json::Value& arguments, int64_t context = 1) {
    std::string exception;
    bool ok = dispatcher_.Execute(context, name, arguments, &exception);
    EXPECT_EQ(ok ? "" : ExtensionCallDispatcher::kNotImplemented, exception);
    return ok;
  }

  // Declared before dispatcher_, which holds its address: members are built in this order and
  // destroyed in reverse, so the page outlives the dispatcher.
  FakePage page_;
  ExtensionCallDispatcher dispatcher_{&page_, "test"};
};

TEST(ExtensionCallDispatcher, GoldenTable) {
  for (const auto& c : EmGoldenTable()) {
    // A row with null arguments has no EM function to call. An AddListener call whose callback is
    // null makes the dispatcher write a log message instead.
    if (!c.arguments) {
      // The page side's log message: a level and a text.
      FakePage page;
      ExtensionCallDispatcher dispatcher(&page, "test");
      std::string exception;
      ASSERT_TRUE(dispatcher.Execute(1, "AddListener", Parse(R"(["echo", null])"), &exception));
      ASSERT_FALSE(page.logs.empty());
      EXPECT_EQ(c.function, page.logs[0].name());
      const Json::Value expected = Parse(c.items);
      ASSERT_EQ(expected.size(), page.logs[0].items().size());
      // Only the types are compared, because the row's level and text are samples: the first item
      // must be an integer and the second a string.
      for (Json::ArrayIndex i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i].type(), page.logs[0].items()[i].type()) << i;
      continue;
    }
    // Each row needs its own dispatcher, since the request ids in the table start at 1. The
    // environment must not be "online", or the crash test rows would be refused.
    FakePage page;
    ExtensionCallDispatcher dispatcher(&page, "test");
    std::string exception;
    ASSERT_TRUE(dispatcher.Execute(1, c.function, Parse(c.arguments), &exception)) << c.function;
    ASSERT_EQ(1u, page.sent.size()) << c.function;
    EXPECT_EQ(c.function, page.sent[0].name());
    EXPECT_EQ(Parse(c.items), page.sent[0].items()) << c.function << " " << c.arguments;
  }
}

// Guards the table from the other side: a function added to GetEmFunctions that sends a message
// but has no row fails here. Functions marked renderer_only are left out because they have no
// message for the browser side.
TEST(ExtensionCallDispatcher, EveryFunctionWithAMessageIsInTheGoldenTable) {
  for (const EmFunction& function : GetEmFunctions()) {
    if (function.renderer_only)
      continue;
    bool found = false;
    for (const auto& c : EmGoldenTable())
      found |= function.name == std::string(c.function);
    EXPECT_TRUE(found) << function.name;
  }
}

TEST_F(DispatcherTest, RequestIdsCountFromOneAndWrap) {
  Call("GetCurrentWindowId", CallbackOnly(1));
  Call("GetCurrentWindowId", CallbackOnly(2));
  ASSERT_EQ(2u, page_.sent.size());
  EXPECT_EQ(1, page_.sent[0].GetInt(0));
  EXPECT_EQ(2, page_.sent[1].GetInt(0));

  // The largest 32-bit int. The next id cannot be one higher, so the count starts again at 1, not
  // at 0 or a negative number.
  dispatcher_.set_request_counter_for_testing(2147483647);
  Call("GetCurrentWindowId", CallbackOnly(3));
  EXPECT_EQ(1, page_.sent[2].GetInt(0));
  // The old entry under ("GetCurrentWindowId", 1) was replaced by the new call's.
  dispatcher_.OnProcessMessageReceived(Reply("GetCurrentWindowId", 1, 0, "1"));
  ASSERT_EQ(1u, page_.calls.size());
  EXPECT_EQ(3, page_.calls[0].function_id);
}

// A callback is found by message name and request id together, and stays registered after a reply,
// so one request can be answered several times.
TEST_F(DispatcherTest, RepliesMatchByNameAndIdAndRepeat) {
  Call("CallMethod", Parse(R"(["echo", "Echo", "{}", {"__zarn_function": 5}])"));
  // Id 1 is in use, but for CallMethod, so this reply must find nothing.
  dispatcher_.OnProcessMessageReceived(Reply("Load", 1, 0, "x"));  // other name
  EXPECT_TRUE(page_.calls.empty());
  dispatcher_.OnProcessMessageReceived(Reply("CallMethod", 1, 0, "first"));
  dispatcher_.OnProcessMessageReceived(Reply("CallMethod", 1, 7, "second"));
  ASSERT_EQ(2u, page_.calls.size());
  EXPECT_EQ(Parse(R"([0, "first"])"), page_.calls[0].arguments);
  EXPECT_EQ(Parse(R"([7, "second"])"), page_.calls[1].arguments);

  // Only exactly three items make a reply.
  ProcessMessage short_reply("CallMethod");
  short_reply.AppendInt(1);
  short_reply.AppendInt(0);
  dispatcher_.OnProcessMessageReceived(short_reply);
  ProcessMessage long_reply = Reply("CallMethod", 1, 0, "x");
  long_reply.AppendString("extra");
  dispatcher_.OnProcessMessageReceived(long_reply);
  // Still the two calls from above: neither the reply of two items nor the one of four reached the
  // page.
  EXPECT_EQ(2u, page_.calls.size());
}

// ControlWindowClose uses the fixed id -1 instead of the counter, so both calls share one callback
// entry and the second call replaces the first.
TEST_F(DispatcherTest, ControlWindowCloseUsesMinusOneAndTheLatestCallback) {
  Call("ControlWindowClose", Parse(R"([true, {"__zarn_function": 1}])"));
  Call("ControlWindowClose", Parse(R"([true, {"__zarn_function": 2}])"));
  EXPECT_EQ(-1, page_.sent[0].GetInt(0));
  EXPECT_EQ(-1, page_.sent[1].GetInt(0));
  dispatcher_.OnProcessMessageReceived(Reply("ControlWindowClose", -1, 0, ""));
  ASSERT_EQ(1u, page_.calls.size());
  EXPECT_EQ(2, page_.calls[0].function_id);
  // The counter was not touched.
  Call("GetCurrentWindowId", CallbackOnly(3));
  EXPECT_EQ(1, page_.sent[2].GetInt(0));
}

// Listener ids come from one count for all extensions. Here functions 10 and 11 on "framework"
// become listeners 1 and 2, function 12 on "echo" becomes 3, and function 11 added again later
// becomes 4.
TEST_F(DispatcherTest, ListenersInOrderWithSelfRemovalDuringDelivery) {
  Call("AddListener", Parse(R"(["framework", {"__zarn_function": 10}])"));
  // AddListener is answered at once through the listener's own callback, with code 0 and the new
  // listener id under the extension's name.
  ASSERT_EQ(1u, page_.calls.size());
  EXPECT_EQ(Json::Value(0), page_.calls[0].arguments[0]);
  EXPECT_EQ("{\n\t\"framework\" : 1\n}\n", page_.calls[0].arguments[1].asString());
  Call("AddListener", Parse(R"(["framework", {"__zarn_function": 11}])"));
  Call("AddListener", Parse(R"(["echo", {"__zarn_function": 12}])"));
  // Drops the answers to AddListener, so that the indexes below count only what the event causes.
  page_.calls.clear();

  // An event delivers to the listeners it found: listener 1 removing
  // listener 2 from inside its own delivery does not stop listener 2 now.
  auto remove_from_page = [this](int removing_function, int listener_id) {
    page_.on_call = [this, removing_function, listener_id](int function_id) {
      if (function_id != removing_function)
        return;
      page_.on_call = nullptr;
      Call("RemoverListener",
           Parse(R"(["framework", )" + std::to_string(listener_id) + R"(, {"__zarn_function": 13}])"));
    };
  };
  remove_from_page(10, 2);
  dispatcher_.OnProcessMessageReceived(Event({"framework", "WindowModeChange", "{}"}));
  // Function 10 gets the event, 13 gets the answer to the removal made inside that delivery, and
  // only then 11 gets the event, although its listener has just been removed.
  ASSERT_EQ(3u, page_.calls.size());
  EXPECT_EQ(10, page_.calls[0].function_id);
  EXPECT_EQ(Parse(R"(["WindowModeChange", "{}"])"), page_.calls[0].arguments);
  EXPECT_EQ(13, page_.calls[1].function_id);
  EXPECT_EQ("{\n\t\"framework\" : true\n}\n", page_.calls[1].arguments[1].asString());
  ASSERT_EQ(11, page_.calls[2].function_id);
  EXPECT_EQ(Parse(R"(["WindowModeChange", "{}"])"), page_.calls[2].arguments);
  page_.calls.clear();

  // Listener 1 removing itself during its delivery: the one after it (4, the
  // page's function 11 again) still gets this event.
  Call("AddListener", Parse(R"(["framework", {"__zarn_function": 11}])"));
  // Clears the answer to the call above; without this the event's calls would start at index 1.
  page_.calls.clear();
  remove_from_page(10, 1);
  dispatcher_.OnProcessMessageReceived(Event({"framework", "again", "{}"}));
  ASSERT_EQ(3u, page_.calls.size());
  EXPECT_EQ(10, page_.calls[0].function_id);
  EXPECT_EQ(13, page_.calls[1].function_id);
  EXPECT_EQ(11, page_.calls[2].function_id);
  page_.calls.clear();

  // Listeners 2 and 1 are gone by now, so only listener 4 is left on "framework".
  dispatcher_.OnProcessMessageReceived(Event({"framework"}));  // one item: empty name, data
  ASSERT_EQ(1u, page_.calls.size());
  EXPECT_EQ(11, page_.calls[0].function_id);
  EXPECT_EQ(Parse(R"(["", ""])"), page_.calls[0].arguments);
  page_.calls.clear();

  // Id -1 removes all listeners of the extension. The same call for an extension without listeners
  // is answered with true as well.
  Call("RemoverListener", Parse(R"(["echo", -1, {"__zarn_function": 14}])"));
  Call("RemoverListener", Parse(R"(["none", -1, {"__zarn_function": 15}])"));
  dispatcher_.OnProcessMessageReceived(Event({"echo", "e", "d"}));
  // These are the answers to functions 14 and 15. The event for "echo" adds no third call, since
  // listener 3 was removed.
  ASSERT_EQ(2u, page_.calls.size());  // only the two answers
  EXPECT_EQ("{\n\t\"none\" : true\n}\n", page_.calls[1].arguments[1].asString());
  // Listeners are kept on the page side: adding or removing one sends nothing to the browser side
  // and shows only in the log.
  EXPECT_TRUE(page_.sent.empty());
  EXPECT_FALSE(page_.logs.empty());
}

// Contexts 1 and 2 share one dispatcher. Releasing context 1 must drop its request callback and
// its listener but keep the listener of context 2 for the same extension.
TEST_F(DispatcherTest, ContextReleaseDropsItsCallbacksAndListeners) {
  Call("RegisterWindowFunction", Parse(R"([{"__zarn_function": 1}])"), 1);
  Call("AddListener", Parse(R"(["echo", {"__zarn_function": 2}])"), 1);
  Call("AddListener", Parse(R"(["echo", {"__zarn_function": 3}])"), 2);
  dispatcher_.OnContextReleased(1);
  page_.calls.clear();
  // Id 1 belonged to the released context's request, so this reply must not call function 1.
  dispatcher_.OnProcessMessageReceived(Reply("RegisterWindowFunction", 1, 0, "m"));
  dispatcher_.OnProcessMessageReceived(Event({"echo", "e", "d"}));
  ASSERT_EQ(1u, page_.calls.size());
  EXPECT_EQ(2, page_.calls[0].context_id);
  EXPECT_EQ(3, page_.calls[0].function_id);
}

TEST_F(DispatcherTest, WrongCountsAndUnknownNamesThrow) {
  struct Case {
    const char* name;
    const char* arguments;
  } const kCases[] = {
      {"Load", R"(["echo", "", false])"},
      {"AddListener", R"(["echo"])"},
      {"ShowWindow", "[]"},
      {"CreateNativeWindow", R"(["u", 1, 2, null])"},
      {"NoSuchFunction", "[]"},
      {"GetCurrentWindowId", R"({"not": "an array"})"},
  };
  // The argument count must match exactly: Load is given three of its four arguments and
  // CreateNativeWindow four of five. An unknown name and arguments that are not an array are
  // refused the same way.
  for (const auto& c : kCases)
    EXPECT_FALSE(Call(c.name, Parse(c.arguments))) << c.name;
  EXPECT_TRUE(page_.sent.empty());
  // Of these refusals only the AddListener one is logged. A find result of 0 means that the text
  // starts with the prefix.
  ASSERT_EQ(1u, page_.logs.size());
  EXPECT_EQ(0u, page_.logs[0].GetString(1).find("AddListener error "));
}

// InjectJs is served wholly on the page side: the script and its frame go to the page context, and
// the callback is called before Execute returns.
TEST_F(DispatcherTest, InjectJsAnswersAtOnceAndInstallsTheScript) {
  Call("InjectJs", Parse(R"(["window.x = 1;", "side", {"__zarn_function": 4}])"));
  ASSERT_EQ(1u, page_.injected.size());
  EXPECT_EQ("window.x = 1;", page_.injected[0].first);
  EXPECT_EQ("side", page_.injected[0].second);
  ASSERT_EQ(1u, page_.calls.size());
  EXPECT_EQ("{\n\t\"ret\" : true\n}\n", page_.calls[0].arguments[1].asString());
  EXPECT_TRUE(page_.sent.empty());
}

TEST(ExtensionCallDispatcher, TestFunctionsOnlyOutsideOnline) {
  struct Case {
    const char* environment;
    bool served;
  } const kCases[] = {{"online", false}, {"test", true}, {"dev", true}};
  for (const auto& c : kCases) {
    FakePage page;
    ExtensionCallDispatcher dispatcher(&page, c.environment);
    std::string exception;
    // With false, CrashTest crashes the render process directly; with true, as in the golden
    // table, it sends a message to the browser side.
    EXPECT_EQ(c.served, dispatcher.Execute(1, "CrashTest", Parse("[false]"), &exception));
    EXPECT_EQ(c.served ? 1 : 0, page.crashes);
    EXPECT_EQ(c.served, dispatcher.Execute(1, "ExtensionCrashTest", Parse(R"(["e"])"),
                                           &exception));
    // The environment also decides what the script defines, so a page in "online" does not see the
    // functions that the dispatcher would refuse.
    const std::string source = BuildEmSource("{}", c.environment);
    EXPECT_EQ(c.served, source.find("EM.CrashTest = ") != std::string::npos) << c.environment;
    EXPECT_EQ(c.served, source.find("EM.ExtensionCrashTest = ") != std::string::npos);
  }
}

TEST(EmSource, DefinesEveryFunctionWithItsWholeSignature) {
  const std::string source = BuildEmSource("{}", "online");
  // The startup JSON is put into the script as it stands, and this opening must come at position
  // 0, before the function definitions.
  EXPECT_EQ(0u, source.find("var EM;if (!EM)  EM = {};EM.startup_info = {};EM.window = {};"));
  EXPECT_NE(std::string::npos,
            source.find("EM.Load = function(extension_id, parameter_json, force_load, callback) "
                        "{    return __zarnNative(\"Load\", [extension_id, parameter_json, "
                        "force_load, callback]);  };"));
  EXPECT_NE(std::string::npos, source.find("EM.window.CreateNativeWindow = function(url, width, "
                                           "height, callback, extra_params)"));
  EXPECT_NE(std::string::npos, source.find("EM.system.ReportLog = function("));
  // The closing text is five characters long, so finding it at size - 5 means that the script ends
  // with it.
  EXPECT_EQ(source.size() - 5, source.rfind("})();"));
  EXPECT_NE(std::string::npos, BuildEmSource("", "online").find("EM.startup_info = {};"));
}

}  // namespace
}  // namespace Corvane
