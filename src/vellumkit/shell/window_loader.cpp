#include "vellumkit/shell/window_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

namespace vellumkit::shell {

namespace fs = std::filesystem;

namespace {

const std::string kCannotLoad = "impossible de charger la fenêtre native : ";

fs::path executable_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

fs::path window_module_path() {
  if (const char* forced = std::getenv("VK_WINDOW_MODULE"); forced && *forced) return forced;
  const fs::path bin = executable_folder();
  const fs::path installed = bin.parent_path() / VK_MODULE_DIR / kWindowModuleFile;
  std::error_code ec;
  if (fs::is_regular_file(installed, ec)) return installed;
  const fs::path beside = bin / kWindowModuleFile;
  if (fs::is_regular_file(beside, ec)) return beside;
  // Neither exists: the installed place is the one worth naming in the error.
  return installed;
}

ModuleLoad load_window_module(const fs::path& path) {
  // Binding every symbol now: a library missing underneath shows up here, not
  // in the middle of the window's start.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return {nullptr, kCannotLoad + (why ? why : path.string())};
  }
  ::dlerror();
  void* entry = ::dlsym(handle, kWindowModuleEntry);
  if (!entry) {
    ::dlclose(handle);
    return {nullptr,
            kCannotLoad + path.string() + " n'a pas de point d'entrée " + kWindowModuleEntry};
  }
  const WindowModule* module = reinterpret_cast<WindowModuleEntry>(entry)();
  if (!module || module->abi != kWindowModuleAbi || !module->run || !module->present ||
      !module->close) {
    // Its code has run: it stays loaded, unused.
    return {nullptr, kCannotLoad + path.string() + " vient d'une autre version (interface " +
                         std::to_string(module ? module->abi : 0) + ", attendue " +
                         std::to_string(kWindowModuleAbi) + ")"};
  }
  return {module, ""};
}

}  // namespace vellumkit::shell
