/*
 * Loads a fixed page in a headless Chromium, reads the resulting document back and looks for text
 * that only a running script can have put there. The outcome, good or bad, becomes plain text:
 * exceptions derived from std::exception are turned into a FAIL report carrying the driver's
 * steps. One entry point produces that text for a given browser, the other runs it with the usual
 * lookup and stores it under the app base.
 */
#include "vellumkit/shell/render_selftest.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "vellumkit/crawler/render/browser_locator.h"
#include "vellumkit/crawler/render/chromium.h"
#include "vellumkit/crawler/render/render_error.h"
#include "vellumkit/crawler/render/renderer.h"
#include "vellumkit/shell/cli.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/support/fs.h"

namespace vellumkit::shell {

namespace render = crawler::render;

namespace {

// The page source never contains this text whole: its script joins "JS_OK_" with 2 + 2, so finding
// "JS_OK_4" shows that the script was executed, not merely that the markup came back.
constexpr const char* kMarker = "JS_OK_4";
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Test</title></head>"
    "<body><p id=\"marque\">en attente</p>"
    "<script>document.getElementById('marque').textContent = 'JS_OK_' + (2 + 2);</script>"
    "</body></html>";

std::size_t utf8_length(const std::string& text) {
  std::size_t n = 0;
  // Counts code points by skipping continuation bytes (10xxxxxx): "é", stored as C3 A9, adds 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string type_name(const std::exception& e) {
  if (const auto* r = dynamic_cast<const render::RenderError*>(&e)) return r->type();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : typeid(e).name();
}

std::string failure(const std::exception& e, const std::vector<std::string>& steps) {
  std::string text = "FAIL " + type_name(e) + ": " + e.what() + "\n";
  text += "Trace (étapes du pilote, la plus récente en dernier) :\n";
  if (steps.empty()) text += "  (aucune commande envoyée)\n";
  for (const auto& step : steps) text += "  " + step + "\n";
  return text;
}

}  // namespace

std::string render_selftest_report(const std::optional<std::filesystem::path>& browser) {
  // Declared outside the try so that the handlers below can still read its journal.
  std::unique_ptr<render::HeadlessChromium> driver;
  try {
    const auto executable = browser ? browser : render::locate_browser();
    render::LaunchOptions launch;
    launch.executable = executable.value_or(std::filesystem::path());
    driver = std::make_unique<render::HeadlessChromium>(launch);
    render::PageOptions page;
    page.user_agent = render::browser_user_agent("");
    driver->open_page(page);
    driver->set_content(kPage);
    const std::string html = driver->content();
    driver->close();
    const bool marker = html.find(kMarker) != std::string::npos;
    return std::string(marker ? "OK" : "FAIL") + " len=" + std::to_string(utf8_length(html)) +
           " marker=" + (marker ? "True" : "False") + "\n";
  } catch (const render::RenderError& e) {
    // The error's own trace wins; when the constructor threw there is no driver to ask, so even an
    // empty trace is used.
    return failure(e, !e.trace.empty() || !driver ? e.trace : driver->journal());
  } catch (const std::exception& e) {
    return failure(e, driver ? driver->journal() : std::vector<std::string>{});
  }
}

void _render_selftest() {
  const std::string report = render_selftest_report(std::nullopt);
  try {
    support::write_file_atomic(app_base() / "_render_selftest.txt", report);
  } catch (const std::exception& e) {
    _dire(std::string("  ") + e.what());
  }
}

}  // namespace vellumkit::shell
