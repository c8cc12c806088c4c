#include "platform/owner_win.h"

#include <windows.h>

#include <vector>

namespace dalvo::platform::win {
namespace {

// One TOKEN_USER / TOKEN_OWNER record of token; empty when it cannot be read.
std::vector<unsigned char> tokenRecord(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> record(size);
  if (!GetTokenInformation(token, what, record.data(), size, &size)) return {};
  return record;
}

std::vector<unsigned char> processUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> user = tokenRecord(token, TokenUser);
  CloseHandle(token);
  return user;
}

PSID userSid(const std::vector<unsigned char>& record) {
  return record.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(record.data())->User.Sid;
}

}  // namespace

bool isOwnSid(void* sid) {
  if (!sid || !IsValidSid(sid)) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const std::vector<unsigned char> user = tokenRecord(token, TokenUser);
  const std::vector<unsigned char> owner = tokenRecord(token, TokenOwner);
  CloseHandle(token);
  if (PSID me = userSid(user); me && EqualSid(me, sid)) return true;
  if (owner.empty()) return false;
  PSID byDefault = reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner;
  return byDefault && EqualSid(byDefault, sid);
}

bool runsAsThisUser(void* process) {
  const std::vector<unsigned char> mine = processUser(GetCurrentProcess());
  const std::vector<unsigned char> theirs = processUser(process);
  PSID a = userSid(mine), b = userSid(theirs);
  return a && b && EqualSid(a, b);
}

}  // namespace dalvo::platform::win
