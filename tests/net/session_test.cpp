/*
 * Drives net::Session over loopback against servers that answer, stall, refuse or trickle, and
 * checks the response it hands back. Most tests register routes, start the server, fetch through
 * get() and then read the recorded requests to see what went over the wire; RawServer serves where
 * an accepted connection must be left hanging. Two results recur: failure tells how the transfer
 * ended, and answered() whether there is an answer to use, so a time-out inside a body can still
 * leave a status and a partial body. Where a handler or a fetch is made to block, the test or a
 * helper thread lets it go.
 */
#include "vellumkit/support/net/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/fixture_server.h"
#include "support/gzip.h"
#include "support/process_runner.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "support/unaccepting_listener.h"
#include "support/wait_for.h"
#include "vellumkit/support/http_get.h"
#include "vellumkit/support/net/body_gate.h"

namespace net = vellumkit::support::net;
using namespace std::chrono_literals;
using vktest::Reply;
using vktest::ScriptedServer;

namespace {

// Redirects are reported rather than followed unless the caller asks. The other fields keep their
// defaults, so a test sets only the limit it is about.
net::Request get(const std::string& url, net::Redirects r = net::Redirects::manual) {
  net::Request req;
  req.url = url;
  req.redirects = r;
  return req;
}

// Lets a handler block until the test opens it.
class Gate {
 public:
  // The flag changes under the mutex that wait() checks it under, so a waiter cannot miss the
  // wake-up between its check and its sleep. It is never reset: a wait() after open() returns at
  // once.
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    // The predicate covers spurious wake-ups as well as an open() that came first.
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Answers cpp-httplib cannot give on a connection it accepted: none at all, or
// a body one byte at a time. Plain sockets, one connection at a time.
class RawServer {
 public:
  // silent reads the request and sends nothing back. drip sends complete headers that promise
  // 100000 bytes, then one byte about every 200 ms, so the whole body would take over five hours.
  enum class Mode { silent, drip };
  explicit RawServer(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    // addr{} left the port at 0, so the kernel picked a free one at bind; getsockname reads it
    // back for url().
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last because serve() polls fd_ at once. A client that connects before the
    // first accept waits in the backlog.
    thread_ = std::thread([this] { serve(); });
  }
  // The flag goes up before the join, and the socket is closed only after it, since serve() uses
  // fd_ until it returns. With a client connected, the join may have to wait out one 200 ms sleep.
  ~RawServer() {
    quit_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    while (!quit_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings the loop back to quit_ even when nobody connects; a blocking accept
      // would leave the destructor stuck in its join.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      ::recv(c, buf, sizeof buf, 0);
      if (mode_ == Mode::drip) {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n";
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      }
      while (!quit_) {
        std::this_thread::sleep_for(200ms);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process.
        if (mode_ == Mode::drip && ::send(c, "x", 1, MSG_NOSIGNAL) != 1) break;
        // A recv of 0 means the client has closed its end. While the client is merely quiet,
        // MSG_DONTWAIT makes recv return -1 and the loop goes on.
        if (mode_ == Mode::silent && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) == 0) break;
      }
      ::close(c);
    }
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor and read by the serving thread, hence atomic.
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace

TEST(Session, SendsTheBrowserHeaderSetAndAnOptionalUserAgent) {
  ScriptedServer site;
  site.on("/", Reply::html("ok"));
  site.start();
  net::Session plain;
  ASSERT_TRUE(plain.fetch(get(site.url("/"))).ok());
  net::SessionOptions custom_options;
  // Padded on purpose: the header must arrive as MonRobot/1.0, without the spaces.
  custom_options.user_agent = "  MonRobot/1.0 ";
  net::Session custom(custom_options);
  ASSERT_TRUE(custom.fetch(get(site.url("/"))).ok());

  const auto seen = site.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("User-Agent"), net::CHROME_UA);
  EXPECT_EQ(seen[1].header("User-Agent"), "MonRobot/1.0");
  for (const auto& [name, value] : net::request_headers()) {
    // The agent has its own check above; every other pair of the table must arrive with its listed
    // value.
    if (name == "User-Agent") continue;
    EXPECT_EQ(seen[0].header(name), value) << name;
  }
  EXPECT_EQ(seen[0].header("sec-ch-ua-platform"), "\"Windows\"");
}

TEST(Session, KeepsCookiesAcrossRequestsAndCountsThoseOfTheAnswer) {
  ScriptedServer site;
  // Two Set-Cookie lines in one answer must count as 2, not as one joined header.
  site.on("/login", Reply::html("hi")
                        .header("Set-Cookie", "sid=abc; Path=/")
                        .header("Set-Cookie", "lang=fr; Path=/"));
  site.on("/next", Reply::html("next"));
  site.start();
  net::Session session;
  const auto first = session.fetch(get(site.url("/login")));
  EXPECT_EQ(first.set_cookies, 2);
  const auto second = session.fetch(get(site.url("/next")));
  EXPECT_EQ(second.set_cookies, 0);

  const auto seen = site.requests();
  ASSERT_EQ(seen.size(), 2u);
  // An absent header reads as an empty string, so this shows that the cookies sent later came from
  // the /login answer.
  EXPECT_EQ(seen[0].header("Cookie"), "");
  const std::string cookie = seen[1].header("Cookie");
  EXPECT_NE(cookie.find("sid=abc"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("lang=fr"), std::string::npos) << cookie;

  // Another session starts without them.
  net::Session other;
  other.fetch(get(site.url("/next")));
  EXPECT_EQ(site.requests().back().header("Cookie"), "");
}

TEST(Session, ReadsStatusHeadersVersionAndJoinsRepeatedHeaders) {
  ScriptedServer site;
  // One header under two spellings: names match whatever their case, and the values join in the
  // order sent, a then b.
  site.on("/h", Reply::text("x", "text/plain").header("X-Multi", "a").header("x-multi", "b"));
  site.start();
  net::Session session;
  const auto r = session.fetch(get(site.url("/h")));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.http_version, "1.1");
  EXPECT_EQ(r.headers.get("X-MULTI"), "a, b");
  EXPECT_EQ(r.headers.get("content-type"), "text/plain");
  EXPECT_FALSE(r.headers.has("X-Absent"));
  EXPECT_EQ(r.final_url, site.url("/h"));
}

TEST(Session, UndoesGzipAndDeflateTransferEncoding) {
  const std::string page(100000, 'p');
  ScriptedServer site;
  // Both bodies travel compressed under a matching Content-Encoding, and r.body must equal the
  // 100000 plain bytes. The last check ties this to what the session offers in Accept-Encoding.
  site.on("/gz", Reply::html(vktest::gzip(page)).header("Content-Encoding", "gzip"));
  site.on("/zz", Reply::html(vktest::zlib_deflate(page)).header("Content-Encoding", "deflate"));
  site.start();
  net::Session session;
  for (const char* path : {"/gz", "/zz"}) {
    const auto r = session.fetch(get(site.url(path)));
    ASSERT_TRUE(r.ok()) << path << ": " << r.error;
    EXPECT_EQ(r.body, page) << path;
  }
  EXPECT_EQ(site.requests()[0].header("Accept-Encoding"), "gzip, deflate");
}

TEST(Session, CapsALargeBodyAtTheCapPlusLessThanOneChunk) {
  // 30u << 20 is 31457280 bytes. It has to stay above PAGE_SIZE_CAP, or body_capped would not be
  // set.
  constexpr std::size_t total = 30u << 20;
  ScriptedServer site;
  site.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(total, "application/octet-stream",
                             [](size_t, size_t length, httplib::DataSink& sink) {
                               static const std::string block(65536, 'b');
                               // The last call may ask for less than a block, and min keeps the
                               // write within the announced length.
                               return sink.write(block.data(), std::min(length, block.size()));
                             });
  });
  site.start();
  net::Session session;
  const auto r = session.fetch(get(site.url("/big")));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.body_capped);
  // The body may pass the cap by less than one chunk, so size() <= cap does not hold for callers.
  // With the cap of 1000 below, the size lies between 1000 and 999 + BODY_CHUNK.
  EXPECT_GE(r.body.size(), net::PAGE_SIZE_CAP);
  EXPECT_LT(r.body.size(), net::PAGE_SIZE_CAP + net::BODY_CHUNK);

  net::Request small = get(site.url("/big"));
  small.body_cap = 1000;
  const auto s = session.fetch(small);
  EXPECT_TRUE(s.ok());
  EXPECT_GE(s.body.size(), 1000u);
  EXPECT_LT(s.body.size(), 1000u + net::BODY_CHUNK);
}

TEST(Session, AServerSilentInsideTheBodyEndsInAReadTimeout) {
  // Declared before the server, so it outlives the handler that waits on it.
  Gate gate;
  ScriptedServer site;
  site.server().Get("/stall", [&gate](const httplib::Request&, httplib::Response& res) {
    // Promises 100000 bytes, sends 11 on the first call and blocks on the next, so the client
    // already holds headers and a partial body when the silence begins.
    res.set_content_provider(100000, "text/html",
                             [&gate](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write("<html>start", 11);
                               gate.wait();
                               return false;
                             });
  });
  site.start();
  net::Session session;
  net::Request req = get(site.url("/stall"));
  req.read_timeout = 1s;
  const auto r = session.fetch(req);
  // Opened before the server goes out of scope; a handler still waiting would hold up its
  // shutdown.
  gate.open();
  EXPECT_EQ(r.failure, net::Failure::timeout) << r.error;
  EXPECT_EQ(r.status, 200);  // the headers had arrived
  EXPECT_EQ(r.body, "<html>start");
}

TEST(Session, AServerThatNeverAcceptsEndsInAConnectTimeout) {
  vktest::UnacceptingListener listener;
  net::Session session;
  net::Request req = get(listener.url("/"));
  // The connection never completes, so this is the limit that has to fire, and there is no status
  // to report.
  req.connect_timeout = 300ms;
  const auto r = session.fetch(req);
  EXPECT_EQ(r.failure, net::Failure::timeout) << r.error;
  EXPECT_FALSE(r.answered());
}

TEST(Session, ARefusedConnectionIsAConnectionFailure) {
  // Starting a server and destroying it in the inner block yields a port where nothing listens any
  // more, so the connect is refused at once instead of timing out.
  int port = 0;
  {
    ScriptedServer gone;
    gone.start();
    port = gone.port();
  }
  net::Session session;
  const auto r = session.fetch(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(r.failure, net::Failure::connection) << r.error;
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.status, 0);
}

TEST(Session, AnUnverifiableCertificateIsAConnectionFailure) {
  const std::string openssl = "/usr/bin/openssl";
  if (!std::filesystem::exists(openssl)) GTEST_SKIP() << "openssl is not installed";
  vktest::TempDir dir;
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // The certificate is self-signed but current, and its subjectAltName matches the address. The
  // lack of a trusted issuer is then the one reason to refuse it.
  vktest::ProcessRunner make_cert({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                                   cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                   "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(make_cert.wait(), 0) << make_cert.err();

  httplib::SSLServer tls(cert.c_str(), key.c_str());
  tls.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  // listen_after_bind() blocks, so it gets its own thread. Waiting for is_running() keeps the
  // fetch and the later stop() from coming before the server listens.
  std::thread serving([&] { tls.listen_after_bind(); });
  ASSERT_TRUE(vktest::wait_for([&] { return tls.is_running(); }));
  {
    // The inner scope destroys the session, with any connection it keeps, before the server is
    // stopped and its thread joined.
    net::Session session;
    const auto r = session.fetch(get("https://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_EQ(r.failure, net::Failure::connection) << r.error;
    EXPECT_FALSE(r.answered());
  }
  tls.stop();
  serving.join();
}

// The extra authorities file adds to the trusted ones and never loosens the check.
TEST(Session, AnAuthorityOfTheExtraFileIsTrustedAndNoOther) {
  vktest::TempDir dir, elsewhere;
  // Two unrelated authorities: the site runs with what ca provides, and other serves only as a
  // wrong answer in the table below.
  const vktest::TestCa ca(dir.path()), other(elsewhere.path());
  vktest::FixtureServer site(ca.server());
  site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("sûr", "text/plain");
  });
  site.start();
  struct Case {
    std::string extra;  // "" leaves the variable unset
    bool trusted;
  };
  // No file, another authority's file and a path with no file behind it must all end in refusal;
  // only the last row names the site's own authority. A missing file must not switch the check
  // off.
  const Case cases[] = {{"", false},
                        {other.ca_file().string(), false},
                        {(dir / "absent.pem").string(), false},
                        {ca.ca_file().string(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    if (c.extra.empty()) {
      unsetenv(vellumkit::support::EXTRA_CA_ENV);
    } else {
      setenv(vellumkit::support::EXTRA_CA_ENV, c.extra.c_str(), 1);
    }
    // A new session for each case, made after the variable is set, so no connection or setting
    // carries over from the case before.
    net::Session session;
    const auto r = session.fetch(get(site.url("/")));
    if (c.trusted) {
      EXPECT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.body, "sûr");
    } else {
      EXPECT_EQ(r.failure, net::Failure::connection) << r.error;
      EXPECT_FALSE(r.answered());
    }
    // The one-shot probe must reach the same verdict as the session in every case.
    const auto probe = vellumkit::support::http_get(site.url("/"), 10);
    EXPECT_EQ(probe.ok, c.trusted) << probe.error;
  }
  unsetenv(vellumkit::support::EXTRA_CA_ENV);
}

TEST(Session, FollowsRedirectsOnlyWhenAskedAndStopsALoop) {
  ScriptedServer site;
  site.on("/a", Reply::redirect(301, "/b"));
  site.on("/b", Reply::html("final"));
  site.on("/loop", Reply::redirect(302, "/loop"));
  site.start();
  net::Session session;

  // Without following, the 301 itself is the answer: ok() holds and final_url stays at the address
  // asked.
  const auto manual = session.fetch(get(site.url("/a")));
  EXPECT_TRUE(manual.ok());
  EXPECT_EQ(manual.status, 301);
  EXPECT_EQ(manual.headers.get("Location"), "/b");
  EXPECT_EQ(manual.final_url, site.url("/a"));

  const auto followed = session.fetch(get(site.url("/a"), net::Redirects::follow));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "final");
  EXPECT_EQ(followed.final_url, site.url("/b"));

  const auto loop = session.fetch(get(site.url("/loop"), net::Redirects::follow));
  // A loop is neither a time-out nor a connection failure. It ends as other, and the 302s received
  // on the way do not count as an answer.
  EXPECT_EQ(loop.failure, net::Failure::other);
  EXPECT_FALSE(loop.answered());
  EXPECT_EQ(site.count("/loop"), 31);  // the first request and 30 redirects
}

TEST(Session, HeadAndSkippedBodiesGiveHeadersOnly) {
  ScriptedServer site;
  site.on("/doc", Reply::html(std::string(200000, 'd')).header("X-Kind", "doc"));
  site.start();
  net::Session session;
  net::Request head = get(site.url("/doc"));
  head.method = net::Method::head;
  const auto h = session.fetch(head);
  EXPECT_TRUE(h.ok()) << h.error;
  EXPECT_EQ(h.status, 200);
  // A HEAD answer announces the size a GET would give, so Content-Length and body.size() differ
  // here by design.
  EXPECT_EQ(h.headers.get("Content-Length"), "200000");
  EXPECT_TRUE(h.body.empty());
  EXPECT_EQ(site.requests().back().method, "HEAD");

  net::Request skip = get(site.url("/doc"));
  // skip still sends a GET, as the recorded method shows; the 200000 bytes are just not handed
  // back.
  skip.body = net::BodyMode::skip;
  const auto s = session.fetch(skip);
  EXPECT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(s.headers.get("X-Kind"), "doc");
  EXPECT_TRUE(s.body.empty());
  EXPECT_EQ(site.requests().back().method, "GET");
}

TEST(Session, ServesManyThreadsAtOnceWithSharedCookies) {
  ScriptedServer site;
  site.on("/login", Reply::html("in").header("Set-Cookie", "sid=t1; Path=/"));
  site.on("/p", Reply::html("page"));
  site.start();
  net::Session session;
  // The login comes before the threads start, so each of their requests must carry the cookie.
  ASSERT_TRUE(session.fetch(get(site.url("/login"))).ok());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        const auto r = session.fetch(get(site.url("/p")));
        // Results are counted rather than asserted in the loop: 6 threads of 15 fetches make 90,
        // and a lower total means at least one went wrong.
        if (r.ok() && r.status == 200 && r.body == "page") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 90);
  for (const auto& seen : site.requests()) {
    if (seen.path == "/p") {
      EXPECT_EQ(seen.header("Cookie"), "sid=t1");
    }
  }
  // close() does not retire the session: a fetch after it must still work.
  session.close();
  EXPECT_TRUE(session.fetch(get(site.url("/p"))).ok());
}

TEST(Session, HeadersThatCannotBeReadWholeAreNoAnswer) {
  ScriptedServer site;
  site.server().Get("/many", [](const httplib::Request&, httplib::Response& res) {
    // About 1 MB of headers: more than libcurl accepts for one answer.
    for (int i = 0; i < 10000; ++i)
      res.set_header("X-H" + std::to_string(i), std::string(100, 'v'));
    res.set_content("ok", "text/html");
  });
  site.start();
  net::Session session;
  const auto r = session.fetch(get(site.url("/many")));
  EXPECT_FALSE(r.ok());
  // Part of the headers did arrive, but a header set cut short must not pass for the server's
  // answer.
  EXPECT_FALSE(r.answered()) << "status " << r.status;
  EXPECT_FALSE(r.error.empty());
}

// A server that accepts, then sends nothing, or a byte now and then.
TEST(Session, AStopOrTheWholeRequestLimitEndsAStalledOrTricklingTransfer) {
  // Two servers, because a RawServer handles one connection at a time.
  RawServer silent_site(RawServer::Mode::silent);
  RawServer drip_site(RawServer::Mode::drip);
  net::Session session;

  std::atomic<bool> stop{false};
  net::Request silent = get(silent_site.url());
  // The request holds a pointer to the flag, so stop must outlive the fetch. The helper thread
  // raises it while this one is blocked in fetch().
  silent.cancel = &stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(500ms);
    stop = true;
  });
  const auto began = std::chrono::steady_clock::now();
  const auto stopped = session.fetch(silent);
  stopper.join();
  // The stop comes at about 500 ms, which leaves the session some 2000 ms to notice it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
  EXPECT_EQ(stopped.failure, net::Failure::cancelled) << stopped.error;
  EXPECT_FALSE(stopped.answered());

  // The drip never leaves the server silent for a whole read time-out.
  net::Request drip = get(drip_site.url());
  // This limit covers the whole request, whatever keeps arriving. At one byte every 200 ms, about
  // seven bytes come in before 1500 ms, so the result is a time-out with a status and a short
  // body.
  drip.total_timeout = 1500ms;
  const auto t0 = std::chrono::steady_clock::now();
  const auto dripped = session.fetch(drip);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_EQ(dripped.failure, net::Failure::timeout) << dripped.error;
  EXPECT_EQ(dripped.status, 200);  // headers arrived: what was read stands
  EXPECT_FALSE(dripped.body.empty());
}

TEST(Session, ASessionStopSignalEndsRequestsThatNameNone) {
  RawServer site(RawServer::Mode::silent);
  // Shared between the session options and the helper thread, which holds its own copy of the
  // pointer. The request sets no cancel flag, so the session's signal has to end it.
  auto stop = std::make_shared<vellumkit::support::StopSignal>();
  net::SessionOptions options;
  options.stop = stop;
  net::Session session(options);
  std::thread stopper([stop] {
    std::this_thread::sleep_for(300ms);
    stop->set();
  });
  const auto began = std::chrono::steady_clock::now();
  const auto r = session.fetch(get(site.url()));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
  EXPECT_EQ(r.failure, net::Failure::cancelled) << r.error;
}

TEST(Session, FollowingByHandKeepsToAcceptedTargetsAndEndsALoopEarly) {
  ScriptedServer site;
  site.on("/a", Reply::redirect(301, "/b"));
  site.on("/b", Reply::html("final"));
  site.on("/away", Reply::redirect(302, "https://ailleurs.example/"));
  site.on("/loop", Reply::redirect(302, "/loop"));
  site.start();
  const std::string origin = site.origin();
  net::SessionOptions options;
  // Lower than the 30 redirects the default session follows in the earlier loop test.
  options.max_redirects = 10;
  options.follow_only = [origin](const std::string& url) { return url.rfind(origin, 0) == 0; };
  net::Session session(options);

  const auto followed = session.fetch(get(site.url("/a"), net::Redirects::follow));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "final");
  EXPECT_EQ(followed.final_url, site.url("/b"));

  const auto away = session.fetch(get(site.url("/away"), net::Redirects::follow));
  // A target that follow_only rejects is not a failure: the redirect itself becomes the answer,
  // and final_url stays on the page that sent it.
  EXPECT_EQ(away.status, 302);  // the off-site target is never asked
  EXPECT_EQ(away.final_url, site.url("/away"));

  const auto loop = session.fetch(get(site.url("/loop"), net::Redirects::follow));
  EXPECT_FALSE(loop.answered());
  EXPECT_EQ(loop.error, "Too many redirects");
  EXPECT_EQ(site.count("/loop"), 11);  // the first request and 10 redirects
}

TEST(Session, OneLargeBodyAtATimePassesTheGateAndAWaitCanBeCancelled) {
  ScriptedServer site;
  site.on("/big", Reply::html(std::string(3u << 20, 'b')));
  site.on("/small", Reply::html("petit"));
  site.start();
  net::Session session;
  // The threshold is 1 MiB: the 3 MiB of /big need the gate, the 5 bytes of /small do not.
  net::BodyGate gate(1u << 20);
  net::Request big = get(site.url("/big"));
  big.gate = &gate;

  // The first large body takes the gate and keeps it after its fetch.
  std::atomic<bool> first_done{false};
  std::mutex hold;
  // Held by the test thread, so the first thread stops at its lock_guard with the gate still taken
  // until hold.unlock().
  hold.lock();
  std::thread first([&] {
    EXPECT_EQ(session.fetch(big).body.size(), 3u << 20);
    first_done = true;
    std::lock_guard wait(hold);  // the caller is still busy with the page
    // fetch() returns with the gate still held, so the caller must release it when done with the
    // body; otherwise the next large fetch would wait on.
    gate.release_if_held();
  });
  ASSERT_TRUE(vktest::wait_for([&] { return first_done.load(); }));

  // Small bodies pass; a second large one waits for the first to be let go.
  net::Request small = get(site.url("/small"));
  small.gate = &gate;
  EXPECT_EQ(session.fetch(small).body, "petit");
  std::atomic<bool> second_done{false};
  std::thread second([&] {
    const auto r = session.fetch(big);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body.size(), 3u << 20);
    gate.release_if_held();
    second_done = true;
  });
  // Gives the second thread ample time to fetch 3 MiB over loopback, so a flag still false means
  // it is waiting at the gate.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(second_done.load());
  hold.unlock();
  first.join();
  second.join();

  // A stop ends a wait for the gate.
  ASSERT_TRUE(gate.acquire(nullptr));
  std::atomic<bool> stop{false};
  // The test thread now holds the gate itself, so this fetch cannot get through and has to end by
  // its cancel flag.
  net::Request stoppable = big;
  stoppable.cancel = &stop;
  std::thread third([&] {
    const auto r = session.fetch(stoppable);
    EXPECT_EQ(r.failure, net::Failure::cancelled) << r.error;
  });
  std::this_thread::sleep_for(200ms);
  stop = true;
  third.join();
  gate.release_if_held();
}
