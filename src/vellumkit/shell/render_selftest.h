// The rendering diagnostic of `--render-selftest`: starts the headless browser
// on a tiny page whose script writes a marker, and reports what came back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellumkit::shell {

// The result text: "OK len={n} marker=True" when the rendered document holds
// the marker ("FAIL ..." with marker=False otherwise); on a failure, "FAIL
// {type}: {text}" followed by the driver's last steps, one per line.
// `browser` is the executable to start; nothing means the usual lookup.
std::string render_selftest_report(const std::optional<std::filesystem::path>& browser);

// Writes the report of the usual lookup to `_render_selftest.txt` in the app base.
void _render_selftest();

}  // namespace vellumkit::shell
