// Decoding JSON objects onto records: a member name is matched to a field
// exactly, otherwise ignoring letter case; unknown members are ignored and a
// repeated member takes its last value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace tollvane::json {

using FieldDecoder = std::function<Status(const Value&)>;

struct Field {
  std::string_view key;
  FieldDecoder decode;
};

// An object onto its fields; null leaves everything as it is.
Status DecodeObject(const Value& v, std::span<const Field> fields, std::string_view type_name);

// Scalars: null keeps the current value; a value of the wrong kind is an error.
FieldDecoder Text(std::string& out);
FieldDecoder Integer(int64_t& out);
FieldDecoder Boolean(bool& out);
// A list replaces the old one whole; null makes it absent.
FieldDecoder TextList(std::optional<std::vector<std::string>>& out);
// Nested object onto the given fields.
FieldDecoder Object(std::vector<Field> fields, std::string_view type_name);

bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace tollvane::json
