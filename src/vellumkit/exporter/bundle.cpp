/*
 * Turns a stored run into a single JSON bundle. headless_bundle first rejects a missing or empty
 * run, then has encode_dataset stream the pages as JSON lines through GzipBase64, which passes
 * each buffer of compressed bytes to Base64Sink, so the uncompressed dataset is never held whole.
 * attach_dataset stores the result with the issues per page, and the run's own members and the
 * synthesis follow. The page source is re-readable: the encoding opens its own stream, while the
 * synthesis and the issue computation receive the source itself.
 */
#include "vellumkit/exporter/bundle.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "vellumkit/seo/issues.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/json_write.h"

namespace vellumkit::exporter {

namespace {

constexpr int GZIP_LEVEL = 6;
// 15 is zlib's largest window, 32 KB. The added 16 is also what deflateSetHeader depends on, as it
// refuses a stream without the gzip wrapper.
constexpr int GZIP_WINDOW = 15 + 16;  // gzip wrapper

// Base64 (standard alphabet, padded) fed in pieces: whole groups of 3 bytes
// are encoded at once, the rest waits for the next piece or finish().
class Base64Sink {
 public:
  void add(const unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      pending_[count_++] = data[i];
      if (count_ == 3) flush_group(3);
    }
  }
  // Encodes the one or two bytes still waiting, then moves the text out, so the sink is spent
  // after this call.
  std::string finish() {
    if (count_) flush_group(count_);
    return std::move(out_);
  }

 private:
  void flush_group(int n) {
    static constexpr char ABC[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Bytes past n are left over from an earlier group and must count as zero. With n = 2, the
    // bytes 0x4D 0x61 give v = 0x4D6100, whose 6-bit groups 19, 22 and 4 become "TWE", and the
    // fourth character is "=".
    const unsigned v =
        (pending_[0] << 16) | ((n > 1 ? pending_[1] : 0) << 8) | (n > 2 ? pending_[2] : 0);
    out_ += ABC[(v >> 18) & 63];
    out_ += ABC[(v >> 12) & 63];
    out_ += n > 1 ? ABC[(v >> 6) & 63] : '=';
    out_ += n > 2 ? ABC[v & 63] : '=';
    count_ = 0;
  }
  unsigned char pending_[3] = {0, 0, 0};
  int count_ = 0;
  std::string out_;
};

class GzipBase64 {
 public:
  GzipBase64() {
    if (deflateInit2(&z_, GZIP_LEVEL, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("compression impossible");
    }
    // zlib reads the header when it writes it, so it lives as long as the stream.
    header_.time = 0;
    // 255 stands for an unknown system in the gzip format. Together with the zero time it keeps
    // the header the same whenever and wherever the dataset is encoded.
    header_.os = 255;
    deflateSetHeader(&z_, &header_);
  }
  ~GzipBase64() { deflateEnd(&z_); }
  // zlib's internal state points back to z_ and header_, so a copy would share that state and free
  // it twice.
  GzipBase64(const GzipBase64&) = delete;
  GzipBase64& operator=(const GzipBase64&) = delete;

  void add(std::string_view bytes) { pump(bytes, Z_NO_FLUSH); }
  // Call once, after the last add(): it ends the gzip stream and empties the sink.
  std::string finish() {
    pump({}, Z_FINISH);
    return sink_.finish();
  }

 private:
  void pump(std::string_view bytes, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    // A full buffer may mean that more output is waiting, so deflate runs again until it leaves
    // room. When finishing, the loop also waits for Z_STREAM_END, which tells that the gzip
    // trailer is out. Z_BUF_ERROR is not fatal: it only says that nothing was left to do, as when
    // the previous round filled the buffer exactly.
    do {
      z_.next_out = buf_;
      z_.avail_out = sizeof buf_;
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("compression impossible");
      sink_.add(buf_, sizeof buf_ - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  z_stream z_{};
  gz_header header_{};
  unsigned char buf_[1 << 16];
  Base64Sink sink_;
};

json sorted_fields(const json& page) {
  json names = json::array();
  if (!page.is_object()) return names;
  std::vector<std::string> keys;
  for (const auto& [key, value] : page.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  for (auto& k : keys) names.push_back(std::move(k));
  return names;
}

}  // namespace

Dataset encode_dataset(storage::PageSource& pages) {
  Dataset out;
  // Kept on the heap because the object contains a 64 KB output buffer.
  auto gz = std::make_unique<GzipBase64>();
  std::string line;
  storage::for_each_page(pages, [&](const json& page) {
    if (out.pages == 0) out.fields = sorted_fields(page);
    line.clear();
    if (out.pages > 0) line += '\n';
    support::append_json(line, page, support::JsonSeparators::Spaced);
    gz->add(line);
    ++out.pages;
  });
  out.gz_base64 = gz->finish();
  return out;
}

void attach_dataset(json& bundle, const Dataset& dataset, const IssuesByPage& issues_by_page) {
  bundle["schema_version"] = BUNDLE_SCHEMA_VERSION;
  bundle["dataset_format"] = DATASET_FORMAT;
  bundle["dataset_pages"] = dataset.pages;
  bundle["dataset_fields"] = dataset.fields;
  bundle["dataset_gz"] = dataset.gz_base64;
  // Pages in URL order, so that the same run always gives the same bundle.
  std::vector<const IssuesByPage::value_type*> entries;
  // Only pointers are sorted, which spares copying the label lists; they stay valid because the
  // map is not changed meanwhile.
  for (const auto& entry : issues_by_page) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  json bypage = json::object();
  for (const auto* entry : entries) bypage[entry->first] = entry->second;
  bundle["issues_by_page"] = std::move(bypage);
}

std::string iso_utc(std::chrono::system_clock::time_point when) {
  // Rounding down, not towards zero, keeps the fraction between 0 and 999999 even before 1970:
  // -0.25 s becomes second -1 plus 750000 microseconds, printed as
  // 1969-12-31T23:59:59.750000+00:00.
  const auto secs = std::chrono::floor<std::chrono::seconds>(when);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when - secs).count();
  const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (micros != 0) {
    char frac[24];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
    out += frac;
  }
  return out + "+00:00";
}

json headless_bundle(std::string_view domain, std::string_view run_id, const Enrichments& enrich,
                     std::chrono::system_clock::time_point now) {
  const auto db_path = storage::run_path(domain, run_id);
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as a missing run instead
  // of throwing.
  if (!std::filesystem::is_regular_file(db_path, ec)) {
    return {{"ok", false}, {"error", "run introuvable pour remontée auto"}};
  }
  auto run = read_named_run(domain, run_id);
  std::int64_t count = 0;
  {
    // The scope ends this connection before the pages are walked.
    storage::RunDB db(db_path);
    count = db.count();
    db.close();
  }
  if (count == 0) return {{"ok", false}, {"error", "run vide"}};

  json synthesis = json::object();
  // The synthesis is optional: without a callback, or when it throws a standard exception, the
  // object stays empty and the bundle is still built.
  if (enrich.synthesis) {
    try {
      synthesis = enrich.synthesis(run->pages, run->meta, run->sitemap);
    } catch (const std::exception&) {
      synthesis = json::object();
    }
  }
  auto stream = run->pages();
  const Dataset dataset = encode_dataset(*stream);
  const IssueMap issues = _compute_issues_for(run->pages, run->sitemap,
                                              seo::link_statuses_from_meta(run->meta), enrich);

  json bundle = json::object();
  attach_dataset(bundle, dataset, _invert_issues(issues));
  bundle["meta"] = run->meta;
  bundle["sitemap"] = run->sitemap;
  bundle["domain"] = domain;
  bundle["date"] = iso_utc(now);
  // This is the database's count, whereas dataset_pages counts the pages actually streamed.
  bundle["pages"] = count;
  bundle["cocoons_exclude"] = "";
  bundle["source"] = "auto";
  if (synthesis.is_object()) {
    // Copied last, so a synthesis member replaces a bundle member of the same name.
    for (auto& [key, value] : synthesis.items()) bundle[key] = value;
  }
  return bundle;
}

}  // namespace vellumkit::exporter
