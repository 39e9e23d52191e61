// Stored runs for the export tests: a run database under the sandbox's data folder.
#pragma once

#include <zlib.h>
#include <string>

#include "vellumkit/storage/storage.h"
#include "vellumkit/support/json.h"

namespace vktest {

// Writes the pages (and meta members, sitemap) as a run of `domain`; returns its id.
inline std::string store_run(const std::string& domain, const vellumkit::json& pages,
                             const vellumkit::json& sitemap = vellumkit::json::array()) {
  auto run = vellumkit::storage::create_run(domain);
  for (const auto& page : pages) run.db->insert_page(page);
  run.db->set_kv("sitemap", sitemap);
  // The database is closed before the id is handed back, so a test that opens the run by that id
  // is not sharing it with this writer.
  run.db->close();
  return run.run_id;
}

// Gathers six bits a character and emits a byte once eight are held: "TWE=" gives 19, 22, 4, hence
// "Ma", and the two bits left over are dropped. Decoding stops at the first "="; a line break or
// other foreign character throws.
inline std::string base64_decode(const std::string& in) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const auto v = abc.find(c);
    if (v == std::string::npos) throw std::runtime_error("not Base64");
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xFF);
    }
  }
  return out;
}

inline std::string gunzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a bare zlib
  // stream is refused.
  if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  // Input cut short cannot loop forever: inflate reports an error once it makes no progress, and
  // that throws.
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error("not gzip");
    }
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

}  // namespace vktest
