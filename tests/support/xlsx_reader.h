// Reads an XLSX file the way a spreadsheet program finds its parts: the zip
// archive (libzip), the workbook's sheet list and each sheet's cells (libxml2).
// Handles inline and shared strings, numbers and booleans.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vktest {

struct XlsxSheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;  // rows[r][c], "" for an empty cell
  std::string xml;                             // the sheet part, for layout checks
};

struct XlsxBook {
  std::vector<XlsxSheet> sheets;
  std::string styles_xml;
  const XlsxSheet* sheet(const std::string& name) const;
  std::vector<std::string> names() const;
};

// Throws std::runtime_error when the file is not a readable workbook.
XlsxBook read_xlsx(const std::filesystem::path& path);

}  // namespace vktest
