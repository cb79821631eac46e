// A directory of its own for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace tollvane::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tollvane-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // UTF-8 path of the directory or of a name inside it.
  std::string str() const { return Utf8(path_); }
  std::string Path(const std::string& name) const { return Utf8(path_ / std::filesystem::u8path(name)); }

 private:
  static std::string Utf8(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  }
  std::filesystem::path path_;
};

}  // namespace tollvane::testing
