// User administration through a login (TzbLoggedInUser): what a user may do
// to itself, what an administrator may do to the user list and to one other
// user, and the engine-side lookup of a user's stored table passwords.
//
// Keys never change hands in clear: a user's password is replaced by
// wrapping the same user key under the new password (so everything wrapped
// under the user key, its table passwords and its copy of the admin key,
// stays readable); an administrator reaches another user's key through
// AdminUserKey. Every wrap that is stored is read back and unwrapped before
// the change is committed.
//
// Record changes run in a transaction over the changed table and take a write
// lock on the changed record; RemoveUser and RemoveAllTablePasswords are a
// single delete each and run without one.

#include <string>
#include <utility>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "host/zbllCipherUtils.h"
#include "host/zbsrSecurityMonitor.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

constexpr const char* kIndexByUserAliasTable = "byUserAliasTable";

[[noreturn]] void Inconsistent(int aLine) { zbAssertionFailure("zbsrSecurityMonitorAdmin", aLine); }

bool IsAdministrator(const std::string& aUserName) {
  return zbCompareTextLocale(aUserName, zbAdministratorUserName) == 0;
}

[[noreturn]] void Raise(const TComponent* aMonitor, uint32_t aErrorCode, const char* aText) {
  throw EzbSecurityMonitorException(aMonitor, aErrorCode, aText);
}

void CheckPassword(const TComponent* aMonitor, const std::string& aPassword, const char* aText) {
  if (aPassword.empty()) Raise(aMonitor, zbErr::InvalidParameter, aText);
}

// 0 when both names are empty or valid identifiers; else 9986 with the
// identifier check's text pending.
uint32_t CheckAliasAndTable(const std::string& aAlias, const std::string& aTable) {
  uint32_t result = zbCheckValidIdentifier(aAlias, zbErr::InvalidParameter, true, true);
  if (result == 0) result = zbCheckValidIdentifier(aTable, zbErr::InvalidParameter, true, true);
  return result;
}

std::string OrAll(const std::string& aName) { return aName.empty() ? std::string(zbAllTablesName) : aName; }

// Stores aWrapped in aField and checks that what the table now holds unwraps
// under aKey to aExpected.
void StoreUnderKey(TzbSecurityRecord& aRecord, int32_t aField, const TzbKeyBytes& aWrapped, const TzbKeyBytes& aKey,
                   const TzbKeyBytes& aExpected) {
  aRecord.SetBlob(aField, aWrapped);
  if (zbUnwrapWithKey(aKey, aRecord.GetBlob(aField)) != aExpected) Inconsistent(__LINE__);
}

void StoreUnderPassword(TzbSecurityRecord& aRecord, int32_t aField, const TzbKeyBytes& aWrapped,
                        const std::u16string& aPassword, const TzbKeyBytes& aExpected) {
  aRecord.SetBlob(aField, aWrapped);
  if (zbUnwrapWithPassword(aPassword, aRecord.GetBlob(aField)) != aExpected) Inconsistent(__LINE__);
}

// Sets the range of aCursor (on "byUserAliasTable") to the table passwords of
// one owner for one alias and table.
uint32_t SetPasswordRange(TzbAbstractCursor* aCursor, TzbSecurityRecord& aKey, const std::string& aUserID,
                          const std::string& aAlias, const std::string& aTable) {
  aKey.Clear();
  aKey.Set(tpfUserID, Variant(TGUID(aUserID)));
  aKey.Set(tpfAliasName, Variant(zbUtf8ToUtf16(aAlias)));
  aKey.Set(tpfTableName, Variant(zbUtf8ToUtf16(aTable)));
  return aCursor->RangeSet(3, 0, false, aKey.Data(), true, 3, 0, false, aKey.Data(), true);
}

}  // namespace

// --- Checks and the change of one record -------------------------------------------

void TzbLoggedInUser::liuRequireAdmin() const {
  if (liuAdminKey.empty()) throw EzbSecurityMonitorException(liuMonitor, "AdminKey required");
}

void TzbLoggedInUser::liuRequireModifyHandle() const {
  // A user's own login must not change its own rights or table passwords.
  if (liuForAdminKey.empty() || liuUserKey.empty())
    throw EzbSecurityMonitorException(liuMonitor, "AdminKey required");
}

template <class F>
void TzbLoggedInUser::liuChangeUser(const std::string& aUserName, F&& aChange) {
  TzbAbstractCursor* users = liuConfigAccess->Users();
  zbCheck(users->RangeReset());
  TzbSecurityRecord record(users);
  const uint32_t result = zbSecurityInTransaction(users, [&]() -> uint32_t {
    uint32_t code = liuFindUser(aUserName, record, zbltWriteLock);
    if (code != 0) return code;
    aChange(record);
    return users->RecordModify(record.Data(), true);
  });
  zbCheck(result);
}

TzbKeyBytes TzbLoggedInUser::liuUserKeyOf(const TzbSecurityRecord& aRecord) const {
  TzbKeyBytes userKey = zbUnwrapWithKey(liuAdminKey, aRecord.GetBlob(ufAdminUserKey));
  // Wrapping under an empty key would give the wrapped data away.
  if (userKey.size() != zbUserKeyLength) Inconsistent(__LINE__);
  return userKey;
}

// --- IzbLoggedInUser31000 ---------------------------------------------------------------

void TzbLoggedInUser::ChangePassword(const std::string& aPassword) {
  if (!GetIsUser()) Raise(liuMonitor, zbErr::UnknownUserOrPassword, "Must be logged in to change password");
  CheckPassword(liuMonitor, aPassword, "New password can not be empty");
  const std::u16string password = zbUtf8ToUtf16(aPassword);
  liuChangeUser(liuUserName, [&](TzbSecurityRecord& aRecord) {
    if (zbUnwrapWithPassword(zbUtf8ToUtf16(liuPassword), aRecord.GetBlob(ufUserUserKey)) != liuUserKey)
      Inconsistent(__LINE__);
    StoreUnderPassword(aRecord, ufUserUserKey, zbWrapBytesWithPassword(liuCipherClass(), password, liuUserKey),
                       password, liuUserKey);
  });
  liuPassword = aPassword;
}

// --- IzbModifyUser31000 ------------------------------------------------------------------

void TzbLoggedInUser::AddTablePassword(const std::string& aAlias, const std::string& aTable,
                                       const std::string& aPassword) {
  liuRequireModifyHandle();
  CheckPassword(liuMonitor, aPassword, "Password can not be empty");
  zbCheck(CheckAliasAndTable(aAlias, aTable));
  TzbAbstractCursor* passwords = liuConfigAccess->TablePasswords();
  zbCheck(passwords->RangeReset());
  TzbSecurityRecord record(passwords);
  const uint32_t result = zbSecurityInTransaction(passwords, [&]() -> uint32_t {
    uint32_t code = 0;
    try {
      record.Clear();
      record.Set(tpfUserID, Variant(TGUID(liuUserID)));
      record.Set(tpfAliasName, Variant(zbUtf8ToUtf16(OrAll(aAlias))));
      record.Set(tpfTableName, Variant(zbUtf8ToUtf16(OrAll(aTable))));
      record.SetBlob(tpfTablePassword,
                     zbWrapStringWithKey(liuCipherClass(), liuUserKey, zbUtf8ToUtf16(aPassword)));
      code = passwords->RecordInsert(zbltNoLock, record.Data());
    } catch (...) {
      record.SetNull(tpfTablePassword);
      throw;
    }
    if (code != 0) record.SetNull(tpfTablePassword);
    return code == zbErr::KeyViolation ? zbErr::NameNotUnique : code;
  });
  zbCheck(result);
}

void TzbLoggedInUser::RemoveTablePassword(const std::string& aAlias, const std::string& aTable,
                                          const std::string& aPassword) {
  liuRequireModifyHandle();
  zbCheck(CheckAliasAndTable(aAlias, aTable));
  TzbAbstractCursor* passwords = liuConfigAccess->TablePasswords();
  zbCheck(passwords->RangeReset());
  TzbSecurityRecord key(passwords);
  TzbSecurityRecord record(passwords);
  const uint32_t result = zbSecurityInTransaction(passwords, [&]() -> uint32_t {
    uint32_t code = passwords->SwitchToIndex(kIndexByUserAliasTable, 0, false);
    if (code == 0) code = SetPasswordRange(passwords, key, liuUserID, OrAll(aAlias), OrAll(aTable));
    if (code != 0) return code;
    if (aPassword.empty()) return passwords->DeleteRecords();
    const std::u16string password = zbUtf8ToUtf16(aPassword);
    code = passwords->SetToBegin();
    while (code == 0) {
      record.Clear();
      code = passwords->RecordGetNext(zbltNoLock, record.Data());
      if (code == 0 && zbUnwrapStringWithKey(liuUserKey, record.GetBlob(tpfTablePassword)) == password)
        code = passwords->RecordDelete(record.Data());
    }
    return code == zbErr::AtEndOfTable ? 0 : code;
  });
  zbCheck(result);
}

void TzbLoggedInUser::RemoveAllTablePasswords() {
  liuRequireModifyHandle();
  TzbAbstractCursor* passwords = liuConfigAccess->TablePasswords();
  TzbSecurityRecord key(passwords);
  key.Set(tpfUserID, Variant(TGUID(liuUserID)));
  uint32_t result = passwords->SwitchToIndex(kIndexByUserAliasTable, 0, false);
  if (result == 0 && passwords->RangeSet(1, 0, false, key.Data(), true, 1, 0, false, key.Data(), true) != 0)
    result = zbErr::ObjectNotFound;
  if (result == 0) result = passwords->DeleteRecords();
  if (result != 0) throw EzbSecurityMonitorException(liuMonitor, result);
}

void TzbLoggedInUser::SetHasReadAccess(bool aValue) {
  liuRequireModifyHandle();
  if (!aValue && IsAdministrator(liuUserName))
    Raise(liuMonitor, zbErr::InvalidName, "Read access can not be removed from User \"Administrator\"");
  liuChangeUser(liuUserName, [&](TzbSecurityRecord& aRecord) {
    aRecord.Set(ufReadAccess, Variant(aValue));
  });
  liuHasReadAccess = aValue;
}

void TzbLoggedInUser::SetHasWriteAccess(bool aValue) {
  liuRequireModifyHandle();
  if (!aValue && IsAdministrator(liuUserName))
    Raise(liuMonitor, zbErr::InvalidName, "Write access can not be removed from User \"Administrator\"");
  liuChangeUser(liuUserName, [&](TzbSecurityRecord& aRecord) {
    aRecord.Set(ufWriteAccess, Variant(aValue));
  });
  liuHasWriteAccess = aValue;
}

// --- IzbLoggedInAdministrator31000 -----------------------------------------------------

TzbUnicodeStrings TzbLoggedInUser::UserList() {
  liuRequireAdmin();
  TzbAbstractCursor* users = liuConfigAccess->Users();
  TzbSecurityRecord record(users);
  TzbUnicodeStrings names;
  uint32_t result = users->SetToBegin();
  while (result == 0) {
    result = users->RecordGetNext(zbltNoLock, record.Data());
    if (result == 0) names.push_back(record.GetString(ufUserName));
  }
  if (result != zbErr::AtEndOfTable) zbCheck(result);
  return names;
}

TzbUnicodeStrings TzbLoggedInUser::AdminList() {
  liuRequireAdmin();
  TzbAbstractCursor* users = liuConfigAccess->Users();
  TzbSecurityRecord record(users);
  TzbUnicodeStrings names;
  uint32_t result = users->SetToBegin();
  while (result == 0) {
    result = users->RecordGetNext(zbltNoLock, record.Data());
    if (result != 0) break;
    const TzbKeyBytes userKey = zbUnwrapWithKey(liuAdminKey, record.GetBlob(ufAdminUserKey));
    if (userKey.empty()) continue;
    if (zbUnwrapWithKey(userKey, record.GetBlob(ufUserAdminKey)) == liuAdminKey)
      names.push_back(record.GetString(ufUserName));
  }
  if (result != zbErr::AtEndOfTable) zbCheck(result);
  return names;
}

bool TzbLoggedInUser::UserExists(const std::string& aUserName) {
  TzbSecurityRecord record(liuConfigAccess->Users());
  const uint32_t result = liuFindUser(aUserName, record, zbltNoLock);
  if (result == zbErr::ObjectNotFound) return false;
  zbCheck(result);
  return true;
}

void TzbLoggedInUser::AddUser(const std::string& aUserName, const std::string& aPassword, bool aAsAdmin,
                              bool aReadAccess, bool aWriteAccess) {
  liuRequireAdmin();
  if (IsAdministrator(aUserName)) Raise(liuMonitor, zbErr::InvalidName, "User \"Administrator\" can not be added");
  CheckPassword(liuMonitor, aPassword, "Password can not be empty");
  TzbAbstractCursor* users = liuConfigAccess->Users();
  zbCheck(users->RangeReset());
  TzbSecurityRecord record(users);
  const TzbCipherClass& cipher = liuCipherClass();
  const std::u16string password = zbUtf8ToUtf16(aPassword);
  const uint32_t result = zbSecurityInTransaction(users, [&]() -> uint32_t {
    uint32_t code = 0;
    // The buffer forgets every wrapped key it was given unless the insert
    // took them.
    auto forgetKeys = [&] {
      record.SetNull(ufUserUserKey);
      record.SetNull(ufUserAdminKey);
      record.SetNull(ufAdminUserKey);
    };
    try {
      record.Set(ufUserName, Variant(zbUtf8ToUtf16(aUserName)));
      record.SetBlob(ufUserUserKey, zbNewKeyWithPassword(cipher, password, zbUserKeyLength));
      const TzbKeyBytes userKey = zbUnwrapWithPassword(password, record.GetBlob(ufUserUserKey));
      if (userKey.size() != zbUserKeyLength) Inconsistent(__LINE__);
      if (aAsAdmin)
        StoreUnderKey(record, ufUserAdminKey, zbWrapBytesWithKey(cipher, userKey, liuAdminKey), userKey, liuAdminKey);
      record.Set(ufReadAccess, Variant(aReadAccess));
      record.Set(ufWriteAccess, Variant(aWriteAccess));
      StoreUnderKey(record, ufAdminUserKey, zbWrapBytesWithKey(cipher, liuAdminKey, userKey), liuAdminKey, userKey);
      code = users->RecordInsert(zbltNoLock, record.Data());
    } catch (...) {
      forgetKeys();
      throw;
    }
    if (code != 0) forgetKeys();
    return code == zbErr::KeyViolation ? zbErr::NameNotUnique : code;
  });
  zbCheck(result);
}

void TzbLoggedInUser::RemoveUser(const std::string& aUserName) {
  liuRequireAdmin();
  if (IsAdministrator(aUserName)) Raise(liuMonitor, zbErr::InvalidName, "User \"Administrator\" can not be removed");
  TzbAbstractCursor* users = liuConfigAccess->Users();
  TzbSecurityRecord record(users);
  uint32_t result = liuFindUser(aUserName, record, zbltNoLock);
  if (result == 0) result = users->RecordDelete(record.Data());
  if (result != 0) throw EzbSecurityMonitorException(liuMonitor, result);
}

TzbIntf<IzbModifyUser31000> TzbLoggedInUser::ModifyUser(const std::string& aUserName) {
  liuRequireAdmin();
  const TzbIntf<IzbLoggedInUser31000> login = liuMonitor->smLogInWithAdminKey(aUserName, liuAdminKey);
  TzbIntf<IzbModifyUser31000> modify = login.Query<IzbModifyUser31000>();
  if (!login->GetIsUser() || !modify) Raise(liuMonitor, zbErr::UnknownUserOrPassword, "Invalid username");
  return modify;
}

void TzbLoggedInUser::GrantAdminKey(const std::string& aUserName) {
  liuRequireAdmin();
  if (IsAdministrator(aUserName)) return;
  liuChangeUser(aUserName, [&](TzbSecurityRecord& aRecord) {
    const TzbKeyBytes userKey = liuUserKeyOf(aRecord);
    StoreUnderKey(aRecord, ufUserAdminKey, zbWrapBytesWithKey(liuCipherClass(), userKey, liuAdminKey), userKey,
                  liuAdminKey);
  });
}

void TzbLoggedInUser::RevokeAdminKey(const std::string& aUserName) {
  liuRequireAdmin();
  constexpr const char* kText = "AdminKey can not be revoked from User \"Administrator\"";
  if (IsAdministrator(aUserName)) Raise(liuMonitor, zbErr::InvalidName, kText);
  liuChangeUser(aUserName, [&](TzbSecurityRecord& aRecord) {
    // Deleted, not only forgotten: no copy of the admin key stays behind.
    aRecord.SetBlob(ufUserAdminKey, {});
  });
}

void TzbLoggedInUser::SetUserDisabled(const std::string& aUserName, bool aDisabled) {
  liuRequireAdmin();
  constexpr const char* kText = "User \"Administrator\" can not be disabled";
  if (IsAdministrator(aUserName)) Raise(liuMonitor, zbErr::InvalidName, kText);
  liuChangeUser(aUserName, [&](TzbSecurityRecord& aRecord) {
    aRecord.Set(ufDisabled, Variant(aDisabled));
  });
}

void TzbLoggedInUser::SetUserPassword(const std::string& aUserName, const std::string& aPassword) {
  liuRequireAdmin();
  CheckPassword(liuMonitor, aPassword, "Password can not be empty");
  const std::u16string password = zbUtf8ToUtf16(aPassword);
  liuChangeUser(aUserName, [&](TzbSecurityRecord& aRecord) {
    const TzbKeyBytes userKey = liuUserKeyOf(aRecord);
    StoreUnderPassword(aRecord, ufUserUserKey, zbWrapBytesWithPassword(liuCipherClass(), password, userKey),
                       password, userKey);
  });
}

// --- IzbLoggedInUserInternal ---------------------------------------------------------

uint32_t TzbLoggedInUser::GetTablePasswords(const std::string& aAlias, const std::string& aTable,
                                            TzbUnicodeStrings& aPasswords) {
  uint32_t result = CheckAliasAndTable(aAlias, aTable);
  // Nothing stored for the user unwraps without its key.
  if (result != 0 || liuUserID.empty() || liuUserKey.empty()) return result;
  try {
    TzbAbstractCursor* passwords = liuConfigAccess->TablePasswords();
    result = passwords->SwitchToIndex(kIndexByUserAliasTable, 0, false);
    if (result != 0) return result;
    TzbSecurityRecord key(passwords);
    TzbSecurityRecord record(passwords);
    const std::pair<std::string, std::string> passes[] = {
        {aAlias, aTable}, {aAlias, zbAllTablesName}, {zbAllTablesName, aTable}, {zbAllTablesName, zbAllTablesName}};
    for (const auto& [alias, table] : passes) {
      result = SetPasswordRange(passwords, key, liuUserID, alias, table);
      if (result == 0) result = passwords->SetToBegin();
      while (result == 0) {
        record.Clear();
        result = passwords->RecordGetNext(zbltNoLock, record.Data());
        if (result != 0) break;
        const std::u16string password = zbUnwrapStringWithKey(liuUserKey, record.GetBlob(tpfTablePassword));
        if (!password.empty()) aPasswords.push_back(zbUtf16ToUtf8(password));
      }
      if (result == zbErr::AtEndOfTable) result = 0;
    }
  } catch (...) {
    result = zbConvertCurrentException();
  }
  return result;
}
