#include "platform/zbAccountManager.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/zbRtl.h"

namespace {

// What useradd, gpasswd and chpasswd would take for an option, a second
// record or a field separator is refused before they run.
bool IsPlainName(const std::string& aName) {
  if (aName.empty() || aName.size() > 256 || aName[0] == '-') return false;
  for (size_t i = 0; i < aName.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(aName[i]);
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || (c == '$' && i + 1 == aName.size());
    if (!ok) return false;
  }
  return true;
}

bool IsPlainPassword(const std::string& aPassword) {
  return std::none_of(aPassword.begin(), aPassword.end(),
                      [](char c) { return c == '\n' || c == '\r' || c == '\0'; });
}

bool UserId(const std::string& aUser, uid_t& aUid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(aUser.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  aUid = found->pw_uid;
  return true;
}

bool SameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

// The password answer of a PAM conversation; anything else is answered
// empty, informational messages are dropped.
struct TPamSecret {
  const std::string* Password;
};

int PamConversation(int aCount, const pam_message** aMessages, pam_response** aResponses, void* aData) {
  if (aCount <= 0 || aCount > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* responses = static_cast<pam_response*>(std::calloc(static_cast<size_t>(aCount), sizeof(pam_response)));
  if (!responses) return PAM_BUF_ERR;
  const auto* secret = static_cast<const TPamSecret*>(aData);
  for (int i = 0; i < aCount; ++i) {
    if (aMessages[i]->msg_style != PAM_PROMPT_ECHO_OFF) continue;
    responses[i].resp = ::strdup(secret->Password->c_str());
    if (!responses[i].resp) {
      for (int j = 0; j < i; ++j) {
        if (!responses[j].resp) continue;
        ::explicit_bzero(responses[j].resp, std::strlen(responses[j].resp));
        std::free(responses[j].resp);
      }
      std::free(responses);
      return PAM_BUF_ERR;
    }
  }
  *aResponses = responses;
  return PAM_SUCCESS;
}

// Adds aPermissions for aUid to the list, or sets an existing entry for it
// to them; then recomputes the mask so that the entry takes effect.
int GrantInList(acl_t& aList, uid_t aUid, acl_perm_t aPermissions = ACL_READ | ACL_WRITE | ACL_EXECUTE) {
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(aList, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return errno;
    if (tag != ACL_USER) continue;
    auto* qualifier = static_cast<uid_t*>(acl_get_qualifier(entry));
    const bool same = qualifier && *qualifier == aUid;
    acl_free(qualifier);
    if (same) break;
    entry = nullptr;
  }
  if (!entry) {
    if (acl_create_entry(&aList, &entry) != 0 || acl_set_tag_type(entry, ACL_USER) != 0 ||
        acl_set_qualifier(entry, &aUid) != 0)
      return errno;
  }
  acl_permset_t permissions;
  if (acl_get_permset(entry, &permissions) != 0 || acl_clear_perms(permissions) != 0 ||
      acl_add_perm(permissions, aPermissions) != 0 || acl_set_permset(entry, permissions) != 0 ||
      acl_calc_mask(&aList) != 0)
    return errno;
  return 0;
}

struct TAcl {
  acl_t List = nullptr;
  ~TAcl() {
    if (List) acl_free(List);
  }
};

// Grants one user full access path by path, keeping each path's lists as
// they were, so that a failure part of the way puts every one back.
class TAccessGrant {
 public:
  explicit TAccessGrant(uid_t aUid) : fUid(aUid) {}
  ~TAccessGrant() {
    for (TSaved& saved : fSaved) {
      if (saved.Access) acl_free(saved.Access);
      if (saved.Default) acl_free(saved.Default);
    }
  }
  TAccessGrant(const TAccessGrant&) = delete;
  TAccessGrant& operator=(const TAccessGrant&) = delete;

  // rwx on a folder, as its access and its default entry (so that what is
  // created below it inherits it); on a file read and write, and execute
  // where its owner has it. 0 or an error number.
  int Grant(const std::string& aPath, const struct stat& aInfo) {
    const bool folder = S_ISDIR(aInfo.st_mode);
    TSaved saved{aPath, acl_get_file(aPath.c_str(), ACL_TYPE_ACCESS), nullptr};
    if (!saved.Access) return errno;
    if (folder) {
      saved.Default = acl_get_file(aPath.c_str(), ACL_TYPE_DEFAULT);
      if (!saved.Default) {
        const int error = errno;
        acl_free(saved.Access);
        return error;
      }
    }
    fSaved.push_back(saved);
    TAcl access;
    access.List = acl_dup(saved.Access);
    if (!access.List) return errno;
    const acl_perm_t permissions = folder || (aInfo.st_mode & S_IXUSR) ? ACL_READ | ACL_WRITE | ACL_EXECUTE
                                                                        : ACL_READ | ACL_WRITE;
    if (const int error = GrantInList(access.List, fUid, permissions)) return error;
    if (folder) {
      // A folder without default entries starts them from its own access
      // entries, so that what is created below keeps the owner's and the
      // group's rights too.
      TAcl inherited;
      inherited.List = acl_entries(saved.Default) > 0 ? acl_dup(saved.Default) : acl_dup(access.List);
      if (!inherited.List) return errno;
      if (const int error = GrantInList(inherited.List, fUid)) return error;
      if (acl_set_file(aPath.c_str(), ACL_TYPE_DEFAULT, inherited.List) != 0) return errno;
    }
    if (acl_set_file(aPath.c_str(), ACL_TYPE_ACCESS, access.List) != 0) return errno;
    return 0;
  }
  // Puts back every list changed so far; answers aError.
  int Undo(int aError) noexcept {
    for (auto at = fSaved.rbegin(); at != fSaved.rend(); ++at) {
      acl_set_file(at->Path.c_str(), ACL_TYPE_ACCESS, at->Access);
      if (at->Default) acl_set_file(at->Path.c_str(), ACL_TYPE_DEFAULT, at->Default);
    }
    return aError;
  }

 private:
  struct TSaved {
    std::string Path;
    acl_t Access;
    acl_t Default;  // folders only
  };
  uid_t fUid;
  std::vector<TSaved> fSaved;
};

std::atomic<IAccountManager*> gAccountManager{nullptr};

}  // namespace

IAccountManager& zbGetAccountManager() {
  if (IAccountManager* set = gAccountManager.load()) return *set;
  static TzbLinuxAccountManager real;
  return real;
}

void zbSetAccountManager(IAccountManager* aManager) noexcept { gAccountManager = aManager; }

// ---------------------------------------------------------------------------
// TzbLinuxAccountManager

TzbLinuxAccountManager::TzbLinuxAccountManager(TzbProgramRunner aRunner, std::string aPamService)
    : fRunner(aRunner ? std::move(aRunner) : TzbProgramRunner(&zbRunProgram)), fPamService(std::move(aPamService)) {}

uint32_t TzbLinuxAccountManager::RunTool(const TzbProgramRun& aRun, const std::map<int, uint32_t>& aExitCodes) {
  TzbProgramResult result;
  try {
    result = fRunner(aRun);
  } catch (const EOSError& e) {
    return e.ErrorCode != 0 ? e.ErrorCode : EIO;
  }
  if (result.ExitCode == 0) return 0;
  const auto mapped = aExitCodes.find(result.ExitCode);
  return mapped != aExitCodes.end() ? mapped->second : EIO;
}

uint32_t TzbLinuxAccountManager::AddUser(const std::string& aUser, const std::string& aPassword) {
  if (!IsPlainName(aUser) || !IsPlainPassword(aPassword)) return EINVAL;
  // useradd: 1 cannot update the password file, 2 and 3 bad arguments, 9 the
  // name is in use (by a user or a group), 10 and 12 cannot update the group
  // file or create the home folder.
  const uint32_t added = RunTool({{"useradd", "--create-home", "--", aUser}, {}, true},
                                 {{1, EACCES}, {2, EINVAL}, {3, EINVAL}, {9, zbAccountUserExists}, {10, EACCES},
                                  {12, EACCES}});
  if (added != 0) return added;
  TzbProgramRun password{{"chpasswd"}, aUser + ":" + aPassword + "\n", true};
  const uint32_t set = RunTool(password, {{1, EACCES}});
  ::explicit_bzero(password.Input.data(), password.Input.size());
  // A user without the password asked for is taken away again.
  if (set != 0) RunTool({{"userdel", "--remove", "--", aUser}, {}, true}, {});
  return set;
}

uint32_t TzbLinuxAccountManager::DeleteUser(const std::string& aUser) {
  if (!IsPlainName(aUser)) return EINVAL;
  // userdel: 1 cannot update, 2 bad arguments, 6 no such user, 8 logged in,
  // 10 cannot update the group file.
  return RunTool({{"userdel", "--", aUser}, {}, true},
                 {{1, EACCES}, {2, EINVAL}, {6, ENOENT}, {8, EBUSY}, {10, EACCES}});
}

uint32_t TzbLinuxAccountManager::AddToGroup(const std::string& aUser, const std::string& aGroup) {
  if (!IsPlainName(aUser) || !IsPlainName(aGroup)) return EINVAL;
  // gpasswd: 1 not permitted, 2 bad arguments, 3 no such user or group.
  return RunTool({{"gpasswd", "-a", aUser, "--", aGroup}, {}, true}, {{1, EPERM}, {2, EINVAL}, {3, ENOENT}});
}

uint32_t TzbLinuxAccountManager::RemoveFromGroup(const std::string& aUser, const std::string& aGroup) {
  if (!IsPlainName(aUser) || !IsPlainName(aGroup)) return EINVAL;
  return RunTool({{"gpasswd", "-d", aUser, "--", aGroup}, {}, true}, {{1, EPERM}, {2, EINVAL}, {3, ENOENT}});
}

uint32_t TzbLinuxAccountManager::AddRight(const std::string& aUser, const std::string& aRight) {
  if (!SameText(aRight, zbServiceLogonRight)) return zbAccountNotSupported;
  uid_t uid = 0;
  return UserId(aUser, uid) ? 0 : ENOENT;
}

uint32_t TzbLinuxAccountManager::RemoveRight(const std::string&, const std::string&) {
  return zbAccountNotSupported;
}

uint32_t TzbLinuxAccountManager::SetFullAccess(const std::string& aPath, const std::string& aUser) {
  uid_t uid = 0;
  if (!UserId(aUser, uid)) return ENOENT;
  struct stat info {};
  if (::stat(aPath.c_str(), &info) != 0) return static_cast<uint32_t>(errno);
  TAccessGrant grant(uid);
  if (const int error = grant.Grant(aPath, info)) return static_cast<uint32_t>(grant.Undo(error));
  if (!S_ISDIR(info.st_mode)) return 0;
  // What the folder holds already (a system folder of an earlier start) is
  // reached too. Links are not followed: they may point out of the folder.
  std::error_code failure;
  std::filesystem::recursive_directory_iterator walk(aPath, std::filesystem::directory_options::none, failure);
  for (; !failure && walk != std::filesystem::recursive_directory_iterator(); walk.increment(failure)) {
    const std::string path = walk->path().string();
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return static_cast<uint32_t>(grant.Undo(errno));
    if (!S_ISDIR(entry.st_mode) && !S_ISREG(entry.st_mode)) continue;
    if (const int error = grant.Grant(path, entry)) return static_cast<uint32_t>(grant.Undo(error));
  }
  if (failure) return static_cast<uint32_t>(grant.Undo(failure.value() != 0 ? failure.value() : EIO));
  return 0;
}

uint32_t TzbLinuxAccountManager::CheckPassword(const std::string& aUser, const std::string& aPassword) {
  if (!IsPlainName(aUser)) return EINVAL;
  TPamSecret secret{&aPassword};
  const pam_conv conversation{&PamConversation, &secret};
  pam_handle_t* handle = nullptr;
  int status = pam_start(fPamService.c_str(), aUser.c_str(), &conversation, &handle);
  if (status != PAM_SUCCESS) {
    if (handle) pam_end(handle, status);
    return zbAccountNotSupported;
  }
  status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, status);
  switch (status) {
    case PAM_SUCCESS:
      return 0;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_CRED_INSUFFICIENT:
      return EACCES;
    default:
      // No module could judge (no rules, no shadow access): not a verdict.
      return zbAccountNotSupported;
  }
}

// ---------------------------------------------------------------------------
// TzbAccountManagerDouble

uint32_t TzbAccountManagerDouble::Record(const std::string& aOperation, const std::vector<std::string>& aArgs) {
  std::string call = aOperation;
  for (const std::string& arg : aArgs) call += " " + arg;
  fCalls.push_back(std::move(call));
  const auto result = fResults.find(aOperation);
  return result == fResults.end() ? 0 : result->second;
}

uint32_t TzbAccountManagerDouble::AddUser(const std::string& aUser, const std::string& aPassword) {
  std::lock_guard guard(fLock);
  if (const uint32_t code = Record("AddUser", {aUser})) return code;
  if (fUsers.count(aUser) != 0 || fMembers.count(aUser) != 0) return zbAccountUserExists;
  fUsers[aUser] = aPassword;
  return 0;
}

uint32_t TzbAccountManagerDouble::DeleteUser(const std::string& aUser) {
  std::lock_guard guard(fLock);
  if (const uint32_t code = Record("DeleteUser", {aUser})) return code;
  return fUsers.erase(aUser) != 0 ? 0 : ENOENT;
}

uint32_t TzbAccountManagerDouble::AddToGroup(const std::string& aUser, const std::string& aGroup) {
  std::lock_guard guard(fLock);
  if (const uint32_t code = Record("AddToGroup", {aUser, aGroup})) return code;
  if (fUsers.count(aUser) == 0) return ENOENT;
  auto& members = fMembers[aGroup];
  if (std::find(members.begin(), members.end(), aUser) == members.end()) members.push_back(aUser);
  return 0;
}

uint32_t TzbAccountManagerDouble::RemoveFromGroup(const std::string& aUser, const std::string& aGroup) {
  std::lock_guard guard(fLock);
  if (const uint32_t code = Record("RemoveFromGroup", {aUser, aGroup})) return code;
  const auto members = fMembers.find(aGroup);
  if (members == fMembers.end()) return ENOENT;
  const auto found = std::find(members->second.begin(), members->second.end(), aUser);
  if (found == members->second.end()) return ENOENT;
  members->second.erase(found);
  return 0;
}

uint32_t TzbAccountManagerDouble::AddRight(const std::string& aUser, const std::string& aRight) {
  std::lock_guard guard(fLock);
  if (const uint32_t code = Record("AddRight", {aUser, aRight})) return code;
  return SameText(aRight, zbServiceLogonRight) ? 0 : zbAccountNotSupported;
}

uint32_t TzbAccountManagerDouble::RemoveRight(const std::string& aUser, const std::string& aRight) {
  std::lock_guard guard(fLock);
  if (const uint32_t code = Record("RemoveRight", {aUser, aRight})) return code;
  return zbAccountNotSupported;
}

uint32_t TzbAccountManagerDouble::SetFullAccess(const std::string& aPath, const std::string& aUser) {
  std::lock_guard guard(fLock);
  if (const uint32_t code = Record("SetFullAccess", {aPath, aUser})) return code;
  fAccess[aUser].push_back(aPath);
  return 0;
}

uint32_t TzbAccountManagerDouble::CheckPassword(const std::string& aUser, const std::string& aPassword) {
  std::lock_guard guard(fLock);
  if (const uint32_t code = Record("CheckPassword", {aUser})) return code;
  const auto user = fUsers.find(aUser);
  return user != fUsers.end() && user->second == aPassword ? 0 : EACCES;
}

void TzbAccountManagerDouble::AddExistingUser(const std::string& aUser, const std::string& aPassword) {
  std::lock_guard guard(fLock);
  fUsers[aUser] = aPassword;
}

void TzbAccountManagerDouble::SetResult(const std::string& aOperation, uint32_t aCode) {
  std::lock_guard guard(fLock);
  if (aCode == 0)
    fResults.erase(aOperation);
  else
    fResults[aOperation] = aCode;
}

std::vector<std::string> TzbAccountManagerDouble::Calls() const {
  std::lock_guard guard(fLock);
  return fCalls;
}

void TzbAccountManagerDouble::ClearCalls() {
  std::lock_guard guard(fLock);
  fCalls.clear();
}

bool TzbAccountManagerDouble::HasUser(const std::string& aUser) const {
  std::lock_guard guard(fLock);
  return fUsers.count(aUser) != 0;
}

bool TzbAccountManagerDouble::IsMember(const std::string& aUser, const std::string& aGroup) const {
  std::lock_guard guard(fLock);
  const auto members = fMembers.find(aGroup);
  return members != fMembers.end() &&
         std::find(members->second.begin(), members->second.end(), aUser) != members->second.end();
}

std::vector<std::string> TzbAccountManagerDouble::FullAccess(const std::string& aUser) const {
  std::lock_guard guard(fLock);
  const auto paths = fAccess.find(aUser);
  return paths == fAccess.end() ? std::vector<std::string>{} : paths->second;
}
