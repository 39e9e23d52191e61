/*
 * Sends requests over a pool of curl easy handles that share cookies, DNS answers and TLS sessions
 * through one curl share. A fetch first takes on the session's stop flag if it has no cancel flag
 * of its own, then goes either straight to a handle or through the hop-by-hop redirect loop. Each
 * hop borrows a handle, performs one request and gives it back. The pool has its own mutex, while
 * the share is guarded by one mutex per kind of data, locked by libcurl through callbacks.
 */
#include "vellumkit/support/net/session.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

#include "vellumkit/support/http_get.h"
#include "vellumkit/support/net/transfer.h"
#include "vellumkit/support/url.h"

namespace vellumkit::support::net {

namespace {

// One easy handle with its error buffer; used by one request at a time.
struct Handle {
  CURL* curl = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

struct Session::Impl {
  SessionOptions options;
  CURLSH* share = nullptr;
  curl_slist* headers = nullptr;
  // One mutex per kind of shared data, indexed by curl_lock_data, so a DNS lookup in one thread
  // does not wait for a cookie update in another.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<Handle>> idle;  // guarded by pool_mutex

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
  }

  explicit Impl(SessionOptions opts) : options(std::move(opts)) {
    ensure_curl_global();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // The callbacks get this raw pointer back, so the Impl must stay at one address as long as the
    // share exists.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Connections are not put in the share: libcurl's shared connection cache is
    // not safe across threads (known bug 11.11, curl issue #4915). Each pooled
    // handle keeps its own idle connections instead.
    for (const Header& h : request_headers(options.user_agent)) {
      // Accept-Encoding goes through CURLOPT_ACCEPT_ENCODING, which also decodes.
      if (h.name == "Accept-Encoding") continue;
      // curl_slist_append copies the string, so the temporary may go at the end of the statement.
      headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
    }
  }

  ~Impl() {
    idle.clear();  // handles leave the share before it goes
    curl_share_cleanup(share);
    curl_slist_free_all(headers);
  }

  std::unique_ptr<Handle> make_handle() {
    auto h = std::make_unique<Handle>();
    h->curl = curl_easy_init();
    if (!h->curl) return nullptr;
    CURL* c = h->curl;
    curl_easy_setopt(c, CURLOPT_SHARE, share);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing loaded
    // The handle keeps only the pointer to the list: the list must outlive every handle, which is
    // why the destructor frees it last.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    verify_tls(c);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, options.max_connections);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(BODY_CHUNK));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h->errbuf);
    install_callbacks(c);
    return h;
  }

  std::unique_ptr<Handle> acquire() {
    {
      std::lock_guard<std::mutex> guard(pool_mutex);
      if (!idle.empty()) {
        // Takes the handle returned last, whose own connections are the most likely to be still
        // open. With none idle, a new one is made outside the lock, so the pool grows to the
        // number of simultaneous requests.
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return make_handle();
  }

  void release(std::unique_ptr<Handle> h) {
    std::lock_guard<std::mutex> guard(pool_mutex);
    idle.push_back(std::move(h));
  }
};

Session::Session(SessionOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Session::~Session() = default;

Response Session::fetch(const Request& request) {
  if (!request.cancel && impl_->options.stop) {
    Request stoppable = request;
    // The copy now has a cancel flag, so the nested call passes this branch and recurses no
    // further.
    stoppable.cancel = &impl_->options.stop->flag();
    return fetch(stoppable);
  }
  if (request.redirects == Redirects::follow && impl_->options.follow_only) {
    return follow_by_hand(request);
  }
  return perform_on_handle(request);
}

Response Session::perform_on_handle(const Request& request) {
  std::unique_ptr<Handle> handle = impl_->acquire();
  if (!handle) {
    Response out;
    out.failure = Failure::other;
    out.error = "curl_easy_init a échoué";
    out.final_url = request.url;
    return out;
  }
  // A pooled handle's buffer may still hold the text of an earlier failure.
  handle->errbuf[0] = '\0';
  Response out = perform(handle->curl, request, handle->errbuf);
  impl_->release(std::move(handle));
  return out;
}

// Redirects followed one hop at a time, each target checked before it is asked.
Response Session::follow_by_hand(const Request& request) {
  Request hop = request;
  hop.redirects = Redirects::manual;
  for (long hops = 0;; ++hops) {
    Response answer = perform_on_handle(hop);
    const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                          answer.status == 307 || answer.status == 308;
    if (!redirect || !answer.headers.has("Location")) return answer;
    const auto target = resolve_url(hop.url, answer.headers.get("Location"));
    // A target that cannot be resolved or is refused is never requested: the caller gets the
    // redirect answer itself, with its 3xx status.
    if (!target || !impl_->options.follow_only(*target)) return answer;
    // With max_redirects 2, the redirects seen at hops 0 and 1 are followed and a third, at hops
    // 2, ends in the failure.
    if (hops >= impl_->options.max_redirects) {
      Response out;  // as libcurl reports a loop: no answer
      out.failure = Failure::other;
      out.error = "Too many redirects";
      out.final_url = hop.url;
      return out;
    }
    hop.url = *target;
  }
}

// Drops only the idle handles; one in use by a running fetch returns to the pool afterwards, and a
// later fetch makes new handles as needed.
void Session::close() {
  std::vector<std::unique_ptr<Handle>> dropped;
  {
    std::lock_guard<std::mutex> guard(impl_->pool_mutex);
    dropped.swap(impl_->idle);
  }
  // Handles are cleaned up here, outside the pool lock.
}

}  // namespace vellumkit::support::net
