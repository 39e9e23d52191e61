// A stored record read in pieces (a row of tens of MB through SQLite's
// incremental blob reads) reduced as it comes: the top-level members that a
// pass's filter leaves out are checked and dropped instead of being held.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/storage/json_decode.h"

namespace vellumkit::storage {

// Copies a JSON object text given in pieces, leaving out the top-level members
// that decode_json would leave out under `filter`. decode_json(reduced, filter)
// then gives what decode_json(whole, filter) gives. The members left out are
// checked more strictly than the decoder checks them (no exponents, at most 15
// digits, no escaped surrogates, bounded nesting): a text that does not pass is
// refused, and the caller decodes it whole, with the decoder's own verdict.
class MemberReducer {
 public:
  explicit MemberReducer(const FieldFilter& filter);

  // False once the text is refused; every later call is then ignored.
  bool feed(std::string_view piece);
  // True when the pieces made one whole object (white space after it only).
  bool finish();
  // The reduced text; valid after finish() returned true.
  std::string take() { return std::move(out_); }

 private:
  enum class State {
    start,         // before the top-level object
    first_key,     // after "{": a key or "}"
    key,           // inside a top-level key
    key_escape,    // after a backslash in a top-level key
    colon,         // after a top-level key
    value,         // a value starts (white space allowed)
    array_first,   // after "[": a value or "]"
    object_first,  // after an inner "{": a key or "}"
    string,        // inside a string value or an inner key
    escape,        // after a backslash in a string
    unicode,       // inside \uXXXX
    utf8,          // inside a multi-byte sequence
    number,        // inside a number
    literal,       // inside true, false or null
    after_value,   // after a value inside an array or object
    inner_colon,   // after an inner key
    inner_key,     // after "," inside an inner object: a key expected
    member_end,    // after a top-level value: "," or "}"
    next_key,      // after a top-level ",": a key expected
    end,           // after the top-level object
    refused,
  };

  enum class Step { taken, again, refused };
  Step step(unsigned char c);
  Step value_start(unsigned char c);
  Step in_string(unsigned char c);
  Step in_number(unsigned char c);
  void value_done();
  Step refuse() { return state_ = State::refused, Step::refused; }
  void emit(unsigned char c) {
    if (keep_) out_.push_back(static_cast<char>(c));
  }

  const FieldFilter& filter_;
  State state_ = State::start;
  std::string out_ = "{";
  std::string key_;        // the top-level key being read, as written
  bool key_plain_ = true;  // printable ASCII only, no escape
  bool keep_ = false;      // the current top-level member is copied
  bool any_kept_ = false;
  std::vector<char> stack_;  // '{' or '[' of the open containers below the top level
  bool string_is_key_ = false;
  // Number: its part being read and its digits; literal: the letters still
  // expected; \u: digits left and value; UTF-8: continuation bytes left and
  // the bounds of the next one.
  enum class Num { sign, zero, integer, dot, fraction } num_ = Num::sign;
  int digits_ = 0;
  std::string_view literal_rest_;
  int hex_left_ = 0;
  unsigned unicode_ = 0;
  int utf8_left_ = 0;
  unsigned char utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
};

}  // namespace vellumkit::storage
