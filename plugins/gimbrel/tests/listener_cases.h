// The listener's callbacks as the SDK's delivery thread makes them, with the
// events, record and log line each one gives: the table the listener tests
// share.
#ifndef PLUGINS_GIMBREL_TESTS_LISTENER_CASES_H_
#define PLUGINS_GIMBREL_TESTS_LISTENER_CASES_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "jw_chat/PMChatClient.h"

namespace gimbrel_test {

using L = jw_chat::PMChatClientListener;

jw_chat::PMIdEntity User(const char* nickname, const char* id);

L::PMRoomBinaryMessage BinaryMessage(const std::string& bytes);

// The binary message of BinaryMessage("\x41\xFF") as its event shows it.
extern const char kBinaryEvent[];

struct ListenerCase {
  const char* name;
  std::function<void(L&)> deliver;
  // Event names and their data as JSON texts, in order.
  std::vector<std::pair<const char*, std::string>> events;
  // The record's event name and content, or "" for none.
  const char* record;
  std::string record_content;
  const char* log;
};

// One case per callback of the listener.
std::vector<ListenerCase> Cases();

}  // namespace gimbrel_test

#endif  // PLUGINS_GIMBREL_TESTS_LISTENER_CASES_H_
