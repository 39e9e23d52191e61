// A port on 127.0.0.1 that listens but never accepts, with its accept queue
// already full: a new connection attempt hangs in the handshake, which is how a
// connect time-out is provoked without any outside host.
#pragma once

#include <string>

namespace vktest {

class UnacceptingListener {
 public:
  UnacceptingListener();
  ~UnacceptingListener();
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  int listen_fd_ = -1;
  int filler_fd_ = -1;  // the one connection that fills the queue
  int port_ = 0;
};

}  // namespace vktest
