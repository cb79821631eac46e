/*
 * Move operations for AppendFile. The source's handle is swapped for kNone, so exactly one object
 * ends up closing it, and move assignment closes its own file first.
 */
#include "platform/append_file.h"

#include <utility>

namespace tollvane::platform {

AppendFile::~AppendFile() { (void)Close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = std::exchange(other.handle_, kNone);
    path_ = std::move(other.path_);
  }
  return *this;
}

}  // namespace tollvane::platform
