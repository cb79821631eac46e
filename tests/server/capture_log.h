// A logger whose JSON lines a test can read back.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "platform/json.h"

namespace tollvane::testing {

class CaptureSink : public logging::Sink {
 public:
  Status Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return {};
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

struct CaptureLog {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  logging::Logger logger{
      logging::Level::Debug, logging::Logger::Format::JSON, {sink}, [] { return int64_t{0}; }};

  // The "msg" of every line, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& line : sink->Lines()) out.push_back(Field(line, "msg"));
    return out;
  }
  // A member of the first line whose message is `msg`: a text as it is, a
  // number in decimal; "" if there is none.
  std::string Attr(const std::string& msg, const std::string& key) const {
    for (const auto& line : sink->Lines()) {
      if (Field(line, "msg") == msg) return Field(line, key);
    }
    return "";
  }

 private:
  static std::string Field(const std::string& line, const std::string& key) {
    auto value = json::Parse(line);
    if (!value) return "";
    for (const auto& [name, member] : value->members) {
      if (name != key) continue;
      if (member.kind == json::Value::Kind::Integer) return std::to_string(member.integer);
      return member.text;
    }
    return "";
  }
};

}  // namespace tollvane::testing
