// A file opened only for appending: created when missing, never truncated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace tollvane::platform {

class AppendFile {
 public:
  // `mode` is the POSIX permission of a new file.
  static Result<AppendFile> Open(const std::string& path, int mode);

  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool IsOpen() const { return handle_ != kNone; }
  Result<uint64_t> Size() const;
  // Appends all of `data`; `written` counts the bytes that reached the file,
  // also when the write fails part-way.
  Status Write(std::string_view data, size_t& written);
  Status Close();

 private:
  static constexpr intptr_t kNone = -1;
  AppendFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  intptr_t handle_ = kNone;
  std::string path_;
};

}  // namespace tollvane::platform
