#pragma once
// The account operations of the command line and of the service's
// installation: each answers a system error code, 0 on success, which the
// caller turns into the service application's error. They go through the
// process-wide account manager (platform/zbAccountManager.h).
//
// Users: "domain\user", ".\user" or a bare "user". This system knows local
// accounts only, so a domain is "." or empty (or the machine's own host
// name); any other domain answers zbAccountNotSupported instead of acting
// on a local user of the same name.

#include <cstdint>
#include <string>

// The access mask of full access, the only one this system grants.
inline constexpr uint32_t zbGenericAllAccess = 0x10000000;

// Creates a local user with the password. When the name is taken (by a
// user or a group): 0 when the password is that user's, zbAccountUserExists
// when it is not, zbAccountNotSupported when it cannot be checked here.
uint32_t zbAddUserAccount(const std::string& aUser, const std::string& aPassword, const std::string& aDomain);
uint32_t zbDeleteUserAccount(const std::string& aUser, const std::string& aDomain);
// The domain is not used: groups are local. 0 also for a member already.
uint32_t zbAddToLocalGroup(const std::string& aUser, const std::string& aGroup, const std::string& aDomain);
uint32_t zbRemoveFromLocalGroup(const std::string& aUser, const std::string& aGroup, const std::string& aDomain);
// "SeServiceLogonRight" is granted; other rights, and revoking, are not
// supported here.
uint32_t zbAddPrivilege(const std::string& aUser, const std::string& aRight);
uint32_t zbRemovePrivilege(const std::string& aUser, const std::string& aRight);
// Full access for the user named after the first "\" of aUser, inherited by
// what is created below a folder later; entries already there are kept.
// Another mask than zbGenericAllAccess is not supported.
uint32_t zbSetAccessRights(const std::string& aPath, const std::string& aUser, uint32_t aAccessMask);
