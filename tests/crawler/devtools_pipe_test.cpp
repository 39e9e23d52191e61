// The DevTools message pipe against a scripted peer on a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vellumkit/crawler/render/devtools_pipe.h"
#include "vellumkit/crawler/render/render_error.h"

namespace vellumkit::crawler::render {
namespace {

// A connected socket pair: the pipe under test works on one end and the test plays the browser on
// the other. It closes both ends, so declare it before the pipe, which then goes away first.
struct Peer {
  int ours = -1, theirs = -1;
  Peer() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~Peer() {
    if (ours >= 0) ::close(ours);
    close_theirs();
  }
  void close_theirs() {
    if (theirs >= 0) ::close(theirs);
    // The -1 lets a test hang up early without the destructor closing the same number a second
    // time, when it might already belong to another descriptor.
    theirs = -1;
  }
  // Everything the pipe has sent so far (non-blocking).
  std::string sent() {
    std::string out(1 << 16, '\0');
    // One read of at most 64 KiB. With nothing waiting, or on an error, the result is an empty
    // string.
    const ssize_t n = ::recv(theirs, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
};

std::string framed(const std::vector<std::string>& messages) {
  std::string out;
  // Each message ends with a NUL byte. It is appended as a character, because the string literal
  // "\0" would count as empty and add nothing.
  for (const auto& m : messages) out += m + '\0';
  return out;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would kill the test program.
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

TEST(DevToolsPipe, AnswersEventsAndLateAnswersAreToldApartAcrossManyReads) {
  Peer peer;
  DevToolsPipe pipe(peer.ours, nullptr);
  std::vector<std::string> events;
  pipe.on_event([&](const json& e) { events.push_back(e["method"].get<std::string>()); });
  const std::string big(300000, 'x');  // several reads of the pipe
  // The long answer may not fit in the socket's buffer, so it is written from a thread while the
  // call reads. Id 42 belongs to no call and must be skipped; id 1 is the one the pipe gives to
  // its first call.
  std::thread writer([&] {
    write_all(
        peer.theirs,
        framed({R"({"method":"Page.first","params":{}})", R"({"id":42,"result":{"stale":true}})",
                R"({"method":"Page.second","sessionId":"S"})",
                R"({"id":1,"result":{"html":")" + big + R"("},"sessionId":"S"})"}));
  });
  const json result = pipe.call("DOM.getOuterHTML", {{"nodeId", 1}}, "S", deadline_in(10));
  writer.join();
  EXPECT_EQ(result["html"].get<std::string>().size(), big.size());
  EXPECT_EQ(events, (std::vector<std::string>{"Page.first", "Page.second"}));
  EXPECT_EQ(peer.sent(), framed({R"({"id":1,"method":"DOM.getOuterHTML","params":{"nodeId":1},)"
                                 R"("sessionId":"S"})"}));
  // The journal holds the methods that were called, not the events received in the meantime.
  EXPECT_EQ(pipe.journal(), std::vector<std::string>{"DOM.getOuterHTML"});
}

TEST(DevToolsPipe, EveryWayACallCanFailIsItsOwnFailure) {
  struct Case {
    const char* name;
    std::string peer_says;
    bool peer_closes;
    bool cancelled;
    Failure expected;
    const char* text;
  };
  // A message cut short by a hang-up counts as closed, not as a protocol error, because its end
  // never came. An empty text means that the wording is not checked.
  const Case cases[] = {
      {"error answer", framed({R"({"id":1,"error":{"code":-32000,"message":"No target"}})"}), false,
       false, Failure::protocol, "Target.createTarget : No target"},
      {"unreadable message", framed({"{not json"}), false, false, Failure::protocol, ""},
      {"not an object", framed({"[1,2]"}), false, false, Failure::protocol, ""},
      {"peer gone", "", true, false, Failure::closed, ""},
      {"peer gone mid-message", R"({"id":1,"res)", true, false, Failure::closed, ""},
      {"silence", "", false, false, Failure::timeout, ""},
      {"stop", "", false, true, Failure::cancelled, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    std::atomic<bool> cancel{c.cancelled};
    DevToolsPipe pipe(peer.ours, &cancel);
    // These messages are short enough to wait in the socket's buffer, so no writer thread is
    // needed, and they stay readable after the peer closes.
    write_all(peer.theirs, c.peer_says);
    if (c.peer_closes) peer.close_theirs();
    try {
      pipe.call("Target.createTarget", json::object(), "", deadline_in(0.3));
      ADD_FAILURE() << "no failure";
    } catch (const RenderError& e) {
      EXPECT_EQ(e.failure(), c.expected) << e.what();
      if (*c.text) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
  }
}

TEST(DevToolsPipe, AMessageOverTheCapEndsTheExchange) {
  Peer peer;
  DevToolsPipe pipe(peer.ours, nullptr);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::string chunk(1 << 20, 'x');
    write_all(peer.theirs, R"({"id":1,"result":")");
    // No NUL is ever sent, so the message never ends. Counting up to and including the cap makes
    // the total go past it, unless the reader gives up first.
    for (std::size_t sent = 0; sent <= DevToolsPipe::MAX_MESSAGE && !done; sent += chunk.size()) {
      write_all(peer.theirs, chunk);
    }
  });
  try {
    // The long deadline leaves time to read up to the cap; a short one could end the call as a
    // timeout instead.
    pipe.call("DOM.getOuterHTML", json::object(), "", deadline_in(60));
    ADD_FAILURE() << "no failure";
  } catch (const RenderError& e) {
    EXPECT_EQ(e.failure(), Failure::protocol);
  }
  done = true;
  ::shutdown(peer.ours, SHUT_RDWR);  // a writer blocked on a full pipe gives up
  writer.join();
}

}  // namespace
}  // namespace vellumkit::crawler::render
