// Path rules as pure functions. Both rule sets are available on every host
// (the jail and the configuration need the Windows rules to be testable on
// Linux); `path` names the set of the host the program runs on.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tollvane::winpath {

constexpr char kSeparator = '\\';
bool IsSeparator(char c);
// Length of the leading volume name: "C:", "\\server\share", "\\?\C:".
size_t VolumeNameLen(std::string_view p);
std::string VolumeName(std::string_view p);
bool IsAbs(std::string_view p);
// Lexical clean-up: one separator, no "." and resolvable ".." elements,
// backslashes only. An empty path becomes ".".
std::string Clean(std::string_view p);
// Joins the non-empty elements with separators and cleans the result;
// all elements empty gives "".
std::string Join(std::initializer_list<std::string_view> elems);
// Everything but the last element, cleaned.
std::string Dir(std::string_view p);

}  // namespace tollvane::winpath

namespace tollvane::posixpath {

constexpr char kSeparator = '/';
bool IsSeparator(char c);
size_t VolumeNameLen(std::string_view p);
std::string VolumeName(std::string_view p);
bool IsAbs(std::string_view p);
std::string Clean(std::string_view p);
std::string Join(std::initializer_list<std::string_view> elems);
std::string Dir(std::string_view p);

}  // namespace tollvane::posixpath

namespace tollvane {
#ifdef _WIN32
namespace path = winpath;
#else
namespace path = posixpath;
#endif
}  // namespace tollvane
