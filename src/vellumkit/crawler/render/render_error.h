// Failures of the headless browser. Rendering turns every one of them into "no
// rendered HTML"; the rendering diagnostic writes its type, text and steps.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vellumkit::crawler::render {

enum class Failure {
  browser_not_found,  // no executable where the lookup pointed
  launch,             // the browser did not start or did not answer its pipe
  closed,             // the browser went away (exit, crash of its page, closed pipe)
  protocol,           // an error answer or a message that cannot be read
  navigation,         // the page could not be loaded
  timeout,
  cancelled,  // the crawl was stopped
};

class RenderError : public std::runtime_error {
 public:
  RenderError(Failure failure, const std::string& text)
      : std::runtime_error(text), failure_(failure) {}
  Failure failure() const { return failure_; }
  // The error's type as the diagnostic names it ("TimeoutError", ...).
  const char* type() const;
  // Whether the browser is still fit for the next page after this failure.
  bool browser_usable() const {
    return failure_ == Failure::navigation || failure_ == Failure::timeout;
  }
  // The driver's last steps before the failure, oldest first.
  std::vector<std::string> trace;

 private:
  Failure failure_;
};

inline const char* RenderError::type() const {
  switch (failure_) {
    case Failure::browser_not_found:
      return "BrowserNotFoundError";
    case Failure::launch:
      return "LaunchError";
    case Failure::closed:
      return "BrowserClosedError";
    case Failure::protocol:
      return "ProtocolError";
    case Failure::navigation:
      return "NavigationError";
    case Failure::timeout:
      return "TimeoutError";
    case Failure::cancelled:
      return "CancelledError";
  }
  return "RenderError";
}

}  // namespace vellumkit::crawler::render
