/*
 * Turns the page's messages into dialogs, file work and replies. call() picks the operation;
 * export_() and save_copy() then run in three steps: the dialog's answer, the file work handed to
 * executor_.background, and the reply brought back by executor_.to_ui. `reply` is copied from one
 * callback into the next, and each path ends in a single call of it. Those callbacks capture
 * `this`, and the dialogs and executor are held by reference, so all three must outlive pending
 * work.
 */
#include "vellumkit/shell/bridge.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "vellumkit/support/clock.h"
#include "vellumkit/support/fs.h"

namespace vellumkit::shell {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string s) {
  // The cast matters: tolower is undefined for negative values other than EOF, which the bytes of
  // accented UTF-8 letters give where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ascii_upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const std::pair<std::string, std::string> kAllFiles{"Tous les fichiers (*.*)", "*"};

// Copies `source` over `target` through a temporary file beside the target, so
// that a failed copy leaves whatever was there untouched.
void copy_atomic(const fs::path& source, const fs::path& target) {
  // Kept in the target's folder so that the rename stays on one filesystem; the random part keeps
  // two copies to the same target from sharing a temporary file.
  const fs::path tmp =
      target.parent_path() / (target.filename().string() + "." + support::random_token(8) + ".tmp");
  std::error_code ec;
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, target, ec);
  if (ec) {
    // A separate error code, so that the clean-up does not overwrite the one thrown below.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw std::system_error(ec);
  }
}

}  // namespace

SaveDialog export_dialog(const std::string& fmt, std::chrono::system_clock::time_point now) {
  const std::string stamp = support::local_time_text("%Y%m%d_%H%M%S", now);
  if (fmt == "xlsx") {
    return {"xlsx",
            {{"Classeur Excel (*.xlsx)", "*.xlsx"}, kAllFiles},
            "seo_quandrelix_" + stamp + ".xlsx"};
  }
  if (fmt == "jsonl") {
    return {"jsonl",
            {{"JSON Lines (*.jsonl)", "*.jsonl"}, kAllFiles},
            "seo_quandrelix_" + stamp + ".jsonl"};
  }
  // Here the extension differs from the format's name: "sitemap" is saved as .xml.
  if (fmt == "sitemap") {
    return {"xml", {{"Sitemap XML (*.xml)", "*.xml"}, kAllFiles}, "sitemap_" + stamp + ".xml"};
  }
  return {"csv", {{"Fichier CSV (*.csv)", "*.csv"}, kAllFiles}, "seo_quandrelix_" + stamp + ".csv"};
}

SaveDialog save_copy_dialog(const fs::path& source) {
  // For "Bilan.PDF" the extension goes from ".PDF" to "pdf" and the filter reads "Fichier PDF
  // (*.pdf)"; the suggested name keeps its own case. A source without an extension is offered as
  // pdf.
  std::string ext = ascii_lower(source.extension().string());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) ext = "pdf";
  return {ext,
          {{"Fichier " + ascii_upper(ext) + " (*." + ext + ")", "*." + ext}, kAllFiles},
          source.filename().string()};
}

std::string avec_extension(const std::string& chosen, const std::string& ext) {
  std::string suffix(1, '.');
  suffix += ascii_lower(ext);
  const std::string lowered = ascii_lower(chosen);
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // the suffix. With "csv", "a.CSV" is returned unchanged and "a.txt" becomes "a.txt.csv": a
  // different extension is kept, not replaced.
  if (lowered.size() >= suffix.size() &&
      lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return chosen;
  }
  return chosen + suffix;
}

json bridge_value(json value) {
  return json{{"ok", true}, {"value", std::move(value)}};
}

json bridge_error(const std::string& message) {
  return json{{"ok", false}, {"error", message}};
}

NativeBridge::NativeBridge(ExportBytes export_bytes, Dialogs& dialogs, Executor& executor)
    : export_bytes_(std::move(export_bytes)), dialogs_(dialogs), executor_(executor) {}

void NativeBridge::call(const json& message, Reply reply) {
  // Whatever the page sends is checked here: wrong types are no operation.
  std::string op;
  // Stays an empty array when the message is malformed, so text_arg can test it without another
  // type check.
  json args = json::array();
  if (message.is_object()) {
    if (auto it = message.find("op"); it != message.end() && it->is_string()) op = *it;
    if (auto it = message.find("args"); it != message.end() && it->is_array()) args = *it;
  }
  const auto text_arg = [&args]() -> std::optional<std::string> {
    if (!args.empty() && args[0].is_string()) return args[0].get<std::string>();
    return std::nullopt;
  };
  if (op == "export") {
    // A format that is not a text is no known format: CSV.
    export_(text_arg().value_or("csv"), std::move(reply));
  } else if (op == "pick_folder") {
    pick_folder(std::move(reply));
  } else if (op == "save_copy") {
    const auto source = text_arg();
    // A missing or non-text path is answered like a cancelled dialog, with a null value and not an
    // error.
    if (!source) return reply(bridge_value(nullptr));
    save_copy(*source, std::move(reply));
  } else if (op == "notify") {
    reply(bridge_value(notify(text_arg().value_or(""))));
  } else {
    // A message without a usable "op" ends here too, with an empty name after the colon.
    reply(bridge_error("opération inconnue : " + op));
  }
}

void NativeBridge::export_(const std::string& fmt, Reply reply) {
  const SaveDialog dialog = export_dialog(fmt);
  // The extension is copied into the callback because `dialog` is a local that may be gone when
  // the user answers.
  dialogs_.save(dialog, [this, fmt, ext = dialog.ext, reply](std::vector<std::string> chosen) {
    // A null value tells the page that nothing was chosen; the promise resolves and does not
    // reject.
    if (chosen.empty() || chosen.front().empty()) return reply(bridge_value(nullptr));
    const std::string path = avec_extension(chosen.front(), ext);
    // The export reads the whole run: never on the window's thread.
    executor_.background([this, fmt, path, reply] {
      json answer;
      // Building the export and writing it are both covered, so a failure of either reaches the
      // page as an error message instead of escaping from the worker thread.
      try {
        support::write_file_atomic(path, export_bytes_(fmt));
        answer = bridge_value(path);
      } catch (const std::exception& e) {
        answer = bridge_error(e.what());
      }
      executor_.to_ui([reply, answer] { reply(answer); });
    });
  });
}

void NativeBridge::pick_folder(Reply reply) {
  dialogs_.folder([reply](std::vector<std::string> chosen) {
    if (chosen.empty() || chosen.front().empty()) return reply(bridge_value(nullptr));
    reply(bridge_value(chosen.front()));
  });
}

void NativeBridge::save_copy(const std::string& source, Reply reply) {
  std::error_code ec;
  // Checked before the dialog opens, so the user is not asked where to save a file that is not
  // there. The error-code overload reports a failed lookup as false instead of throwing.
  if (source.empty() || !fs::is_regular_file(source, ec)) return reply(bridge_value(nullptr));
  const SaveDialog dialog = save_copy_dialog(source);
  dialogs_.save(dialog, [this, source, ext = dialog.ext, reply](std::vector<std::string> chosen) {
    if (chosen.empty() || chosen.front().empty()) return reply(bridge_value(nullptr));
    const std::string path = avec_extension(chosen.front(), ext);
    executor_.background([this, source, path, reply] {
      // The success answer is prepared first and replaced by null if the copy throws; unlike
      // export_(), the page gets no error text.
      json answer = bridge_value(path);
      try {
        copy_atomic(source, path);
      } catch (const std::exception&) {
        answer = bridge_value(nullptr);
      }
      executor_.to_ui([reply, answer] { reply(answer); });
    });
  });
}

bool NativeBridge::notify(const std::string&) {
  // call() wraps this false in an ok reply, so the page's promise resolves with false.
  return false;
}

}  // namespace vellumkit::shell
