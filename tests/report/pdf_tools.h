// Looking at rendered PDF reports in tests with the command-line tools of
// qpdf and poppler: structure check, text, page count, page images, links.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/sandbox.h"
#include "vellumkit/support/process.h"

namespace vktest {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

inline ToolRun run_tool(std::vector<std::string> argv) {
  argv[0] = vellumkit::support::find_on_path(argv[0]).value_or(argv[0]);
  ProcessRunner p(std::move(argv));
  ToolRun r;
  r.status = p.finish(std::chrono::seconds(60)).value_or(-1);
  r.out = p.out();
  r.err = p.err();
  return r;
}

// A PDF written into a temporary folder, with the tools' views of it.
class PdfFile {
 public:
  explicit PdfFile(const std::string& bytes) : path_(dir_ / "report.pdf") {
    write_text(path_, bytes);
  }
  const std::filesystem::path& path() const { return path_; }

  // qpdf --check: 0 for a sound file (3 would be warnings only).
  ToolRun check() const { return run_tool({"qpdf", "--check", path_.string()}); }
  int pages() const { return std::stoi(run_tool({"qpdf", "--show-npages", path_.string()}).out); }
  // Text of the pages (all when page is 0), reading order as laid out.
  std::string text(int page = 0) const {
    std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
    if (page > 0) {
      argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    }
    argv.insert(argv.end(), {path_.string(), "-"});
    return run_tool(argv).out;
  }
  // The whole text on one line: words are separated by single spaces.
  std::string flat_text(int page = 0) const {
    std::string out;
    bool blank = false;
    for (char c : text(page)) {
      const bool is_blank = c == ' ' || c == '\n' || c == '\f' || c == '\t';
      if (is_blank) {
        blank = !out.empty();
        continue;
      }
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
    return out;
  }
  // Text inside a rectangle of a page (points, from the top-left corner).
  std::string text_in(int page, int x, int y, int w, int h) const {
    const std::string p = std::to_string(page);
    return run_tool({"pdftotext", "-enc", "UTF-8", "-r", "72", "-f", p, "-l", p, "-x",
                     std::to_string(x), "-y", std::to_string(y), "-W", std::to_string(w), "-H",
                     std::to_string(h), path_.string(), "-"})
        .out;
  }
  // PNG of one page at `dpi`.
  std::filesystem::path png(int page, int dpi, const std::string& name = "page") const {
    const auto prefix = dir_ / (name + std::to_string(page));
    run_tool({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
              std::to_string(page), "-png", "-singlefile", path_.string(), prefix.string()});
    return prefix.string() + ".png";
  }
  // The uncompressed form of the file (annotations and destinations readable).
  std::string qdf() const {
    const auto out = dir_ / "qdf.pdf";
    run_tool({"qpdf", "--qdf", "--object-streams=disable", path_.string(), out.string()});
    return read_text(out);
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

// Share of the pixels of two PNG images that differ noticeably (by more than
// 48 of 255 in a channel), 0..1: anti-aliasing noise stays under it, a moved
// or changed text does not. 1 when they cannot be read or differ in size.
inline double png_difference(const std::filesystem::path& a, const std::filesystem::path& b) {
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  double diff = 1;
  const bool ok = cairo_surface_status(sa) == CAIRO_STATUS_SUCCESS &&
                  cairo_surface_status(sb) == CAIRO_STATUS_SUCCESS;
  if (ok && cairo_image_surface_get_width(sa) == cairo_image_surface_get_width(sb) &&
      cairo_image_surface_get_height(sa) == cairo_image_surface_get_height(sb) &&
      cairo_image_surface_get_format(sa) == cairo_image_surface_get_format(sb)) {
    cairo_surface_flush(sa);
    cairo_surface_flush(sb);
    const int h = cairo_image_surface_get_height(sa);
    const int stride = cairo_image_surface_get_stride(sa);
    const int w = cairo_image_surface_get_width(sa);
    const unsigned char* pa = cairo_image_surface_get_data(sa);
    const unsigned char* pb = cairo_image_surface_get_data(sb);
    double differing = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        bool differs = false;
        for (int c = 0; c < 4; ++c) {
          const int i = y * stride + x * 4 + c;
          differs = differs || std::abs(int(pa[i]) - int(pb[i])) > 48;
        }
        differing += differs;
      }
    }
    diff = differing / (static_cast<double>(w) * h);
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return diff;
}

}  // namespace vktest
