/*
 * Streams the pages once and writes a fixed set of fields for each as one JSON object per line.
 * The lines go to a ".part" file that takes the target's place after the last one.
 */
#include "vellumkit/exporter/flat.h"
#include "vellumkit/exporter/out_file.h"
#include "vellumkit/support/json_write.h"

namespace vellumkit::exporter {

namespace {

json member_or(const json& page, std::string_view name, const json& fallback) {
  const auto it = page.find(name);
  // Null counts as missing: a null "h1" comes out as an empty array, so readers see one type.
  return it == page.end() || it->is_null() ? fallback : *it;
}

json text_record(const json& page) {
  return {{"url", member_or(page, "url", "")},
          {"status", member_or(page, "status", nullptr)},
          {"title", member_or(page, "title", "")},
          {"meta_description", member_or(page, "meta_description", "")},
          {"h1", member_or(page, "h1", json::array())},
          {"word_count", member_or(page, "word_count", 0)},
          {"faq", member_or(page, "faq", json::array())},
          {"text", member_or(page, "text", "")}};
}

}  // namespace

void write_jsonl_stream(const storage::ReReadableSource& pages, const fs::path& path) {
  PartFile part(path);
  OutFile out(part.path());
  auto stream = pages();
  std::string line;
  storage::for_each_page(*stream, [&](const json& page) {
    // One string serves all pages, so its memory is reused.
    line.clear();
    support::append_json(line, text_record(page), support::JsonSeparators::Spaced);
    line += '\n';
    out.write(line);
  });
  // close() throws if the last buffered bytes cannot be written, so commit() never moves a short
  // file over the target.
  out.close();
  part.commit();
}

}  // namespace vellumkit::exporter
