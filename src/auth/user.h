// SFTP accounts: the record, its permission flags, the user-name rule and
// the users.json file form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/timefmt.h"

namespace tollvane::auth {

struct Permissions {
  bool Read = false;
  bool Write = false;
  bool Delete = false;
  bool Rename = false;
  bool MkDir = false;
  bool ListDir = false;
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

// The zero time stamp of an account that never had one: 0001-01-01T00:00:00Z.
inline constexpr platform::CivilTime kZeroTime{1, 1, 1, 0, 0, 0, 0, 0};

struct User {
  std::string Username;
  std::string PasswordHash;
  std::string HomeDir;
  bool Enabled = false;
  platform::CivilTime CreatedAt = kZeroTime;
  platform::CivilTime UpdatedAt = kZeroTime;
  Permissions Perms;
  std::vector<std::string> IPWhitelist;
};

Permissions DefaultPermissions();
// "read" and "list_dir" only.
Permissions ReadOnlyPermissions();

// 1-64 ASCII letters, digits, '.', '_' or '-', starting with a letter or digit.
Status ValidateUsername(std::string_view name);

// users.json: {"version": 1, "users": [...]} with two-blank indentation.
std::string MarshalUsers(const std::vector<const User*>& users);
// The accounts of a users.json text in file order (duplicates kept).
Result<std::vector<User>> ParseUsers(std::string_view text);

// Appends the "permissions" object with its six flags in their fixed order.
void WritePermissions(json::Writer& w, const Permissions& p);

}  // namespace tollvane::auth
