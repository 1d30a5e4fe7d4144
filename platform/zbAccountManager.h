#pragma once
// Local accounts for the service: users, their groups, their rights and
// their access to folders, behind IAccountManager so that the host can be
// tested over TzbAccountManagerDouble.
//
// Every operation answers a system error code, 0 on success: an errno value,
// or zbAccountNotSupported for what this system cannot do. Users are plain
// local user names (the host strips any "domain\" part first). A password is
// never placed on a command line, in a log or in a recorded call.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/zbServiceManager.h"

// The code for an operation this system does not offer (a right other than
// the service log-on right, a password check without PAM).
inline constexpr uint32_t zbAccountNotSupported = 50;
// The code for a user (or a group) of that name that already exists.
inline constexpr uint32_t zbAccountUserExists = EEXIST;

// The right that a service account needs; systemd starts a unit as any
// user, so it counts as granted.
inline constexpr const char* zbServiceLogonRight = "SeServiceLogonRight";

class IAccountManager {
 public:
  virtual ~IAccountManager() = default;

  // Creates the user with a home folder and sets the password;
  // zbAccountUserExists when the name is taken (as a user or as a group).
  // A user whose password cannot be set is removed again.
  virtual uint32_t AddUser(const std::string& aUser, const std::string& aPassword) = 0;
  virtual uint32_t DeleteUser(const std::string& aUser) = 0;
  // 0 also when the user already is a member.
  virtual uint32_t AddToGroup(const std::string& aUser, const std::string& aGroup) = 0;
  virtual uint32_t RemoveFromGroup(const std::string& aUser, const std::string& aGroup) = 0;
  // zbServiceLogonRight is granted (0 for a known user); any other right,
  // and revoking, is zbAccountNotSupported.
  virtual uint32_t AddRight(const std::string& aUser, const std::string& aRight) = 0;
  virtual uint32_t RemoveRight(const std::string& aUser, const std::string& aRight) = 0;
  // Read, write and execute for the user on the path, kept beside the
  // entries already there; on a folder also as a default entry, so that
  // what is created below it later inherits it, and the same on every
  // folder and file it holds already (files get execute only where their
  // owner has it; links are not followed). A failure part of the way puts
  // back every entry changed.
  virtual uint32_t SetFullAccess(const std::string& aPath, const std::string& aUser) = 0;
  // 0 when the password is the user's; zbAccountNotSupported when it cannot
  // be checked here; another code when it is wrong or the user is unknown.
  virtual uint32_t CheckPassword(const std::string& aUser, const std::string& aPassword) = 0;
};

// The process-wide account manager: the one set, else the real one.
// Setting nullptr restores the real one; the caller keeps ownership.
IAccountManager& zbGetAccountManager();
void zbSetAccountManager(IAccountManager* aManager) noexcept;

// The real one: useradd, userdel, chpasswd and gpasswd run without a shell
// (the password goes to chpasswd on standard input), PAM for the password
// check and POSIX ACLs for access. Names that a tool would read as an
// option or that chpasswd's input would split are refused with EINVAL
// before anything runs.
class TzbLinuxAccountManager : public IAccountManager {
 public:
  // aPamService: the PAM service the check authenticates against; a system
  // without a file of that name in /etc/pam.d uses its "other" rules.
  explicit TzbLinuxAccountManager(TzbProgramRunner aRunner = {}, std::string aPamService = "kserver");

  uint32_t AddUser(const std::string& aUser, const std::string& aPassword) override;
  uint32_t DeleteUser(const std::string& aUser) override;
  uint32_t AddToGroup(const std::string& aUser, const std::string& aGroup) override;
  uint32_t RemoveFromGroup(const std::string& aUser, const std::string& aGroup) override;
  uint32_t AddRight(const std::string& aUser, const std::string& aRight) override;
  uint32_t RemoveRight(const std::string& aUser, const std::string& aRight) override;
  uint32_t SetFullAccess(const std::string& aPath, const std::string& aUser) override;
  uint32_t CheckPassword(const std::string& aUser, const std::string& aPassword) override;

 private:
  // Runs the tool; maps its exit status through aExitCodes (others: EIO).
  uint32_t RunTool(const TzbProgramRun& aRun, const std::map<int, uint32_t>& aExitCodes);

  TzbProgramRunner fRunner;
  std::string fPamService;
};

// ---------------------------------------------------------------------------
// Test double

// Keeps users (with their passwords), groups and granted rights in memory
// and records every call in order as "<operation> <arguments...>", the
// password left out. Thread-safe.
class TzbAccountManagerDouble : public IAccountManager {
 public:
  uint32_t AddUser(const std::string& aUser, const std::string& aPassword) override;
  uint32_t DeleteUser(const std::string& aUser) override;
  uint32_t AddToGroup(const std::string& aUser, const std::string& aGroup) override;
  uint32_t RemoveFromGroup(const std::string& aUser, const std::string& aGroup) override;
  uint32_t AddRight(const std::string& aUser, const std::string& aRight) override;
  uint32_t RemoveRight(const std::string& aUser, const std::string& aRight) override;
  uint32_t SetFullAccess(const std::string& aPath, const std::string& aUser) override;
  uint32_t CheckPassword(const std::string& aUser, const std::string& aPassword) override;

  // Set-up.
  void AddExistingUser(const std::string& aUser, const std::string& aPassword);
  // The next calls of the operation ("AddUser", "AddToGroup", ...) answer
  // the code; 0 clears.
  void SetResult(const std::string& aOperation, uint32_t aCode);

  // Observation.
  std::vector<std::string> Calls() const;
  void ClearCalls();
  bool HasUser(const std::string& aUser) const;
  bool IsMember(const std::string& aUser, const std::string& aGroup) const;
  // The paths given full access to the user, in order.
  std::vector<std::string> FullAccess(const std::string& aUser) const;

 private:
  // Records the call; the configured code when one is set, else 0.
  uint32_t Record(const std::string& aOperation, const std::vector<std::string>& aArgs);

  mutable std::mutex fLock;
  std::map<std::string, std::string> fUsers;  // user -> password
  std::map<std::string, std::vector<std::string>> fMembers;  // group -> users
  std::map<std::string, std::vector<std::string>> fAccess;   // user -> paths
  std::map<std::string, uint32_t> fResults;
  std::vector<std::string> fCalls;
};
