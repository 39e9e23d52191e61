/*
 * Turns the JSON-LD scripts of an indexed page into parsed blocks, then reads schema types,
 * question pairs, author and dates out of them. json_ld_blocks comes first; its array is the input
 * of the other extractors, whose recursive walkers only read it. When the blocks yield nothing,
 * question pairs fall back on details elements and dates on meta properties, while the author has
 * no such fallback. The depth check in parse_json_ld also bounds the recursion of the walkers.
 */
#include "vellumkit/extractor/structured_data.h"

#include <algorithm>
#include <unordered_set>

#include "vellumkit/extractor/document_index.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/support/json.h"
#include "vellumkit/support/text.h"

namespace vellumkit::extractor {

namespace {

std::string_view strip_wrapper(std::string_view text, std::string_view open,
                               std::string_view close) {
  // The size test keeps the two marks from overlapping: "<!-->" starts with "<!--" and ends with
  // "-->", but its 5 characters are fewer than 7, so it comes back unchanged instead of making the
  // length below wrap around.
  if (text.size() >= open.size() + close.size() && text.starts_with(open) &&
      text.ends_with(close)) {
    return support::trim_space(text.substr(open.size(), text.size() - open.size() - close.size()));
  }
  return text;
}

// Null, false, zero, "" and empty arrays or objects count as absent, which lets callers move on to
// an alternative member.
bool is_truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.get<double>() != 0.0;
    default:
      return !value.empty();
  }
}

// Gives nullptr for a non-object too, so callers can ask any value. The pointer leads into
// `object` and holds only while that value lives unchanged.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON value as text: strings as they are, booleans as True/False, others as JSON.
std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return support::dump_json(value);
}

// The array keeps the order and `seen` rejects repeats; both are shared by the whole recursion.
// {"@type": "A", "x": {"@type": ["B", "A"]}} gives A, then B.
void collect_types(const json& value, json& types, std::unordered_set<std::string>& seen) {
  auto add = [&](const json& type) {
    if (type.is_string() && seen.insert(type.get<std::string>()).second) types.push_back(type);
  };
  if (value.is_array()) {
    for (const json& item : value) collect_types(item, types, seen);
    return;
  }
  if (!value.is_object()) return;
  if (const json* graph = member(value, "@graph")) collect_types(*graph, types, seen);
  if (const json* type = member(value, "@type")) {
    if (type->is_array()) {
      for (const json& item : *type) add(item);
    } else {
      add(*type);
    }
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    // "@graph" was walked first; walking it again could add nothing.
    if (it.key() == "@graph") continue;
    // A "@type" array is entered here as well, but its strings add nothing: only an "@type" member
    // leads to add().
    if (it->is_object() || it->is_array()) collect_types(*it, types, seen);
  }
}

bool is_question(const json& object) {
  const json* type = member(object, "@type");
  if (!type) return false;
  auto names_question = [](const json& t) {
    // A substring match, so a full schema URL ending in "Question" counts as well as the bare
    // name.
    return t.is_string() && t.get_ref<const std::string&>().find("Question") != std::string::npos;
  };
  if (type->is_array()) return std::any_of(type->begin(), type->end(), names_question);
  return names_question(*type);
}

std::string answer_of(const json& question) {
  const json* source = member(question, "acceptedAnswer");
  // An empty acceptedAnswer, such as [] or "", gives way to suggestedAnswer just as a missing one
  // does.
  if (!source || !is_truthy(*source)) source = member(question, "suggestedAnswer");
  if (!source) return {};
  if (source->is_array()) {
    if (source->empty()) return {};
    // Of several answers only the first is used. An entry that is not an object has no "text"
    // member and gives "".
    source = &(*source)[0];
  }
  const json* text = member(*source, "text");
  return text ? fragment_text(*text) : std::string();
}

// Follows arrays, "@graph" and "mainEntity" only, so a question under another member is not found.
// Pairs from inside an object come before the object's own, and repeated questions are kept.
void collect_questions(const json& value, json& pairs) {
  if (value.is_array()) {
    for (const json& item : value) collect_questions(item, pairs);
    return;
  }
  if (!value.is_object()) return;
  if (const json* graph = member(value, "@graph")) collect_questions(*graph, pairs);
  if (const json* main = member(value, "mainEntity")) collect_questions(*main, pairs);
  if (!is_question(value)) return;
  const json* name = member(value, "name");
  if (!name || !is_truthy(*name)) name = member(value, "text");
  std::string question = name ? fragment_text(*name) : std::string();
  // A question without text is dropped, whereas one without an answer is kept with "" as its
  // answer.
  if (question.empty()) return;
  json pair = support::object_with_capacity(2);
  pair["question"] = std::move(question);
  pair["answer"] = answer_of(value);
  pairs.push_back(std::move(pair));
}

json details_pairs(const DocumentIndex& index) {
  json pairs = json::array();
  for (const xmlNode* details : index.details) {
    const xmlNode* summary = nullptr;
    // The walk ends at the first summary it meets, at whatever depth; a details element without
    // one gives no pair.
    walk_steps(details, [&](const xmlNode* node) {
      if (!is_element(node, "summary")) return Step::descend;
      summary = node;
      return Step::stop;
    });
    if (!summary) continue;
    std::string question = element_text(summary);
    if (question.empty()) continue;
    std::string answer = element_text(details);
    // The text of the details element includes its summary, so the first occurrence of the
    // question is cut out: "Price? Ten euros" with the question "Price?" leaves "Ten euros" after
    // trimming. Later repeats stay in the answer.
    if (auto at = answer.find(question); at != std::string::npos) answer.erase(at, question.size());
    json pair = support::object_with_capacity(2);
    pair["question"] = std::move(question);
    pair["answer"] = std::string(support::trim_space(answer));
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// Takes the first entry of an array and the name of an object: [{"name": "A"}, {"name": "B"}]
// gives "A". A plain value is turned to text directly.
std::string author_value(const json& author) {
  const json* value = &author;
  if (value->is_array()) {
    if (value->empty()) return {};
    value = &(*value)[0];
  }
  if (value->is_object()) {
    const json* name = member(*value, "name");
    return name ? value_text(*name) : std::string();
  }
  return value_text(*value);
}

// Each slot keeps the first non-empty value met, independently of the others, so author and dates
// may come from different objects. Only arrays and "@graph" are followed, the latter before the
// object's own fields.
void collect_author_dates(const json& value, AuthorDates& found) {
  if (value.is_array()) {
    for (const json& item : value) collect_author_dates(item, found);
    return;
  }
  if (!value.is_object()) return;
  if (const json* graph = member(value, "@graph")) collect_author_dates(*graph, found);
  auto take = [&](std::string& slot, const char* key, bool author) {
    if (!slot.empty()) return;
    const json* field = member(value, key);
    if (!field || !is_truthy(*field)) return;
    // A value of white space alone trims to "" and leaves the slot open for a later object.
    slot = std::string(support::trim_space(author ? author_value(*field) : value_text(*field)));
  };
  take(found.author, "author", true);
  take(found.date_published, "datePublished", false);
  take(found.date_modified, "dateModified", false);
}

std::string meta_property(const DocumentIndex& index, std::string_view property) {
  for (const xmlNode* meta : index.metas) {
    if (attr(meta, "property") == property) {
      // The first matching meta decides, even when its content is empty.
      return std::string(support::trim_space(attr_or_empty(meta, "content")));
    }
  }
  return {};
}

}  // namespace

std::optional<json> parse_json_ld(std::string_view raw) {
  std::string_view text = support::trim_space(raw);
  // The comment marks go first, so a CDATA section inside an HTML comment is unwrapped by the next
  // call.
  text = strip_wrapper(text, "<!--", "-->");
  text = strip_wrapper(text, "<![CDATA[", "]]>");
  text = support::trim_space(text);
  // The argument is a set of characters, not a sequence: any run of "/" and "*" goes, in any
  // order. Valid JSON neither starts nor ends with either, so no data is lost.
  auto first = text.find_first_not_of("/*");
  if (first == std::string_view::npos) return std::nullopt;
  // The last position exists because the first was found. For "**{}/" they are 3 and 2, which
  // gives a length of 2.
  text = text.substr(first, text.find_last_not_of("/*") - first + 1);
  text = support::trim_space(text);
  // The depth is measured on the text, so a block nested too deeply is refused before any value is
  // built.
  if (text.empty() || support::json_nesting_depth(text) > kMaxJsonLdDepth) return std::nullopt;
  // With exceptions turned off, bad input comes back as a discarded value, tested next.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

json json_ld_blocks(const DocumentIndex& index) {
  json blocks = json::array();
  for (const xmlNode* script : index.scripts) {
    std::string type = support::lower_ascii(support::trim_space(attr_or_empty(script, "type")));
    // A prefix test, so that a type with parameters, as in "application/ld+json; charset=utf-8",
    // is accepted.
    if (!type.starts_with("application/ld+json")) continue;
    const xmlNode* only = script->children;
    std::string raw = only && !only->next && only->content
                          ? std::string(reinterpret_cast<const char*>(only->content))
                          : text_content(script);
    if (auto block = parse_json_ld(raw)) blocks.push_back(std::move(*block));
  }
  return blocks;
}

json schema_types(const json& blocks) {
  json types = json::array();
  // One set for all blocks: a type that recurs in a later block is listed once.
  std::unordered_set<std::string> seen;
  for (const json& block : blocks) collect_types(block, types, seen);
  return types;
}

json faq_pairs(const json& blocks, const DocumentIndex& index) {
  json pairs = json::array();
  for (const json& block : blocks) collect_questions(block, pairs);
  // The two sources are never mixed: a single pair from JSON-LD is enough to leave the details
  // elements out.
  if (!pairs.empty()) return pairs;
  return details_pairs(index);
}

AuthorDates author_and_dates(const json& blocks, const DocumentIndex& index) {
  AuthorDates found;
  for (const json& block : blocks) collect_author_dates(block, found);
  if (found.date_published.empty()) {
    found.date_published = meta_property(index, "article:published_time");
  }
  if (found.date_modified.empty()) {
    found.date_modified = meta_property(index, "article:modified_time");
  }
  // The cuts come last so that they apply to values from the blocks and from meta properties
  // alike.
  found.author = std::string(support::prefix_code_points(found.author, kMaxAuthorLength));
  found.date_published =
      std::string(support::prefix_code_points(found.date_published, kMaxDateLength));
  found.date_modified =
      std::string(support::prefix_code_points(found.date_modified, kMaxDateLength));
  return found;
}

std::string fragment_text(const json& value) {
  if (!value.is_string()) return {};
  const std::string& text = value.get_ref<const std::string&>();
  // Plain text needs no parse: its element text is itself, trimmed.
  if (text.find_first_of("<&") == std::string::npos) {
    return std::string(support::trim_space(text));
  }
  HtmlDoc doc = parse_html(text);
  // A libxml2 document begins with the same fields as a node, so it can serve as the root here.
  // The text is copied out before `doc` frees the tree.
  return element_text(reinterpret_cast<const xmlNode*>(doc.get()));
}

}  // namespace vellumkit::extractor
