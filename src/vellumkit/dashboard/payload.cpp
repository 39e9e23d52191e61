/*
 * Compacts page records and gathers them into a run's payload. URLs and language codes become
 * indexes into shared tables, so a page can be read back only with the tables it was compacted
 * with. The compaction exists twice, as an object in compact_fields and as text in compact_text,
 * and the two must agree in content and in the order they fill the tables. PayloadBuilder uses the
 * text form and puts each page in a scratch file. Its cache and store methods join pages and
 * tables, and must run only after every add has returned.
 */
#include "vellumkit/dashboard/payload.h"

#include <array>
#include <charconv>
#include <string_view>

#include "vellumkit/dashboard/payload_store.h"
#include "vellumkit/support/json.h"
#include "vellumkit/support/json_write.h"

namespace vellumkit::dashboard {

namespace {

constexpr std::array<std::string_view, 4> LOURDS = {"internal_links", "external_links", "images",
                                                    "hreflang"};

bool heavy(std::string_view key) {
  for (auto k : LOURDS) {
    if (k == key) return true;
  }
  return false;
}

// Gives a reference in all cases, so callers can count and loop without testing. The empty array
// is static because the reference has to outlive the call.
const vellumkit::json& list_of(const vellumkit::json& page, const char* key) {
  static const vellumkit::json empty = vellumkit::json::array();
  auto it = page.find(key);
  return it != page.end() && it->is_array() ? *it : empty;
}

// A missing member and a record that is no object both read as null, which Table::add then files
// under "".
const vellumkit::json& member(const vellumkit::json& record, const char* key) {
  static const vellumkit::json null_value;
  if (!record.is_object()) return null_value;
  auto it = record.find(key);
  return it == record.end() ? null_value : *it;
}

}  // namespace

// Different values can share an entry: null and "" do, and so do the number 5 and the text "5".
// The original type is therefore not restored by expand_page.
std::size_t Table::add(const vellumkit::json& value) {
  if (value.is_null()) return add_text("");
  if (value.is_string()) return add_text(value.get_ref<const std::string&>());
  return add_text(support::dump_json(value));
}

std::size_t Table::add_text(std::string_view text) {
  return items_.insert(text).first;
}

vellumkit::json Table::to_json() const {
  vellumkit::json out = vellumkit::json::array();
  // The json type has no reserve of its own, so the room is made in the array it holds.
  out.get_ref<vellumkit::json::array_t&>().reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) out.push_back(std::string(items_[i]));
  return out;
}

std::string Table::to_text() const {
  // Sized for the texts, their quotes and commas, so that a large table is not
  // built through a doubling buffer (escapes may still add a little).
  std::size_t size = 2;
  for (std::size_t i = 0; i < items_.size(); ++i) size += items_[i].size() + 3;
  std::string out;
  out.reserve(size);
  out = "[";
  vellumkit::json item;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i) out.push_back(',');
    item = std::string(items_[i]);
    out += support::dump_json(item);
  }
  return out + "]";
}

vellumkit::json PayloadTables::to_json() const {
  return {{"u", u.to_json()}, {"lg", lg.to_json()}};
}

std::string PayloadTables::to_text() const {
  std::string out = "{\"u\":" + u.to_text();
  out += ",\"lg\":";
  out += lg.to_text();
  out += "}";
  return out;
}

namespace {

enum class Fields { light, full_record };

// Counters are written even when zero, `il` and `hl` only when their list has items. With fresh
// tables, internal links to a, b and a again give `il` [0,1,0] and `n_int` 3, while table `u`
// holds two texts. A page that is no object gives {} without counters.
vellumkit::json compact_fields(const vellumkit::json& page, PayloadTables& tables, Fields fields) {
  vellumkit::json out = vellumkit::json::object();
  if (!page.is_object()) return out;
  for (auto it = page.begin(); it != page.end(); ++it) {
    if (heavy(it.key())) continue;
    // A page passed as light is expected to have lost these fields already, so only full records
    // are tested.
    if (fields == Fields::full_record && is_server_only_field(it.key())) continue;
    out[it.key()] = it.value();
  }
  const auto& internal = list_of(page, "internal_links");
  if (!internal.empty()) {
    vellumkit::json il = vellumkit::json::array();
    // A link without a URL still gets an index, that of "", so `il` keeps the length and order of
    // the list.
    for (const auto& link : internal) il.push_back(tables.u.add(member(link, "url")));
    out["il"] = std::move(il);
  }
  const auto& images = list_of(page, "images");
  std::size_t noalt = 0;
  for (const auto& img : images) {
    const auto& has_alt = member(img, "has_alt");
    // Only a true boolean counts as having the text; a missing member, null or the string "true"
    // all add to the count.
    if (!(has_alt.is_boolean() && has_alt.get<bool>())) ++noalt;
  }
  out["n_int"] = internal.size();
  out["n_ext"] = list_of(page, "external_links").size();
  out["n_img"] = images.size();
  out["n_noalt"] = noalt;
  const auto& hreflang = list_of(page, "hreflang");
  if (!hreflang.empty()) {
    vellumkit::json hl = vellumkit::json::array();
    for (const auto& alt : hreflang) {
      // Pairs are laid flat, language index then URL index, and expand_page reads them back two by
      // two in that order.
      hl.push_back(tables.lg.add(member(alt, "lang")));
      hl.push_back(tables.u.add(member(alt, "url")));
    }
    out["hl"] = std::move(hl);
  }
  return out;
}

// The members compact_fields adds after the page's own: a page that has one of
// them already keeps it in its place, which only the object form reproduces.
constexpr std::array<std::string_view, 6> AJOUTS = {"il",    "n_int",   "n_ext",
                                                    "n_img", "n_noalt", "hl"};

bool has_added_member(const vellumkit::json& page) {
  for (auto key : AJOUTS) {
    if (page.find(key) != page.end()) return true;
  }
  return false;
}

// dump_json(compact_fields(page, tables, fields)), written straight from the
// page: its fields (headings, JSON-LD, Open Graph…) are not copied into a new
// object first. Tables are filled in the same order.
std::string compact_text(const vellumkit::json& page, PayloadTables& tables, Fields fields) {
  // Appending to a page that already has one of these members would write its key twice, so such
  // pages take the object route.
  if (!page.is_object() || has_added_member(page)) {
    return support::dump_json(compact_fields(page, tables, fields));
  }
  std::string out;
  out.reserve(2048);
  out += '{';
  const auto key = [&](std::string_view name) {
    // Anything beyond the opening "{" means a member has been written, so a comma is due. This
    // holds only while each key is followed by its value.
    if (out.size() > 1) out += ',';
    support::append_json_string(out, name);
    out += ':';
  };
  const auto number = [&](std::size_t n) {
    char digits[24];
    // to_chars writes no terminator; the returned pointer marks the end. The 24 characters leave
    // room for the 20 digits of the largest 64-bit number.
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  };
  for (auto it = page.begin(); it != page.end(); ++it) {
    if (heavy(it.key())) continue;
    if (fields == Fields::full_record && is_server_only_field(it.key())) continue;
    key(it.key());
    support::append_json(out, it.value(), support::JsonSeparators::Compact);
  }
  // A list of table indexes, one or more per item; left out when empty.
  const auto indexes = [&](std::string_view name, const json& items, const auto& write_item) {
    if (items.empty()) return;
    key(name);
    // The separator starts as the opening bracket and turns into a comma after the first item, so
    // indexes 3 and 5 come out as [3,5].
    char sep = '[';
    for (const auto& item : items) {
      out += sep;
      sep = ',';
      write_item(item);
    }
    out += ']';
  };
  const auto& internal = list_of(page, "internal_links");
  indexes("il", internal, [&](const json& link) { number(tables.u.add(member(link, "url"))); });
  const auto& images = list_of(page, "images");
  std::size_t noalt = 0;
  for (const auto& img : images) {
    const auto& has_alt = member(img, "has_alt");
    if (!(has_alt.is_boolean() && has_alt.get<bool>())) ++noalt;
  }
  key("n_int");
  number(internal.size());
  key("n_ext");
  number(list_of(page, "external_links").size());
  key("n_img");
  number(images.size());
  key("n_noalt");
  number(noalt);
  indexes("hl", list_of(page, "hreflang"), [&](const json& alt) {
    number(tables.lg.add(member(alt, "lang")));
    // The comma inside a pair is written here, while `indexes` writes the one between pairs; two
    // alternates thus give a flat list such as [0,4,1,5].
    out += ',';
    number(tables.u.add(member(alt, "url")));
  });
  out += '}';
  return out;
}

}  // namespace

std::string compact_record_text(const vellumkit::json& record, PayloadTables& tables) {
  return compact_text(record, tables, Fields::full_record);
}

vellumkit::json compact_page(const vellumkit::json& light_page, PayloadTables& tables) {
  return compact_fields(light_page, tables, Fields::light);
}

vellumkit::json compact_record(const vellumkit::json& record, PayloadTables& tables) {
  return compact_fields(record, tables, Fields::full_record);
}

vellumkit::json expand_page(const vellumkit::json& compact, const vellumkit::json& tables) {
  // A stored payload may be damaged: a page that is not an object expands to no fields.
  if (!compact.is_object()) return vellumkit::json::object();
  vellumkit::json out = compact;
  // The counters go too, so external links and images leave no trace in the result: their lists
  // were never stored, only their lengths.
  for (const char* key : {"il", "hl", "n_int", "n_ext", "n_img", "n_noalt"}) out.erase(key);
  const auto& u = member(tables, "u");
  const auto& lg = member(tables, "lg");
  auto entry = [](const vellumkit::json& table, const vellumkit::json& index) -> vellumkit::json {
    // Negative, fractional and text indexes fail the unsigned test, and an index equal to the
    // table's size is already outside it. All give null instead of an invalid access.
    if (!table.is_array() || !index.is_number_unsigned() ||
        index.get<std::size_t>() >= table.size()) {
      return nullptr;
    }
    return table[index.get<std::size_t>()];
  };
  if (auto it = compact.find("il"); it != compact.end() && it->is_array()) {
    vellumkit::json links = vellumkit::json::array();
    for (const auto& i : *it) links.push_back({{"url", entry(u, i)}});
    out["internal_links"] = std::move(links);
  }
  if (auto it = compact.find("hl"); it != compact.end() && it->is_array()) {
    vellumkit::json alts = vellumkit::json::array();
    // Stepping by two while a partner exists drops a lone last index: [0,4,1] gives one pair.
    for (std::size_t i = 0; i + 1 < it->size(); i += 2) {
      alts.push_back({{"lang", entry(lg, (*it)[i])}, {"url", entry(u, (*it)[i + 1])}});
    }
    out["hreflang"] = std::move(alts);
  }
  return out;
}

PayloadBuilder::PayloadBuilder() : pages_(std::make_unique<PayloadSpill>()) {}

// Defined here because destroying the unique_ptr needs the full PayloadSpill type, which the
// header only declares.
PayloadBuilder::~PayloadBuilder() = default;

// Compacting and reserving share one locked section, so pages lie in the file in the order in
// which they added their texts to the tables. Each thread then fills its own slot without holding
// up the others.
template <class Compact>
void PayloadBuilder::add_with(Compact&& compact) {
  std::string text;
  PayloadSpill::Slot slot;
  {
    std::lock_guard lock(lock_);
    text = compact(tables_);
    slot = pages_->reserve(text.size());
  }
  pages_->write(slot, text);  // positional: no lock needed for the file
}

void PayloadBuilder::add(const vellumkit::json& light_page) {
  add_with([&](PayloadTables& t) { return compact_text(light_page, t, Fields::light); });
}

void PayloadBuilder::add_record(const vellumkit::json& record) {
  add_with([&](PayloadTables& t) { return compact_record_text(record, t); });
}

// A count of 0 is never complete. Pages are counted when their slot is reserved, so one whose text
// is still being written is already included.
bool PayloadBuilder::complet_pour(std::size_t count) {
  std::lock_guard lock(lock_);
  return count != 0 && count == pages_->count();
}

// `count` is stored as given and not compared with the pages held; complet_pour is the test for
// that.
vellumkit::json PayloadBuilder::cache(std::size_t count) {
  std::string tables, pages = "[";
  {
    std::lock_guard lock(lock_);
    tables = tables_.to_text();
  }
  // The slots already contain the commas between pages, so only the brackets are added around the
  // copied text.
  pages_->copy_to([&](std::string_view part) { pages += part; });
  pages += "]";
  return {{"v", kPayloadVersion},
          {"n", count},
          {"pages", vellumkit::json::parse(pages)},
          {"tables", vellumkit::json::parse(tables)}};
}

// The tables are copied before the pages are read and the lock is released in between. A page
// added meanwhile could carry indexes that the copied tables do not have.
void PayloadBuilder::store(storage::RunDB& db, std::size_t count) {
  std::string tables;
  {
    std::lock_guard lock(lock_);
    tables = tables_.to_text();
  }
  store_payload(db, count, *pages_, tables);
}

std::size_t PayloadBuilder::size() {
  std::lock_guard lock(lock_);
  return pages_->count();
}

}  // namespace vellumkit::dashboard
