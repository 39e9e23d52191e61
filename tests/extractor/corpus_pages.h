// Header-only: test folders compile only their *_test.cpp files.
// Reading the shared corpus of saved pages (html/NNN.html or .html.gz, with their base
// URLs in manifest.tsv).
#pragma once

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumkit::extractor::testing {

struct CorpusPage {
  std::string id;
  std::filesystem::path file;
  std::string base_url;
};

// The pages listed in the manifest; empty when the corpus is absent.

inline std::vector<CorpusPage> corpus_pages() {
  std::vector<CorpusPage> pages;
  std::filesystem::path dir(VK_CORPUS_DIR);
  std::ifstream manifest(dir / "manifest.tsv");
  std::string line;
  std::getline(manifest, line);  // header
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    std::stringstream row(line);
    for (std::string col; std::getline(row, col, '\t');) cols.push_back(col);
    if (cols.size() < 7) continue;
    pages.push_back({cols[0], dir / cols[1], cols[6]});
  }
  return pages;
}

// The bytes of a page, gzip undone (plain files are read as they are).
inline std::string read_page(const std::filesystem::path& file) {
  gzFile in = gzopen(file.c_str(), "rb");  // reads plain files as they are
  if (!in) throw std::runtime_error("cannot open " + file.string());
  std::string out;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(in, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  gzclose(in);
  return out;
}

}  // namespace vellumkit::extractor::testing
