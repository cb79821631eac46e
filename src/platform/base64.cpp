/*
 * Base64 encoding and strict decoding over the standard 64-character alphabet. Decoding looks up
 * characters in a constant table built at compile time.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace tollvane::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, '=' included, maps to -1, which the decoder reports as illegal.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr auto kDecode = MakeDecodeTable();

Error IllegalAt(size_t offset) {
  return MakeError("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base64Encode(std::string_view data, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t group = static_cast<uint8_t>(data[i]) << 16 |
                           static_cast<uint8_t>(data[i + 1]) << 8 |
                           static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  // A tail of one byte yields two characters and two of a tail of two bytes three: "M" gives "TQ",
  // padded to "TQ==".
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t group = static_cast<uint8_t>(data[i]) << 16;
  if (rest == 2) group |= static_cast<uint8_t>(data[i + 1]) << 8;
  out += kAlphabet[group >> 18];
  out += kAlphabet[(group >> 12) & 63];
  if (rest == 2) out += kAlphabet[(group >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // The reported offset is the start of the incomplete last group: 6 characters give offset 4.
  if (text.size() % 4 != 0) return IllegalAt(text.size() / 4 * 4);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t padding = 0;
    // Only the last group may carry '='; elsewhere '=' hits -1 in the table. "ab==" has padding 2
    // and "abc=" has padding 1.
    if (last) padding = text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
    uint32_t group = 0;
    for (size_t j = 0; j < 4 - padding; ++j) {
      const int8_t v = kDecode[static_cast<uint8_t>(text[i + j])];
      if (v < 0) return IllegalAt(i + j);
      group = group << 6 | static_cast<uint32_t>(v);
    }
    // Shifting puts the decoded bits where a full group would hold them. "TR==" leaves 0x1000 in
    // the low 16 bits and is rejected at offset 1.
    group <<= 6 * padding;
    // Bits that the padding cuts off must be zero, so that every byte string
    // has exactly one encoding.
    if (padding == 1 && (group & 0xFF) != 0) return IllegalAt(i + 2);
    if (padding == 2 && (group & 0xFFFF) != 0) return IllegalAt(i + 1);
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace tollvane::platform
