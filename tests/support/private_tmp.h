// Points TMPDIR (the scratch folders of the exporters) at a private folder for
// the test's life, so that a test can check that nothing was left behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/sandbox.h"

namespace vktest {

class PrivateTmp {
 public:
  PrivateTmp() : had_(getenv("TMPDIR") != nullptr), old_(had_ ? getenv("TMPDIR") : "") {
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~PrivateTmp() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  PrivateTmp(const PrivateTmp&) = delete;
  PrivateTmp& operator=(const PrivateTmp&) = delete;
  bool empty() const { return std::filesystem::is_empty(dir_.path()); }

 private:
  TempDir dir_;
  bool had_;
  std::string old_;
};

}  // namespace vktest
