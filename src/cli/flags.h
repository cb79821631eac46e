// Command flags: "-name" or "--name", a text value as the next word or after
// "=", a boolean alone or with "=value"; parsing stops at the first word that
// is not a flag or after "--".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tollvane::cli {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void Text(std::string name, std::string* target, std::string help);
  void Bool(std::string name, bool* target, std::string help);

  enum class Outcome { Parsed, Help, Failed };
  struct ParseResult {
    Outcome outcome = Outcome::Parsed;
    std::string error;                    // the error line, without line break
    std::vector<std::string> positional;  // what is left after the flags
  };
  ParseResult Parse(const std::vector<std::string>& args);
  // Whether the flag appeared on the command line.
  bool IsSet(std::string_view name) const;
  // "Usage of NAME:" and one entry per flag in name order.
  std::string Listing() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::string* text = nullptr;
    bool* boolean = nullptr;
    bool set = false;
  };
  Flag* Find(std::string_view name);

  std::string name_;
  std::vector<Flag> flags_;
};

// Parses a flag set the way every command does: help and errors print the
// listing to standard error and give the exit code to end with (0 or 2);
// a clean parse gives -1 and the positional arguments in `positional`.
int ParseCommandFlags(FlagSet& flags, const std::vector<std::string>& args,
                      std::vector<std::string>& positional);

}  // namespace tollvane::cli
