// The table operations of the local engine's database: building, deleting,
// emptying and renaming tables, the database's own temporary tables, index
// changes, the table password, and the set-up of the maintenance tasks that
// run on threads of their own.

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdTokenKeyEngine.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTaskRebuildIndex.h"
#include "engine/zbsrServerTaskRecover.h"
#include "engine/zbsrServerTaskRestructure.h"
#include "engine/zbsrServerTasks.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "storage/zbsrIndexEngineBase.h"

namespace {

// The exclusive cursor that rewrites a renamed table's name stream.
constexpr uint32_t kRenameCursorTimeout = 10000;
// Names the stream inside a table that stores the table's own name; sdTableRename rewrites it once
// the folder has done the rename.
constexpr const char* kServerDatabaseTablesTableNameStream = "$TableName";

// The separator set that sdTableExists gives to zbSplitAtChar: "Orders:Lines" comes apart into the
// root "Orders" and the child path "Lines".
TzbAnsiCharSet ColonSet() {
  TzbAnsiCharSet set;
  set.set(static_cast<unsigned char>(':'));
  return set;
}

// A colon means the name leads to a nested table. The set-ups for checksum, recovery and
// restructure refuse such names, because they work on a root table as a whole.
bool HasChildPath(const std::string& aTableName) { return aTableName.find(':') != std::string::npos; }

// Names that begin with a blank are the engine's own unnamed tables: their
// changes are no structure change a client sees.
bool IsClientName(const std::string& aName) { return aName.empty() || aName[0] != ' '; }

// The listed table of aName, nil when none. Under the list's lock.
TzbServerRootTable* ServerDatabaseTablesListedTable(TzbFastStringList* aList, const std::string& aName, int* aIndex = nullptr) {
  // The position is handed out on a hit only, so a caller's preset -1 stays as it was when the
  // name is not listed. It is valid just as long as the caller keeps the list held.
  int index;
  if (!aList || !aList->Find(aName, index)) return nullptr;
  if (aIndex) *aIndex = index;
  // The cast holds because the tables that sdTableBuild and TableEmpty put into this list are root
  // tables; an object of another kind must not be added.
  return static_cast<TzbServerRootTable*>(aList->Objects(index));
}

// Whether nobody but the caller uses aTable (its cursors are asked to close),
// so that it may be freed now. Under the folder's sfTablesPadlock.
bool TableFreeable(TzbServerRootTable* aTable) {
  // The count marks this caller as one who is testing the table. Two callers at once see it reach
  // 2, which the final check uses to notice the other one.
  aTable->sbtLockIsInactive.fetch_add(1);
  bool inactive;
  try {
    inactive = aTable->srtIsInactive(true, true, 1);
  } catch (...) {
    // The count must come down on this path too; left raised, it would make every later test of
    // this table fail.
    aTable->sbtLockIsInactive.fetch_sub(1);
    throw;
  }
  // fetch_sub returns the value from before the subtraction, so 1 means that nobody else was
  // testing. It stands left of && on purpose: the count is taken back even when inactive is false.
  // With a second caller inside, the result is 2 == 1, thus false, and the table stays.
  return aTable->sbtLockIsInactive.fetch_sub(1) == 1 && inactive;
}

// For destructors and clean-up paths, where an exception would end the program or hide the error
// that is already on its way to the caller. Where the outcome of a free matters, the code calls
// FreeObject directly.
void FreeQuietly(TzbAbstractServerObject* aObject) noexcept {
  try {
    TzbAbstractServerObject::FreeObject(aObject);
  } catch (...) {
  }
}

// A database temporary table is an unnamed table of the folder that its
// database knows by name; the name within its scope belongs to the table
// unit, so it is set through this derived view.
struct TzbListedTableNameAccess : TzbServerRootTable {
  // No object of the derived type is made: the member pointer is formed through the derived class,
  // which is what gives access, and is then applied to the plain root table. The table and its
  // dictionary get the name together. The key in the database's list is separate, so the caller
  // has to bring that into line.
  static void SetName(TzbServerRootTable& aTable, const std::string& aName) {
    aTable.*(&TzbListedTableNameAccess::sbtNameInScope) = aName;
    aTable.Dictionary()->_BaseName(aName);
  }
};

// Frees a server object (a cursor) at the end of a scope.
class TServerObjectFree {
 public:
  explicit TServerObjectFree(TzbAbstractServerObject* aObject) noexcept : fObject(aObject) {}
  // Runs after the return value of the enclosing scope has been computed, so a function may return
  // the result of a call on the cursor. A failure to free does not change that result.
  ~TServerObjectFree() { FreeQuietly(fObject); }
  // Copies are ruled out because each of them would free the same object.
  TServerObjectFree(const TServerObjectFree&) = delete;
  TServerObjectFree& operator=(const TServerObjectFree&) = delete;

 private:
  TzbAbstractServerObject* fObject;
};

}  // namespace

// ---------------------------------------------------------------------------
// Building, deleting, emptying

uint32_t TzbServerDatabase::TableBuild(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                                       TzbDataDictionary* aDictionary, TzbTableScope aTableScope,
                                       bool aAllowSystem) {
  // Arguments are checked before the lock is asked for, so a malformed call returns without
  // waiting for other work on the session.
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, false, aAllowSystem)) return code;
  if (!aDictionary) return zbErr::InvalidParameter;
  // An invalid dictionary raises out of the call, before any lock.
  aDictionary->CheckValid(true);
  // Set before RunLocked, so that the deadline is already in force while the call waits for its
  // lock. The other entry points keep the same order.
  zbSetDeadline(Timeout());
  return RunLocked([&] { return sdTableBuild(aOverWrite, aTableName, aPassword, aDictionary, aTableScope); });
}

// Builds either a temporary table of this database, which is made unnamed in the folder and then
// entered in sdTables, or a table that the folder itself knows by name. It takes no session lock
// of its own: TableBuild calls it inside RunLocked, and task set-ups call it on their private
// databases.
uint32_t TzbServerDatabase::sdTableBuild(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                                         TzbDataDictionary* aDictionary, TzbTableScope aTableScope) {
  if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
  TzbServerFolder* folder = sdFolder;
  if (!folder) return zbErr::TableDoesNotExist;
  TzbTableScope scope = aTableScope;
  // Only a persistent request is adjusted; a temporary scope that the caller asked for stays. The
  // test for a database-temporary name comes last and therefore wins: in an in-memory folder such
  // a name first gives tsTempGlobal and then ends as tsTempDatabase.
  if (scope == tsPersistent) {
    if (folder->InMemOnly() || zbTableNameIsTempGlobal(aTableName)) scope = tsTempGlobal;
    if (zbTableNameIsTempDatabase(aTableName)) scope = tsTempDatabase;
  }
  // The extenders receive the address of scope, not a copy, so a value written there before the
  // build decides which branch is taken below.
  const TzbActionArgs args = {TzbActionArg::Bool(aOverWrite), TzbActionArg::Str(aTableName),
                              TzbActionArg::Obj(aDictionary), TzbActionArg::Ptr(&scope)};
  // A nonzero answer ends the call before a lock is held or anything has changed.
  if (const uint32_t veto = NotifyExtenders(eaTableBuild, true, args)) return veto;
  uint32_t result = 0;
  {
    // The folder's tables padlock comes first and the database's table list second. The other
    // operations here take the two in this order as well; the reverse order could deadlock against
    // them.
    TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
    TzbTableListHold listHold(sdTables.Get());
    TzbFastStringList* list = listHold.List();
    int listed = -1;
    TzbServerRootTable* old = ServerDatabaseTablesListedTable(list, aTableName, &listed);
    // sfTableExists answers 0 for a table that is there, hence the comparison. A persistent table
    // is not looked up in the folder at this point; sfTableBuild gets aOverWrite and deals with
    // it.
    if (!aOverWrite) {
      if (old) return zbErr::TableAlreadyExists;
      if ((scope == tsTempGlobal || scope == tsTempDatabase) && folder->sfTableExists(aTableName) == 0)
        return zbErr::TableAlreadyExists;
    }
    // The folder sees this table without a name, so its name cannot collide with other databases
    // on the same folder. The new table is made before the old one is touched, so a failed
    // creation leaves the old one in place.
    if (scope == tsTempDatabase) {
      TzbServerRootTable* table = nullptr;
      result = folder->sfCreateTable(std::string(), aPassword, false, aDictionary, scope, table);
      if (result != 0) return result;
      // The name is set before the table goes into the list, so that it is not found there still
      // unnamed.
      TzbListedTableNameAccess::SetName(*table, aTableName);
      if (!old) {
        list->AddObject(aTableName, table);
      } else if (!TableFreeable(old)) {
        // The new table is in no list yet, so it has to be freed here or nothing would refer to it
        // any more. The old table stays listed and usable.
        FreeQuietly(table);
        return zbErr::TableIsOpen;
      } else {
        // The slot keeps its name and just gets the new object. Between the two steps it still
        // points at the freed table, which is tolerable because both locks are held.
        TzbAbstractServerObject::FreeObject(old);
        list->SetObjects(listed, table);
      }
    } else {
      if (old) {
        // A listed table hides a folder table of the same name, so it has to go first. Its entry
        // is deleted before the object is freed, because no replacement follows in that slot.
        if (!TableFreeable(old)) return zbErr::TableIsOpen;
        list->Delete(listed);
        TzbAbstractServerObject::FreeObject(old);
      }
      result = folder->sfTableBuild(aOverWrite, aTableName, aPassword, false, aDictionary, scope);
      if (result != 0) return result;
    }
    // A name such as " work" starts with a blank and passes without a structure change being
    // reported.
    if (IsClientName(aTableName)) sdStructureChanged(false);
  }
  // The closing notice goes out after the locks are released and its answer is ignored, since the
  // table is already built. The failing paths above return without it.
  NotifyExtenders(eaTableBuild, false, args);
  return result;
}

uint32_t TzbServerDatabase::TableDelete(const std::string& aTableName, const std::string& aPassword) {
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, false)) return code;
  zbSetDeadline(Timeout());
  return RunLocked([&] { return sdTableDelete(aTableName, aPassword); });
}

// Also called from the destructor of TTaskSetup, to remove tables that a failed set-up had built.
// It therefore has to work without RunLocked and takes the locks it needs itself.
uint32_t TzbServerDatabase::sdTableDelete(const std::string& aTableName, const std::string& aPassword) {
  const std::vector<std::string> passwords = sdBuildPasswords(aTableName, aPassword);
  if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
  TzbServerFolder* folder = sdFolder;
  if (!folder) return zbErr::TableDoesNotExist;
  const TzbActionArgs args = {TzbActionArg::Str(aTableName)};
  if (const uint32_t veto = NotifyExtenders(eaTableDelete, true, args)) return veto;
  uint32_t result;
  {
    TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
    TzbTableListHold listHold(sdTables.Get());
    int listed = -1;
    // The database's own list is asked before the folder, so a temporary table is deleted in
    // preference to a folder table of the same name.
    if (TzbServerRootTable* table = ServerDatabaseTablesListedTable(listHold.List(), aTableName, &listed)) {
      // The password is checked before TableFreeable, because that call asks open cursors to
      // close. A wrong password must not disturb the table's users.
      result = table->srtCheckPasswords(passwords);
      if (result != 0) return result;
      if (!TableFreeable(table)) return zbErr::TableIsOpen;
      // The entry goes before the object, so the list does not hold a pointer to a freed table,
      // even if freeing it raises.
      listHold.List()->Delete(listed);
      TzbAbstractServerObject::FreeObject(table);
    } else {
      // Not a table of this database: the folder checks the passwords and removes the table
      // itself.
      result = folder->sfTableDelete(aTableName, passwords, false);
      if (result != 0) return result;
    }
  }
  NotifyExtenders(eaTableDelete, false, args);
  // Reached only after a successful deletion, with both locks already released.
  if (IsClientName(aTableName)) sdStructureChanged(false);
  return 0;
}

uint32_t TzbServerDatabase::TableEmpty(const std::string& aTableName, const std::string& aPassword) {
  const std::vector<std::string> passwords = sdBuildPasswords(aTableName, aPassword);
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, false)) return code;
  zbSetDeadline(Timeout());
  // A listed table is emptied by putting a new table in its place; any other is left to the
  // folder's sfTableEmpty. Name, password, structure and scope stay as they were.
  return RunLocked([&]() -> uint32_t {
    if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
    TzbServerFolder* folder = sdFolder;
    if (!folder) return zbErr::TableDoesNotExist;
    const TzbActionArgs args = {TzbActionArg::Str(aTableName)};
    if (const uint32_t veto = NotifyExtenders(eaTableEmpty, true, args)) return veto;
    {
      TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
      TzbTableListHold listHold(sdTables.Get());
      int listed = -1;
      if (TzbServerRootTable* old = ServerDatabaseTablesListedTable(listHold.List(), aTableName, &listed)) {
        // A table whose file is a link is refused with TableReadOnly before its password is looked
        // at or its cursors are asked to close.
        if (old->srtFileIsLink) return zbErr::TableReadOnly;
        if (const uint32_t result = old->srtCheckPasswords(passwords)) return result;
        if (!TableFreeable(old)) return zbErr::TableIsOpen;
        // The whole definition is copied, so the replacement has the same structure as the old
        // table. The old one is kept until the new one exists, and a failed creation therefore
        // loses no records.
        TzbDataDictionary dictionary;
        dictionary.Assign(old->Dictionary());
        TzbServerRootTable* table = nullptr;
        // The password comes from the open table and not from aPassword, so the replacement is
        // protected in the same way. The new table is created without a name and receives it in
        // the next step.
        const uint32_t result = folder->sfCreateTable(std::string(), old->GetExtractPassword(), old->srtForServer,
                                                      &dictionary, old->srtTableScope, table);
        if (result != 0) return result;
        // The name must be read before the old table is freed.
        TzbListedTableNameAccess::SetName(*table, old->NameInScope());
        TzbAbstractServerObject::FreeObject(old);
        // The position found above is still right, because the list has been held without a break
        // and no entry was added or removed.
        listHold.List()->SetObjects(listed, table);
      } else if (const uint32_t result = folder->sfTableEmpty(aTableName, passwords, false)) {
        return result;
      }
    }
    NotifyExtenders(eaTableEmpty, false, args);
    return 0u;
  });
}

// ---------------------------------------------------------------------------
// Looking tables up

uint32_t TzbServerDatabase::TableExists(const std::string& aTableName, const std::string& aPassword, bool& aExists,
                                        bool aAllowSystem) {
  // Set first, so that each early return reports that the table is not there.
  aExists = false;
  // An empty name is answered with "no" and success, before the name check could turn it into an
  // error.
  if (aTableName.empty()) return 0;
  if (const uint32_t code = zbCheckValidTableName(aTableName, true, aAllowSystem)) return code;
  zbSetDeadline(Timeout());
  return RunLocked([&]() -> uint32_t {
    // The extenders get the address of aExists. On the call before, it is still false; on the call
    // after, it holds the answer, which they could replace.
    const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Ptr(&aExists)};
    if (const uint32_t veto = NotifyExtenders(eaTableExists, true, args)) return veto;
    const uint32_t result = sdTableExists(aTableName, aPassword, false);
    // Three outcomes: 0 means the table is there, ObjectNotFound means it is not, and any other
    // code is a real failure that is passed on with aExists still false.
    if (result != 0 && result != zbErr::ObjectNotFound) return result;
    aExists = result == 0;
    // A missing table is an answer, not a failure.
    if (result != 0) EzbBaseException::SetLastConvertedException(0, std::string());
    NotifyExtenders(eaTableExists, false, args);
    return 0u;
  });
}

// Returns 0 when the table is there and ObjectNotFound when it is not. A root table is just looked
// up, while a nested one is found by opening the path to it through sdGetTable.
uint32_t TzbServerDatabase::sdTableExists(const std::string& aTableName, const std::string& aPassword,
                                          bool aForServer) {
  TzbServerFolder* folder = sdFolder;
  if (!folder) return zbErr::ObjectNotFound;
  std::string rootName;
  std::string childPath;
  zbSplitAtChar(aTableName, ColonSet(), rootName, childPath);
  // A root table is only looked up: the list shared is enough. A child may
  // need its root opened, which takes the list exclusively.
  if (childPath.empty()) {
    // A temporary table of this database counts as existing although the folder does not know its
    // name, so the list is searched first.
    TzbTablesSharedHold tablesHold(folder->sfTablesPadlock);
    TzbTableListHold listHold(sdTables.Get());
    if (ServerDatabaseTablesListedTable(listHold.List(), rootName)) return 0;
    return folder->sfTableExists(rootName);
  }
  TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
  TzbTableListHold listHold(sdTables.Get());
  if (!ServerDatabaseTablesListedTable(listHold.List(), rootName)) {
    // Without its root there can be no nested table. "Orders:Lines" ends here with the folder's
    // code when "Orders" is unknown, and nothing is opened.
    if (const uint32_t result = folder->sfTableExists(rootName)) return result;
  }
  // This must be noted before sdGetTable runs, since that call may itself bring the root into
  // sfTables, and afterwards the two cases look alike.
  const bool wasOpen = ServerDatabaseTablesListedTable(listHold.List(), rootName) || folder->sfTables.count(rootName) != 0;
  TzbServerBaseTable* table = nullptr;
  bool isReadOnly = false;
  // Only the code matters here; the table pointer is not used further.
  uint32_t result = sdGetTable(table, aTableName, aPassword, aForServer, isReadOnly, true);
  if (!wasOpen) {
    // A table opened only to look at its children joins the inactive ones,
    // so that the cleanup closes it like any other.
    const auto it = folder->sfTables.find(rootName);
    // The opening may have failed before the root was entered, so its absence is normal here.
    if (it != folder->sfTables.end()) {
      TzbServerRootTable* root = it->second;
      // The padlock keeps the cursor count from changing between the test and srtAddToInactive.
      // Otherwise a cursor could open in between and its table be queued as inactive.
      TzbPadlockHold rootHold(root->sbtCursorsPadlock);
      // A root that has gained a cursor is in use and stays out of the inactive ones. Temporary
      // tables are left alone as well.
      if (root->srtCursorCount == 0 && root->TableScope() == tsPersistent) root->srtAddToInactive();
    }
  }
  // TableExists takes only ObjectNotFound as a plain "no"; without this step a missing child would
  // come back to the client as an error.
  if (result == zbErr::TableDoesNotExist) result = zbErr::ObjectNotFound;
  return result;
}

uint32_t TzbServerDatabase::TableGetDictionary(const std::string& aTableName, const std::string& aPassword,
                                               TzbDataDictionary* aDictionary) {
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, false)) return code;
  if (!aDictionary) return zbErr::InvalidParameter;
  zbSetDeadline(Timeout());
  return RunLocked([&] { return sdTableGetDictionary(aTableName, aPassword, aDictionary); });
}

uint32_t TzbServerDatabase::TableGetList(TStringList& aList) {
  zbSetDeadline(Timeout());
  return RunLocked([&] { return sdTableGetList(aList, ExplicitAllowSystem()); });
}

uint32_t TzbServerDatabase::TableAutoIncGet(const std::string& aTableName, const std::string& aPassword,
                                            uint32_t& aValue) {
  // The caller gets 0 and no stale value when the call fails early.
  aValue = 0;
  if (const uint32_t code = zbCheckValidTableName(aTableName, true, false)) return code;
  zbSetDeadline(Timeout());
  return RunLocked([&]() -> uint32_t {
    // A read-only, shared cursor is enough to read the counter, so other shared users of the table
    // are not shut out. The guard below frees it on leaving the lambda, still under the lock.
    TzbAbstractCursor* cursor = nullptr;
    uint32_t result =
        sdCursorOpen(cursor, aTableName, aPassword, false, omReadOnly, smShared, false, Timeout(), false);
    if (result != 0) return result;
    TServerObjectFree freeCursor(cursor);
    return cursor->AutoIncGet(aValue);
  });
}

// ---------------------------------------------------------------------------
// Renaming, the password, indices

uint32_t TzbServerDatabase::TableRename(const std::string& aOldName, const std::string& aNewName,
                                        const std::string& aPassword) {
  if (const uint32_t code = zbCheckValidRootTableName(aOldName, true, false)) return code;
  if (const uint32_t code = zbCheckValidRootTableName(aNewName, false, false)) return code;
  zbSetDeadline(Timeout());
  return RunLocked([&] { return sdTableRename(aOldName, aNewName, aPassword); });
}

// A table in the database's own list just gets a new name and a new list entry. For any other
// table the folder does the rename, and then, if aWriteName is set, the name stream inside the
// table is rewritten through a cursor.
uint32_t TzbServerDatabase::sdTableRename(const std::string& aOldName, const std::string& aNewName,
                                          const std::string& aPassword, bool aWriteName) {
  const std::vector<std::string> passwords = sdBuildPasswords(aOldName, aPassword);
  if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
  TzbServerFolder* folder = sdFolder;
  if (!folder) return zbErr::TableDoesNotExist;
  {
    TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
    TzbTableListHold listHold(sdTables.Get());
    TzbFastStringList* list = listHold.List();
    int listed = -1;
    if (TzbServerRootTable* table = ServerDatabaseTablesListedTable(list, aOldName, &listed)) {
      // The database's own table: renamed in its list only, nothing of the
      // folder changes and nobody is told.
      if (ServerDatabaseTablesListedTable(list, aNewName) || folder->sfTableExists(aNewName) == 0)
        return zbErr::TableAlreadyExists;
      // Nothing has been changed up to here, so a wrong password leaves both the name and the list
      // as they were.
      if (const uint32_t result = table->srtCheckPasswords(passwords)) return result;
      TzbListedTableNameAccess::SetName(*table, aNewName);
      // The list finds tables by their key, so the entry is removed and added again under the new
      // name. Delete drops only the entry; the table object lives on and is added in the next
      // step.
      list->Delete(listed);
      list->AddObject(aNewName, table);
      return 0;
    }
    const TzbActionArgs args = {TzbActionArg::Str(aOldName), TzbActionArg::Str(aNewName)};
    if (const uint32_t veto = NotifyExtenders(eaTableRename, true, args)) return veto;
    // A failure ends the call here, so the closing notice is sent for completed renames only.
    if (const uint32_t result = folder->sfTableRename(aOldName, aNewName, passwords, false)) return result;
    NotifyExtenders(eaTableRename, false, args);
  }
  // Both names must be visible to clients: a rename from " work" to "Orders", or the other way
  // round, does not count as a structure change.
  const bool structureChanged = IsClientName(aOldName) && IsClientName(aNewName);
  if (!aWriteName) {
    if (structureChanged) sdStructureChanged(false);
    return 0;
  }
  // The table's name stream follows, so that a name check at the next open
  // finds the new name.
  TzbAbstractCursor* cursor = nullptr;
  // The padlock and the list were released at the end of the block above, so the open can take
  // them for itself. It has to use the new name, because the folder no longer knows the old one.
  uint32_t result = sdCursorOpen(cursor, aNewName, aPassword, false, omReadWrite, smExclusive, false,
                                 kRenameCursorTimeout, true);
  if (result == 0) {
    TServerObjectFree freeCursor(cursor);
    TzbMemoryStream stream;
    {
      // The writer's scope ends before the stream is rewound, so anything it holds back until its
      // destruction has reached the stream by then.
      TzbWriter writer(stream);
      writer.WriteString(aNewName);
    }
    // Writing left the position at the end; without the rewind the stream would be read from there
    // and the name would be missing.
    stream.SetPosition(0);
    result = static_cast<TzbServerTableCursor*>(cursor)->sbcTableStreamWrite(kServerDatabaseTablesTableNameStream, &stream, true);
  }
  // When the name stream is to be written, a structure change is reported only if that write
  // succeeded too.
  if (result == 0 && structureChanged) sdStructureChanged(false);
  return result;
}

uint32_t TzbServerDatabase::TableChangePassword(const std::string& aTableName, const std::string& aOldPassword,
                                                const std::string& aNewPassword) {
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, false)) return code;
  zbSetDeadline(Timeout());
  return RunLocked([&]() -> uint32_t {
    // The old password serves to open the table. The change itself is made by the cursor, which
    // needs write access and is freed on leaving the lambda.
    TzbAbstractCursor* cursor = nullptr;
    uint32_t result =
        sdCursorOpen(cursor, aTableName, aOldPassword, false, omReadWrite, smShared, false, Timeout(), false);
    if (result != 0) return result;
    TServerObjectFree freeCursor(cursor);
    return cursor->ChangePassword(aNewPassword);
  });
}

uint32_t TzbServerDatabase::TableAddIndex(const std::string& aTableName, const std::string& aPassword,
                                          TzbIndexDescriptor* aIndexDesc, bool aNewDefault) {
  // Index operations accept a path to a nested table, such as "Orders:Lines", so this is the check
  // for any table name and not the one for root names.
  if (const uint32_t code = zbCheckValidTableName(aTableName, true, false)) return code;
  if (!aIndexDesc) return zbErr::InvalidParameter;
  zbSetDeadline(Timeout());
  return RunLocked([&]() -> uint32_t {
    if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
    const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Obj(aIndexDesc),
                                TzbActionArg::Bool(aNewDefault)};
    // Both the folder's and the database's extenders may refuse, and they are asked before the
    // table is opened.
    if (const uint32_t veto = sdNotifyFolderAndDatabase(eaTableAddIndex, true, args)) return veto;
    TzbAbstractCursor* cursor = nullptr;
    // The index is added through an exclusive cursor, so no other cursor works with the table
    // while its structure changes. If the table is in use, the error of the open is returned.
    uint32_t result =
        sdCursorOpen(cursor, aTableName, aPassword, false, omReadWrite, smExclusive, false, Timeout(), false);
    if (result != 0) return result;
    {
      // The inner scope frees the exclusive cursor before the closing notice, so that an extender
      // may open the table when it is told of the new index.
      TServerObjectFree freeCursor(cursor);
      result = static_cast<TzbServerTableCursor*>(cursor)->stcAddIndexAsked(aIndexDesc, aNewDefault);
    }
    if (result == 0) sdNotifyFolderAndDatabase(eaTableAddIndex, false, args);
    return result;
  });
}

uint32_t TzbServerDatabase::TableDropIndex(const std::string& aTableName, const std::string& aPassword,
                                           const std::string& aIndexName, int32_t aIndexID) {
  // As in TableAddIndex, the table may be a nested one. Both the index name and its number are
  // passed on unchanged, and stcDropIndexAsked settles which index is meant.
  if (const uint32_t code = zbCheckValidTableName(aTableName, true, false)) return code;
  if (const uint32_t code = zbCheckValidIdentifier(aIndexName, zbErr::InvalidIndexName, true, true)) return code;
  zbSetDeadline(Timeout());
  return RunLocked([&]() -> uint32_t {
    if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
    const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Str(aIndexName),
                                TzbActionArg::Int(aIndexID)};
    if (const uint32_t veto = sdNotifyFolderAndDatabase(eaTableDropIndex, true, args)) return veto;
    TzbAbstractCursor* cursor = nullptr;
    uint32_t result =
        sdCursorOpen(cursor, aTableName, aPassword, false, omReadWrite, smExclusive, false, Timeout(), false);
    if (result != 0) return result;
    {
      // The exclusive cursor is gone again before the extenders hear that the index was dropped.
      TServerObjectFree freeCursor(cursor);
      result = static_cast<TzbServerTableCursor*>(cursor)->stcDropIndexAsked(aIndexName, aIndexID);
    }
    if (result == 0) sdNotifyFolderAndDatabase(eaTableDropIndex, false, args);
    return result;
  });
}

// The folder's extenders are asked first; if one of them refuses, the database's are not asked at
// all. The same holds for the closing notices, whose result the callers here ignore.
uint32_t TzbServerDatabase::sdNotifyFolderAndDatabase(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  if (sdFolder)
    if (const uint32_t veto = sdFolder->NotifyExtenders(aAction, aBefore, aArgs)) return veto;
  return NotifyExtenders(aAction, aBefore, aArgs);
}

// ---------------------------------------------------------------------------
// Tasks

uint32_t TzbServerDatabase::sdOpenPrivateDatabase(TzbServerDatabase*& aDatabase,
                                                  TzbAbstractTransContext* aTransContext) {
  aDatabase = nullptr;
  // The private database is opened through the server's own session class, so a session of another
  // kind, or a database without a folder, gives InvalidParameter.
  auto* session = dynamic_cast<TzbServerSession*>(Session());
  if (!session || !sdFolder) return zbErr::InvalidParameter;
  // The second database has the same alias, folder, open mode and share mode as this one. With a
  // null context it does not join the client's transaction; TableBackup passes the client's
  // context when the copy is to read within it.
  const uint32_t result =
      session->ssDatabaseOpen(aDatabase, sdAlias, aTransContext, sdFolder, sdOpenMode, sdShareMode, true, Timeout());
  // Both databases now use the same list of temporary tables, so a task can open such a table by
  // name although it works on a database of its own.
  if (result == 0) aDatabase->SetTables(sdTables);
  return result;
}

// Works in two phases: aCreate sets the task up under the session's lock, and the task's thread is
// started after the lock has been released. Since aCreate runs before this call returns, the
// callers' lambdas may capture their arguments by reference.
uint32_t TzbServerDatabase::sdStartTask(const std::function<uint32_t(TzbAbstractTaskInfo*&)>& aCreate,
                                        TzbAbstractTaskInfo*& aTaskInfo) {
  // The caller's pointer stays nil until the thread has been started, so no failing path hands out
  // a task.
  aTaskInfo = nullptr;
  TzbAbstractTaskInfo* task = nullptr;
  const uint32_t result = RunLocked([&] { return aCreate(task); });
  if (result != 0) {
    FreeQuietly(task);
    return result;
  }
  try {
    // The thread runs once the session's lock is free; the wait only lets
    // the task take its own locks before the reply.
    zbStartServerTask(static_cast<TzbServerTaskInfo*>(task));
  } catch (...) {
    // An exception from the start becomes an error code, so that the callers deal with one kind of
    // failure.
    return asoConvertException(std::current_exception());
  }
  aTaskInfo = task;
  return 0;
}

namespace {

// What a task's set-up made: the cursors and private databases are freed
// again, and the tables it built deleted, unless the task took them over.
struct TTaskSetup {
  TTaskSetup() = default;
  TTaskSetup(const TTaskSetup&) = delete;
  TTaskSetup& operator=(const TTaskSetup&) = delete;

  // Keeps what is needed to delete the table again by name. The private database that built it
  // will not do for DeleteIn, since the destructor frees that one before it deletes tables.
  struct TBuilt {
    TzbServerDatabase* DeleteIn;  // a database that outlives the set-up
    std::string Name;
    std::string Password;
  };
  // Plain pointers: removing an entry frees nothing. An object belongs to the set-up for as long
  // as it stands in one of these two lists.
  std::vector<TzbServerDatabase*> Databases;
  std::vector<TzbAbstractCursor*> Cursors;
  // New tables that a failed set-up would leave behind. They are listed from the moment they are
  // built until a task has been created for them.
  std::vector<TBuilt> Built;
  // The markers of a swap on disk, from before the new table is built.
  std::unique_ptr<TzbRestructureMarker> Marker;

  // The order matters. Cursors go before the databases they were opened in, each list from the
  // newest entry to the oldest. Tables are deleted last, because a table that still has the
  // set-up's exclusive cursor on it could not be removed.
  ~TTaskSetup() {
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) FreeQuietly(*it);
    for (auto it = Databases.rbegin(); it != Databases.rend(); ++it) FreeQuietly(*it);
    for (const TBuilt& built : Built) {
      try {
        // The code returned is dropped and exceptions are caught: the set-up has already failed
        // for another reason, and that is the error the caller has to see.
        built.DeleteIn->sdTableDelete(built.Name, built.Password);
      } catch (...) {
      }
    }
    // Done comes last, after the half-made table has been deleted. When a task was created, the
    // marker has moved into its container and this pointer is nil.
    if (Marker) Marker->Done();
  }
  // Before the new table aTarget of a swap with aSource is built in
  // aFolder: its marker, for a persistent table on disk.
  uint32_t MarkSwap(TzbServerDatabase* aCaller, TzbServerFolder* aFolder, TzbTableScope aScope,
                    const std::string& aSource, const std::string& aTarget, const TzbDataDictionary& aDictionary) {
    // An in-memory folder or a temporary table has no swap on disk to keep track of, so success is
    // returned without a marker.
    if (aFolder->InMemOnly() || aScope != tsPersistent) return 0;
    try {
      // The marker is told which file extensions the new table will use, which depends on the
      // folder and the new dictionary; the dictionary must therefore be final at this point.
      Marker = std::make_unique<TzbRestructureMarker>(*aFolder, aSource, aTarget,
                                                      zbTableFileExtensions(*aFolder, aDictionary));
    } catch (...) {
      return aCaller->asoConvertException(std::current_exception());
    }
    return 0;
  }
  // Cursors and databases belong to the task (or its container) now.
  void ReleaseObjects() noexcept {
    // Clearing the lists only forgets the pointers. Had this been left out, the destructor would
    // free objects that their new owner frees as well.
    Databases.clear();
    Cursors.clear();
  }
  // The task owns everything.
  void Release() noexcept {
    ReleaseObjects();
    // With this list empty the destructor keeps the new tables. This may happen only when the task
    // exists; until then they have to be deleted on failure.
    Built.clear();
  }
  uint32_t OpenDatabase(TzbServerDatabase*& aDatabase, TzbServerDatabase* aFrom,
                        TzbAbstractTransContext* aTransContext) {
    // A failed open is not listed, so the destructor meets only databases that were really opened.
    const uint32_t result = aFrom->sdOpenPrivateDatabase(aDatabase, aTransContext);
    if (result == 0) Databases.push_back(aDatabase);
    return result;
  }
  // Gives the cursor back, or nil with the reason in aResult. A cursor that was opened stays the
  // set-up's, so callers return at once on an error and leave the clean-up to the destructor.
  TzbServerTableCursor* Open(uint32_t& aResult, TzbServerDatabase* aDatabase, const std::string& aName,
                             const std::string& aPassword, TzbOpenMode aOpenMode, TzbShareMode aShareMode) {
    TzbAbstractCursor* cursor = nullptr;
    aResult = aDatabase->sdCursorOpen(cursor, aName, aPassword, false, aOpenMode, aShareMode, false,
                                      aDatabase->Timeout(), false);
    if (aResult != 0) return nullptr;
    Cursors.push_back(cursor);
    return static_cast<TzbServerTableCursor*>(cursor);
  }
  // Builds aName in aDatabase; on a later failure it is deleted through
  // aDeleteIn (a database of the same folder that outlives the set-up).
  uint32_t Build(TzbServerDatabase* aDatabase, TzbServerDatabase* aDeleteIn, bool aOverWrite,
                 const std::string& aName, const std::string& aPassword, TzbDataDictionary* aDictionary,
                 TzbTableScope aScope) {
    // Listed only after success: when the build fails because the name is taken, the table already
    // there must not be deleted by the clean-up.
    const uint32_t result = aDatabase->sdTableBuild(aOverWrite, aName, aPassword, aDictionary, aScope);
    if (result == 0) Built.push_back({aDeleteIn, aName, aPassword});
    return result;
  }
};

// The restructure task over aSource and aTarget for pack, backup and
// restructure. Once the container is built it owns the cursors and the
// private databases; the new table stays the set-up's to delete until the
// task exists.
uint32_t CreateRestructureTask(TzbServerDatabase* aCaller, TTaskSetup& aSetup, TzbServerTableCursor* aSource,
                               TzbServerTableCursor* aTarget,
                               std::unique_ptr<TzbBaseTableMapperDescriptor> aMapperDesc,
                               TzbAbstractTaskInfo*& aTaskInfo, bool aReadsSnapshot = false) {
  aTaskInfo = nullptr;
  try {
    // If making the container raises, the set-up still lists the cursors and databases and frees
    // them. They are taken off its lists only after the container exists.
    auto container = std::make_unique<TzbServerRestructureContainer>(aSource, aTarget, std::move(aMapperDesc));
    container->SetReadsSnapshot(aReadsSnapshot);
    // From here the marker follows the container and the set-up's destructor leaves it alone. For
    // a backup it is nil, because no table is swapped.
    container->SetMarker(std::move(aSetup.Marker));
    aSetup.ReleaseObjects();
    // If this raises, the container goes with its unique_ptr and the new table is deleted by the
    // set-up, which still lists it in Built.
    aTaskInfo = zbCreateServerObject<TzbServerRestructureTaskInfo>(std::move(container));
  } catch (...) {
    return aCaller->asoConvertException(std::current_exception());
  }
  aSetup.Release();
  return 0;
}

// Whether the index's keys can be computed from the records again (token
// keys come from the full-text engine).
bool SupportsReindex(TzbBaseKeyEngine* aKeyEngine) {
  // An index without a key engine counts as not supported too, so the caller refuses it instead of
  // starting a task.
  return aKeyEngine && !dynamic_cast<TzbMainIndexTokenKeyEngine*>(aKeyEngine);
}

}  // namespace

uint32_t TzbServerDatabase::TableRebuildIndex(const std::string& aTableName, const std::string& aPassword,
                                              const std::string& aIndexName, int32_t aIndexID,
                                              TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (const uint32_t code = zbCheckValidTableName(aTableName, true, false)) return code;
  if (const uint32_t code = zbCheckValidIdentifier(aIndexName, zbErr::InvalidIndexName, true, true)) return code;
  zbSetDeadline(Timeout());
  return sdStartTask(
      [&](TzbAbstractTaskInfo*& aTask) {
        return sdTableRebuildIndex(aTableName, aPassword, aIndexName, aIndexID, aTask);
      },
      aTaskInfo);
}

// The task works on a cursor in a private database, so it does not depend on the client's own
// cursors. All checks are made here, before a task exists, so the client gets their errors as the
// direct answer to its call.
uint32_t TzbServerDatabase::sdTableRebuildIndex(const std::string& aTableName, const std::string& aPassword,
                                                const std::string& aIndexName, int32_t aIndexID,
                                                TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
  TTaskSetup setup;
  TzbServerDatabase* database = nullptr;
  uint32_t result = setup.OpenDatabase(database, this, nullptr);
  if (result != 0) return result;
  // Exclusive, because the index is unusable for others while its keys are being made again.
  TzbServerTableCursor* cursor = setup.Open(result, database, aTableName, aPassword, omReadWrite, smExclusive);
  if (result != 0) return result;
  TzbServerBaseTable* table = cursor->Table();
  TzbBaseTableDescriptor* descriptor = table->TableDescriptor();
  TzbMainIndicesDescriptor* indices = descriptor ? descriptor->IndicesDescriptor() : nullptr;
  // A name takes precedence over the number: aIndexID counts only when aIndexName is empty.
  // Whatever comes out is checked against the range next.
  int32_t index = aIndexID;
  if (indices && !aIndexName.empty()) index = descriptor->GetIndexFromName(aIndexName);
  // The index must be present in the descriptor and in the engine that was really opened, since
  // both are read with this number. With three indices in each, 0 to 2 pass, and 3 or -1 are
  // refused.
  if (!indices || index < 0 || index >= indices->IndexCount() || !table->IndicesEngine() ||
      index >= table->IndicesEngine()->IndexCount())
    return EzbBaseException::zbSetMessage(zbErr::IndexDoesNotExist, "Index does not exist.");
  if (!SupportsReindex(table->IndicesEngine()->Index(index)->KeyEngine()))
    return EzbBaseException::zbSetMessage(zbErr::NotSupported, "Rebuilding is not supported for this index");
  // The extenders are asked once the index is known to exist and to be rebuildable, and they get
  // the number that was worked out, not the name.
  const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Int(index)};
  if (const uint32_t veto = sdNotifyFolderAndDatabase(eaTableRebuildIndex, true, args)) return veto;
  // The conversion to unsigned loses nothing, since negative numbers were refused above. If the
  // creation raises, the set-up still owns the cursor and frees it.
  aTaskInfo = zbCreateServerObject<TzbServerRebuildIndexTaskInfo>(cursor, static_cast<uint32_t>(index));
  setup.Release();
  return 0;
}

uint32_t TzbServerDatabase::TableVerifyChecksum(const std::string& aTableName, const std::string& aPassword,
                                                bool aRaw, bool aForceRecheck, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, false)) return code;
  zbSetDeadline(Timeout());
  return sdStartTask(
      [&](TzbAbstractTaskInfo*& aTask) {
        return sdTableVerifyChecksum(aTableName, aPassword, aRaw, aForceRecheck, aTask);
      },
      aTaskInfo);
}

// The database's open mode is not tested, since the table is opened for reading only.
uint32_t TzbServerDatabase::sdTableVerifyChecksum(const std::string& aTableName, const std::string& aPassword,
                                                  bool aRaw, bool aForceRecheck, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (HasChildPath(aTableName)) return zbErr::InvalidParameter;
  // Both switches are passed by address, so an extender can change them before the task is created
  // below. They are copies, so the client's own values are not affected.
  const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Ptr(&aRaw),
                              TzbActionArg::Ptr(&aForceRecheck)};
  if (const uint32_t veto = NotifyExtenders(eaTableVerifyChecksum, true, args)) return veto;
  TTaskSetup setup;
  TzbServerDatabase* database = nullptr;
  uint32_t result = setup.OpenDatabase(database, this, nullptr);
  if (result != 0) return result;
  // Read-only but exclusive: nobody can write to the file while its checksums are compared.
  TzbServerTableCursor* cursor = setup.Open(result, database, aTableName, aPassword, omReadOnly, smExclusive);
  if (result != 0) return result;
  TzbBaseFile* mainFile = cursor->Table()->Root()->MainFile();
  // The checksums belong to the encryption engine, so a table without a main file or without such
  // an engine has nothing to verify and is refused.
  if (!mainFile || !mainFile->fiEncryptionEngine)
    return EzbBaseException::zbSetMessage(
        zbErr::NotSupported, "Table %s is not using an encryption engine that supports file checksums.",
        {aTableName});
  aTaskInfo = zbCreateServerObject<TzbServerVerifyChecksumTaskInfo>(cursor, aRaw, aForceRecheck);
  // The cursor is the task's now, and its close takes the private
  // database with it.
  database->SetCursorAutoFree(true);
  setup.Release();
  return 0;
}

uint32_t TzbServerDatabase::TableRecover(const std::string& aTableName, const std::string& aPassword,
                                         TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, false)) return code;
  zbSetDeadline(Timeout());
  return sdStartTask(
      [&](TzbAbstractTaskInfo*& aTask) { return sdTableRecover(aTableName, aPassword, aTask); }, aTaskInfo);
}

// Prepares three exclusive cursors: the damaged table for reading, and two new tables beside it
// for writing. The source is not replaced; for "Orders" the new tables are "Orders_Recovered" and
// "Orders_Failed".
uint32_t TzbServerDatabase::sdTableRecover(const std::string& aTableName, const std::string& aPassword,
                                           TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (HasChildPath(aTableName)) return zbErr::InvalidParameter;
  if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
  const TzbActionArgs args = {TzbActionArg::Str(aTableName)};
  if (const uint32_t veto = NotifyExtenders(eaTableRecover, true, args)) return veto;
  TTaskSetup setup;
  TzbServerDatabase* database = nullptr;
  uint32_t result = setup.OpenDatabase(database, this, nullptr);
  if (result != 0) return result;
  TzbServerTableCursor* source;
  {
    // A damaged table opens without its indices and full-text engines.
    zbSetThreadOpensTableForRecovery(true);
    // The mark applies to the whole thread, so it has to be taken back even when the open raises.
    // Otherwise later tables opened on this thread would be treated as damaged too.
    struct TReset {
      ~TReset() { zbSetThreadOpensTableForRecovery(false); }
    } reset;
    source = setup.Open(result, database, aTableName, aPassword, omReadOnly, smExclusive);
  }
  if (result != 0) return result;
  TzbServerRootTable* root = source->Table()->Root();
  // Taken from the open table, so that both new tables carry the password stored there.
  const std::string password = root->GetExtractPassword();
  // Snapshot readers still hold old block images of this table, so it counts as open even though
  // the exclusive cursor was granted.
  if (std::atomic_ref<int32_t>(root->srtSnapshotBlockCount).load() > 0) return zbErr::TableIsOpen;
  const TzbTableScope scope = root->TableScope();
  // Held until the call returns, so nobody can take or change the two names between their builds
  // and opens. The builds take the same padlock again, so it has to allow that within one thread.
  // On a failure it is released before the set-up's destructor deletes the new tables.
  TzbTablesPadlockHold tablesHold(sdFolder->sfTablesPadlock);
  const std::string recoveredName = aTableName + "_Recovered";
  const std::string failedName = aTableName + "_Failed";
  TzbDataDictionary recoveredDict;
  recoveredDict.Assign(root->Dictionary());
  // Overwriting is allowed, so the results of an earlier recovery are replaced; if they are still
  // open, the build fails with TableIsOpen.
  result = setup.Build(database, this, true, recoveredName, password, &recoveredDict, scope);
  if (result != 0) return result;
  TzbServerTableCursor* recovered =
      setup.Open(result, database, recoveredName, password, omReadWrite, smExclusive);
  if (result != 0) return result;
  TzbDataDictionary failedDict;
  // This table gets the fields alone, without indices, so that no unique key can turn a record
  // away.
  failedDict.AssignOnlyFields(root->Dictionary());
  result = setup.Build(database, this, true, failedName, password, &failedDict, scope);
  if (result != 0) return result;
  TzbServerTableCursor* failed = setup.Open(result, database, failedName, password, omReadWrite, smExclusive);
  if (result != 0) return result;
  // The container owns cursors and database from here, also when it fails.
  setup.ReleaseObjects();
  auto container = std::make_unique<TzbServerRecoverContainer>(source, recovered, failed);
  // If this raises, the container frees cursors and database, and the set-up deletes both new
  // tables.
  aTaskInfo = zbCreateServerObject<TzbServerRecoverTaskInfo>(std::move(container));
  setup.Release();
  return 0;
}

// ---------------------------------------------------------------------------
// Copying tasks: pack, backup and restructure copy the table's records into
// a new table through a restructure task.

uint32_t TzbServerDatabase::TablePack(const std::string& aTableName, const std::string& aPassword,
                                      TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, false)) return code;
  zbSetDeadline(Timeout());
  return sdStartTask(
      [&](TzbAbstractTaskInfo*& aTask) -> uint32_t {
        if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
        // Asked before anything is opened, so a refusal costs nothing.
        if (const uint32_t veto = sdNotifyFolderAndDatabase(eaTablePack, true, {TzbActionArg::Str(aTableName)}))
          return veto;
        TTaskSetup setup;
        TzbServerDatabase* database = nullptr;
        uint32_t result = setup.OpenDatabase(database, this, nullptr);
        if (result != 0) return result;
        // Exclusive although only read: a record written after the copy has passed it would be
        // lost when the new table takes the old one's place.
        TzbServerTableCursor* source =
            setup.Open(result, database, aTableName, aPassword, omReadOnly, smExclusive);
        if (result != 0) return result;
        TzbServerRootTable* root = source->Table()->Root();
        const std::string password = root->GetExtractPassword();
        if (root->srtFileIsLink) return zbErr::TableReadOnly;
        // Covers the choice of the name, the build and the open, so that nobody can claim the
        // unique name in between. sdTableBuild enters the same padlock again on this thread.
        TzbTablesPadlockHold tablesHold(sdFolder->sfTablesPadlock);
        std::string targetName;
        if ((result = sdFolder->sfTableMakeUniqueName("_PACK", targetName)) != 0) return result;
        TzbDataDictionary dictionary;
        // The full definition is taken over, as the packed copy is to replace the original without
        // a change of structure.
        dictionary.Assign(root->Dictionary());
        dictionary.CheckValid(true);
        // The marker has to be in place before the first file of the new table is made, so that
        // there is no moment with a new table on disk and no trace of the swap.
        result = setup.MarkSwap(this, sdFolder, root->TableScope(), root->NameInScope(), targetName, dictionary);
        if (result != 0) return result;
        // The name was just found to be free, so nothing is to be overwritten. A later failure
        // deletes the table through this database, because the private one is freed first.
        result = setup.Build(database, this, false, targetName, password, &dictionary, root->TableScope());
        if (result != 0) return result;
        TzbServerTableCursor* target =
            setup.Open(result, database, targetName, password, omReadWrite, smExclusive);
        if (result != 0) return result;
        auto mapper = std::make_unique<TzbTableMapperDescriptor>();
        // Source and target have the same structure, so each field is mapped to the one of its own
        // name.
        mapper->MapAllTablesAndFieldsByName(dictionary, dictionary, dlaFail);
        return CreateRestructureTask(this, setup, source, target, std::move(mapper), aTask);
      },
      aTaskInfo);
}

uint32_t TzbServerDatabase::TableBackup(const std::string& aTableName, const std::string& aPassword,
                                        TzbAbstractDatabase* aTargetDatabase, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, false)) return code;
  // A nil pointer and a database that is not one of this server's both end as nil here and are
  // refused.
  auto* targetDatabase = dynamic_cast<TzbServerDatabase*>(aTargetDatabase);
  if (!targetDatabase) return EzbBaseException::zbSetMessage(zbErr::InvalidParameter, "Invalid parameter.");
  if (targetDatabase->Session() != Session())
    return EzbBaseException::zbSetMessage(zbErr::NotSameSession, "Objects are not owned by the same session.");
  // The copy keeps the table's name, so in the same folder it would meet its own source.
  if (targetDatabase->Folder() == sdFolder)
    return EzbBaseException::zbSetMessage(zbErr::CursorsOnSameTable,
                                          "The cursors may not reference the same table for this operation.");
  zbSetDeadline(Timeout());
  return sdStartTask(
      [&](TzbAbstractTaskInfo*& aTask) -> uint32_t {
        // Only the target is written to, so a source database that was opened read-only can still
        // be backed up.
        if (targetDatabase->OpenMode() == omReadOnly) return zbErr::DatabaseReadOnly;
        const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Obj(aTargetDatabase)};
        if (const uint32_t veto = NotifyExtenders(eaTableBackup, true, args)) return veto;
        TTaskSetup setup;
        TzbServerDatabase* database = nullptr;
        // The copy reads one state of the table: within the client's
        // transaction when it has one, else under a snapshot of its own, as
        // other sessions may commit to the table while it runs.
        auto* clientContext = dynamic_cast<TzbServerTransContext*>(TransContext());
        // A context without a running transaction gives no fixed state to read, so it is treated
        // like having none at all.
        const bool ownSnapshot = !clientContext || !clientContext->Transaction();
        uint32_t result = setup.OpenDatabase(database, this, ownSnapshot ? nullptr : TransContext());
        if (result != 0) return result;
        // Shared, so that other sessions go on working with the table while it is copied; the
        // snapshot or the transaction keeps the copy consistent.
        TzbServerTableCursor* source = setup.Open(result, database, aTableName, aPassword, omReadOnly, smShared);
        if (result != 0) return result;
        TzbServerRootTable* root = source->Table()->Root();
        const std::string password = root->GetExtractPassword();
        TzbServerDatabase* targetPrivate = nullptr;
        // Opened from the target database, and so in the target's folder, without any transaction
        // of the client there.
        if ((result = setup.OpenDatabase(targetPrivate, targetDatabase, nullptr)) != 0) return result;
        // The extenders allowed the backup above; the copy it builds and
        // fills is part of it, not a table build of the caller's own.
        targetPrivate->BeginIgnoreSecurity();
        if (zbBackupStepHook) zbBackupStepHook(1);
        TzbDataDictionary dictionary;
        // The copy takes over the fields only; indices and the rest of the definition are not
        // carried along.
        dictionary.AssignOnlyFields(root->Dictionary());
        dictionary.CheckValid(true);
        // Declared outside the block because the cursor is needed after the padlock has been
        // released.
        TzbServerTableCursor* target = nullptr;
        {
          // The padlock covers the name, the build and the open only: the
          // task counts the source and opens its nested tables through the
          // source folder's padlock, and another backup the other way round
          // takes the two in the opposite order.
          TzbTablesPadlockHold tablesHold(targetDatabase->Folder()->sfTablesPadlock);
          const std::string targetName = source->sbcGetRootName();
          // An existing table of that name in the target is not overwritten; the backup fails with
          // the code of the build. The clean-up deletes through targetDatabase, which lives longer
          // than its private companion.
          result = setup.Build(targetPrivate, targetDatabase, false, targetName, password, &dictionary,
                               root->TableScope());
          if (result != 0) return result;
          target = setup.Open(result, targetPrivate, targetName, password, omReadWrite, smExclusive);
          if (result != 0) return result;
        }
        if (zbBackupStepHook) zbBackupStepHook(2);
        auto mapper = std::make_unique<TzbTableMapperDescriptor>();
        // The two dictionaries differ, as the target has the fields alone, so both are passed and
        // matched by name.
        mapper->MapAllTablesAndFieldsByName(*root->Dictionary(), dictionary, dlaFail);
        // The last argument tells the container to read under a snapshot, which is needed only
        // when no client transaction already fixes the state.
        return CreateRestructureTask(this, setup, source, target, std::move(mapper), aTask, ownSnapshot);
      },
      aTaskInfo);
}

uint32_t TzbServerDatabase::TableRestructure(const std::string& aTableName, const std::string& aPassword,
                                             TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                                             bool aAllowSystem, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (const uint32_t code = zbCheckValidRootTableName(aTableName, true, aAllowSystem)) return code;
  if (!aDictionary) return zbErr::InvalidParameter;
  zbSetDeadline(Timeout());
  return sdStartTask(
      [&](TzbAbstractTaskInfo*& aTask) {
        return sdTableRestructure(aTableName, aPassword, aDictionary, aMapperDesc, aTask);
      },
      aTaskInfo);
}

uint32_t TzbServerDatabase::sdTableRestructure(const std::string& aTableName, const std::string& aPassword,
                                               TzbDataDictionary* aDictionary,
                                               TzbBaseTableMapperDescriptor* aMapperDesc,
                                               TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  // TableRestructure has checked these, but this method can also be called without it and
  // dereferences the dictionary further down.
  if (HasChildPath(aTableName) || !aDictionary) return zbErr::InvalidParameter;
  if (sdOpenMode == omReadOnly) return zbErr::DatabaseReadOnly;
  const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Obj(aDictionary),
                              TzbActionArg::Obj(aMapperDesc)};
  if (const uint32_t veto = sdNotifyFolderAndDatabase(eaTableRestructure, true, args)) return veto;
  TTaskSetup setup;
  TzbServerDatabase* database = nullptr;
  uint32_t result = setup.OpenDatabase(database, this, nullptr);
  if (result != 0) return result;
  // The private database starts without the caller's permission for system tables. It has to be
  // passed on before the open below, which would otherwise refuse such a table.
  if (ExplicitAllowSystem()) database->OptionSet("ALLOWSYSTEMTABLEACCESS", "1");
  // Exclusive for the same reason as in TablePack: the table is swapped at the end, and changes
  // made during the copy would be lost.
  TzbServerTableCursor* source = setup.Open(result, database, aTableName, aPassword, omReadOnly, smExclusive);
  if (result != 0) return result;
  TzbServerRootTable* root = source->Table()->Root();
  const std::string password = root->GetExtractPassword();
  // Block images kept for snapshot readers would outlive the swap.
  if (std::atomic_ref<int32_t>(root->srtSnapshotBlockCount).load() > 0)
    return EzbBaseException::zbSetMessage(zbErr::TableIsOpen, "Table is open.");
  if (root->srtFileIsLink) return zbErr::TableReadOnly;
  // A client may send back the dictionary it received, whose reference
  // passwords were written empty: the stored ones are kept.
  TzbDataDictionary dictionary;
  // The work is done on a copy, so the stored passwords filled in next do not end up in the
  // dictionary the client passed.
  dictionary.Assign(aDictionary);
  zbKeepStoredSecrets(dictionary, *root->Dictionary());
  // As in TablePack, the padlock joins the choice of the name, the build and the open into one
  // step for other threads.
  TzbTablesPadlockHold tablesHold(sdFolder->sfTablesPadlock);
  std::string targetName;
  if ((result = sdFolder->sfTableMakeUniqueName("_REST", targetName)) != 0) return result;
  // Placed after the secrets are filled in and before the build: the marker needs the final
  // dictionary and has to exist before the new files do.
  result = setup.MarkSwap(this, sdFolder, root->TableScope(), root->NameInScope(), targetName, dictionary);
  if (result != 0) return result;
  result = setup.Build(database, this, false, targetName, password, &dictionary, root->TableScope());
  if (result != 0) return result;
  TzbServerTableCursor* target = setup.Open(result, database, targetName, password, omReadWrite, smExclusive);
  if (result != 0) return result;
  std::unique_ptr<TzbBaseTableMapperDescriptor> mapper;
  // The task runs on after this call has returned, so it gets a mapping of its own and does not
  // rely on the caller's object. Without one, a nil mapper goes to the container.
  if (aMapperDesc) mapper = aMapperDesc->Duplicate();
  return CreateRestructureTask(this, setup, source, target, std::move(mapper), aTaskInfo);
}

