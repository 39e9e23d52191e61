/*
 * Drives a live AppServer through loopback sockets with hand-written HTTP text, so that malformed,
 * foreign or oversized requests reach it exactly as typed. The request builders make the text,
 * raw_exchange sends it, and small parsers take the status, headers and body out of the answer.
 * Route effects are then checked in the settings held by the sandbox, which every request of a
 * test shares, so the order of requests within a test matters. The event stream tests keep their
 * sockets open and wait until the hub has registered them before they broadcast. The tests on
 * interruption, port choice and public address build their own servers instead of using the
 * fixture.
 */
#include "vellumkit/dashboard/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/shell/paths.h"

namespace vellumkit::dashboard {
namespace {

using vktest::raw_exchange;
using vktest::raw_status;

// The extra text must be whole header lines, each ending in CRLF, because the blank line that
// closes the headers is put right after it.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Content-Length counts bytes, not characters, so a body with accented UTF-8 text still gets the
// right length. The extra text follows the same CRLF rule as in get().
std::string post(const std::string& target, const std::string& body,
                 const std::string& extra = "") {
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

// The search includes the CRLF before the name, which skips the status line and prevents a match
// on the tail of a longer header name. The case must match exactly, and a missing header gives an
// empty string.
std::string header_of(const std::string& answer, const std::string& name) {
  auto pos = answer.find("\r\n" + name + ": ");
  if (pos == std::string::npos) return {};
  // The 4 covers the CRLF in front of the name and the colon and space behind it, so pos lands on
  // the value.
  pos += name.size() + 4;
  return answer.substr(pos, answer.find("\r\n", pos) - pos);
}

// Splits at the first blank line, so later blank lines stay in the body. An answer without one
// gives an empty string.
std::string body_of(const std::string& answer) {
  auto pos = answer.find("\r\n\r\n");
  return pos == std::string::npos ? std::string() : answer.substr(pos + 4);
}

// Each test gets a fresh server and settings sandbox. The sandbox is declared before the server,
// so it is built first and destroyed last, and the server never runs without it.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AppServer>(vktest::free_port_range(1));
    server_->serve_background();
    // Read after serving has begun, since binding can move on to a later port than the one asked
    // for.
    port_ = server_->port();
  }
  void TearDown() override { server_->shutdown(); }
  std::string exchange(const std::string& request) { return raw_exchange(port_, request); }

  vktest::AppBaseSandbox box_;
  std::unique_ptr<AppServer> server_;
  int port_ = 0;
};

// A foreign Origin and a foreign Host must each give 403, even on routes that exist.
TEST_F(ServerTest, OriginCheckRunsBeforeTheRoute) {
  EXPECT_EQ(
      raw_status(exchange(post("/api/config", R"({"rate":9})", "Origin: http://exemple.fr\r\n"))),
      403);
  EXPECT_EQ(raw_status(exchange("GET /api/config HTTP/1.1\r\nHost: exemple.fr\r\n\r\n")), 403);
  // Still the starting value: the refused POST did not reach the route that would have stored 9.
  EXPECT_EQ(appconfig::get()["rate"], 2.0);
  EXPECT_EQ(raw_status(exchange(post("/api/config", R"({"rate":9})", "Sec-Fetch-Site: none\r\n"))),
            200);
  EXPECT_EQ(appconfig::get()["rate"], 9);
}

// The limit is 64 MiB, that is 67108864 bytes. One byte more is refused on the header alone, and
// exactly that size is accepted.
TEST_F(ServerTest, BodyLimitRefusesOneByteMoreWithoutReadingIt) {
  // No body follows the headers: the answer must come without waiting for it.
  const std::string over =
      "POST /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 67108865\r\n\r\n";
  // The short time-out is part of the check: a server waiting for the announced bytes would not
  // answer in time.
  EXPECT_EQ(raw_status(raw_exchange(port_, over, 3000)), 413);

  const std::string head = "{\"workers\": 7";
  // Spaces before the closing brace are legal JSON, so the body reaches the exact limit while
  // holding a single key. The 1 taken off leaves room for the brace.
  std::string body = head + std::string(67108864 - head.size() - 1, ' ') + "}";
  ASSERT_EQ(body.size(), 67108864u);
  const std::string answer = raw_exchange(port_, post("/api/config", body), 120000);
  EXPECT_EQ(raw_status(answer), 200) << answer.substr(0, 200);
  EXPECT_EQ(appconfig::get()["workers"], 7);
}

// An absent, non-numeric or negative length must neither fail nor make the server wait for bytes.
// The route sees no body and answers as for a save that changes nothing.
TEST_F(ServerTest, MissingOrMalformedLengthMeansAnEmptyBody) {
  for (const char* length_header : {"", "Content-Length: abc\r\n", "Content-Length: -5\r\n"}) {
    const std::string request =
        std::string("POST /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n") + length_header + "\r\n";
    const std::string answer = raw_exchange(port_, request, 3000);
    EXPECT_EQ(raw_status(answer), 200) << length_header;
    EXPECT_NE(body_of(answer).find("\"ok\":true"), std::string::npos);
  }
}

TEST_F(ServerTest, MatchingRulesOfGetAndPost) {
  // A query, even with a repeated key, does not disturb this GET route, while the same path with a
  // query is unknown to POST.
  EXPECT_EQ(raw_status(exchange(get("/api/config?x=1&x=2"))), 200);
  EXPECT_EQ(raw_status(exchange(post("/api/config?x=1", "{}"))), 404);
  EXPECT_EQ(raw_status(exchange(post("/api/nothing", "{}"))), 404);
  EXPECT_EQ(raw_status(exchange("PUT /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 501);
  // Unlike the configuration route, the stream is not found once a query is added.
  EXPECT_EQ(raw_status(exchange(get("/api/stream?x=1"))), 404);

  const std::string bad = exchange(post("/api/config", "{broken"));
  EXPECT_EQ(raw_status(bad), 400);
  EXPECT_EQ(header_of(bad, "Content-Type"), "text/plain");
  EXPECT_EQ(body_of(bad), "corps JSON malformé");
  // Valid JSON is not enough: the top level must be an object.
  EXPECT_EQ(raw_status(exchange(post("/api/config", "[1]"))), 400);
}

TEST_F(ServerTest, DeeplyNestedBodiesAreRefusedAndTheServerLives) {
  // Nested under a member (a route copies it) and at the top level.
  for (const std::string& head : {std::string(R"({"exclude": )"), std::string()}) {
    // A recursive parse or copy of 100000 levels could exhaust the stack, which would end the
    // whole process rather than one request.
    std::string body = head + std::string(100000, '[') + std::string(100000, ']');
    if (!head.empty()) body += "}";
    const std::string answer = raw_exchange(port_, post("/api/config", body), 30000);
    EXPECT_EQ(raw_status(answer), 400);
    EXPECT_EQ(body_of(answer), "corps JSON malformé");
  }
  // 512 levels are still accepted; texts with brackets do not count.
  const std::string ok_body = R"({"exclude": )" + std::string(511, '[') + std::string(511, ']') +
                              R"(, "ua_custom": "[[[[[[[[[[[[[[["})";
  // The outer object is one level and the arrays are 511, which makes exactly 512.
  EXPECT_EQ(raw_status(exchange(post("/api/config", ok_body))), 200);
  // A further request shows that the process survived the deep bodies above.
  EXPECT_EQ(raw_status(exchange(get("/api/config"))), 200);
}

TEST_F(ServerTest, ABodyIsReadAsItIsWhateverItsDeclaredType) {
  // 9 KB of JSON named as a form: no form parsing, no form size limit.
  const std::string body = R"({"ua_custom": ")" + std::string(9000, 'a') + R"("})";
  for (const char* type :
       {"application/x-www-form-urlencoded", "multipart/form-data; boundary=x", "text/plain"}) {
    const std::string answer =
        exchange(post("/api/config", body, std::string("Content-Type: ") + type + "\r\n"));
    EXPECT_EQ(raw_status(answer), 200) << type;
    EXPECT_EQ(appconfig::get()["ua_custom"].get<std::string>().size(), 9000u) << type;
    // Clears the value so that the next round's size check cannot pass on what this round stored.
    appconfig::save({{"ua_custom", ""}});
  }
}

// Either large body fits alone, but 64 MiB and 40 MiB do not fit together. Room is taken by the
// declared length, before the bytes arrive.
TEST_F(ServerTest, BodiesBeingReadAtOnceShareOneMemoryBudget) {
  // A first client announces a maximal body and sends it slowly: its room is taken.
  const int first = vktest::connect_local(port_);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(vktest::send_all(first,
                               "POST /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Length: 67108864\r\n\r\n{"));
  // The reservation is made on a server thread, so it must be seen before the second request goes
  // out. One body byte has been sent, yet the whole declared length is counted.
  ASSERT_TRUE(vktest::wait_for([&] { return server_->body_bytes_in_flight() >= 67108864u; }));
  // A second large body is refused at once, before it is sent.
  const std::string large_head =
      "POST /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 41943040\r\n\r\n";
  const std::string second = raw_exchange(port_, large_head, 3000);
  EXPECT_EQ(raw_status(second), 503);
  // The refusal is temporary, and the header tells the client to come back.
  EXPECT_FALSE(header_of(second, "Retry-After").empty());
  // Small bodies still pass beside it.
  EXPECT_EQ(raw_status(exchange(post("/api/config", R"({"workers": 3})"))), 200);
  ::close(first);
  // Once the first connection is gone, its room is given back.
  std::string large = R"({"workers": 4})";
  // Trailing spaces are legal after a JSON value, so this pads the body to 40 MiB without changing
  // its meaning.
  large.resize(41943040, ' ');
  // The server notices the closed socket in its own time. Sending sooner could meet the old
  // reservation and get a 503.
  ASSERT_TRUE(vktest::wait_for([&] { return server_->body_bytes_in_flight() == 0; },
                               std::chrono::seconds(30)));
  // One exchange with a generous time-out: sanitizer builds on a busy machine read and
  // decode 40 MiB slowly, and a retried send would only queue behind the first.
  EXPECT_EQ(raw_status(raw_exchange(port_, post("/api/config", large), 180000)), 200);
  EXPECT_EQ(appconfig::get()["workers"], 4);
}

// Rates outside the range are refused, whereas workers and max_pages are pulled to their nearest
// bound. Numeric text is converted, with blanks around it ignored.
TEST_F(ServerTest, NumericSettingsAreCheckedAsTheStartRouteChecksThem) {
  struct Case {
    const char* body;
    int status;
    const char* message;  // the refusal's text, or the key to read back
    json stored;
  };
  // Zero is accepted as a rate although it lies below 0.1. Workers of 99 become 16, and max_pages
  // of -5 becomes 0.
  const Case cases[] = {
      {R"({"rate": 1000})", 400, "rate hors plage (0.1 à 100)", nullptr},
      {R"({"rate": -1})", 400, "rate hors plage (0.1 à 100)", nullptr},
      {R"({"rate": "vite"})", 400, "rate invalide : 'vite' (nombre attendu)", nullptr},
      {R"({"workers": "beaucoup"})", 400, "workers invalide : beaucoup (entier attendu)", nullptr},
      {R"({"rate": " 2.5 "})", 200, "rate", 2.5},
      {R"({"rate": 0})", 200, "rate", 0},
      {R"({"workers": 99})", 200, "workers", 16},
      {R"({"workers": "4"})", 200, "workers", 4},
      {R"({"max_pages": -5})", 200, "max_pages", 0},
      {R"({"max_depth": "3"})", 200, "max_depth", 3},
  };
  // The rows run in order against one settings file, so each accepted row changes what later reads
  // see.
  for (const auto& [body, status, message, stored] : cases) {
    const std::string answer = exchange(post("/api/config", body));
    EXPECT_EQ(raw_status(answer), status) << body;
    if (status == 400) {
      EXPECT_EQ(body_of(answer), message) << body;
    } else {
      EXPECT_EQ(appconfig::get()[message], stored) << body;
    }
  }
  EXPECT_EQ(appconfig::get()["rate"], 0);  // the refused values never reached the file
}

TEST_F(ServerTest, ConfigRoundTripKeepsUnicodeAsIs) {
  const std::string saved = exchange(post("/api/config", R"({"ua_custom":"Robot é","foo":1})"));
  EXPECT_EQ(header_of(saved, "Content-Type"), "application/json; charset=utf-8");
  const json reply = json::parse(body_of(saved));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["config"]["ua_custom"], "Robot é");
  // Unknown keys are dropped without failing the request.
  EXPECT_FALSE(reply["config"].contains("foo"));
  EXPECT_NE(body_of(exchange(get("/api/config"))).find("Robot é"), std::string::npos);
}

// An exception that leaves a handler becomes a 500 whose body is the exception's text, and the
// connection still gets its answer.
TEST_F(ServerTest, UnexpectedRouteFailureIsA500WithItsText) {
  server_->add_get("/api/boom",
                   [](const Request&) -> Reply { throw std::runtime_error("base illisible"); });
  const std::string answer = exchange(get("/api/boom"));
  EXPECT_EQ(raw_status(answer), 500);
  EXPECT_EQ(body_of(answer), "base illisible");
}

TEST_F(ServerTest, StaticFilesStayInsideTheirFolder) {
  vktest::TempDir dir;
  const auto root = dir.path() / "static";
  vktest::write_text(root / "index.html", "<h1>ok</h1>");
  vktest::write_text(root / "logo.png", "\x89PNG");
  vktest::write_text(root / "app.js", "let x;");
  vktest::write_text(root / "img" / "a.svg", "<svg/>");
  vktest::write_text(dir.path() / "secret.txt", "secret");
  // The link's own path lies inside the folder but its target does not, so checking the path text
  // alone would let it through.
  std::filesystem::create_symlink(dir.path() / "secret.txt", root / "link.txt");
  shell::set_static_dir_override(root);

  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  // The refused rows cover plain and percent-encoded parent steps, a drive letter, an absolute
  // path and a directory. The path /img/../logo.png would end inside the folder and is refused all
  // the same.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/logo.png", 200, "image/png"},
      {"/img/a.svg", 200, "image/svg+xml"},
      {"/app.js", 200, "application/octet-stream"},
      {"/../secret.txt", 404, ""},
      {"/img/../logo.png", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
      {"/c:/secret.txt", 404, ""},
      {"//etc/passwd", 404, ""},
      {"/img", 404, ""},
      {"/link.txt", 404, ""},
      {"/missing.png", 404, ""},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(get(c.path));
    EXPECT_EQ(raw_status(answer), c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(header_of(answer, "Content-Type"), c.type) << c.path;
    } else {
      EXPECT_EQ(body_of(answer), "") << c.path;
    }
  }
  // The first byte is not valid UTF-8, so this shows that file content is sent unchanged.
  EXPECT_EQ(body_of(exchange(get("/logo.png"))), "\x89PNG");
  // The override outlives the test unless it is cleared. A failed EXPECT does not leave the
  // function, so this line is still reached.
  shell::clear_static_dir_override();
}

// Opens the event stream on a raw socket and returns it once the hub has it.
int open_stream(AppServer& server, int port) {
  // Taken before connecting, so the wait below also works when other streams are already open.
  const std::size_t before = server.open_streams();
  int fd = vktest::connect_local(port);
  vktest::send_all(fd, get("/api/stream"));
  // An event broadcast before registration would be lost to this client. EXPECT is used because
  // ASSERT cannot appear in a function that returns a value.
  EXPECT_TRUE(vktest::wait_for([&] { return server.open_streams() > before; }));
  return fd;
}

// Collects bytes until the wanted text appears, the peer closes or the time is up. The result can
// be short or run past the text, so callers check it themselves.
std::string read_some(int fd, const std::string& until, int timeout_ms = 5000) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // A receive waits at most 100 ms, so the loop keeps coming back to its deadline. A timed-out
    // receive returns a negative count and simply leads to another turn.
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return got;
}

TEST_F(ServerTest, IdleStreamGetsPingsAndLaterEventsOnly) {
  // Sent while no stream is open. The last check shows that it is not replayed to the client that
  // joins afterwards.
  server_->_broadcast("phase", {{"message", "avant"}}, "c1");
  // A short interval brings a ping well within the 5 seconds read_some allows.
  server_->set_ping_interval(std::chrono::milliseconds(50));
  int fd = open_stream(*server_, port_);
  const std::string head = read_some(fd, ": ping\n\n");
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_NE(head.find(": ping\n\n"), std::string::npos);
  server_->_broadcast("phase", {{"message", "après"}}, "c1");
  const std::string later = read_some(fd, "après");
  // The third argument of the broadcast is added to the data as crawl_id, after the message's own
  // keys.
  EXPECT_NE(later.find("event: phase\ndata: {\"message\":\"après\",\"crawl_id\":\"c1\"}\n\n"),
            std::string::npos);
  EXPECT_EQ((head + later).find("avant"), std::string::npos);
  ::close(fd);
  EXPECT_TRUE(vktest::wait_for([&] { return server_->open_streams() == 0; }));
}

TEST_F(ServerTest, StalledClientLosesMessagesBeyondItsQueueAndNeverBlocksTheSender) {
  int stalled = open_stream(*server_, port_);
  int healthy = open_stream(*server_, port_);
  std::atomic<int> healthy_events{0};
  timeval patience{30, 0};  // a lost message fails the test instead of hanging it
  setsockopt(healthy, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::thread reader([&] {
    const std::string marker = "event: big";
    std::string buf;
    char chunk[65536];
    while (healthy_events < 3000) {
      ssize_t n = recv(healthy, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t pos = 0, next;
      while ((next = buf.find(marker, pos)) != std::string::npos) {
        ++healthy_events;
        pos = next + marker.size();
      }
      // Keeps the last 10 bytes, the marker's length, in case a marker is split between two
      // receives, as in "event: b" then "ig". The maximum with pos drops markers already counted.
      buf.erase(0, std::max(pos, buf.size() > marker.size() ? buf.size() - marker.size() : 0));
    }
  });
  // 3000 messages of 8000 bytes make about 24 MB, enough to overflow the queue of a client that
  // reads nothing.
  const json payload = {{"fill", std::string(8000, 'x')}};
  for (int i = 0; i < 3000; ++i) {
    server_->_broadcast("big", payload);  // must not block
    // A reading client keeps up: on a loaded machine its reader is given time to
    // drain its queue (never 1000 behind), while the stalled one reads nothing.
    if ((i + 1) % 500 == 0) vktest::wait_for([&] { return healthy_events >= i + 1; });
  }
  // The reader stops at 3000 events or after 30 seconds without data, so the join ends in both
  // cases.
  reader.join();
  EXPECT_EQ(healthy_events, 3000);

  // The stalled client now reads what was kept for it: its queue of 1000 plus
  // what the socket buffers held, never all 3000.
  std::string rest;
  char chunk[65536];
  // One second of silence is taken to mean that everything kept for this client has been read.
  timeval tv{1, 0};
  setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = recv(stalled, chunk, sizeof chunk, 0)) > 0;) rest.append(chunk, n);
  std::size_t events = 0;
  // Stepping one past each hit keeps find from returning the same one again.
  for (std::size_t p = 0; (p = rest.find("event: big", p)) != std::string::npos; ++p) ++events;
  EXPECT_GE(events, 1000u);
  EXPECT_LT(events, 3000u);
  ::close(stalled);
  ::close(healthy);
}

// Ctrl+C may come at any moment after the address is printed, also before the
// serving loop runs: start() must return all the same.
TEST(ServerInterrupt, AStopRightAfterTheStartEndsTheServing) {
  vktest::AppBaseSandbox box;
  for (int round = 0; round < 10; ++round) {
    AppServer server(vktest::free_port_range(1));
    // start() blocks while it serves, so it needs its own thread. The interrupt follows without
    // any wait, and ten rounds let it land at different moments of the start.
    auto served = std::async(std::launch::async, [&server] { server.start(OpenBrowser::No); });
    server.interrupt();
    const bool ended = served.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) server.interrupt();  // the loop runs by now: let the round end
    // The task holds a reference to the server, so it must be over before the server leaves scope.
    served.wait();
    EXPECT_TRUE(ended) << "round " << round;
    server.shutdown();
  }
}

TEST(ServerBind, SlidesPastTakenPortsAndFailsAfterTwentyFive) {
  // Takes 26 ports because the first part needs base + 1 free and the second fills base to base +
  // 24.
  const int base = vktest::free_port_range(26);
  {
    vktest::PortHolder taken(base);
    ASSERT_TRUE(taken.ok());
    AppServer server(base);
    EXPECT_EQ(server._bind(), "http://127.0.0.1:" + std::to_string(base + 1));
    EXPECT_EQ(server._bind(), "http://127.0.0.1:" + std::to_string(base + 1));  // binds once
  }
  // The block above has ended, so its holder has let go of base and it can be taken again.
  std::vector<std::unique_ptr<vktest::PortHolder>> all;
  // Fills 25 ports and leaves base + 25 alone, so the failure comes from the limit on tries. With
  // a base of 9000, ports 9000 to 9024 are held.
  for (int p = base; p < base + 25; ++p) all.push_back(std::make_unique<vktest::PortHolder>(p));
  AppServer server(base);
  try {
    server._bind();
    ADD_FAILURE() << "bound a taken port";
  } catch (const std::runtime_error& e) {
    // Searching backwards from position 0 tests the beginning of the text. What follows the
    // bracket is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Aucun port libre entre " + std::to_string(base) +
                                              " et " + std::to_string(base + 24) + " (",
                                          0),
              0u)
        << e.what();
  }
}

// Services are asked in their listed order: one refuses the connection, one answers blanks, and
// the third gives the address, which is trimmed.
TEST(PublicIp, FirstNonEmptyAnswerIsKeptAndFailuresAreRetried) {
  vktest::AppBaseSandbox box;
  std::atomic<int> hits{0};
  vktest::FixtureServer echo;
  echo.server().Get("/blank", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("  \n", "text/plain");
  });
  echo.server().Get("/ip", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(" 203.0.113.7\n", "text/plain");
  });
  echo.start();
  const int dead = vktest::free_port_range(1);
  vktest::write_text(appconfig::_file(), json{{"ip_services",
                                               {"http://127.0.0.1:" + std::to_string(dead) + "/",
                                                echo.url("/blank"), echo.url("/ip")}}}
                                             .dump());
  AppServer server(0);
  EXPECT_EQ(server._public_ip(), "203.0.113.7");
  EXPECT_EQ(server._public_ip(), "203.0.113.7");
  // The dead port reaches no handler, so the first call counts one hit for the blank answer and
  // one for the address.
  EXPECT_EQ(hits, 2);  // cached after the first success

  vktest::write_text(appconfig::_file(), json{{"ip_services", {echo.url("/blank")}}}.dump());
  // A new server is needed, because the first one keeps the address it found.
  AppServer other(0);
  EXPECT_EQ(other._public_ip(), "");
  EXPECT_EQ(other._public_ip(), "");
  EXPECT_EQ(hits, 4);  // nothing stored: asked again
}

}  // namespace
}  // namespace vellumkit::dashboard
