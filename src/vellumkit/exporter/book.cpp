/*
 * Builds one libxlsxwriter workbook, sheet by sheet. Book opens it with its temporary files in a
 * scratch folder, add_sheet writes the header in row 0 and hands back a Sheet, and the Sheet's
 * writers fill the rows below. In constant-memory mode a row is flushed once a later one begins,
 * so rows must come in increasing order. The file appears only through close(); destroying a Book
 * that was not closed discards its content.
 */
#include "vellumkit/exporter/book.h"

#include <stdexcept>

#include "vellumkit/exporter/columns.h"
#include "vellumkit/support/text.h"

namespace vellumkit::exporter {

namespace {

// Longest text a cell holds, in bytes (the library refuses longer ones).
constexpr std::size_t CELL_MAX = 32767;

std::string_view fit_cell(std::string_view text) {
  if (text.size() <= CELL_MAX) return text;
  // text[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
  // back, so no character is split: a three-byte character starting at byte 32766 moves the cut
  // from 32767 to 32766.
  std::size_t cut = CELL_MAX;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

void check_lxw(lxw_error err) {
  if (err != LXW_NO_ERROR) {
    throw std::runtime_error(std::string("écriture du classeur impossible : ") + lxw_strerror(err));
  }
}

void Sheet::text(std::uint32_t row, std::uint16_t col, std::string_view value) {
  if (value.empty()) return;
  const std::string guarded = _csv_safe(value);
  // Cut after guarding, because the guard may add an apostrophe that would push a full-length text
  // over the limit.
  const std::string cell(fit_cell(guarded));
  check_lxw(worksheet_write_string(ws_, row, col, cell.c_str(), nullptr));
}

void Sheet::number(std::uint32_t row, std::uint16_t col, double value) {
  check_lxw(worksheet_write_number(ws_, row, col, value, nullptr));
}

void Sheet::cell(std::uint32_t row, std::uint16_t col, const json& value) {
  if (value.is_string()) return text(row, col, value.get_ref<const std::string&>());
  // Integers become doubles too, so those beyond 2^53 may lose their last digits.
  if (value.is_number()) return number(row, col, value.get<double>());
  if (value.is_boolean()) {
    check_lxw(worksheet_write_boolean(ws_, row, col, value.get<bool>(), nullptr));
  } else if (!value.is_null()) {
    // Arrays and objects are written as JSON text, through text() so that the guard and the cut
    // apply.
    text(row, col, support::dump_json(value));
  }
}

void Sheet::widths(const std::vector<double>& widths) {
  // Surplus widths are ignored, and columns without one keep the default width.
  for (std::size_t c = 0; c < widths.size() && c < columns_; ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    check_lxw(worksheet_set_column(ws_, col, col, widths[c], nullptr));
  }
}

void Sheet::finish(std::uint32_t rows) {
  // The header is row 0, so the number of data rows is also the index of the last row: 10 data
  // rows give the range 0 to 10.
  check_lxw(worksheet_autofilter(ws_, 0, 0, rows, static_cast<lxw_col_t>(columns_ - 1)));
}

Book::Book(const std::filesystem::path& path)
    : tmpdir_(scratch_.path().string()), path_(path.string()) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  // scratch_ is declared before tmpdir_, so the folder exists when its path is read, and it is
  // destroyed only after the destructor body has freed the workbook.
  options.tmpdir = tmpdir_.data();
  options.use_zip64 = LXW_TRUE;
  wb_ = workbook_new_opt(path_.c_str(), &options);
  if (!wb_) throw std::runtime_error("création du classeur impossible : " + path_);
}

Book::~Book() {
  // A workbook abandoned by an error is freed without being written; its
  // scratch files go with the scratch folder.
  if (wb_) lxw_workbook_free(wb_);
}

Sheet Book::add_sheet(std::string_view name, const std::vector<std::string>& headers,
                      HeaderStyle style) {
  const std::string sheet_name(support::prefix_code_points(name, LXW_SHEETNAME_MAX));
  lxw_worksheet* ws = workbook_add_worksheet(wb_, sheet_name.c_str());
  if (!ws) throw std::runtime_error("feuille impossible à créer : " + sheet_name);
  lxw_format* head = workbook_add_format(wb_);
  format_set_bold(head);
  format_set_pattern(head, LXW_PATTERN_SOLID);
  format_set_bg_color(head, style.fill);
  format_set_font_color(head, style.font);
  format_set_align(head, LXW_ALIGN_VERTICAL_CENTER);
  for (std::size_t c = 0; c < headers.size(); ++c) {
    const std::string cell(fit_cell(headers[c]));
    check_lxw(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), cell.c_str(), head));
  }
  worksheet_freeze_panes(ws, 1, 0);
  return Sheet(ws, static_cast<std::uint16_t>(headers.size()));
}

void Book::close() {
  lxw_workbook* wb = wb_;
  // workbook_close frees the workbook even when it fails. Clearing wb_ first keeps the destructor
  // from freeing it again when check_lxw throws.
  wb_ = nullptr;
  check_lxw(workbook_close(wb));
}

}  // namespace vellumkit::exporter
