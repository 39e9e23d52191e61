/*
 * Reads an .xlsx workbook into grids of cell text, with libzip for the archive and libxml2 for its
 * XML. read_xlsx first loads the relationships, which map ids to entry paths, and the shared
 * strings. It then follows the workbook's sheet list in order, finds each sheet's entry through
 * its id and has cells() place the values by their references.
 */
#include "support/xlsx_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace vktest {

namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// A missing entry gives an empty string, which callers may accept, as for shared strings, or pass
// to parse(), which then throws. An entry that cannot be opened or read in full throws here.
std::string entry(zip_t* archive, const std::string& name) {
  zip_stat_t st;
  if (zip_stat(archive, name.c_str(), 0, &st) != 0) return {};
  zip_file_t* f = zip_fopen(archive, name.c_str(), 0);
  if (!f) throw std::runtime_error("cannot open " + name);
  std::string out(st.size, '\0');
  const auto n = zip_fread(f, out.data(), st.size);
  zip_fclose(f);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) throw std::runtime_error("short " + name);
  return out;
}

Doc parse(const std::string& xml, const std::string& what) {
  Doc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), what.c_str(), nullptr,
                        XML_PARSE_NONET | XML_PARSE_HUGE),
          xmlFreeDoc);
  if (!doc) throw std::runtime_error("not XML: " + what);
  return doc;
}

bool named(const xmlNode* n, const char* local) {
  // libxml2 keeps the namespace prefix apart from the name, so "x:c" matches "c" too.
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST local) == 0;
}

void each(const xmlNode* parent, const char* local, const std::function<void(const xmlNode*)>& fn) {
  for (const xmlNode* c = parent->children; c; c = c->next) {
    if (named(c, local)) fn(c);
  }
}

// Visits descendants depth first, in document order, calling fn on a match before going into it;
// the starting node itself is not tested.
void each_deep(const xmlNode* node, const char* local,
               const std::function<void(const xmlNode*)>& fn) {
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (named(c, local)) fn(c);
    each_deep(c, local, fn);
  }
}

std::string attr(const xmlNode* n, const char* name) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    // The name carries no prefix, so "r:id" is found as "id".
    if (xmlStrcmp(a->name, BAD_CAST name) == 0) {
      // Returns an allocated copy, or null for an empty attribute, hence the check and the
      // xmlFree.
      xmlChar* v = xmlNodeGetContent(a->children);
      std::string out = v ? reinterpret_cast<const char*>(v) : "";
      xmlFree(v);
      return out;
    }
  }
  return {};
}

// Joins all text below the node, so a string split into several formatted runs comes out whole.
std::string text(const xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

// Reads the letters as a base-26 number with A as 1, then makes it zero-based: "AB12" gives 1,
// then 1 * 26 + 2 = 28, and returns 27.
std::size_t column_of(const std::string& ref) {
  std::size_t col = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
  }
  return col - 1;
}

std::size_t row_of(const std::string& ref) {
  // Zero-based as well: "AB12" gives 11.
  return std::stoul(ref.substr(ref.find_first_of("0123456789"))) - 1;
}

std::vector<std::string> shared_strings(zip_t* archive) {
  std::vector<std::string> out;
  const std::string xml = entry(archive, "xl/sharedStrings.xml");
  if (xml.empty()) return out;
  Doc doc = parse(xml, "sharedStrings");
  // Cells refer to these strings by position, so an empty item must still be added to keep later
  // indexes right.
  each(xmlDocGetRootElement(doc.get()), "si", [&](const xmlNode* si) { out.push_back(text(si)); });
  return out;
}

std::vector<std::vector<std::string>> cells(const std::string& xml,
                                            const std::vector<std::string>& shared) {
  std::vector<std::vector<std::string>> rows;
  Doc doc = parse(xml, "sheet");
  each_deep(xmlDocGetRootElement(doc.get()), "c", [&](const xmlNode* c) {
    const std::string ref = attr(c, "r");
    const std::string type = attr(c, "t");
    std::string value;
    if (type == "inlineStr") {
      each(c, "is", [&](const xmlNode* is) { value = text(is); });
    } else {
      each(c, "v", [&](const xmlNode* v) { value = text(v); });
      // For type "s" the value is an index into the shared strings: "3" becomes shared.at(3),
      // which throws if the table is shorter.
      if (type == "s") value = shared.at(std::stoul(value));
    }
    const std::size_t r = row_of(ref), col = column_of(ref);
    // A sheet may leave out empty cells, so the grid grows on demand. If C2 comes first, r is 1
    // and col is 2: row 0 stays empty and row 1 gets three cells. Rows can therefore differ in
    // length.
    if (rows.size() <= r) rows.resize(r + 1);
    if (rows[r].size() <= col) rows[r].resize(col + 1);
    rows[r][col] = value;
  });
  return rows;
}

}  // namespace

// The pointer refers to an element of sheets, so it is valid only while the book lives and that
// list is unchanged. The first sheet with the name wins; null means none.
const XlsxSheet* XlsxBook::sheet(const std::string& name) const {
  for (const auto& s : sheets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::vector<std::string> XlsxBook::names() const {
  std::vector<std::string> out;
  for (const auto& s : sheets) out.push_back(s.name);
  return out;
}

XlsxBook read_xlsx(const std::filesystem::path& path) {
  int err = 0;
  // zip_discard closes the archive without writing anything, also when a later step throws.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(path.c_str(), ZIP_RDONLY, &err),
                                                         zip_discard);
  if (!archive) throw std::runtime_error("not a zip archive: " + path.string());
  std::map<std::string, std::string> targets;
  Doc rels = parse(entry(archive.get(), "xl/_rels/workbook.xml.rels"), "rels");
  each(xmlDocGetRootElement(rels.get()), "Relationship",
       [&](const xmlNode* r) { targets[attr(r, "Id")] = attr(r, "Target"); });
  const auto shared = shared_strings(archive.get());
  XlsxBook book;
  book.styles_xml = entry(archive.get(), "xl/styles.xml");
  Doc wb = parse(entry(archive.get(), "xl/workbook.xml"), "workbook");
  each_deep(xmlDocGetRootElement(wb.get()), "sheet", [&](const xmlNode* s) {
    XlsxSheet sheet;
    sheet.name = attr(s, "name");
    // Targets are taken as relative to "xl/": "worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml". An id without a relationship makes at() throw.
    sheet.xml = entry(archive.get(), "xl/" + targets.at(attr(s, "id")));
    sheet.rows = cells(sheet.xml, shared);
    book.sheets.push_back(std::move(sheet));
  });
  return book;
}

}  // namespace vktest
