// One embedding helper process: Node running assets/embeddings/embed.mjs,
// which loads the model and answers one JSON line for each JSON line it reads.
// The destructor kills and reaps it. It also ends by itself when our end of
// its socket closes, so an abrupt end of this process leaves no helper behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "vellumkit/support/json.h"
#include "vellumkit/support/process.h"

namespace vellumkit::semantic {

class EmbeddingHelper {
 public:
  // Starts `argv` and waits for its load report. Throws std::runtime_error
  // (with the helper's reason when it gave one) when it does not load.
  EmbeddingHelper(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);
  ~EmbeddingHelper();
  EmbeddingHelper(const EmbeddingHelper&) = delete;
  EmbeddingHelper& operator=(const EmbeddingHelper&) = delete;

  pid_t pid() const { return child_.pid; }
  // False once the process has ended (it is reaped then).
  bool alive();
  // Sends `message` as one line and returns the reply line decoded. Throws
  // std::runtime_error when the helper is gone, silent past the time-out, or
  // answers something that is not JSON.
  json request(const json& message);

 private:
  void write_all(const std::string& line);
  std::string read_line();
  void wait_ready(int events);
  void stop();

  support::ChildChannel child_;
  std::chrono::milliseconds timeout_;
  std::string pending_;  // read past the last complete line
};

}  // namespace vellumkit::semantic
