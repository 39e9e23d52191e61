// A thin owner of one libxlsxwriter workbook in constant-memory mode: sheets
// with a styled, frozen header row and an auto-filter, cells written in row
// order, every library error turned into an exception.
#pragma once

#include <xlsxwriter.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/exporter/out_file.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

struct HeaderStyle {
  std::uint32_t fill;  // RGB
  std::uint32_t font;
};

class Sheet {
 public:
  // Guarded text, number, boolean or nothing (null and empty text).
  void cell(std::uint32_t row, std::uint16_t col, const json& value);
  void text(std::uint32_t row, std::uint16_t col, std::string_view value);
  void number(std::uint32_t row, std::uint16_t col, double value);
  void widths(const std::vector<double>& widths);
  // Auto-filter over the header and `rows` data rows.
  void finish(std::uint32_t rows);

 private:
  friend class Book;
  Sheet(lxw_worksheet* ws, std::uint16_t columns) : ws_(ws), columns_(columns) {}
  lxw_worksheet* ws_;
  std::uint16_t columns_;
};

class Book {
 public:
  explicit Book(const std::filesystem::path& path);
  ~Book();
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // A new sheet (name cut to 31 characters) with its header row written.
  Sheet add_sheet(std::string_view name, const std::vector<std::string>& headers,
                  HeaderStyle style);
  // Writes the file; throws on failure.
  void close();

 private:
  ScratchDir scratch_;
  std::string tmpdir_;  // libxlsxwriter's temporary files, inside scratch_
  std::string path_;
  lxw_workbook* wb_ = nullptr;
};

// Throws "écriture du classeur impossible : …" for an error of libxlsxwriter.
void check_lxw(lxw_error err);

}  // namespace vellumkit::exporter
