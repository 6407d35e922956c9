/*
 * Relays messages between clients on one thread: they log in to rooms, publish streams and
 * subscribe to them, and each accepted descriptor goes to that stream's subscribers. A Session
 * reads one framed message at a time and hands it to State::Handle, which changes the maps and
 * queues answers on the sessions. Once the io thread runs, the maps are touched only there, so
 * they need no lock, and Stop posts its teardown to the same thread. Rooms and streams hold raw
 * Session pointers, so Drop has to take a session out of both.
 */
#include "platform/zego/registry_server.h"

#include <pthread.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "platform/zego/registry_wire.h"

namespace platform {
namespace zego {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class Session;
using SessionPtr = std::shared_ptr<Session>;

struct Room {
  std::set<Session*> members;
};

// Exists while it has a publisher or a subscriber. With a null publisher the subscribers are
// waiting, and the descriptor is a null value.
struct Stream {
  Session* publisher = nullptr;
  Json::Value last;  // the latest descriptor
  std::set<Session*> subscribers;
};

}  // namespace

// The io context is declared first because the acceptor is built from it and must be destroyed
// before it. The sessions map owns the sessions; the other maps only point at them.
struct RegistryServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::map<Session*, SessionPtr> sessions;
  std::map<std::string, Room> rooms;      // app + "/" + channel
  std::map<std::string, Stream> streams;  // app + "/" + stream

  void Accept();
  void Drop(Session* session);
  void Handle(Session* session, const Json::Value& message);
  void BroadcastCounts(const std::string& room_key);
  // Takes |session| out of its room, and the room out when it was the last.
  void LeaveRoom(Session* session);
  // The error answer of a publish or subscribe the registry does not serve.
  void Refuse(Session* session, const std::string& op, const std::string& stream, int error);
};

namespace {

// One client connection. Each pending read or write holds a shared_ptr to the session, so it
// outlives its removal from the map until the last handler has run.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(RegistryServer::State* state, tcp::socket socket)
      : state_(state), socket_(std::move(socket)) {}

  void Start() { ReadPrefix(); }
  void Send(const Json::Value& message) {
    // Taken before the push: a non-empty outbox means a write is under way, and its handler sends
    // the rest in order.
    const bool idle = outbox_.empty();
    outbox_.push_back(FrameRegistryMessage(message));
    // The front entry may be in an unfinished write and must stay in place, so the one behind it
    // goes: 257 entries become 256.
    if (outbox_.size() > 256)
      outbox_.erase(outbox_.begin() + 1);  // a slow reader loses old descriptors
    if (idle)
      Write();
  }
  // Closing makes the pending reads and writes finish with an error. Their handlers then call
  // Drop, which finds the session gone and returns.
  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  // The count covers the session's whole life and good messages do not lower it: the eighth bad
  // one drops the session.
  void BadMessage() {
    if (++bad_messages_ >= RegistryServer::kMaxBadMessages)
      state_->Drop(this);
  }

  std::string app;
  // Empty while the session is in no room, which LeaveRoom relies on.
  std::string room_key;
  std::string user;

 private:
  void ReadPrefix() {
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(prefix_, 4),
                     [this, self](boost::system::error_code error, size_t) {
                       if (error)
                         return state_->Drop(this);
                       const uint32_t length = RegistryMessageLength(prefix_);
                       if (length == 0 || length > kMaxRegistryMessage) {
                         // The stream cannot be resynchronised after a bad length.
                         return state_->Drop(this);
                       }
                       // The body is read straight into this string, so it needs its full size
                       // first. The check above keeps it between 1 and 16384 bytes.
                       body_.resize(length);
                       ReadBody();
                     });
  }
  void ReadBody() {
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(&body_[0], body_.size()),
                     [this, self](boost::system::error_code error, size_t) {
                       if (error)
                         return state_->Drop(this);
                       Json::Value message;
                       if (ParseRegistryMessage(body_, &message))
                         state_->Handle(this, message);
                       else
                         BadMessage();
                       // Handling the message may have dropped the session. With the socket closed
                       // no new read starts, and the session is freed after its last handler.
                       if (socket_.is_open())
                         ReadPrefix();
                     });
  }
  void Write() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(outbox_.front()),
                      [this, self](boost::system::error_code error, size_t) {
                        if (error)
                          return state_->Drop(this);
                        // The write uses the string in place, so it is erased only when the whole
                        // frame is out.
                        outbox_.erase(outbox_.begin());
                        if (!outbox_.empty())
                          Write();
                      });
  }

  RegistryServer::State* state_;
  tcp::socket socket_;
  unsigned char prefix_[4] = {0};
  std::string body_;
  std::vector<std::string> outbox_;
  int bad_messages_ = 0;
};

}  // namespace

// Keeps one accept pending by calling itself from the handler. Closing the acceptor aborts that
// accept and ends the chain; other errors only skip one connection.
void RegistryServer::State::Accept() {
  acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted)
      return;
    if (!error) {
      if (sessions.size() >= kMaxConnections) {
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        // Frames and answers are small and go out one after another: none
        // waits for the peer's acknowledgement of the one before.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Start calls shared_from_this, so a shared_ptr must own the session before it.
        auto session = std::make_shared<Session>(this, std::move(socket));
        sessions[session.get()] = session;
        session->Start();
      }
    }
    Accept();
  });
}

// May be called several times for one session, as each of its pending operations can fail; only
// the first call finds it in the map.
void RegistryServer::State::Drop(Session* session) {
  auto it = sessions.find(session);
  if (it == sessions.end())
    return;
  // Erasing the map entry could free the session, and it is still used down to LeaveRoom.
  SessionPtr keep = it->second;
  sessions.erase(it);
  keep->Close();
  for (auto stream = streams.begin(); stream != streams.end();) {
    // Removed before the notices go out, so a session that played its own stream is not sent one.
    stream->second.subscribers.erase(session);
    if (stream->second.publisher == session) {
      Json::Value withdrawn;
      withdrawn["op"] = "withdrawn";
      // The key is cut after its first slash: "7/cam" gives "cam".
      withdrawn["stream"] = stream->first.substr(stream->first.find('/') + 1);
      for (Session* subscriber : stream->second.subscribers)
        subscriber->Send(withdrawn);
      stream->second.publisher = nullptr;
      stream->second.last = Json::Value();
    }
    // Whoever leaves last, the publisher or a student waiting for a stream
    // never published, takes the entry with it: an entry nobody holds would
    // count against every later publish and subscribe.
    if (!stream->second.publisher && stream->second.subscribers.empty())
      stream = streams.erase(stream);
    else
      ++stream;
  }
  LeaveRoom(session);
}

void RegistryServer::State::Refuse(Session* session,
                                   const std::string& op,
                                   const std::string& stream,
                                   int error) {
  Json::Value answer;
  answer["op"] = op;
  answer["stream"] = stream;
  answer["error"] = error;
  session->Send(answer);
}

void RegistryServer::State::LeaveRoom(Session* session) {
  if (session->room_key.empty())
    return;
  auto room = rooms.find(session->room_key);
  if (room != rooms.end()) {
    // The member goes before the broadcast: when one of three leaves, the other two are told 2.
    room->second.members.erase(session);
    BroadcastCounts(session->room_key);
    // The room goes with its last member: rooms are bounded, and one that
    // stayed would count against every later login.
    if (room->second.members.empty())
      rooms.erase(room);
  }
  session->room_key.clear();
}

void RegistryServer::State::BroadcastCounts(const std::string& room_key) {
  auto room = rooms.find(room_key);
  if (room == rooms.end())
    return;
  Json::Value counts;
  counts["op"] = "counts";
  counts["count"] = static_cast<int>(room->second.members.size());
  for (Session* member : room->second.members)
    member->Send(counts);
}

// Handles one parsed message by its op, which ParseRegistryMessage has checked to be a string.
// Login and logout come first because they carry no stream; the ops after them need both app and
// stream.
void RegistryServer::State::Handle(Session* session, const Json::Value& message) {
  const std::string op = message["op"].asString();
  std::string app, text;
  int number = 0;
  if (op == "login") {
    std::string channel, user;
    if (!ReadText(message, "app", &app) || !ReadText(message, "channel", &channel) ||
        !ReadText(message, "user", &user))
      return session->BadMessage();
    const std::string key = app + "/" + channel;
    Json::Value answer;
    answer["op"] = "login";
    // Only a new room counts against the bound. The check comes before LeaveRoom, so a refused
    // login leaves the session in the room it had.
    if (rooms.count(key) == 0 && rooms.size() >= kMaxRooms) {
      answer["error"] = 1;
      return session->Send(answer);
    }
    // A repeated login to the same room skips the leave, which would otherwise announce a count
    // one too low or erase the room.
    if (session->room_key != key)
      LeaveRoom(session);
    session->app = app;
    session->user = user;
    session->room_key = key;
    rooms[key].members.insert(session);
    answer["error"] = 0;
    // Queued before the counts, so the client sees its login answered first.
    session->Send(answer);
    BroadcastCounts(key);
    return;
  }
  if (op == "logout")
    return LeaveRoom(session);
  if (!ReadText(message, "app", &app) || !ReadText(message, "stream", &text))
    return session->BadMessage();
  const std::string key = app + "/" + text;
  // Both ops take the same path, so a frame can also open a stream. They differ in refusals, which
  // only a publish gets answered.
  if (op == "publish" || op == "frame") {
    int width = 0, height = 0, fps = 0;
    if (!ReadInt(message, "n", &number) || !ReadInt(message, "w", &width) ||
        !ReadInt(message, "h", &height) || !ReadInt(message, "fps", &fps) || width <= 0 ||
        height <= 0 || width > 4096 || height > 4096 || fps <= 0 || fps > 60)
      return session->BadMessage();
    // A refused frame is dropped without an answer: its publish was answered,
    // and frames come many a second.
    if (streams.count(key) == 0 && streams.size() >= kMaxStreams)
      return op == "publish" ? Refuse(session, op, text, kErrorTooManyStreams) : void();
    Stream& stream = streams[key];
    // An entry without a publisher goes to the first session that publishes, along with the
    // subscribers already waiting.
    if (stream.publisher && stream.publisher != session)
      return op == "publish" ? Refuse(session, op, text, kErrorPublishedByAnother) : void();
    stream.publisher = session;
    // Built anew from the checked fields, so nothing else in the sender's message is relayed.
    // Subscribers get "frame" for a publish too.
    Json::Value descriptor;
    descriptor["op"] = "frame";
    descriptor["stream"] = text;
    descriptor["n"] = number;
    descriptor["w"] = width;
    descriptor["h"] = height;
    descriptor["fps"] = fps;
    int level = 0;
    // An optional field that is out of range is left out; the descriptor still goes on.
    if (ReadInt(message, "lvl", &level) && level >= 0 && level <= 100)
      descriptor["lvl"] = level;
    int tone = 0;
    if (ReadInt(message, "tone", &tone) && tone > 0 && tone <= 20000)
      descriptor["tone"] = tone;
    // Kept for sessions that subscribe later.
    stream.last = descriptor;
    for (Session* subscriber : stream.subscribers)
      subscriber->Send(descriptor);
    return;
  }
  if (op == "side") {
    // Side information of a publisher, bounded, to the stream's players.
    const Json::Value& data = message["data"];
    auto stream = streams.find(key);
    if (!data.isString() || data.asString().size() > kMaxSideInfoText)
      return session->BadMessage();
    // Not counted as a bad message. Side data is not stored either, so a later subscriber does not
    // get it.
    if (stream == streams.end() || stream->second.publisher != session)
      return;
    Json::Value side;
    side["op"] = "side";
    side["stream"] = text;
    side["data"] = data;
    for (Session* subscriber : stream->second.subscribers)
      subscriber->Send(side);
    return;
  }
  if (op == "withdraw") {
    auto stream = streams.find(key);
    if (stream == streams.end() || stream->second.publisher != session)
      return;
    Json::Value withdrawn;
    withdrawn["op"] = "withdrawn";
    withdrawn["stream"] = text;
    for (Session* subscriber : stream->second.subscribers)
      subscriber->Send(withdrawn);
    // Subscribers stay on the entry and wait for the next publisher; without them the entry goes.
    stream->second.publisher = nullptr;
    stream->second.last = Json::Value();
    if (stream->second.subscribers.empty())
      streams.erase(stream);
    return;
  }
  if (op == "subscribe") {
    if (streams.count(key) == 0 && streams.size() >= kMaxStreams)
      return Refuse(session, op, text, kErrorTooManyStreams);
    // Creates the entry when nobody publishes yet, so a player may subscribe ahead of the
    // publisher.
    Stream& stream = streams[key];
    stream.subscribers.insert(session);
    if (stream.last.isObject())
      session->Send(stream.last);
    return;
  }
  if (op == "unsubscribe") {
    auto stream = streams.find(key);
    if (stream != streams.end()) {
      stream->second.subscribers.erase(session);
      if (!stream->second.publisher && stream->second.subscribers.empty())
        streams.erase(stream);
    }
    return;
  }
  session->BadMessage();
}

RegistryServer::RegistryServer() = default;

RegistryServer::~RegistryServer() {
  Stop();
}

uint16_t RegistryServer::Start(uint16_t port) {
  if (state_)
    return 0;
  state_ = std::make_shared<State>();
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  state_->acceptor.open(endpoint.protocol(), error);
  if (!error)
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error)
    state_->acceptor.bind(endpoint, error);
  if (!error)
    state_->acceptor.listen(16, error);
  if (error) {
    state_.reset();
    return 0;
  }
  // Asked from the socket because port 0 lets the system choose one.
  const uint16_t bound = state_->acceptor.local_endpoint().port();
  // Must come before the thread starts: io.run returns at once when there is no pending work.
  state_->Accept();
  auto state = state_;
  thread_ = std::thread([state] {
    pthread_setname_np(pthread_self(), "zegosim-reg");
    state->io.run();
  });
  return bound;
}

void RegistryServer::Stop() {
  if (!state_)
    return;
  auto state = state_;
  // Posted because the io thread may be using the maps and sockets. The join below then waits for
  // it before the state is let go.
  asio::post(state->io, [state] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    for (auto& session : state->sessions)
      session.second->Close();
    state->sessions.clear();
    state->io.stop();
  });
  if (thread_.joinable())
    thread_.join();
  state_.reset();
}

}  // namespace zego
}  // namespace platform
