#pragma once
// The server's security monitor: an engine monitor that keeps the server's
// users in the system database, decides whether a user name and password log
// in, and (through its extenders) attaches a login to every session.
//
// No password is stored. Every user has a random 64-byte user key, kept only
// wrapped (host/zbllCipherUtils.h): under the user's password (UserUserKey)
// and under the administrators' shared 64-byte admin key (AdminUserKey). An
// administrator's record also holds the admin key wrapped under the user key
// (UserAdminKey). A login succeeds when the user key unwraps with the
// password; it is an administrator's when the admin key then unwraps too.
//
// Users table "$SERVER$Users" (field numbers below are the dictionary order):
//   0 RecRev        record revision
//   1 UserID        GUID, required, a new GUID by default
//   2 UserName      wide string 128, required; unique ignoring case
//   3 UserUserKey   BLOB: user key wrapped under the password
//   4 AdminUserKey  BLOB: user key wrapped under the admin key
//   5 UserAdminKey  BLOB: admin key wrapped under the user key; null for
//                   users who are not administrators
//   6 Disabled      Boolean: no password logins
//   7 ReadAccess    Boolean
//   8 WriteAccess   Boolean
//   indices "byUserID" (UserID) and "byUserName" (UserName, ignoring case;
//   the default), no duplicates.
// Nested table "$SERVER$Users:TablePasswords":
//   0 RecRev, 1 UserID (owner), 2 AliasName ("$ALL$": any alias),
//   3 TableName ("$ALL$": any table), 4 TablePassword (UTF-16 text wrapped
//   under the owner's user key)
//   indices, duplicates allowed, alias and table ignoring case:
//   "byUserAliasTable" (the default), "byUserTableAlias", "byAliasTableUser",
//   "byTableAliasUser".
//
// Threads: the state machine (LoadConfig, start, stop) runs on one thread.
// LogIn may be called from any thread while the monitor is started; each
// login holds its own access container (one private session and two
// cursors) and is used by one thread at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/zbsdCodeRights.h"
#include "engine/zbsdServerEngine.h"
#include "foundation/zbllTypes.h"

class TzbCipherClass;
class TzbDataDictionary;
class TzbReader;
class TzbSystemDatabase;
class TzbThreadSafeStack;
class TzbSecurityConfigAccessContainer;
class TzbSecurityMonitor;
class Variant;

ZB_DECLARE_COMPONENT_EXCEPTION(EzbSecurityMonitorException, EzbAbstractSecurityMonitorException);
ZB_DECLARE_EXCEPTION(EzbSecurityTokenContainerException, EzbBaseException);

using TzbKeyBytes = std::vector<uint8_t>;

// The engine-side lookup of a login's stored table passwords. It returns
// passwords in clear, so it is never offered to remote callers: only the
// three remotable interfaces of a login are.
class IzbLoggedInUserInternal : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5C914078-DEBE-4773-88C4-E24B736CA5F4}"};
  // Appends the passwords stored for (aAlias, aTable), then (aAlias, any
  // table), (any alias, aTable), (any, any); the same password may come more
  // than once. 9986 for an invalid alias or table name (nothing read); 0 for
  // a login without a user.
  virtual uint32_t GetTablePasswords(const std::string& aAlias, const std::string& aTable,
                                     TzbUnicodeStrings& aPasswords) = 0;

 protected:
  ~IzbLoggedInUserInternal() = default;
};

// Users as an older configuration stored them (settings "User_Count" and
// "User_<n>"); read once for the import into the users table.
enum TzbSecurityToken : uint8_t { stAdmin, stRead, stWrite };
using TzbSecurityTokens = uint8_t;  // bit (1 << token)

class IzbSecurityTokenContainer : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2F7A9C41-6E0B-4D83-A5F2-91C4B7E0D356}"};
  virtual TGUID GetSID() = 0;
  virtual std::string GetUserName() = 0;
  // Exact, case-sensitive.
  virtual bool ComparePassword(const std::string& aPassword) = 0;
  virtual bool HasToken(TzbSecurityToken aToken) = 0;

 protected:
  ~IzbSecurityTokenContainer() = default;
};

// Stream form (tagged values): integer version 1 (any other raises
// EzbSecurityTokenContainerException 15498); 16 raw GUID bytes; user name
// and password (string values); a list of token names "stAdmin", "stRead",
// "stWrite" (unknown names are skipped). Read only, never written.
class TzbSecurityTokenContainer : public TzbInterfacedObject, public IzbSecurityTokenContainer {
 public:
  explicit TzbSecurityTokenContainer(TzbReader& aReader);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  TGUID GetSID() override { return stcSID; }
  std::string GetUserName() override { return stcUserName; }
  bool ComparePassword(const std::string& aPassword) override { return aPassword == stcPassword; }
  bool HasToken(TzbSecurityToken aToken) override { return (stcTokens & (1u << aToken)) != 0; }
  // The password itself is needed only to import the user.
  const std::string& Password() const noexcept { return stcPassword; }

 private:
  TGUID stcSID;
  std::string stcUserName;
  std::string stcPassword;
  TzbSecurityTokens stcTokens = 0;
};

// One private connection to the users tables: its own system database (own
// session on the private engine) and a cursor on each table. Used by one
// thread at a time.
class TzbSecurityConfigAccessContainer : public TzbObject {
 public:
  // Opens the system database ("Could not open system database. ..." when no
  // folder is set) and both tables. aFirst also creates a missing users
  // table and restructures one of an older dictionary.
  explicit TzbSecurityConfigAccessContainer(bool aFirst);
  ~TzbSecurityConfigAccessContainer() override;
  TzbSecurityConfigAccessContainer(const TzbSecurityConfigAccessContainer&) = delete;
  TzbSecurityConfigAccessContainer& operator=(const TzbSecurityConfigAccessContainer&) = delete;

  TzbAbstractCursor* Users() const noexcept { return scacUsers; }
  TzbAbstractCursor* TablePasswords() const noexcept { return scacTablePasswords; }

 private:
  uint32_t scacOpenTables(bool aFirst);
  uint32_t scacRestructureUsers();
  void scacCloseCursors() noexcept;

  std::unique_ptr<TzbSystemDatabase> scacSystemDatabase;
  TzbAbstractCursor* scacUsers = nullptr;           // closed by the destructor
  TzbAbstractCursor* scacTablePasswords = nullptr;  // closed by the destructor
};

// Field numbers of the users tables (see the table at the top).
enum TzbUsersField : int32_t {
  ufRecRev = 0,
  ufUserID = 1,
  ufUserName = 2,
  ufUserUserKey = 3,
  ufAdminUserKey = 4,
  ufUserAdminKey = 5,
  ufDisabled = 6,
  ufReadAccess = 7,
  ufWriteAccess = 8,
};
enum TzbTablePasswordsField : int32_t {
  tpfRecRev = 0,
  tpfUserID = 1,
  tpfAliasName = 2,
  tpfTableName = 3,
  tpfTablePassword = 4,
};

inline constexpr char zbUsersTableName[] = "$SERVER$Users";
inline constexpr char zbTablePasswordsTableName[] = "$SERVER$Users:TablePasswords";
inline constexpr char zbAdministratorUserName[] = "Administrator";
// Alias or table name of a table password that applies to any.
inline constexpr char zbAllTablesName[] = "$ALL$";
// Bytes of a user key and of the admin key.
inline constexpr size_t zbUserKeyLength = 64;

// The users dictionaries, built once per process (thread-safe) and validated;
// they live until the program ends.
TzbDataDictionary& zbSecurityUsersDictionary();

// A record buffer of a cursor, freed with it.
class TzbSecurityRecord {
 public:
  explicit TzbSecurityRecord(TzbAbstractCursor* aCursor);
  ~TzbSecurityRecord();
  TzbSecurityRecord(const TzbSecurityRecord&) = delete;
  TzbSecurityRecord& operator=(const TzbSecurityRecord&) = delete;

  uint8_t* Data() const noexcept { return srData; }
  void Clear();
  // Field access through the cursor's fields descriptor.
  Variant Get(int32_t aField) const;
  void Set(int32_t aField, const Variant& aValue);
  bool IsNull(int32_t aField) const;
  // True only when the field holds Boolean true (null counts as false).
  bool GetBoolean(int32_t aField) const;
  std::string GetString(int32_t aField) const;
  // A BLOB field's bytes as a byte-array Variant (null when the field is
  // null), as the unwrapping routines take them.
  Variant GetBlob(int32_t aField) const;
  // Creates a BLOB with aBytes and stores its number in the field (raises
  // the cursor's code on failure); empty bytes set the field null.
  void SetBlob(int32_t aField, const TzbKeyBytes& aBytes);
  // Overwrites the field's BLOB number with null (the wrapped key is
  // forgotten by the buffer; nothing is written to the table).
  void SetNull(int32_t aField);

 private:
  TzbAbstractCursor* srCursor;
  uint8_t* srData;
};

// Runs aBody in a transaction over aCursor's database (not fail-safe, not
// snapshot): commits when aBody returns 0, else rolls back and returns its
// code; an exception rolls back and passes on.
template <class F>
uint32_t zbSecurityInTransaction(TzbAbstractCursor* aCursor, F&& aBody);
uint32_t zbSecurityTransactionStart(TzbAbstractCursor* aCursor);
uint32_t zbSecurityTransactionEnd(TzbAbstractCursor* aCursor, uint32_t aResult) noexcept;

template <class F>
uint32_t zbSecurityInTransaction(TzbAbstractCursor* aCursor, F&& aBody) {
  uint32_t result = zbSecurityTransactionStart(aCursor);
  if (result != 0) return result;
  try {
    result = aBody();
  } catch (...) {
    zbSecurityTransactionEnd(aCursor, 1);
    throw;
  }
  return zbSecurityTransactionEnd(aCursor, result);
}

// The result of one login: a user when the user key unwrapped, an
// administrator when the admin key did too. It holds an access container of
// its monitor for its lifetime. Interfaces answered: IzbLoggedInUser31000 and
// IzbLoggedInUserInternal always, IzbLoggedInAdministrator31000 only for an
// administrator, IzbModifyUser31000 only for a login by admin key (made by
// ModifyUser). The rights are those read at login. Used by one thread at a
// time; it ends before its monitor does.
class TzbLoggedInUser : public TzbAggregatableObject,
                        public IzbLoggedInUser31000,
                        public IzbModifyUser31000,
                        public IzbLoggedInAdministrator31000,
                        public IzbLoggedInUserInternal {
  ZB_CLASS(TzbLoggedInUser, TzbAggregatableObject)

 public:
  // Takes a container from aMonitor's pool and logs in: by password when
  // aAdminKey is empty, else by admin key (Disabled not consulted).
  TzbLoggedInUser(TzbSecurityMonitor* aMonitor, const std::string& aUserName, const std::string& aPassword,
                  const TzbKeyBytes& aAdminKey);
  // Gives the container back to the monitor.
  ~TzbLoggedInUser() override;

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    return TzbAggregatableObject::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbAggregatableObject::_AddRef(); }
  int32_t _Release() override { return TzbAggregatableObject::_Release(); }

  // IzbLoggedInUser31000 (GetIsAdmin, GetHasReadAccess and GetHasWriteAccess
  // serve IzbModifyUser31000 as well).
  std::string GetUserName() override { return liuUserName; }
  bool GetIsUser() override { return !liuUserKey.empty(); }
  bool GetIsAdmin() override { return !liuAdminKey.empty(); }
  bool GetHasReadAccess() override { return liuHasReadAccess; }
  bool GetHasWriteAccess() override { return liuHasWriteAccess; }
  void ChangePassword(const std::string& aPassword) override;

  // IzbModifyUser31000
  void AddTablePassword(const std::string& aAlias, const std::string& aTable, const std::string& aPassword) override;
  void RemoveTablePassword(const std::string& aAlias, const std::string& aTable,
                           const std::string& aPassword) override;
  void RemoveAllTablePasswords() override;
  void SetHasReadAccess(bool aValue) override;
  void SetHasWriteAccess(bool aValue) override;

  // IzbLoggedInAdministrator31000
  TzbUnicodeStrings UserList() override;
  TzbUnicodeStrings AdminList() override;
  bool UserExists(const std::string& aUserName) override;
  void AddUser(const std::string& aUserName, const std::string& aPassword, bool aAsAdmin, bool aReadAccess,
               bool aWriteAccess) override;
  void RemoveUser(const std::string& aUserName) override;
  TzbIntf<IzbModifyUser31000> ModifyUser(const std::string& aUserName) override;
  void GrantAdminKey(const std::string& aUserName) override;
  void RevokeAdminKey(const std::string& aUserName) override;
  void SetUserDisabled(const std::string& aUserName, bool aDisabled) override;
  void SetUserPassword(const std::string& aUserName, const std::string& aPassword) override;

  // IzbLoggedInUserInternal
  uint32_t GetTablePasswords(const std::string& aAlias, const std::string& aTable,
                             TzbUnicodeStrings& aPasswords) override;

  TzbSecurityMonitor* Monitor() const noexcept { return liuMonitor; }
  const std::string& UserID() const noexcept { return liuUserID; }

 private:
  // Looks the user's record up and unwraps its keys; leaves the object
  // without a user when anything does not fit.
  void liuLogIn();
  // Positions the users cursor on the first record whose UserName equals
  // aUserName ignoring case (one key field on the current index) and reads
  // it into aRecord with aLock. 8712 when there is none; other codes of the
  // cursor pass on.
  uint32_t liuFindUser(const std::string& aUserName, TzbSecurityRecord& aRecord, TzbLockType aLock);
  // The key-wrap class of the monitor.
  const TzbCipherClass& liuCipherClass() const;

  TzbSecurityMonitor* liuMonitor;
  TzbSecurityConfigAccessContainer* liuConfigAccess = nullptr;  // the monitor's; given back by the destructor
  std::string liuUserName;
  std::string liuPassword;  // empty for a login by admin key
  TzbKeyBytes liuForAdminKey;
  std::string liuUserID;  // UserID as text once the record was found
  TzbKeyBytes liuUserKey;
  TzbKeyBytes liuAdminKey;
  bool liuHasReadAccess = false;
  bool liuHasWriteAccess = false;

  // --- administration helpers ---
  // Raises "AdminKey required" unless this login is an administrator's.
  void liuRequireAdmin() const;
  // Raises "AdminKey required" unless this login is a handle that an
  // administrator made by ModifyUser: only such a handle changes a user's
  // rights and table passwords.
  void liuRequireModifyHandle() const;
  // In a transaction over the users cursor: finds aUserName with a write
  // lock (8712 when missing), lets aChange (void(TzbSecurityRecord&)) alter
  // the record and modifies it; raises a non-zero result after rolling back.
  template <class F>
  void liuChangeUser(const std::string& aUserName, F&& aChange);
  // The user key of a record through its AdminUserKey; an internal-
  // consistency error when it does not unwrap to a full key.
  TzbKeyBytes liuUserKeyOf(const TzbSecurityRecord& aRecord) const;
};

// The security component. Settings: "MaxSessionCount" (integer, default -1,
// 0 or less: no limit), "AlwaysLoginAdmins" (Boolean, default true),
// "Users" (holds no value; the settings page administers users there) and
// "InitialAdministratorPassword" (password string, default "Vorlind": the
// Administrator's password when the monitor creates it).
//
//   Inactive/Stopped --scStarting--> Started   opens (builds, restructures)
//                                              the users table, ensures the
//                                              Administrator; scStarted
//                                              imports old users
//   Started --scStopping--> Stopped            frees every extender and
//                                              pooled container
class TzbSecurityMonitor : public TzbAbstractSecurityMonitor {
  ZB_CLASS(TzbSecurityMonitor, TzbAbstractSecurityMonitor)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbSecurityMonitorException)

 public:
  explicit TzbSecurityMonitor(TComponent* aOwner = nullptr);
  ~TzbSecurityMonitor() override;

  void SetMaxSessionCount(int32_t aValue) noexcept { aseMaxSessionCount = aValue; }
  void SetAlwaysLoginAdmins(bool aValue) noexcept { aseAlwaysLoginAdmins = aValue; }
  const std::string& InitialAdministratorPassword() const noexcept { return smInitialAdministratorPassword; }
  void SetInitialAdministratorPassword(const std::string& aValue) { smInitialAdministratorPassword = aValue; }
  // No tables and no extenders while designing.
  bool DesignMode() const noexcept { return smDesignMode; }
  void SetDesignMode(bool aValue) noexcept { smDesignMode = aValue; }
  // The key-wrap class of every new wrap (nil until started).
  const TzbCipherClass* CipherClass() const noexcept { return smCipherClass; }
  // The Administrator was created by the current start (cleared once the
  // start is complete).
  bool NewAdminCreated() const noexcept { return smNewAdminCreated; }

  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;

  // Raises "This component must be started ..." unless started. The result
  // always exists; a failed login is not a user.
  TzbIntf<IzbLoggedInUser31000> LogIn(const std::string& aUserName, const std::string& aPassword) override;
  bool IsUser(const std::string& aUserName, const std::string& aPassword) override;
  bool IsAdmin(const std::string& aUserName, const std::string& aPassword) override;
  bool HasUsers() override { return true; }
  bool HasAdmins() override { return true; }
  // Every right; no user of the users tables, so no name, password or
  // stored table password. Needs no started monitor.
  TzbIntf<IzbLoggedInUser31000> InternalLogIn() override;
  // A login of another user by the admin key (for ModifyUser).
  TzbIntf<IzbLoggedInUser31000> smLogInWithAdminKey(const std::string& aUserName, const TzbKeyBytes& aAdminKey);
  // The rights the user with UserID aUserID has now, without a password:
  // an administrator while the users table keeps an admin key for the user
  // (the "Administrator" always), read and write as stored. None for a user
  // that is gone or disabled, and while the monitor is not started.
  TzbCodeRights smUserRights(const TGUID& aUserID);

  // The pool: a pooled container, else a new one. aFirst while the pool
  // holds one is an internal-consistency error.
  TzbSecurityConfigAccessContainer* smAcquireContainer(bool aFirst);
  // Pooled while started, else freed.
  void smReleaseContainer(TzbSecurityConfigAccessContainer* aContainer) noexcept;

  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override;

 protected:
  bool scFollowDependency(TzbStateComponent* aOther, bool aChanging, TzbStateTransition aOtherTransition,
                          TzbState aOtherTo) override;
  void scStarting() override;
  void scStopping() override;
  void scStarted() override;

 private:
  // Creates the Administrator in an empty table (true) or checks that it
  // exists and takes the cipher class from its stored admin key (false).
  bool smEnsureAdministrator(TzbSecurityConfigAccessContainer& aContainer);
  void smImportLegacyUsers();
  // Warns (always written, see lcSecurityWarning) while the Administrator
  // still logs in with the built-in password or with the value of
  // InitialAdministratorPassword.
  void smWarnBuiltInPassword();
  void smFreePool() noexcept;

  std::unique_ptr<TzbThreadSafeStack> smConfigAccessContainers;
  const TzbCipherClass* smCipherClass = nullptr;
  // Users of an old configuration by name, compared ignoring case.
  std::vector<TzbIntf<IzbSecurityTokenContainer>> smUserList;
  std::string smUserListSource;  // the file the old users came from, for the warning
  std::string smInitialAdministratorPassword;
  bool smNewAdminCreated = false;
  bool smDesignMode = false;
  // Containers given back are pooled (from the start until the stop begins);
  // read by the threads that release logins.
  std::atomic<bool> smPooling{false};
};

// --- Security extenders ---

// Extenders answer for zbSecurityExtenderClassID (engine/zbsdServerEngine.h).

// Lets an extender's interface object go of its extender.
class IzbSecurityExtenderInternal : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{C0F68C9E-3CA3-416C-BBD6-23FED8AD0F24}"};
  virtual void Detach() = 0;

 protected:
  ~IzbSecurityExtenderInternal() = default;
};

// Attached by the security monitor to a session and, through eaChildCreate,
// to every object below it (unnamed cursors and cursors on unnamed temporary
// tables excepted); all extenders of a session share its login. Refuses with
// 10498 what the login's rights do not allow (nothing for a login that is not
// a user, nothing inside an IgnoreSecurity section), makes cursors read-only
// (10498 on writes) without write access and write-only without read access.
// While stored code runs for the session on the calling thread, the rights
// are also limited to its creator's (engine/zbsdCodeRights.h), which may
// bring checks to a login that is not a user. A change of a guarded option
// (eaOptionSet, "ALLOWSYSTEMTABLEACCESS") needs an administrator.
class TzbSecurityExtenderBase : public TzbBaseEngineExtender {
  ZB_CLASS(TzbSecurityExtenderBase, TzbBaseEngineExtender)

 public:
  // Joined to its monitor and object by the monitor's attach (bemAttach).
  TzbSecurityExtenderBase(TzbSecurityMonitor* aSecurityMonitor, TzbExtendableServerObject* aExtendableObject,
                          TzbIntf<IzbLoggedInUser31000> aLoggedInUser);
  // Detaches the interface object, which may live on.
  ~TzbSecurityExtenderBase() override;

  // Only zbSecurityExtenderClassID: the interface object (made on first use)
  // answers aInterfaceID; E_NOINTERFACE otherwise. Runs under the object's
  // extender lock, which also guards sebInterface.
  HRESULT beeCreateInstanceFor(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                               void** aInterface) override;
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;

  TzbSecurityMonitor* SecurityMonitor() const noexcept;
  const TzbIntf<IzbLoggedInUser31000>& LoggedInUser() const noexcept { return sebLoggedInUser; }

 protected:
  // eaCreate of a session: the session limit (the session extender's).
  virtual uint32_t sebSessionCreated() { return 0; }

 private:
  // The login's rights, limited by the stored code running for the session
  // on this thread (engine/zbsdCodeRights.h).
  TzbCodeRights sebRights() const;
  uint32_t sebCursorCreated(TObject* aCursor, const TzbCodeRights& aRights);
  void sebChildCreated(TObject* aChild);

  TzbIntf<IzbLoggedInUser31000> sebLoggedInUser;
  TzbIntf<IInterface> sebInterface;
};

// A session's extender: logs in with the session's user name and password
// when created (an exception fails the session's creation), flags the
// session authenticated when that login is a user, holds the session limit
// and adds the user's stored table passwords for encrypted tables.
//
// Session limit: MaxSessionCount above 0 caps the sessions of the engine;
// an administrator's session passes when AlwaysLoginAdmins is true. Opens at
// the same moment are counted under one lock: the engine counts a new
// session only after its extenders agreed, so the check takes the larger of
// the engine's count and the number of sessions the monitor's extenders have
// admitted and not yet let go.
class TzbSecurityExtenderSession : public TzbSecurityExtenderBase {
  ZB_CLASS(TzbSecurityExtenderSession, TzbSecurityExtenderBase)

 public:
  TzbSecurityExtenderSession(TzbSecurityMonitor* aSecurityMonitor, TzbAbstractSession* aSession);
  ~TzbSecurityExtenderSession() override;

  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;

 protected:
  uint32_t sebSessionCreated() override;

 private:
  // aInternal: the internal login, for the engine's own session.
  TzbSecurityExtenderSession(TzbSecurityMonitor* aSecurityMonitor, TzbAbstractSession* aSession, bool aInternal);

  bool sesAdmitted = false;  // counted against the limit until freed
  bool sesInternal;           // the engine's own session: never limited
};

// What a caller outside the engine gets for a session's (or any object's
// below it) "<Extenders>" request: the login and the monitor's component
// interface. Keeps working after its extender is gone.
class TzbSecurityExtenderInterface : public TzbAggregatableObject,
                                     public IzbSecurityExtender31000,
                                     public IzbSecurityExtenderInternal,
                                     public IzbCodeRightsLookup {
 public:
  explicit TzbSecurityExtenderInterface(TzbSecurityExtenderBase* aExtender);

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    return TzbAggregatableObject::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbAggregatableObject::_AddRef(); }
  int32_t _Release() override { return TzbAggregatableObject::_Release(); }

  TzbIntf<IzbAbstractSecurityMonitorComponentInfo31000> GetSecurityMonitor() override { return seiMonitor; }
  TzbIntf<IzbLoggedInUser31000> GetLoggedInUser() override { return seiLoggedInUser; }
  void Detach() override { seiExtender.store(nullptr); }
  // The login's user, ccEngine for the internal login, ccUnchecked for a
  // login that is no user.
  TzbCodeCreator GetLoginCreator() override;
  // Through the monitor of the extender; none once it is detached.
  TzbCodeRights GetCreatorRights(const TzbCodeCreator& aCreator) override;

  TzbSecurityExtenderBase* Extender() const noexcept { return seiExtender.load(); }

 private:
  std::atomic<TzbSecurityExtenderBase*> seiExtender;
  TzbIntf<IzbLoggedInUser31000> seiLoggedInUser;
  TzbIntf<IzbAbstractSecurityMonitorComponentInfo31000> seiMonitor;
};
