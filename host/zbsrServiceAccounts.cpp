#include "host/zbsrServiceAccounts.h"

#include <strings.h>
#include <unistd.h>

#include "platform/zbAccountManager.h"

namespace {

bool IsLocalDomain(const std::string& aDomain) {
  if (aDomain.empty() || aDomain == ".") return true;
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 && ::strcasecmp(host, aDomain.c_str()) == 0;
}

// The local user name of "domain\user" (aDomain when the text has none);
// false for an account of another domain.
bool LocalUser(const std::string& aUser, const std::string& aDomain, std::string& aName) {
  const size_t slash = aUser.find('\\');
  const std::string domain = slash == std::string::npos ? aDomain : aUser.substr(0, slash);
  aName = slash == std::string::npos ? aUser : aUser.substr(slash + 1);
  return IsLocalDomain(domain);
}

}  // namespace

uint32_t zbAddUserAccount(const std::string& aUser, const std::string& aPassword, const std::string& aDomain) {
  std::string user;
  if (!LocalUser(aUser, aDomain, user)) return zbAccountNotSupported;
  IAccountManager& accounts = zbGetAccountManager();
  const uint32_t added = accounts.AddUser(user, aPassword);
  if (added != zbAccountUserExists) return added;
  // Asking again for an account that is there already is fine when the
  // caller knows its password.
  const uint32_t check = accounts.CheckPassword(user, aPassword);
  if (check == 0) return 0;
  return check == zbAccountNotSupported ? zbAccountNotSupported : zbAccountUserExists;
}

uint32_t zbDeleteUserAccount(const std::string& aUser, const std::string& aDomain) {
  std::string user;
  if (!LocalUser(aUser, aDomain, user)) return zbAccountNotSupported;
  return zbGetAccountManager().DeleteUser(user);
}

uint32_t zbAddToLocalGroup(const std::string& aUser, const std::string& aGroup, const std::string&) {
  std::string user;
  if (!LocalUser(aUser, ".", user)) return zbAccountNotSupported;
  return zbGetAccountManager().AddToGroup(user, aGroup);
}

uint32_t zbRemoveFromLocalGroup(const std::string& aUser, const std::string& aGroup, const std::string&) {
  std::string user;
  if (!LocalUser(aUser, ".", user)) return zbAccountNotSupported;
  return zbGetAccountManager().RemoveFromGroup(user, aGroup);
}

uint32_t zbAddPrivilege(const std::string& aUser, const std::string& aRight) {
  std::string user;
  if (!LocalUser(aUser, ".", user)) return zbAccountNotSupported;
  return zbGetAccountManager().AddRight(user, aRight);
}

uint32_t zbRemovePrivilege(const std::string& aUser, const std::string& aRight) {
  std::string user;
  if (!LocalUser(aUser, ".", user)) return zbAccountNotSupported;
  return zbGetAccountManager().RemoveRight(user, aRight);
}

uint32_t zbSetAccessRights(const std::string& aPath, const std::string& aUser, uint32_t aAccessMask) {
  if (aAccessMask != zbGenericAllAccess) return zbAccountNotSupported;
  const size_t slash = aUser.find('\\');
  return zbGetAccountManager().SetFullAccess(aPath, slash == std::string::npos ? aUser : aUser.substr(slash + 1));
}
