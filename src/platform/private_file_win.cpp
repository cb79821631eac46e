#include "platform/private_file.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "platform/platform.h"
#include "platform/win_utf.h"

namespace tollvane::platform {
namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// "S-1-5-21-..." of the account this process runs as.
Result<std::wstring> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return OsError("OpenProcessToken", "", static_cast<int>(GetLastError()));
  }
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) {
    return OsError("GetTokenInformation", "", static_cast<int>(GetLastError()));
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return OsError("ConvertSidToStringSid", "", static_cast<int>(GetLastError()));
  }
  std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return std::wstring(text);
}

}  // namespace

Status WritePrivateFile(const std::string& path, std::string_view data) {
  auto user = CurrentUserSid();
  if (!user) return Wrap("secure " + path, user.error());
  // P: protected, so nothing is inherited from the folder; FA: full access.
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + *user + L")";
  PSECURITY_DESCRIPTOR raw_sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw_sd,
                                                            nullptr)) {
    return OsError("secure", path, static_cast<int>(GetLastError()));
  }
  std::unique_ptr<void, LocalFreer> sd(raw_sd);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd.get(), FALSE};

  HANDLE raw = CreateFileW(Widen(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return OsError("open", path, static_cast<int>(GetLastError()));
  UniqueHandle file(raw);
  // A file that existed already keeps its old access list: replace it
  // before the secret goes in.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted);
    const DWORD rc = SetSecurityInfo(
        file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) return OsError("secure", path, static_cast<int>(rc));
  }
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file.get(), data.data(), chunk, &written, nullptr)) {
      return OsError("write", path, static_cast<int>(GetLastError()));
    }
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace tollvane::platform
