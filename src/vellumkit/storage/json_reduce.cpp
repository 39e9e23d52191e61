/*
 * Copies a JSON object through a state machine, writing out only the top-level members a filter
 * keeps. feed() runs plain string text straight through and hands other bytes to step(), which
 * checks them against the current state; emit() copies them if the current member is kept, so
 * dropped members pass the same checks. The whole position lives in member fields, so a piece may
 * end anywhere, even inside an escape, a number or a UTF-8 sequence. Feed the pieces in order,
 * call finish(), and take() the text only if that returned true. Whitespace outside strings is not
 * copied.
 */
#include "vellumkit/storage/json_reduce.h"

namespace vellumkit::storage {

namespace {

// Deeper than the decoder's own fast path: such a text is decoded whole.
constexpr std::size_t kMaxInnerDepth = 200;
// Digits on both sides of the point count together: 3.14 uses three. A number this short stays far
// inside the range of a double, so dropping one cannot hide an out-of-range error.
constexpr std::size_t kMaxDigits = 15;

bool is_ws(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte of a string's text that needs no closer look.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

// Kept by reference: the filter and the names it spans must outlive the reducer.
MemberReducer::MemberReducer(const FieldFilter& filter) : filter_(filter) {}

bool MemberReducer::feed(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* end = p + piece.size();
  while (p < end) {
    if (state_ == State::refused) return false;
    if (state_ == State::string) {  // the bulk of a long text, taken in runs
      // Plain bytes change no state, so a run of them is appended at once; the byte that stops it,
      // such as a quote or backslash, goes to step(). Inner keys pass here too, as they share the
      // string state.
      const auto* run = p;
      while (p < end && plain(*p)) ++p;
      if (keep_) out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      if (p == end) break;
    }
    switch (step(*p)) {
      case Step::taken:
        ++p;
        break;
      // The state changed but the byte is not consumed: p stays put and the new state reads it.
      // This happens at a number's first digit and at the byte after its last one.
      case Step::again:
        break;
      case Step::refused:
        return false;
    }
  }
  return state_ != State::refused;
}

// A text cut short, or no text at all, is refused here. The closing brace is written only now,
// because step() reads the outer braces without copying them.
bool MemberReducer::finish() {
  if (state_ != State::end) return state_ = State::refused, false;
  out_.push_back('}');
  return true;
}

// An empty stack means the value belonged to the top-level object, so the member is over and
// copying stops until the next key has been judged.
void MemberReducer::value_done() {
  if (!stack_.empty()) {
    state_ = State::after_value;
    return;
  }
  keep_ = false;
  state_ = State::member_end;
}

MemberReducer::Step MemberReducer::value_start(unsigned char c) {
  if (is_ws(c)) return Step::taken;
  switch (c) {
    case '{':
    case '[':
      // The stack leaves out the top-level object, so 200 nested containers pass and the 201st is
      // refused.
      if (stack_.size() >= kMaxInnerDepth) return refuse();
      emit(c);
      stack_.push_back(static_cast<char>(c));
      state_ = c == '{' ? State::object_first : State::array_first;
      return Step::taken;
    case '"':
      emit(c);
      string_is_key_ = false;
      state_ = State::string;
      return Step::taken;
    case 't':
      literal_rest_ = "rue";
      break;
    case 'f':
      literal_rest_ = "alse";
      break;
    case 'n':
      literal_rest_ = "ull";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        state_ = State::number;
        num_ = Num::sign;
        digits_ = 0;
        // A minus sign is consumed here, while a first digit is read again by in_number(), which
        // counts it. Num::sign still demands a digit, so a lone minus is refused.
        return c == '-' ? (emit(c), Step::taken) : Step::again;
      }
      return refuse();
  }
  emit(c);
  state_ = State::literal;
  return Step::taken;
}

MemberReducer::Step MemberReducer::in_number(unsigned char c) {
  if (is_digit(c)) {
    if (++digits_ > static_cast<int>(kMaxDigits)) return refuse();
    switch (num_) {
      case Num::sign:
        num_ = c == '0' ? Num::zero : Num::integer;
        break;
      case Num::zero:
        return refuse();  // a leading zero
      case Num::dot:
        num_ = Num::fraction;
        break;
      case Num::integer:
      case Num::fraction:
        break;
    }
    emit(c);
    return Step::taken;
  }
  if (c == '.' && (num_ == Num::zero || num_ == Num::integer)) {
    num_ = Num::dot;
    emit(c);
    return Step::taken;
  }
  // Any other byte ends the number, which must be whole; exponents are refused.
  if (num_ == Num::sign || num_ == Num::dot) return refuse();
  if (c == 'e' || c == 'E') return refuse();
  // In {"n":12} the closing brace ends the number: value_done() moves to member_end, where the
  // same brace is read again and closes the object.
  value_done();
  return Step::again;
}

MemberReducer::Step MemberReducer::in_string(unsigned char c) {
  if (c == '"') {
    emit(c);
    if (string_is_key_) {
      state_ = State::inner_colon;
    } else {
      value_done();
    }
    return Step::taken;
  }
  if (c == '\\') {
    emit(c);
    state_ = State::escape;
    return Step::taken;
  }
  if (c < 0x20) return refuse();
  // UTF-8 as the decoder takes it: shortest forms, no surrogates, up to U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    utf8_left_ = 1, utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
  } else if (c >= 0xE0 && c <= 0xEF) {
    utf8_left_ = 2;
    // Only the second byte has special bounds: after E0 it starts at A0, which shuts out overlong
    // forms, and after ED it stops at 9F, which shuts out surrogates.
    utf8_lo_ = c == 0xE0 ? 0xA0 : 0x80;
    utf8_hi_ = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    utf8_left_ = 3;
    utf8_lo_ = c == 0xF0 ? 0x90 : 0x80;
    utf8_hi_ = c == 0xF4 ? 0x8F : 0xBF;
  } else if (c >= 0x80) {
    return refuse();
  }
  if (c >= 0x80) state_ = State::utf8;
  emit(c);
  return Step::taken;
}

MemberReducer::Step MemberReducer::step(unsigned char c) {
  switch (state_) {
    case State::start:
      if (is_ws(c)) return Step::taken;
      if (c != '{') return refuse();
      state_ = State::first_key;
      return Step::taken;
    case State::first_key:
    case State::next_key:
      if (is_ws(c)) return Step::taken;
      if (c == '}' && state_ == State::first_key) {
        state_ = State::end;
        return Step::taken;
      }
      if (c != '"') return refuse();
      key_.clear();
      key_plain_ = true;
      state_ = State::key;
      return Step::taken;
    case State::key:
      if (c == '"') {
        state_ = State::colon;
        return Step::taken;
      }
      if (c < 0x20) return refuse();
      // A key with escapes or other than ASCII is kept: the decoder judges it.
      if (c == '\\') {
        key_plain_ = false;
        state_ = State::key_escape;
      } else if (c >= 0x80) {
        key_plain_ = false;
      }
      key_.push_back(static_cast<char>(c));
      return Step::taken;
    case State::key_escape:
      // Taken unchecked, so an escaped quote does not end the key.
      key_.push_back(static_cast<char>(c));
      state_ = State::key;
      return Step::taken;
    case State::colon:
      if (is_ws(c)) return Step::taken;
      if (c != ':') return refuse();
      keep_ = !key_plain_ || !skips_member(filter_, key_);
      if (keep_) {
        // The comma is written before a member, not after it, so dropped ones leave no gap:
        // {"a":1,"b":2,"c":3} without b grows as {"a":1 and then ,"c":3 before finish() adds the
        // brace.
        if (any_kept_) out_.push_back(',');
        any_kept_ = true;
        out_ += '"';
        out_ += key_;
        out_ += "\":";
      }
      state_ = State::value;
      return Step::taken;
    case State::value:
      return value_start(c);
    case State::array_first:
      if (c == ']') {
        emit(c);
        stack_.pop_back();
        value_done();
        return Step::taken;
      }
      return value_start(c);
    case State::string:
      return in_string(c);
    case State::escape:
      emit(c);
      if (c == 'u') {
        hex_left_ = 4;
        unicode_ = 0;
        state_ = State::unicode;
        return Step::taken;
      }
      if (c != '"' && c != '\\' && c != '/' && c != 'b' && c != 'f' && c != 'n' && c != 'r' &&
          c != 't') {
        return refuse();
      }
      state_ = State::string;
      return Step::taken;
    case State::unicode: {
      const int h = hex_digit(c);
      if (h < 0) return refuse();
      emit(c);
      unicode_ = unicode_ << 4 | static_cast<unsigned>(h);
      if (--hex_left_ > 0) return Step::taken;
      // Surrogates must pair up: left to the decoder.
      if (unicode_ >= 0xD800 && unicode_ <= 0xDFFF) return refuse();
      state_ = State::string;
      return Step::taken;
    }
    case State::utf8:
      if (c < utf8_lo_ || c > utf8_hi_) return refuse();
      emit(c);
      // Later continuation bytes take the full range again.
      utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
      if (--utf8_left_ == 0) state_ = State::string;
      return Step::taken;
    case State::number:
      return in_number(c);
    case State::literal:
      if (c != static_cast<unsigned char>(literal_rest_.front())) return refuse();
      emit(c);
      literal_rest_.remove_prefix(1);
      if (literal_rest_.empty()) value_done();
      return Step::taken;
    case State::after_value:
      if (is_ws(c)) return Step::taken;
      if (c == ',') {
        emit(c);
        // Neither next state accepts a closing bracket, so a trailing comma, as in [1,], is
        // refused.
        state_ = stack_.back() == '{' ? State::inner_key : State::value;
        return Step::taken;
      }
      if (c == (stack_.back() == '{' ? '}' : ']')) {
        emit(c);
        stack_.pop_back();
        value_done();
        return Step::taken;
      }
      return refuse();
    case State::object_first:
    case State::inner_key:
      if (is_ws(c)) return Step::taken;
      if (c == '}' && state_ == State::object_first) {
        emit(c);
        stack_.pop_back();
        value_done();
        return Step::taken;
      }
      if (c != '"') return refuse();
      emit(c);
      string_is_key_ = true;
      state_ = State::string;
      return Step::taken;
    case State::inner_colon:
      if (is_ws(c)) return Step::taken;
      if (c != ':') return refuse();
      emit(c);
      state_ = State::value;
      return Step::taken;
    case State::member_end:
      if (is_ws(c)) return Step::taken;
      if (c == ',') {
        state_ = State::next_key;
        return Step::taken;
      }
      if (c != '}') return refuse();
      state_ = State::end;
      return Step::taken;
    case State::end:
      return is_ws(c) ? Step::taken : refuse();
    case State::refused:
      return Step::refused;
  }
  return refuse();
}

}  // namespace vellumkit::storage
