/*
 * Keeps a database's procedures, functions, views and triggers as rows of four system tables, one
 * per kind. The constructor opens the tables and, when one is missing or not in the current
 * layout, builds or upgrades it under an exclusive lock on the table list. The operations by kind
 * forward to shared helpers, which check the dictionary's lock and mode, place the table's cursor
 * with Find and then read or change that row. All calls on a kind share one table proxy, so they
 * rely on ixName being its active index and on each call setting or clearing the range for itself.
 * The search for references loads the stored records back into node trees and asks those.
 */
#include "sql/routines/zbsqlPSMDictionaryTables.h"

#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "platform/zbRtl.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlProxies.h"

namespace {

// What differs between the four kinds in table names, column descriptions and messages. NotFound
// takes the routine's name for its %s, while NoTable is used as it stands.
struct TKindTexts {
  const char* Table;
  const char* TableDescription;
  const char* Noun;       // in "... already exists", "... name cannot be blank"
  const char* LowerNoun;  // in "Error loading ..."
  const char* NameDescription;
  const char* SourceDescription;
  const char* NoTable;
  const char* NotFound;
};

const TKindTexts& Texts(TzbSqlRoutineKind aKind) {
  // The rows follow the order of TzbSqlRoutineKind, whose value is the index: View is 2 and gives
  // $SQL$VIEWS. A kind added to the enum or moved within it needs the same change here.
  static const TKindTexts texts[] = {
      {"$SQL$PROCEDURES", "Stored procedures", "Procedure", "procedure", "The name of the stored procedure",
       "The SQL source block the procedure was defined with", "No stored procedure table exists for this database",
       "Procedure %s was not found"},
      {"$SQL$FUNCTIONS", "Functions", "Function", "function", "The name of the function",
       "The SQL source block the function was defined with", "No function table exists for this database",
       "Procedure %s was not found"},
      {"$SQL$VIEWS", "Views", "View", "view", "The name of the view", "The SQL source block the view was defined with",
       "No view table is available for this database", "View %s was not found"},
      {"$SQL$TRIGGERS", "Triggers", "Trigger", "trigger", "The name of the trigger",
       "The SQL source block the trigger was defined with", "No trigger table is available for this database",
       "Trigger %s was not found"},
  };
  return texts[static_cast<size_t>(aKind)];
}

// In the order the tables are opened.
constexpr TzbSqlRoutineKind kOpenOrder[] = {TzbSqlRoutineKind::Procedure, TzbSqlRoutineKind::View,
                                            TzbSqlRoutineKind::Function, TzbSqlRoutineKind::Trigger};

// The scope for newly created tables. dmDisabled does not get this far, as OpenTables builds
// nothing in that mode.
TzbTableScope ScopeOf(TzbSqlPSMDictionaryMode aMode) {
  switch (aMode) {
    case dmTemporaryGlobal: return tsTempGlobal;
    case dmTemporaryDatabase: return tsTempDatabase;
    default: return tsPersistent;
  }
}

// Null when the table has no cursor or its descriptor is no TzbDataDictionary. OpenCurrentTables
// takes null as "not current", while Upgrade then leaves the table alone.
TzbDataDictionary* CurrentDictionary(TzbSqlTableProxy& aTable) {
  TzbSqlAbstractCursor* cursor = aTable.Cursor();
  return cursor ? dynamic_cast<TzbDataDictionary*>(cursor->TableDescriptor()) : nullptr;
}

void AddColumn(TzbSqlFieldDefList& aList, const char* aName, const char* aDescription, TzbFieldType aType,
               int32_t aUnits, bool aRequired, bool aFiller = false) {
  const int32_t increment = aFiller ? 0 : 1;
  aList.AddField(aName, aDescription, aType, aUnits, 0, increment, increment, aRequired, dtNull, Variant(), false,
                 nullptr, nullptr);
}

// The key fields of a routine table: its name, and a trigger's target.
std::vector<const char*> PSMDictionaryTablesKeyFields(TzbSqlRoutineKind aKind) {
  std::vector<const char*> fields{"Name"};
  if (aKind == TzbSqlRoutineKind::Trigger) fields.push_back("Target");
  return fields;
}

// Whether a routine table of aDictionary's layout needs the upgrade: a key
// field that is missing or of another type than a null-terminated string.
bool PSMDictionaryTablesUpgradeNeeded(TzbSqlRoutineKind aKind, TzbDataDictionary& aDictionary) {
  for (const char* name : PSMDictionaryTablesKeyFields(aKind)) {
    const int32_t number = aDictionary.FieldsDescriptor()->GetFieldFromName(name);
    // The test for a missing field comes first, so that a negative number does not reach
    // FieldDescriptor.
    if (number < 0 || aDictionary.FieldsDescriptor()->FieldDescriptor(number)->FieldType() != zbtNullString)
      return true;
  }
  return false;
}

// Turns a missing field into an exception, so that callers can use the reference without a null
// test.
TzbSqlFieldProxy& Field(TzbSqlTableProxy& aTable, const char* aName) {
  TzbSqlFieldProxy* field = aTable.FieldByName(aName);
  if (!field) throw EzbInternalSQLException(std::string("Internal error. System table field not found:%s"), {aName});
  return *field;
}

// Restores ixName however a trigger listing ends.
class TIndexBack {
 public:
  explicit TIndexBack(TzbSqlTableProxy& aTable) : fTable(aTable) {}
  ~TIndexBack() {
    // An exception leaving a destructor would end the program, so a failure is dropped here.
    // TriggerListByTarget compares the index name afterwards to notice it.
    try {
      // The range was set on ixTarget and holds a table's name, so it goes before the index
      // changes.
      fTable.ClearRange();
      fTable.SetIndex("ixName");
    } catch (...) {
    }
  }
  TIndexBack(const TIndexBack&) = delete;
  TIndexBack& operator=(const TIndexBack&) = delete;

 private:
  TzbSqlTableProxy& fTable;
};

}  // namespace

// The caller owns the result and hands it back through zbSqlFreePSMDictionary.
TzbSqlPSMDictionary* zbSqlMakePSMDictionary(TzbSqlDatabaseProxy* aDatabase, TzbSqlPSMDictionaryMode aMode) {
  return new TzbSqlTablePSMDictionary(aDatabase, aMode);
}

void zbSqlFreePSMDictionary(TzbSqlPSMDictionary* aDictionary) noexcept { delete aDictionary; }

int32_t zbSqlPSMDictionaryLockDepth(const TzbSqlPSMDictionary& aDictionary) noexcept {
  return aDictionary.LockDepth();
}

// The hub stays the dictionary's; the pointer is good only as long as the dictionary lives.
TzbBaseSqlFunctionResolver* zbSqlPSMDictionaryResolverHub(TzbSqlPSMDictionary& aDictionary) noexcept {
  return &aDictionary.FunctionResolverHub();
}

TzbSqlTablePSMDictionary::TzbSqlTablePSMDictionary(TzbSqlDatabaseProxy* aDatabase, TzbSqlPSMDictionaryMode aMode)
    : TzbSqlPSMDictionary(aDatabase), fMode(aMode) {
  // Without a database the four slots stay empty: lookups then find nothing, lists are empty, and
  // the operations that go through Required throw.
  if (!aDatabase || !aDatabase->SqlDatabase()) return;
  OpenTables();
}

TzbSqlTablePSMDictionary::~TzbSqlTablePSMDictionary() {
  // OpenTable names this dictionary as the owner of each proxy. The link is cut here, before the
  // slots themselves are destroyed.
  for (TzbSqlRoutineKind kind : {TzbSqlRoutineKind::Procedure, TzbSqlRoutineKind::View, TzbSqlRoutineKind::Trigger,
                                 TzbSqlRoutineKind::Function})
    if (auto& table = fTables[static_cast<size_t>(kind)]) table->SetOwner(nullptr);
}

const char* TzbSqlTablePSMDictionary::TableName(TzbSqlRoutineKind aKind) noexcept { return Texts(aKind).Table; }

// Null when the kind's table is not open; Required is the variant that throws instead.
TzbSqlTableProxy* TzbSqlTablePSMDictionary::Table(TzbSqlRoutineKind aKind) const noexcept {
  return fTables[static_cast<size_t>(aKind)].get();
}

void TzbSqlTablePSMDictionary::OpenTables() {
  TzbSqlAbstractDatabase* database = Database()->SqlDatabase();
  const std::string password = zbSqlSystemPasswordFor(Database());
  // Kept as the password to go back to when ChangeSystemPassword fails halfway.
  fPassword = password;
  // The session gets the password before the first open, because CreateTable creates the routine
  // tables with it.
  if (TzbAbstractSession* session = database->Session()) session->PasswordAdd(password);
  if (fMode != dmDisabled) {
    // In a read-only database a missing table cannot be created; its slot stays empty and the
    // check at the end of this method reports it.
    const bool writable = database->OpenMode() != omReadOnly;
    // The index builds run in transactions of the database's context,
    // which is no child of the database: it is exempted as well.
    TzbAbstractTransContext* context = database->TransContext();
    database->BeginIgnoreSecurity();
    if (context) context->BeginIgnoreSecurity();
    try {
      // Every statement's and trigger's database opens the routine tables.
      // Tables all there in their current layout are only opened, which
      // takes the folder's table list shared; building one, or changing its
      // layout or indices, takes the list exclusively so that no two
      // sessions do it at once, and the opening starts again under it.
      if (!OpenCurrentTables(writable)) {
        // The first attempt may have filled some slots before it gave up. They are emptied so that
        // the second pass starts afresh, even if just the last table needed work.
        for (auto& table : fTables) table.reset();
        database->sadLockTables();
        try {
          OpenOrBuildTables(writable);
        } catch (...) {
          // The list lock is given back on failure as well; otherwise other sessions would stay
          // shut out of the table list.
          database->sadUnlockTables();
          throw;
        }
        database->sadUnlockTables();
      }
    } catch (...) {
      // Both exemptions end on the failure path as on the normal one, in the reverse of the order
      // they were begun in.
      if (context) context->EndIgnoreSecurity();
      database->EndIgnoreSecurity();
      throw;
    }
    if (context) context->EndIgnoreSecurity();
    database->EndIgnoreSecurity();
  }
  if (fMode == dmDisabled) return;
  // An empty slot here means that OpenTable gave null, or that the table is missing and the
  // database is read-only, so that it was not created.
  for (const auto& table : fTables)
    if (!table)
      throw EzbSqlPSMException(
          static_cast<int64_t>(zbErr::EncryptedTablesNotSupported),
          std::string("One or more system tables can not be opened. Encrypted but no or wrong password, or check "
                      "that file access is not read only?"));
}

// The attempt without the exclusive lock. True means that all four tables are open, have key
// fields of the current type and own their indices, with ixName active. On false some slots may
// already be filled, and the caller empties them.
bool TzbSqlTablePSMDictionary::OpenCurrentTables(bool aWritable) {
  try {
    for (TzbSqlRoutineKind kind : kOpenOrder) {
      if (!Database()->TableExists(Texts(kind).Table)) return false;
      TzbSqlTableProxy* table = OpenTable(kind, aWritable);
      if (!table) return false;
      // The slot takes ownership before the checks, so that an early return does not leak the
      // proxy.
      fTables[static_cast<size_t>(kind)].reset(table);
      TzbDataDictionary* current = CurrentDictionary(*table);
      if (!current || PSMDictionaryTablesUpgradeNeeded(kind, *current)) return false;
      if (kind == TzbSqlRoutineKind::Trigger && !table->IndexExists("ixTarget")) return false;
      if (!table->IndexExists("ixName")) return false;
      // Find's ranges and the name order of List depend on this index being the active one.
      table->SetIndex("ixName");
    }
  } catch (...) {
    // The way under the exclusive hold meets the same fault and reports it.
    return false;
  }
  return true;
}

// The second pass, run under the exclusive table-list lock. It repairs what OpenCurrentTables
// merely looks at: missing tables, old key fields and missing indices.
void TzbSqlTablePSMDictionary::OpenOrBuildTables(bool aWritable) {
  for (TzbSqlRoutineKind kind : kOpenOrder) {
    TzbSqlTableProxy* table = nullptr;
    const char* name = Texts(kind).Table;
    // Asked again under the lock, since another session may have created the table after the first
    // attempt looked. It is then opened and not created twice.
    if (Database()->TableExists(name)) {
      table = OpenTable(kind, aWritable);
    } else if (aWritable) {
      CreateTable(kind);
      table = OpenTable(kind, aWritable);
    }
    if (table) {
      // Stored before Upgrade runs, because Upgrade replaces the proxy in this slot.
      fTables[static_cast<size_t>(kind)].reset(table);
      Upgrade(kind, table, aWritable);
      // One table can have several triggers, so ixTarget allows duplicates. ixName refuses them,
      // and AddEnd relies on that when two sessions store the same name. ixName comes last because
      // EnsureIndex makes its index the active one, and ixName has to stay active.
      if (kind == TzbSqlRoutineKind::Trigger) EnsureIndex(*Table(kind), "ixTarget", "Target", true);
      if (Table(kind)) EnsureIndex(*Table(kind), "ixName", "Name", false);
    }
  }
}

TzbSqlTableProxy* TzbSqlTablePSMDictionary::OpenTable(TzbSqlRoutineKind aKind, bool aWritable) {
  TzbSqlTableProxy* table = Database()->TableByName(this, "", Texts(aKind).Table, "",
                                                    aWritable ? somWriteShared : somReadOnly, false);
  // The exemption on the database ends with OpenTables, so the cursor gets its own for the reads
  // and writes that come later.
  if (table && table->Cursor()) table->Cursor()->BeginIgnoreSecurity();
  return table;
}

// Creates the table with its columns; ixName and ixTarget are added by EnsureIndex once it has
// been opened. The column names here are the ones AddEnd, QueryInfo and the lists look up, so a
// renamed column must change there too.
void TzbSqlTablePSMDictionary::CreateTable(TzbSqlRoutineKind aKind) {
  const TKindTexts& texts = Texts(aKind);
  TzbSqlFieldDefList columns;
  AddColumn(columns, "Name", texts.NameDescription, zbtNullString, 128, true);
  if (aKind == TzbSqlRoutineKind::Trigger)
    AddColumn(columns, "Target", "The name of the target table for the trigger", zbtNullString, 128, true);
  AddColumn(columns, "Description", "A descriptive explanation", zbtWideString, 128, false);
  AddColumn(columns, "Code", "The actual code", zbtBlob, 0, false);
  AddColumn(columns, "Source", texts.SourceDescription, zbtBlobWideMemo, 0, false);
  // AddEnd sets neither of these two columns, so a stored trigger carries no value of its own in
  // them.
  if (aKind == TzbSqlRoutineKind::Trigger) {
    AddColumn(columns, "Order", "Firing order. Zero is first. Placeholder - not currently utilized.", zbtWord32, 4,
              false);
    AddColumn(columns, "Disabled", "When true, prevents the trigger from firing. Placeholder - not currently utilized.",
              zbtBoolean, 1, false);
  }
  // Despite its description this column is in use: AddEnd writes the creator's bytes to it and
  // Creator reads them back.
  AddColumn(columns, "Filler", "Empty spaced for future enhancements", zbtByteArray, 16, false, true);
  const std::string password = zbSqlSystemPasswordFor(Database());
  TStringList none;
  Database()->CreateTable(this, texts.Table, &columns, {}, zbbs4k, 4, 1, texts.TableDescription, "", "zb1xdefault",
                          password, {}, 0, 0, password, none, none, ScopeOf(fMode), false, false, false, false,
                          false);
}

// Gives the key fields the null-terminated string type by restructuring the table. aTable goes in
// as the open table and comes back as the reopened one, since the old proxy is freed on the way.
void TzbSqlTablePSMDictionary::Upgrade(TzbSqlRoutineKind aKind, TzbSqlTableProxy*& aTable, bool aWritable) {
  const std::vector<const char*> fields = PSMDictionaryTablesKeyFields(aKind);
  TzbDataDictionary* current = CurrentDictionary(*aTable);
  if (!current || !PSMDictionaryTablesUpgradeNeeded(aKind, *current)) return;
  auto changed = std::make_unique<TzbDataDictionary>();
  // The changes go into a copy, because the mapper needs the old layout and the new one side by
  // side.
  changed->Assign(current);
  for (const char* name : fields) {
    const int32_t number = changed->FieldsDescriptor()->GetFieldFromName(name);
    // The upgrade converts a field's type but does not add fields, so a missing key field ends it
    // before the table is touched.
    if (number < 0)
      throw EzbInternalSQLException(std::string("Internal error. System table field not found:%s"), {name});
    TzbFieldDescriptor* field = changed->FieldsDescriptor()->FieldDescriptor(number);
    // Only the type changes: a Name of 128 units keeps its 128 units, its decimals and its
    // required flag.
    field->SetTypeAndSize(zbtNullString, field->Units(), field->DecPl(), field->Required());
  }
  // A field of another type can take another number of bytes, which shifts the fields behind it,
  // so the offsets are worked out anew before the layout is used.
  changed->FieldsDescriptor()->UpdateSetupAndOffsets();
  auto mapper = std::make_unique<TzbTableMapperDescriptor>();
  // Both layouts have the same field names, so matching by name pairs each field with its
  // converted self.
  mapper->MapAllTablesAndFieldsByName(*current, *changed, dlaFail);
  TzbSqlAbstractDatabase* database = Database()->SqlDatabase();
  // The name is taken while the proxy is open, and the proxy is closed so that this dictionary
  // does not itself hold the table during the restructure.
  const std::string name = aTable->Name();
  aTable->Close();
  TzbAbstractTaskInfo* task = nullptr;
  // A result of 0 says only that the restructure was accepted; the work is done by the task, which
  // this method then has to free.
  uint32_t result = database->sdTableRestructure(name, "", changed.get(), mapper.get(), task);
  if (result == 0) {
    auto* sqlTask = dynamic_cast<TzbSqlAbstractTaskInfo*>(task);
    bool completed = false;
    try {
      // The cast gives null both for no task and for a task of another class; neither can be
      // executed here.
      if (!sqlTask) throw EAssertionFailed("The restructure of a routine table gave no task");
      sqlTask->Execute();
      TzbTaskStatus status;
      result = sqlTask->GetStatus(completed, status);
      // Two codes are folded into one: the first tells whether the status could be read, the
      // second how the restructure went. If GetStatus returns 0 and tsErrorCode is 5, result
      // becomes 5 and is raised after the reopening.
      if (result == 0) result = status.tsErrorCode;
    } catch (...) {
      // Freed here as well, since an exception from Execute or GetStatus skips the normal release
      // below.
      TzbAbstractServerObject::FreeObject(task);
      throw;
    }
    TzbAbstractServerObject::FreeObject(task);
    if (result == 0 && !completed) throw EAssertionFailed("The restructure of a routine table did not complete");
  }
  // Reopened whatever the outcome: a failed restructure leaves the old
  // table, rows and all, and the failure is raised.
  fTables[static_cast<size_t>(aKind)].reset(OpenTable(aKind, aWritable));
  // The reset above freed the proxy aTable pointed to, so the caller's pointer is renewed from the
  // slot. It is null when the table could not be reopened.
  aTable = Table(aKind);
  if (result != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(result));
}

// Adds the index when it is missing and makes it active either way, so the last call for a table
// decides which index stays active.
void TzbSqlTablePSMDictionary::EnsureIndex(TzbSqlTableProxy& aTable, const char* aIndex, const char* aField,
                                           bool aDuplicates) {
  if (!aTable.IndexExists(aIndex)) aTable.AddIndex(aIndex, {aField}, aDuplicates ? idAll : idNone, true, true);
  aTable.SetIndex(aIndex);
}

// For the operations that cannot go on without tables: adding, loading, dropping and changing the
// password. Exists, QueryInfo, Creator, AnyRefersTo and the lists do not call it; in dmDisabled
// they give false or an empty result.
void TzbSqlTablePSMDictionary::CheckMode() const {
  if (fMode == dmDisabled)
    throw EzbSqlPSMException(static_cast<int64_t>(zbErr::NotSupported),
                             std::string("PSM Dictionary mode has been set to dmDisabled"));
}

// Keeps "the kind has no table" apart from "the name is not stored", which Find reports alike as
// null.
TzbSqlTableProxy& TzbSqlTablePSMDictionary::Required(TzbSqlRoutineKind aKind) const {
  TzbSqlTableProxy* table = Table(aKind);
  if (!table) throw EzbInternalSQLException(std::string(Texts(aKind).NoTable));
  return *table;
}

// Places the table's cursor on the row named aName and returns the table, or null when there is no
// such row or no table. The range and position stay set afterwards, so a caller must finish with
// the row before anything else moves the same table.
TzbSqlTableProxy* TzbSqlTablePSMDictionary::Find(TzbSqlRoutineKind aKind, const std::string& aName) {
  TzbSqlTableProxy* table = Table(aKind);
  if (!table) return nullptr;
  // The range applies to the active index. On ixName it selects the routine of that name; on
  // ixTarget the same call would select the triggers of a table so named.
  table->SetRange1(Variant(aName));
  return table->First() ? table : nullptr;
}

// Checks the name and hands out an empty memory stream for the record. The name is not reserved:
// another session can still store it before AddEnd, which handles that case itself.
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::AddBegin(TzbSqlRoutineKind aKind, const char* aOperation,
                                                            const std::string& aName) {
  CheckLocked(aOperation);
  CheckMode();
  const TKindTexts& texts = Texts(aKind);
  if (aName.empty()) throw EzbInternalSQLException(std::string(texts.Noun) + " name cannot be blank");
  // For a stored procedure P1 the message reads "Error in ProcedureAddBegin: Procedure already
  // exists: P1".
  if (Find(aKind, aName))
    throw EzbInternalSQLException(
        std::string("Error in ") + aOperation + ": " + texts.Noun + " already exists: %s", {aName});
  return std::make_unique<TzbMemoryStream>();
}

void TzbSqlTablePSMDictionary::AddEnd(TzbSqlRoutineKind aKind, const char* aOperation, const std::string& aName,
                                      const std::string& aTarget, const std::string& aDescription,
                                      const std::u16string& aSource, TStream& aStream) {
  CheckLocked(aOperation);
  CheckMode();
  TzbSqlTableProxy& table = Required(aKind);
  // The code first, so that a stream that cannot be read stores nothing.
  std::vector<uint8_t> code(static_cast<size_t>(aStream.Size()));
  // The caller has usually just written the record, which leaves the position at its end; reading
  // starts from the beginning whatever the position was.
  aStream.SetPosition(0);
  // An empty stream leaves nothing to read, and the routine is stored with an empty record.
  if (!code.empty()) aStream.ReadBuffer(code.data(), static_cast<int32_t>(code.size()));
  // Every field before the insert, so that a table of another layout is
  // refused without a row left open.
  TzbSqlFieldProxy& name = Field(table, "Name");
  // Only the trigger table has this column; for the other kinds aTarget is ignored.
  TzbSqlFieldProxy* target = aKind == TzbSqlRoutineKind::Trigger ? &Field(table, "Target") : nullptr;
  TzbSqlFieldProxy& description = Field(table, "Description");
  TzbSqlFieldProxy& source = Field(table, "Source");
  TzbSqlFieldProxy& codeField = Field(table, "Code");
  TzbSqlFieldProxy& creatorField = Field(table, "Filler");
  TzbSqlAbstractDatabase* database = Database()->SqlDatabase();
  // The bytes are fetched before Insert too, so that a failure here leaves no row open.
  const std::vector<uint8_t> creator = zbSessionCreator(database ? database->Session() : nullptr).Bytes();
  table.Insert();
  name.SetValue(Variant(aName), false, true);
  if (target) target->SetValue(Variant(aTarget), false, true);
  description.SetValue(Variant(aDescription), false, true);
  source.SetValue(Variant(aSource), false, true);
  codeField.SetValue(Variant(std::move(code)), false, true);
  creatorField.SetValue(Variant(creator), false, true);
  if (const uint32_t result = table.Post(true)) {
    // Another session stored the name between the check and this post: the
    // unique name index refused the row.
    if (Find(aKind, aName)) {
      // The operation name must end in "End": its last three letters are replaced, so "ViewAddEnd"
      // becomes "ViewAddBegin". Losing the name to another session thus reads the same as finding
      // it taken in AddBegin.
      std::string begin(aOperation);
      begin.replace(begin.size() - 3, 3, "Begin");
      throw EzbInternalSQLException(
          "Error in " + begin + ": " + Texts(aKind).Noun + " already exists: %s", {aName});
    }
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(result));
  }
}

bool TzbSqlTablePSMDictionary::Exists(TzbSqlRoutineKind aKind, const char* aOperation, const std::string& aName) {
  CheckLocked(aOperation);
  // A disabled dictionary answers that nothing exists and does not raise, unlike AddBegin and
  // LoadBegin.
  if (fMode == dmDisabled) return false;
  return Find(aKind, aName) != nullptr;
}

// Copies the record into a memory stream of its own. The caller can therefore go on reading while
// the table's cursor moves to other rows, or after the routine has been dropped.
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::LoadBegin(TzbSqlRoutineKind aKind, const char* aOperation,
                                                             const std::string& aName) {
  CheckLocked(aOperation);
  CheckMode();
  // Called for its exception alone, so that a missing table is not reported as a missing routine.
  Required(aKind);
  const std::string notFound = std::string("Error loading ") + Texts(aKind).LowerNoun + " %s";
  TzbSqlTableProxy* table = Find(aKind, aName);
  if (!table) throw EzbInternalSQLException(notFound, {aName});
  TzbSqlFieldProxy& field = Field(*table, "Code");
  std::vector<uint8_t> code;
  try {
    code = field.GetValue(false).AsBytes();
  } catch (const EzbBaseException&) {
    // Another session dropped the routine between the lookup and the read
    // of its code: it is gone, not damaged.
    if (!Find(aKind, aName)) throw EzbInternalSQLException(notFound, {aName});
    // The routine is still stored, so the read error is genuine and goes on unchanged.
    throw;
  }
  auto stream = std::make_unique<TzbMemoryStream>();
  if (!code.empty()) stream->WriteBuffer(code.data(), static_cast<int32_t>(code.size()));
  // Writing left the position at the end; without this step the reader would find nothing.
  stream->SetPosition(0);
  return stream;
}

TzbCodeCreator TzbSqlTablePSMDictionary::Creator(TzbSqlRoutineKind aKind, const std::string& aName) {
  CheckLocked("Creator");
  if (fMode == dmDisabled) return {};
  TzbSqlTableProxy* table = Find(aKind, aName);
  if (!table) return {};
  const Variant value = Field(*table, "Filler").GetValue(false);
  // A row with nothing in Filler passes an empty byte list to FromBytes, so AsBytes is not asked
  // for a Null.
  return TzbCodeCreator::FromBytes(value.IsNull() || value.IsEmpty() ? std::vector<uint8_t>() : value.AsBytes());
}

void TzbSqlTablePSMDictionary::Drop(TzbSqlRoutineKind aKind, const char* aOperation, const std::string& aName) {
  CheckLocked(aOperation);
  CheckMode();
  Required(aKind);
  TzbSqlTableProxy* table = Find(aKind, aName);
  if (!table) throw EzbInternalSQLException(std::string(Texts(aKind).NotFound), {aName});
  // Names are unique in ixName, so the range set by Find holds one row and the cursor stands on
  // it; Delete removes exactly that one.
  if (const uint32_t code = table->Delete()) throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
}

// The operations by kind from here to TriggerDrop add only the kind and the operation name used in
// lock and error messages.
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::ProcedureAddBegin(const std::string& aName) {
  return AddBegin(TzbSqlRoutineKind::Procedure, "ProcedureAddBegin", aName);
}
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::FunctionAddBegin(const std::string& aName) {
  return AddBegin(TzbSqlRoutineKind::Function, "FunctionAddBegin", aName);
}
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::TriggerAddBegin(const std::string& aName) {
  return AddBegin(TzbSqlRoutineKind::Trigger, "TriggerAddBegin", aName);
}
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::ViewAddBegin(const std::string& aName) {
  return AddBegin(TzbSqlRoutineKind::View, "ViewAddBegin", aName);
}
// Procedures, functions and views pass an empty target, which AddEnd does not look at for these
// kinds.
void TzbSqlTablePSMDictionary::ProcedureAddEnd(const std::string& aName, const std::string& aDescription,
                                               const std::u16string& aSource, TStream& aStream) {
  AddEnd(TzbSqlRoutineKind::Procedure, "ProcedureAddEnd", aName, {}, aDescription, aSource, aStream);
}
void TzbSqlTablePSMDictionary::FunctionAddEnd(const std::string& aName, const std::string& aDescription,
                                              const std::u16string& aSource, TStream& aStream) {
  AddEnd(TzbSqlRoutineKind::Function, "FunctionAddEnd", aName, {}, aDescription, aSource, aStream);
}
void TzbSqlTablePSMDictionary::ViewAddEnd(const std::string& aName, const std::string& aDescription,
                                          const std::u16string& aSource, TStream& aStream) {
  AddEnd(TzbSqlRoutineKind::View, "ViewAddEnd", aName, {}, aDescription, aSource, aStream);
}
void TzbSqlTablePSMDictionary::TriggerAddEnd(const std::string& aName, const std::string& aTargetTable,
                                             const std::string& aDescription, const std::u16string& aSource,
                                             TStream& aStream) {
  AddEnd(TzbSqlRoutineKind::Trigger, "TriggerAddEnd", aName, aTargetTable, aDescription, aSource, aStream);
}
bool TzbSqlTablePSMDictionary::ProcedureExists(const std::string& aName) {
  return Exists(TzbSqlRoutineKind::Procedure, "ProcedureExists", aName);
}
bool TzbSqlTablePSMDictionary::FunctionExists(const std::string& aName) {
  return Exists(TzbSqlRoutineKind::Function, "FunctionExists", aName);
}
bool TzbSqlTablePSMDictionary::ViewExists(const std::string& aName) {
  return Exists(TzbSqlRoutineKind::View, "ViewExists", aName);
}
bool TzbSqlTablePSMDictionary::TriggerExists(const std::string& aName) {
  return Exists(TzbSqlRoutineKind::Trigger, "TriggerExists", aName);
}
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::ProcedureLoadBegin(const std::string& aName) {
  return LoadBegin(TzbSqlRoutineKind::Procedure, "ProcedureLoadBegin", aName);
}
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::FunctionLoadBegin(const std::string& aName) {
  return LoadBegin(TzbSqlRoutineKind::Function, "FunctionLoadBegin", aName);
}
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::ViewLoadBegin(const std::string& aName) {
  return LoadBegin(TzbSqlRoutineKind::View, "ViewLoadBegin", aName);
}
std::unique_ptr<TStream> TzbSqlTablePSMDictionary::TriggerLoadBegin(const std::string& aName) {
  return LoadBegin(TzbSqlRoutineKind::Trigger, "TriggerLoadBegin", aName);
}
void TzbSqlTablePSMDictionary::ProcedureDrop(const std::string& aName) {
  Drop(TzbSqlRoutineKind::Procedure, "ProcedureDrop", aName);
}
void TzbSqlTablePSMDictionary::FunctionDrop(const std::string& aName) {
  Drop(TzbSqlRoutineKind::Function, "FunctionDrop", aName);
}
void TzbSqlTablePSMDictionary::ViewDrop(const std::string& aName) { Drop(TzbSqlRoutineKind::View, "ViewDrop", aName); }
void TzbSqlTablePSMDictionary::TriggerDrop(const std::string& aName) {
  Drop(TzbSqlRoutineKind::Trigger, "TriggerDrop", aName);
}

// On false none of the output strings has been changed. For kinds other than triggers aTarget
// keeps what the caller had in it.
bool TzbSqlTablePSMDictionary::QueryInfo(TzbSqlRoutineKind aKind, const std::string& aName, std::string& aTarget,
                                         std::string& aDescription, std::u16string& aSource) {
  CheckLocked("QueryInfo");
  if (fMode == dmDisabled) return false;
  TzbSqlTableProxy* table = Find(aKind, aName);
  if (!table) return false;
  // A routine stored without a description or source holds them Null.
  auto text = [&](const char* aField) {
    const Variant value = Field(*table, aField).GetValue(false);
    return value.IsNull() ? std::string() : value.AsString();
  };
  // Looked up before the first output is written, so that a table without this field raises with
  // the caller's strings still intact.
  TzbSqlFieldProxy& source = Field(*table, "Source");
  if (aKind == TzbSqlRoutineKind::Trigger) aTarget = text("Target");
  aDescription = text("Description");
  const Variant sourceValue = source.GetValue(false);
  aSource = sourceValue.IsNull() ? std::u16string() : sourceValue.AsWideString();
  return true;
}

std::unique_ptr<TzbFastStringListIC> TzbSqlTablePSMDictionary::List(TzbSqlRoutineKind aKind) {
  CheckLocked("List");
  auto names = std::make_unique<TzbFastStringListIC>();
  TzbSqlTableProxy* table = fMode == dmDisabled ? nullptr : Table(aKind);
  if (!table) return names;
  // Find leaves its range on the table. After a lookup of B among A, B and C, the loop below would
  // list B alone if the range stayed.
  table->ClearRange();
  TzbSqlFieldProxy& name = Field(*table, "Name");
  for (bool found = table->First(); found; found = table->Next()) names->Add(name.GetValue(false).AsString());
  return names;
}

std::unique_ptr<TzbFastStringListIC> TzbSqlTablePSMDictionary::TriggerListByTarget(const std::string& aTargetTable) {
  CheckLocked("TriggerListByTarget");
  auto names = std::make_unique<TzbFastStringListIC>();
  TzbSqlTableProxy* table = fMode == dmDisabled ? nullptr : Table(TzbSqlRoutineKind::Trigger);
  if (!table) return names;
  {
    // Created before the index is switched, so that ixName also comes back when a later step
    // throws. The inner block makes its destructor run before the check below.
    TIndexBack back(*table);
    table->SetIndex("ixTarget");
    table->SetRange1(Variant(aTargetTable));
    TzbSqlFieldProxy& name = Field(*table, "Name");
    for (bool found = table->First(); found; found = table->Next()) names->Add(name.GetValue(false).AsString());
  }
  // Reached with another index if the restoring failed silently. Find would then match names
  // against target tables, so this is raised at once.
  if (table->CurrentIndexName() != "ixName") throw EAssertionFailed("The trigger table did not return to ixName");
  return names;
}

// Loads each stored routine of the kind in name order, rebuilds its node tree and stops at the
// first one that refers to the name. The cost therefore grows with the number of stored routines.
bool TzbSqlTablePSMDictionary::AnyRefersTo(TzbSqlRoutineKind aKind, const std::string& aName,
                                           const std::string* aColumn, std::string& aRoutine) {
  CheckLocked("AnyRefersTo");
  if (fMode == dmDisabled || !Table(aKind)) return false;
  std::string skip;
  // For functions the name to pass over comes in through aRoutine, so a caller has to set or clear
  // it beforehand. With a column name nothing is skipped for any kind.
  if (!aColumn && aKind == TzbSqlRoutineKind::Function) skip = aRoutine;
  // A search for P1 among the procedures P1 and P2 passes over P1 and examines P2 alone.
  if (!aColumn && (aKind == TzbSqlRoutineKind::Procedure || aKind == TzbSqlRoutineKind::View)) skip = aName;
  // The names are collected first, because LoadBegin moves the same cursor that a walk over the
  // table would use.
  const std::unique_ptr<TzbFastStringListIC> names = List(aKind);
  for (int32_t i = 0; i < names->Count(); ++i) {
    const std::string routine = names->Strings(i);
    if (!skip.empty() && zbCompareTextAscii(routine, skip) == 0) continue;
    std::unique_ptr<TStream> stream = LoadBegin(aKind, "AnyRefersTo", routine);
    std::unique_ptr<TzbSqlNode> read;
    TzbSqlRootNode* node = nullptr;
    try {
      TzbSqlPSMReader reader(*stream);
      read = reader.ReadNode(nullptr);
      // Borrowed from read, so it is valid for this round of the loop only. It is null when the
      // record holds something other than a root node.
      node = dynamic_cast<TzbSqlRootNode*>(read.get());
      const bool expected =
          aKind == TzbSqlRoutineKind::Procedure   ? dynamic_cast<TzbSqlCREATEPROC*>(node) != nullptr
          : aKind == TzbSqlRoutineKind::Function  ? dynamic_cast<TzbSqlCREATEFUNC*>(node) != nullptr
          : aKind == TzbSqlRoutineKind::View      ? dynamic_cast<TzbSqlCREATEVIEW*>(node) != nullptr
                                                  : dynamic_cast<TzbSqlCREATETRIGGER*>(node) != nullptr;
      // Thrown inside the try block on purpose, so that a record of the wrong kind is treated like
      // one that cannot be read. A null node ends up here too, as every cast of null gives null.
      if (!expected) throw EInvalidCast();
    } catch (...) {
      // A view that cannot be read refers to nothing for a table search.
      if (aKind == TzbSqlRoutineKind::View && !aColumn) continue;
      // For the other kinds, and for a search by column, the error goes to the caller, as "no
      // reference" could not be vouched for.
      throw;
    }
    const bool refers = aColumn ? node->RefersTo2(aName, *aColumn) : node->RefersTo(aName);
    if (refers) {
      // Written on a match only, so a caller's value survives a search that finds nothing.
      aRoutine = routine;
      return true;
    }
  }
  return false;
}

// Returns 0 for success, and also when the table has no cursor and there is nothing to change.
uint32_t TzbSqlTablePSMDictionary::ChangeTablePassword(TzbSqlRoutineKind aKind, const std::string& aPassword) {
  TzbSqlTableProxy& table = Required(aKind);
  return table.Cursor() ? table.Cursor()->ChangePassword(aPassword) : 0;
}

void TzbSqlTablePSMDictionary::ChangeSystemPassword(const std::string&, const std::string& aPassword) {
  // The lock is re-entrant, so a caller that already holds it can call this as well.
  TzbSqlPSMDictionaryHold hold(*this);
  CheckMode();
  if (!Database() || !Database()->SqlDatabase()) return;
  if (TzbAbstractSession* session = Database()->SqlDatabase()->Session()) {
    // Removed before it is added, so that a password the session already knows is not entered a
    // second time.
    session->PasswordRemove(aPassword);
    session->PasswordAdd(aPassword);
  }
  const TzbSqlRoutineKind kinds[] = {TzbSqlRoutineKind::Procedure, TzbSqlRoutineKind::Function,
                                     TzbSqlRoutineKind::Trigger, TzbSqlRoutineKind::View};
  // Counts the tables that have taken the new password. When the loop breaks it is also the index
  // of the table that refused.
  size_t changed = 0;
  uint32_t code = 0;
  for (; changed < std::size(kinds); ++changed) {
    code = ChangeTablePassword(kinds[changed], aPassword);
    if (code != 0) break;
  }
  if (code == 0) {
    // Updated only after all four tables have accepted, since until then the old value is needed
    // to undo the change.
    fPassword = aPassword;
    return;
  }
  const char* failed = Texts(kinds[changed]).Table;
  // Undoes the change from the last switched table back to the first. If Trigger refuses, changed
  // is 2: failed names $SQL$TRIGGERS, and the loop handles index 1, Function, then index 0,
  // Procedure.
  while (changed-- > 0) {
    const uint32_t back = ChangeTablePassword(kinds[changed], fPassword);
    // A table that cannot be set back is logged and the loop goes on, so the remaining ones still
    // get their old password. The exception below reports the first refusal, not this one.
    if (back == 0) continue;
    TzbSqlAbstractDatabase* database = Database()->SqlDatabase();
    TzbBaseServerEngine* engine = database ? database->GetServerEngine() : nullptr;
    if (TzbBaseLog* log = engine ? engine->EventLog() : nullptr)
      log->WriteString("ALTER SYSTEMPASSWORD failed on table %s (%d); giving table %s its old password back failed "
                       "as well (%d)",
                       {failed, static_cast<int64_t>(code), Texts(kinds[changed]).Table, static_cast<int64_t>(back)},
                       back, lpError, "SQL", 0, zbUnknownTimeBias);
  }
  throw EzbSqlPSMException(static_cast<int64_t>(code),
                           "The system password could not be changed: table %s refused it (%d)",
                           {failed, static_cast<int64_t>(code)});
}
