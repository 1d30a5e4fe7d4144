// The security monitor's users tables, their access containers and the
// login. User administration through a login is in zbsrSecurityMonitorAdmin.

#include "host/zbsrSecurityMonitor.h"

#include <chrono>
#include <thread>
#include <utility>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllCipher.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllUtils.h"
#include "host/zbllCipherUtils.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

// Each cursor a container opens gets this timeout, both the users cursor and the one on the nested
// passwords table.
constexpr uint32_t kCursorTimeout = 10000;  // ms
// Three places share it: the constructor's starting value, the default of the setting, and the
// trial login in smWarnBuiltInPassword. They must stay in step, or the warning tests a password
// that the start no longer hands out.
constexpr const char* kBuiltInPassword = "Vorlind";
// Both the width of the UserName field and the limit in FindUserRecord. Changing it makes the
// dictionary differ from the stored table, so the next start restructures that table. A character
// outside the basic plane takes two units, so 64 of them fill the field.
constexpr int32_t kUserNameLength = 128;  // UTF-16 units
constexpr const char* kNoFolderText =
    "Could not open system database. Please make sure zbSetSystemDatabaseFolder has been called";

// For states that the rest of the code rules out, not for bad input; it does not return, so
// callers need no path after it.
[[noreturn]] void Inconsistent(int aLine) { zbAssertionFailure("zbsrSecurityMonitor", aLine); }

// The name alone makes the built-in user: liuLogIn and smUserRights grant it read and write access
// whatever its record's flags say, and smImportLegacyUsers does not add it a second time.
bool IsAdministrator(const std::string& aUserName) {
  return zbCompareTextLocale(aUserName, zbAdministratorUserName) == 0;
}

// --- The users dictionary -------------------------------------------------------------

// Variable-length, compressed records and BLOBs of the default class.
void DescribeStorage(TzbBaseTableDescriptor& aTable) {
  auto* record = static_cast<TzbHeapRecordDescriptor*>(
      aTable.AddRecordDescriptor(TzbBaseTableDescriptor::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
  record->SetRecordEngine("Variable");
  record->AddRecordCompressionDescriptor();
  aTable.AddBlobDescriptor();
}

// One part of a compound key; Field is the field's number in the dictionary.
struct TKeyField {
  int32_t Field;
  bool IgnoreCase;
};

// The order of aFields is the order of the key's parts, so a search can fix the leading ones and
// leave the rest open.
void AddIndex(TzbBaseTableDescriptor& aTable, const std::string& aName, TzbIndexDups aDups,
              std::initializer_list<TKeyField> aFields) {
  TzbIndexDescriptor* index = aTable.EnsureIndicesDescriptor()->AddIndex(
      aName, 0, aDups, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
  for (const TKeyField& field : aFields) {
    if (!field.IgnoreCase) {
      key->Add(field.Field);
      continue;
    }
    // Only the text key field descriptor can be told to ignore case, so it is asked for by class;
    // the other fields take the default kind above.
    auto* text = static_cast<TzbTextKeyFieldDescriptor*>(
        key->Add(field.Field, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()));
    text->SetIgnoreCase(true);
  }
}

// Records and keys address these fields by number through the uf and tpf constants, so the order
// of the AddField calls must agree with those constants. Any change here also makes existing
// tables differ, which scacOpenTables answers with a restructure at the next start.
void BuildUsersDictionary(TzbDataDictionary& aDict) {
  DescribeStorage(aDict);
  TzbFieldsDescriptor& users = *aDict.FieldsDescriptor();
  users.AddField("RecRev", "", zbtRecRev, 0, 0, false);
  // smEnsureAdministrator inserts its record without setting a UserID; the new id comes from this
  // default value.
  users.AddField("UserID", "", zbtGuid, 0, 0, true)
      ->AddDefaultValue(TzbFieldDescriptor::TzbDefaultValueClass::For<TzbAutoGuidDefaultValueDescriptor>());
  users.AddField("UserName", "", zbtWideString, kUserNameLength, 0, true);
  // Three wrapped forms of two keys. UserUserKey is the user's own key under the password,
  // AdminUserKey is that same key under the admin key, and UserAdminKey is the admin key under the
  // user's key. The last is filled for administrators; a null there means an ordinary user, which
  // smUserRights relies on.
  users.AddField("UserUserKey", "", zbtBlob, 0, 0, false);
  users.AddField("AdminUserKey", "", zbtBlob, 0, 0, false);
  users.AddField("UserAdminKey", "", zbtBlob, 0, 0, false);
  users.AddField("Disabled", "", zbtBoolean, 0, 0, false);
  users.AddField("ReadAccess", "", zbtBoolean, 0, 0, false);
  users.AddField("WriteAccess", "", zbtBoolean, 0, 0, false);
  aDict.EnsureIndicesDescriptor()->RemoveIndex("Sequential Access Index");
  AddIndex(aDict, "byUserID", idNone, {{ufUserID, false}});
  // No duplicates and no regard to case: once "Bob" is stored, "BOB" is refused as a second user.
  // FindUserRecord depends on this when it takes the first match as the user.
  AddIndex(aDict, "byUserName", idNone, {{ufUserName, true}});
  // FindUserRecord builds its key from UserName alone and so needs the users cursor to stand on
  // this index. No code here moves a cursor to another one, and pooled cursors are handed on as
  // they are.
  aDict.IndicesDescriptor()->SetDefaultIndex(aDict.GetIndexFromName("byUserName"));

  TzbNestedTableDescriptor& passwords = *aDict.TablesDescriptor()->AddTable("TablePasswords");
  DescribeStorage(passwords);
  TzbFieldsDescriptor& fields = *passwords.FieldsDescriptor();
  fields.AddField("RecRev", "", zbtRecRev, 0, 0, false);
  fields.AddField("UserID", "", zbtGuid, 0, 0, true);
  fields.AddField("AliasName", "", zbtWideString, 128, 0, false);
  fields.AddField("TableName", "", zbtWideString, 128, 0, false);
  fields.AddField("TablePassword", "", zbtBlob, 0, 0, true);
  passwords.EnsureIndicesDescriptor()->RemoveIndex("Sequential Access Index");
  // The four indexes hold the same three fields in different orders, so that entries can be
  // searched by user, by alias or by table first. Names ignore case, the UserID is compared
  // exactly, and duplicates are allowed.
  AddIndex(passwords, "byUserAliasTable", idAll, {{tpfUserID, false}, {tpfAliasName, true}, {tpfTableName, true}});
  AddIndex(passwords, "byUserTableAlias", idAll, {{tpfUserID, false}, {tpfTableName, true}, {tpfAliasName, true}});
  AddIndex(passwords, "byAliasTableUser", idAll, {{tpfAliasName, true}, {tpfTableName, true}, {tpfUserID, false}});
  AddIndex(passwords, "byTableAliasUser", idAll, {{tpfTableName, true}, {tpfAliasName, true}, {tpfUserID, false}});
  passwords.IndicesDescriptor()->SetDefaultIndex(passwords.GetIndexFromName("byUserAliasTable"));

  aDict.CheckValid(true);
}

// --- Key lookups -----------------------------------------------------------------------

// The first record of aCursor (on "byUserName") whose UserName equals
// aUserName ignoring case, read into aRecord with aLock; 8712 when none.
uint32_t FindUserRecord(TzbAbstractCursor* aCursor, const std::string& aUserName, TzbSecurityRecord& aRecord,
                        TzbLockType aLock) {
  // No user has a name wider than the field: such a name is unknown like
  // any other, not an error that tells the two apart.
  if (zbUtf8ToUtf16(aUserName).size() > static_cast<size_t>(kUserNameLength)) return zbErr::ObjectNotFound;
  // The key is a second record buffer of the same cursor in which only UserName is filled, the one
  // field the index reads.
  TzbSecurityRecord key(aCursor);
  key.Set(ufUserName, Variant(zbUtf8ToUtf16(aUserName)));
  uint32_t result;
  if (aLock == zbltNoLock) {
    // Without a lock one call finds and reads the record. With a lock the cursor is first placed
    // at the key, and the read that follows takes the lock together with the data.
    result = aCursor->RecordGetForKey(1, 0, false, key.Data(), aRecord.Data(), true, true);
  } else {
    result = aCursor->SetToKey(skaEqualFirst, 1, 0, false, key.Data());
    if (result == 0) result = aCursor->RecordGetNext(aLock, aRecord.Data());
  }
  // A missing key and a position past the last record both mean that there is no such user;
  // callers then have one code to test. Other errors pass through unchanged.
  if (result == zbErr::NotFound || result == zbErr::AtEndOfTable) return zbErr::ObjectNotFound;
  // The index and this comparison must agree on what counts as the same name. If they did not, the
  // caller would go on with another user's record, so the mismatch stops here.
  if (result == 0 && zbCompareTextLocale(aRecord.GetString(ufUserName), aUserName) != 0) Inconsistent(__LINE__);
  return result;
}

}  // namespace

// C++ runs the initializer of a local static once, and other threads wait for it, so no lock is
// needed. The reference is not const, yet each container shares the object: callers must not
// change it.
TzbDataDictionary& zbSecurityUsersDictionary() {
  // Built once, then only read; it lives until the program ends.
  static TzbDataDictionary* const sDictionary = [] {
    auto* dict = new TzbDataDictionary();
    BuildUsersDictionary(*dict);
    return dict;
  }();
  return *sDictionary;
}

// --- TzbSecurityRecord -----------------------------------------------------------------

TzbSecurityRecord::TzbSecurityRecord(TzbAbstractCursor* aCursor)
    : srCursor(aCursor), srData(aCursor->RecordBufferAlloc()) {}

// The buffer goes back through the cursor that made it, so a record must be destroyed before its
// cursor is closed or its container is given away.
TzbSecurityRecord::~TzbSecurityRecord() { srCursor->RecordBufferFree(srData); }

void TzbSecurityRecord::Clear() { srCursor->RecordBufferClear(srData); }

Variant TzbSecurityRecord::Get(int32_t aField) const { return srCursor->GetFieldAsVariant(srData, aField); }

void TzbSecurityRecord::Set(int32_t aField, const Variant& aValue) {
  srCursor->SetFieldAsVariant(srData, aField, aValue);
}

// Asks the record itself without fetching the value, which lets smUserRights test for an admin key
// without reading the BLOB.
bool TzbSecurityRecord::IsNull(int32_t aField) const {
  return srCursor->TableDescriptor()->FieldsDescriptor()->IsRecordFieldNull(aField, srData);
}

// Null reads as false: a record whose Disabled was never set is enabled, and one whose ReadAccess
// was never set has no read access.
bool TzbSecurityRecord::GetBoolean(int32_t aField) const {
  const Variant value = Get(aField);
  return !value.IsNull() && !value.IsEmpty() && value.AsBoolean();
}

// A null field and an empty text look alike to the caller; use IsNull where the difference
// matters.
std::string TzbSecurityRecord::GetString(int32_t aField) const {
  const Variant value = Get(aField);
  return value.IsNull() || value.IsEmpty() ? std::string() : value.AsString();
}

Variant TzbSecurityRecord::GetBlob(int32_t aField) const { return Get(aField); }

// An empty array is stored as null, not as a BLOB of length 0, so that IsNull keeps telling
// whether a key is there.
void TzbSecurityRecord::SetBlob(int32_t aField, const TzbKeyBytes& aBytes) {
  Set(aField, aBytes.empty() ? Variant::Null() : Variant(aBytes));
}

void TzbSecurityRecord::SetNull(int32_t aField) {
  srCursor->TableDescriptor()->FieldsDescriptor()->SetRecordField(aField, srData, nullptr);
}

// --- Transactions ------------------------------------------------------------------------

uint32_t zbSecurityTransactionStart(TzbAbstractCursor* aCursor) {
  // Names aCursor as the one cursor of the transaction. After a start that returned 0,
  // zbSecurityTransactionEnd must follow on the same cursor, whether the work succeeded or not.
  return aCursor->Database()->TransactionStartWith(false, false, {aCursor});
}

// aResult is the outcome of the work done since the start. With 0 it commits; a failed commit is
// rolled back and its code returned. With any other value it rolls back and returns that value, so
// the caller sees the first failure and not the rollback's result.
uint32_t zbSecurityTransactionEnd(TzbAbstractCursor* aCursor, uint32_t aResult) noexcept {
  TzbAbstractDatabase* database = aCursor->Database();
  if (aResult == 0) {
    aResult = database->TransactionCommit();
    if (aResult == 0) return 0;
  }
  database->TransactionRollback();
  return aResult;
}

// --- TzbSecurityTokenContainer ---------------------------------------------------------

TzbSecurityTokenContainer::TzbSecurityTokenContainer(TzbReader& aReader) {
  // A settings file is outside input: whatever does not read as this form is
  // an incompatible stream.
  try {
    // The form's version number comes first; the fields after it are read in a fixed order, so
    // another version cannot be read any further.
    if (aReader.ReadInteger() != 1) throw EzbSecurityTokenContainerException(zbErr::IncompatibleStream);
    aReader.Read(&stcSID, sizeof(stcSID));
    stcUserName = aReader.ReadString();
    stcPassword = aReader.ReadString();
    aReader.ReadListBegin();
    // A null value ends the list. Names that match none of the three tokens are read and passed
    // over, so they do not stop the load.
    while (aReader.NextValue() != vaNull) {
      const std::string token = aReader.ReadString();
      // Each token sets one bit, so a repeated name changes nothing; "stRead" and "stWrite"
      // together leave two bits set.
      if (token == "stAdmin") stcTokens |= 1u << stAdmin;
      else if (token == "stRead") stcTokens |= 1u << stRead;
      else if (token == "stWrite") stcTokens |= 1u << stWrite;
    }
    aReader.ReadListEnd();
  } catch (const EzbSecurityTokenContainerException&) {
    // The version check above already threw the right exception; it passes on untouched, and the
    // next handler turns the reader's own errors into the same one.
    throw;
  } catch (const Exception&) {
    throw EzbSecurityTokenContainerException(zbErr::IncompatibleStream);
  }
}

HRESULT TzbSecurityTokenContainer::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSecurityTokenContainer>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

// --- TzbSecurityConfigAccessContainer -------------------------------------------------

TzbSecurityConfigAccessContainer::TzbSecurityConfigAccessContainer(bool aFirst) {
  if (!zbOpenSystemDatabase(scacSystemDatabase)) throw EzbSecurityMonitorException(nullptr, kNoFolderText);
  const uint32_t result = scacOpenTables(aFirst);
  if (result != 0) {
    // A constructor that throws never reaches the destructor, so a cursor that did open must be
    // closed here.
    scacCloseCursors();
    throw EzbSecurityMonitorException(nullptr, result);
  }
}

TzbSecurityConfigAccessContainer::~TzbSecurityConfigAccessContainer() { scacCloseCursors(); }

// The nested table's cursor is closed before that of the users table. Each pointer is cleared as
// it is closed, so calling this again, or after only one table was opened, does no harm.
void TzbSecurityConfigAccessContainer::scacCloseCursors() noexcept {
  for (TzbAbstractCursor** cursor : {&scacTablePasswords, &scacUsers})
    if (TzbAbstractCursor* open = std::exchange(*cursor, nullptr)) open->Close();
}

// Only the container made in scStarting passes aFirst as true: it upgrades or creates the table.
// Later ones just open what is there, and a missing or failing table is returned as an error. Each
// step runs only while the result before it allows it.
uint32_t TzbSecurityConfigAccessContainer::scacOpenTables(bool aFirst) {
  TzbAbstractDatabase* database = scacSystemDatabase->Database();
  auto open = [&](TzbAbstractCursor*& aCursor, const char* aName) {
    return database->CursorOpen(aCursor, aName, "", omReadWrite, smShared, kCursorTimeout, true);
  };
  uint32_t result = open(scacUsers, zbUsersTableName);
  TzbDataDictionary& users = zbSecurityUsersDictionary();
  if (aFirst && result == 0 && !scacUsers->_Dictionary()->IsEqual(&users)) {
    result = scacRestructureUsers();
    // scacRestructureUsers closed the old cursor and left the pointer null, so the table is opened
    // afresh with its new layout.
    if (result == 0) result = open(scacUsers, zbUsersTableName);
  }
  if (aFirst && result == zbErr::TableDoesNotExist) {
    result = database->TableBuild(false, zbUsersTableName, "", &users, tsPersistent, true);
    if (result == 0) result = open(scacUsers, zbUsersTableName);
  }
  if (result == 0) result = open(scacTablePasswords, zbTablePasswordsTableName);
  return result;
}

// An older users table gets the current dictionary; its records are carried
// over field by field by name.
uint32_t TzbSecurityConfigAccessContainer::scacRestructureUsers() {
  TzbDataDictionary old;
  // The mapper needs the old layout after the cursor is gone, so it works on a copy and not on the
  // cursor's own dictionary.
  old.Assign(scacUsers->_Dictionary());
  // The member is cleared along with the close; if the restructure then fails, scacCloseCursors
  // finds null and does not close the cursor twice.
  std::exchange(scacUsers, nullptr)->Close();
  TzbTableMapperDescriptor mapper;
  TzbDataDictionary& users = zbSecurityUsersDictionary();
  mapper.MapAllTablesAndFieldsByName(old, users, dlaFail);
  TzbAbstractTaskInfo* task = nullptr;
  uint32_t result =
      scacSystemDatabase->Database()->TableRestructure(zbUsersTableName, "", &users, &mapper, true, task);
  if (result != 0) return result;
  TzbTaskStatus status;
  bool completed = false;
  for (;;) {
    // The restructure runs as a task of the database, so the start waits here, asking every 100
    // ms, until the task is complete or its status cannot be read.
    result = task->GetStatus(completed, status);
    if (result != 0 || completed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  task->Close();
  // A task can complete and still have failed: GetStatus then returns 0 and the failure is in the
  // status, with its own code and text.
  if (result == 0 && status.tsErrorCode != 0)
    result = EzbBaseException::zbSetMessage(status.tsErrorCode, status.tsErrorMessage);
  return result;
}

// --- TzbLoggedInUser -------------------------------------------------------------------

TzbLoggedInUser::TzbLoggedInUser(TzbSecurityMonitor* aMonitor, const std::string& aUserName,
                                 const std::string& aPassword, const TzbKeyBytes& aAdminKey)
    : TzbAggregatableObject(nullptr),
      liuMonitor(aMonitor),
      liuConfigAccess(aMonitor->smAcquireContainer(false)),
      liuUserName(aUserName),
      liuPassword(aPassword),
      liuForAdminKey(aAdminKey) {
  try {
    // The container was taken in the initializer list, and no destructor runs for an object whose
    // constructor throws. Without the handler below, its two cursors would stay open.
    liuLogIn();
  } catch (...) {
    liuMonitor->smReleaseContainer(std::exchange(liuConfigAccess, nullptr));
    throw;
  }
}

TzbLoggedInUser::~TzbLoggedInUser() {
  if (liuConfigAccess) liuMonitor->smReleaseContainer(liuConfigAccess);
}

HRESULT TzbLoggedInUser::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  // The internal lookup hands out passwords in clear: the remoting layer
  // offers only the three remotable interfaces.
  if (zbQueryInterfaces<IzbLoggedInUser31000, IzbLoggedInUserInternal>(this, aIID, aObj)) return S_OK;
  // What a login may do depends on the keys it holds: the administrator's interface needs an
  // unwrapped admin key, and the one for modifying a user needs a login made with an admin key. A
  // caller learns this from a query that yields nothing.
  if (!liuAdminKey.empty() && zbQueryInterfaces<IzbLoggedInAdministrator31000>(this, aIID, aObj)) return S_OK;
  if (!liuForAdminKey.empty() && zbQueryInterfaces<IzbModifyUser31000>(this, aIID, aObj)) return S_OK;
  return TzbAggregatableObject::InnerQueryInterface(aIID, aObj);
}

// A name that is not found, a disabled user or a wrong password raises nothing: the method returns
// early and leaves liuUserKey empty. liuUserID is set before the password is tried, so an id that
// is filled does not prove a login.
void TzbLoggedInUser::liuLogIn() {
  liuUserKey.clear();
  liuAdminKey.clear();
  liuUserID.clear();
  TzbSecurityRecord record(liuConfigAccess->Users());
  if (liuFindUser(liuUserName, record, zbltNoLock) != 0) return;
  liuUserID = record.Get(ufUserID).AsGuid().ToString();
  // The Disabled flag stops a login by password only; an administrator coming with the admin key
  // can still reach a disabled user's record.
  if (liuForAdminKey.empty()) {
    if (record.GetBoolean(ufDisabled)) return;
    liuUserKey = zbUnwrapWithPassword(zbUtf8ToUtf16(liuPassword), record.GetBlob(ufUserUserKey));
  } else {
    // The admin key opens the second wrapped copy of the user's key, so no password of that user
    // is needed.
    liuUserKey = zbUnwrapWithKey(liuForAdminKey, record.GetBlob(ufAdminUserKey));
  }
  if (liuUserKey.empty()) return;
  // Comes out empty for a user without a stored admin key, which keeps the administrator's
  // interface from being offered.
  liuAdminKey = zbUnwrapWithKey(liuUserKey, record.GetBlob(ufUserAdminKey));
  // Tested on the stored name, not on the one typed. Other administrators get no such exception:
  // their read and write access follows their flags.
  const bool administrator = IsAdministrator(record.GetString(ufUserName));
  liuHasReadAccess = administrator || record.GetBoolean(ufReadAccess);
  liuHasWriteAccess = administrator || record.GetBoolean(ufWriteAccess);
}

uint32_t TzbLoggedInUser::liuFindUser(const std::string& aUserName, TzbSecurityRecord& aRecord, TzbLockType aLock) {
  return FindUserRecord(liuConfigAccess->Users(), aUserName, aRecord, aLock);
}

// The monitor settles the class in smEnsureAdministrator while it starts, and a login needs a
// started monitor, so null here is a broken state and not a case to handle.
const TzbCipherClass& TzbLoggedInUser::liuCipherClass() const {
  const TzbCipherClass* cipher = liuMonitor->CipherClass();
  if (!cipher) Inconsistent(__LINE__);
  return *cipher;
}

// --- TzbSecurityMonitor ----------------------------------------------------------------

TzbSecurityMonitor::TzbSecurityMonitor(TComponent* aOwner)
    : TzbAbstractSecurityMonitor(aOwner),
      smConfigAccessContainers(std::make_unique<TzbThreadSafeStack>()),
      smInitialAdministratorPassword(kBuiltInPassword) {
  // The session extender applies a limit only when it is greater than 0, so -1 and 0 both leave
  // the number of sessions open. LoadConfig offers the current values as defaults, so a setting
  // that is absent keeps what is set here.
  aseMaxSessionCount = -1;
  aseAlwaysLoginAdmins = true;
}

// The pool holds plain pointers and would not delete the containers itself.
TzbSecurityMonitor::~TzbSecurityMonitor() { smFreePool(); }

void TzbSecurityMonitor::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbAbstractSecurityMonitor::GetConfigSettings(aSettings);
  auto add = [&](const char* aName, TzbSettingType aType, Variant aDefault) -> TzbBaseSetting& {
    return aSettings.AddSetting(std::make_unique<TzbSetting>(aName, aType, std::move(aDefault), aName));
  };
  TzbBaseSetting& maxSessions = add("MaxSessionCount", zbstInteger, Variant(-1));
  maxSessions.SetMin(Variant(-1));
  maxSessions.SetMax(Variant(2147483647));
  add("AlwaysLoginAdmins", zbstBoolean, Variant("true"));
  TzbBaseSetting& users = add("Users", zbstUsers, Variant(0));
  users.SetMin(Variant(0));
  users.SetMax(Variant(2147483647));
  add("InitialAdministratorPassword", zbstPasswordString, Variant(kBuiltInPassword));
}

void TzbSecurityMonitor::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbAbstractSecurityMonitor::LoadConfig(aConfig);
  // Reads one setting and converts it; only the conversion's error is replaced by one that names
  // the setting, while errors from the configuration itself pass through.
  auto read = [&](const char* aName, const Variant& aDefault, auto aConvert) {
    const Variant value = aConfig.GetValue(aName, aDefault);
    try {
      return aConvert(value);
    } catch (const EVariantError&) {
      // Not quoted: the setting may be a password.
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a valid value", {aName});
    }
  };
  aseMaxSessionCount = read("MaxSessionCount", Variant(aseMaxSessionCount),
                            [](const Variant& aValue) { return aValue.AsInteger(); });
  aseAlwaysLoginAdmins = read("AlwaysLoginAdmins", Variant(aseAlwaysLoginAdmins),
                              [](const Variant& aValue) { return aValue.AsBoolean(); });
  smInitialAdministratorPassword = read("InitialAdministratorPassword", Variant(smInitialAdministratorPassword),
                                        [](const Variant& aValue) { return aValue.AsString(); });

  // Users of an older configuration, passwords in clear; imported when this
  // start creates the Administrator.
  smUserList.clear();
  const int32_t count =
      read("User_Count", Variant(0), [](const Variant& aValue) { return aValue.AsInteger(); });
  // A count of 2 reads User_1 and User_2; a count of 0 or less reads none.
  for (int32_t i = 1; i <= count; ++i) {
    TzbMemoryStream stream;
    aConfig.GetValueStream("User_" + std::to_string(i), stream);
    // The stream was just written to, and the reader must begin at its first byte.
    stream.SetPosition(0);
    TzbIntf<IzbSecurityTokenContainer> user;
    {
      TzbReader reader(stream);
      user = TzbIntf<IzbSecurityTokenContainer>(zbNew<TzbSecurityTokenContainer>(reader));
    }
    // Two entries such as "Ann" and "ANN" would be one user in the table, so the whole load fails
    // instead of one of them being chosen.
    for (const TzbIntf<IzbSecurityTokenContainer>& known : smUserList)
      if (zbCompareTextLocale(known->GetUserName(), user->GetUserName()) == 0)
        throw EzbSecurityTokenContainerException(zbErr::IncompatibleStream);
    smUserList.push_back(std::move(user));
  }
  // Kept for the messages of smImportLegacyUsers, which runs after the start, when the
  // configuration is no longer at hand.
  smUserListSource = aConfig.Config() ? aConfig.Config()->FileName() : std::string();
  if (smUserListSource.empty()) smUserListSource = "(settings without a file name)";
}

void TzbSecurityMonitor::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  // The old users are never written back.
  TzbAbstractSecurityMonitor::SaveConfig(aConfig);
  aConfig.SetValue("MaxSessionCount", Variant(aseMaxSessionCount));
  aConfig.SetValue("AlwaysLoginAdmins", Variant(aseAlwaysLoginAdmins));
  aConfig.SetValue("InitialAdministratorPassword", Variant(smInitialAdministratorPassword));
}

// A refused login is still an object, one whose GetIsUser is false, so callers must ask it. Each
// login keeps a container, and with it two open cursors, until its last reference is released.
// Raises when the monitor is not started.
TzbIntf<IzbLoggedInUser31000> TzbSecurityMonitor::LogIn(const std::string& aUserName, const std::string& aPassword) {
  scCheckStarted();
  return TzbIntf<IzbLoggedInUser31000>(zbNew<TzbLoggedInUser>(this, aUserName, aPassword, TzbKeyBytes()));
}

namespace {

// The login of the engine's own sessions.
class TInternalLogin : public TzbInterfacedObject, public IzbLoggedInUser31000 {
 public:
  // IzbLoggedInUserInternal is not offered, so a session with this login adds no stored table
  // passwords. The class is no TzbLoggedInUser either, which is how GetLoginCreator knows code
  // made by the engine itself.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbLoggedInUser31000>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // The base class and the interface both declare the reference counting; these two send both to
  // the one counter in TzbInterfacedObject.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  std::string GetUserName() override { return {}; }
  bool GetIsUser() override { return true; }
  bool GetIsAdmin() override { return true; }
  bool GetHasReadAccess() override { return true; }
  bool GetHasWriteAccess() override { return true; }
  // It has no password to change.
  void ChangePassword(const std::string&) override {
    throw EzbSecurityMonitorException(nullptr, 10036u, "Must be logged in to change password");
  }
};

}  // namespace

// Opens no table and does not ask for a started monitor, unlike LogIn.
TzbIntf<IzbLoggedInUser31000> TzbSecurityMonitor::InternalLogIn() {
  return TzbIntf<IzbLoggedInUser31000>(zbNew<TInternalLogin>());
}

// Makes a complete login, key unwrapping included, and drops it again at the end of the statement.
bool TzbSecurityMonitor::IsUser(const std::string& aUserName, const std::string& aPassword) {
  return LogIn(aUserName, aPassword)->GetIsUser();
}

bool TzbSecurityMonitor::IsAdmin(const std::string& aUserName, const std::string& aPassword) {
  const TzbIntf<IzbLoggedInUser31000> login = LogIn(aUserName, aPassword);
  return login->GetIsUser() && login->GetIsAdmin();
}

// Rights of a user known by id alone, with no password at hand. An unknown or disabled user, or a
// monitor that is not started, yields no rights rather than an error; opening a container can
// still raise, which GetCreatorRights catches.
TzbCodeRights TzbSecurityMonitor::smUserRights(const TGUID& aUserID) {
  if (State() != zbsStarted) return TzbCodeRights::None();
  TzbSecurityConfigAccessContainer* container = smAcquireContainer(false);
  // Declared before the record on purpose: locals are destroyed in reverse order, so the record
  // frees its buffer through the cursor before another thread can take the container from the
  // pool.
  struct TRelease {
    TzbSecurityMonitor* Monitor;
    TzbSecurityConfigAccessContainer* Container;
    ~TRelease() { Monitor->smReleaseContainer(Container); }
  } release{this, container};
  // The users are few and the lookup is made once per load of stored code:
  // a walk keeps the pooled cursor on its index.
  TzbAbstractCursor* users = container->Users();
  TzbSecurityRecord record(users);
  // A pooled cursor stands wherever its last user left it.
  uint32_t result = users->SetToBegin();
  // The read is part of the condition, so the end of the table and any error both end the walk and
  // fall through to no rights.
  while (result == 0 && (result = users->RecordGetNext(zbltNoLock, record.Data())) == 0) {
    if (record.Get(ufUserID).AsGuid() != aUserID) continue;
    if (record.GetBoolean(ufDisabled)) return TzbCodeRights::None();
    const bool administrator = IsAdministrator(record.GetString(ufUserName));
    // The admin key cannot be unwrapped without the user's key, but its mere presence in the
    // record marks an administrator.
    return TzbCodeRights::Of(administrator || !record.IsNull(ufUserAdminKey),
                             administrator || record.GetBoolean(ufReadAccess),
                             administrator || record.GetBoolean(ufWriteAccess));
  }
  return TzbCodeRights::None();
}

TzbIntf<IzbLoggedInUser31000> TzbSecurityMonitor::smLogInWithAdminKey(const std::string& aUserName,
                                                                       const TzbKeyBytes& aAdminKey) {
  // aAdminKey takes the place of the password: liuLogIn sees that it is filled and does not look
  // at the empty password passed below.
  scCheckStarted();
  // An empty key would be a login by password without one.
  if (aAdminKey.empty()) Inconsistent(__LINE__);
  return TzbIntf<IzbLoggedInUser31000>(zbNew<TzbLoggedInUser>(this, aUserName, std::string(), aAdminKey));
}

// Hands out a container that the caller must give back through smReleaseContainer; no other thread
// has it meanwhile. An empty pool just means that a new one is opened. With aFirst the pool has to
// be empty, since scStopping freed it.
TzbSecurityConfigAccessContainer* TzbSecurityMonitor::smAcquireContainer(bool aFirst) {
  if (auto* pooled = static_cast<TzbSecurityConfigAccessContainer*>(smConfigAccessContainers->Pop())) {
    if (!aFirst) return pooled;
    delete pooled;
    Inconsistent(__LINE__);
  }
  return zbNew<TzbSecurityConfigAccessContainer>(aFirst);
}

// Pools the container while the monitor runs and deletes it otherwise, so a login that outlives
// the stop closes its cursors when it goes.
void TzbSecurityMonitor::smReleaseContainer(TzbSecurityConfigAccessContainer* aContainer) noexcept {
  if (!aContainer) return;
  if (smPooling.load()) smConfigAccessContainers->Push(aContainer);
  else delete aContainer;
}

void TzbSecurityMonitor::smFreePool() noexcept {
  while (auto* container = static_cast<TzbSecurityConfigAccessContainer*>(smConfigAccessContainers->Pop()))
    delete container;
}

// ExtendableObjectCreated and scFollowDependency: host/zbsrSecurityExtenders.cpp.

void TzbSecurityMonitor::scStarting() {
  if (!smDesignMode) {
    // Only a first choice: smEnsureAdministrator sets it again, from the stored admin key if the
    // table already has users.
    smCipherClass = TzbBaseCipher::PreferredKeyWrapClass();
    smNewAdminCreated = false;
    zbSecurityUsersDictionary();
    // The only call with aFirst true, so an old or missing users table is dealt with before
    // anything else opens it. The unique_ptr frees the container if smEnsureAdministrator raises.
    std::unique_ptr<TzbSecurityConfigAccessContainer> container(smAcquireContainer(true));
    smNewAdminCreated = smEnsureAdministrator(*container);
    // Not yet started: the container is freed, not pooled.
    smReleaseContainer(container.release());
  }
  // Comes last, so the inherited part starts only once the users table is open and holds an
  // Administrator.
  TzbAbstractSecurityMonitor::scStarting();
}

void TzbSecurityMonitor::scStarted() {
  TzbAbstractSecurityMonitor::scStarted();
  // Switched on before the logins below, so that they already share one pooled container instead
  // of opening the tables each time.
  smPooling.store(true);
  if (smDesignMode) return;
  // A destructor does this so that the old users' passwords leave memory on each way out, also
  // when the import or the warning raises.
  struct TForgetOldUsers {
    TzbSecurityMonitor& Monitor;
    ~TForgetOldUsers() {
      Monitor.smNewAdminCreated = false;
      Monitor.smUserList.clear();
    }
  } forget{*this};
  // Only a start that created the Administrator imports. If the table already had users, the old
  // list is dropped unread, so changes made since are not overwritten.
  if (smNewAdminCreated && !smUserList.empty()) smImportLegacyUsers();
  smWarnBuiltInPassword();
}

void TzbSecurityMonitor::scStopping() {
  // Must come before smFreePool: a container released after that would otherwise go back into the
  // pool, and the next start, which expects an empty pool, would stop at the check in
  // smAcquireContainer.
  smPooling.store(false);
  smNewAdminCreated = false;
  TzbAbstractSecurityMonitor::scStopping();
  smFreePool();
}

// Returns true if the table was empty and the Administrator was created, false if users were there
// already. Either way smCipherClass ends up set to the class that wraps the keys of this table.
bool TzbSecurityMonitor::smEnsureAdministrator(TzbSecurityConfigAccessContainer& aContainer) {
  smCipherClass = nullptr;
  TzbAbstractCursor* users = aContainer.Users();
  zbCheck(users->RangeReset());
  zbCheck(users->SetToBegin());
  TzbSecurityRecord record(users);
  // Read only to learn whether the table has any record; which user it is does not matter here.
  uint32_t result = users->RecordGetNext(zbltNoLock, record.Data());
  if (result == zbErr::AtEndOfTable) {
    // The record is built and inserted within one transaction, so a failure leaves the table empty
    // and the next start tries again.
    result = zbSecurityInTransaction(users, [&]() -> uint32_t {
      smCipherClass = TzbBaseCipher::PreferredKeyWrapClass();
      if (!smCipherClass) Inconsistent(__LINE__);
      const TzbCipherClass& cipher = *smCipherClass;
      const std::u16string password = zbUtf8ToUtf16(smInitialAdministratorPassword);
      record.Clear();
      record.Set(ufUserName, Variant(zbUtf8ToUtf16(zbAdministratorUserName)));
      record.SetBlob(ufUserUserKey, zbNewKeyWithPassword(cipher, password, zbUserKeyLength));
      // The call above returns the new key only in wrapped form; unwrapping it gives the plain key
      // needed to wrap the admin key, and proves that the password opens it.
      const TzbKeyBytes userKey = zbUnwrapWithPassword(password, record.GetBlob(ufUserUserKey));
      if (userKey.size() != zbUserKeyLength) Inconsistent(__LINE__);
      // The admin key comes into being here, wrapped under the first user key.
      record.SetBlob(ufUserAdminKey, zbNewKeyWithKey(cipher, userKey, zbUserKeyLength));
      const TzbKeyBytes adminKey = zbUnwrapWithKey(userKey, record.GetBlob(ufUserAdminKey));
      if (adminKey.size() != zbUserKeyLength) Inconsistent(__LINE__);
      // Closes the circle: password to user key, user key to admin key, admin key back to user
      // key. The access flags stay unset, because the name alone grants the Administrator both.
      record.SetBlob(ufAdminUserKey, zbWrapBytesWithKey(cipher, adminKey, userKey));
      return users->RecordInsert(zbltNoLock, record.Data());
    });
    zbCheck(result);
    return true;
  }
  zbCheck(result);
  // A table with users but no Administrator is refused rather than repaired: the admin key could
  // not be made anew to match the other records.
  result = FindUserRecord(users, zbAdministratorUserName, record, zbltNoLock);
  if (result == zbErr::ObjectNotFound)
    throw EzbSecurityMonitorException(this, zbErr::ObjectNotFound,
                                      "Users table is invalid. Could not find Administrator user.");
  zbCheck(result);
  // A throw-away key: only the algorithm name the admin key was wrapped with
  // is wanted.
  std::string algorithm;
  zbUnwrapWithKey(TzbKeyBytes{0}, record.GetBlob(ufUserAdminKey), &algorithm);
  // Keys wrapped from now on use the algorithm the table began with, even if the preferred one has
  // changed. The start fails if that algorithm is not registered.
  smCipherClass = &TzbBaseCipher::MustFindKeyWrapClass(algorithm);
  return false;
}

void TzbSecurityMonitor::smImportLegacyUsers() {
  // Works because this start created the Administrator with this very password. If the login holds
  // no admin key, the query gives null and no user is imported.
  const TzbIntf<IzbLoggedInAdministrator31000> admin =
      LogIn(zbAdministratorUserName, smInitialAdministratorPassword).Query<IzbLoggedInAdministrator31000>();
  if (!admin) return;
  // Each user on its own: one that cannot be taken (an empty password, a
  // name taken ignoring case) must not cost the others, which no later start
  // imports.
  int32_t imported = 0;
  for (const TzbIntf<IzbSecurityTokenContainer>& user : smUserList) {
    const std::string name = user->GetUserName();
    // The cast holds because LoadConfig is what fills the list, and it puts in objects of this
    // class only.
    const std::string& password = static_cast<TzbSecurityTokenContainer*>(user.Get())->Password();
    try {
      if (IsAdministrator(name)) {
        // This user exists already, so only the password is carried over; an empty one leaves the
        // initial password in force.
        if (!password.empty()) admin->SetUserPassword(name, password);
      } else {
        admin->AddUser(name, password, user->HasToken(stAdmin), user->HasToken(stRead), user->HasToken(stWrite));
      }
      // Counts each entry that raised nothing. With three entries and one refused, the warning
      // below speaks of 2 users but names User_1 to User_3, since all three are still in the file.
      ++imported;
    } catch (const Exception& e) {
      lcLog("The user \"%s\" of the old settings file \"%s\" could not be imported: %s",
            {name, smUserListSource, e.Message()}, 0, lpError);
    }
  }
  // The operator's file is left as it is; its passwords stay readable there.
  lcSecurityWarning("%d users were imported from the old settings file \"%s\", which still holds their passwords in "
                    "clear: remove its entries User_Count and User_1 to User_%d",
                    {imported, smUserListSource, static_cast<int32_t>(smUserList.size())});
}

// Tries real logins instead of comparing settings, because the password in force is the one in the
// users table. The second login is made only when the first fails. Needs a started monitor, so it
// runs from scStarted.
void TzbSecurityMonitor::smWarnBuiltInPassword() {
  // The setting is kept with the server's settings: a password that is
  // still its value is as known as the literal default.
  if (!LogIn(zbAdministratorUserName, kBuiltInPassword)->GetIsUser() &&
      !LogIn(zbAdministratorUserName, smInitialAdministratorPassword)->GetIsUser())
    return;
  lcSecurityWarning(
      "The user \"Administrator\" still logs in with the built-in password or the one of the setting "
      "InitialAdministratorPassword: change it in the user administration");
}

namespace {

// Its one static object registers the class while the program loads and takes it off again at
// exit, so the component can be found without a call from elsewhere.
struct TSecurityMonitorUnit {
  TSecurityMonitorUnit() { TzbRegisterableComponent::zbcRegister<TzbSecurityMonitor>(); }
  ~TSecurityMonitorUnit() { TzbRegisterableComponent::zbcUnregister<TzbSecurityMonitor>(); }
} sUnit;

}  // namespace
