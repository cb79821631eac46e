// A small JSON layer: a reader that keeps members in file order (so that
// "the last of two equal keys wins" and case-insensitive fallbacks behave as
// the files expect) and an indenting writer with exact escaping control.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace tollvane::json {

struct Value;
using Member = std::pair<std::string, Value>;

struct Value {
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in file order, duplicates kept
};

// Parses exactly one JSON value; trailing data, an empty text and a
// byte-order mark are errors.
Result<Value> Parse(std::string_view text);

// A name for a value's kind in messages ("string", "number", ...).
std::string_view KindName(const Value& v);

// Appends `s` as a quoted JSON string. Control characters use \n-style or
// \u00XX escapes, U+2028/U+2029 are escaped, invalid UTF-8 becomes \ufffd;
// with `escape_html` also <, > and & become \u003c, \u003e, \u0026.
void AppendString(std::string& out, std::string_view s, bool escape_html);
// Appends `s` quoted as log lines write texts: no HTML escapes, and every
// control character but line feed, carriage return and tab as \u00XX.
void AppendLogString(std::string& out, std::string_view s);

// Writes objects and arrays with one member per line and a fixed indent.
class Writer {
 public:
  explicit Writer(std::string indent = "  ", bool escape_html = true)
      : indent_(std::move(indent)), escape_html_(escape_html) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Bool(bool v);
  void Null();
  // A list of texts: null when absent, "[]" when empty, else one element
  // per line.
  void StringList(const std::optional<std::vector<std::string>>& list);

  // Key and value in one call.
  void StringField(std::string_view key, std::string_view s) {
    Key(key);
    String(s);
  }
  void IntField(std::string_view key, int64_t v) {
    Key(key);
    Int(v);
  }
  void BoolField(std::string_view key, bool v) {
    Key(key);
    Bool(v);
  }
  void ListField(std::string_view key, const std::optional<std::vector<std::string>>& list) {
    Key(key);
    StringList(list);
  }

  const std::string& str() const { return out_; }

 private:
  void BeforeValue();
  void NewLine();

  std::string out_;
  std::string indent_;
  bool escape_html_;
  std::vector<bool> first_in_level_;  // one entry per open container
  bool after_key_ = false;
};

}  // namespace tollvane::json
