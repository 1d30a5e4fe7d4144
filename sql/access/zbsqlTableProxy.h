#pragma once
// The SQL layer's handle on one open table or result: a server cursor with
// a record buffer in which the current row lives, one field proxy per
// column, two key buffers for ranges, the name and alias the statement
// knows the table by, the current index, record writing with an optional
// batch mode, and notifications towards the objects that hold the proxy.
// Row ranges and the nested-loop join reach rows through its virtual
// operations; tests stand in with in-memory tables (the protected default
// constructor) that override them.
//
// A proxy belongs to one statement and is used by the thread that runs it;
// it takes no lock of its own (the server cursor takes the session's).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"
#include "sql/access/zbsqlFullTextTable.h"

class TzbLocaleDescriptor;
class TzbMemoryStream;
class TzbSqlAbstractCursor;
class TzbSqlDatabaseProxy;
enum TzbIndexDups : uint8_t;
class TzbDataDictionary;
class TzbIndexDescriptor;
class TzbIndexFieldDef;
class TzbSqlFieldDefList;
class TzbSqlFieldProxy;
class TzbSqlNode;
class TzbSqlRecordCopier;
class TzbSqlTableProxy;
class TzbSqlFullTextIndexTable;
class TzbFulltextTableEngine;
class IzbRequestCloseHandler;
class TzbServerMappingCursor;
class TzbSqlLiveCursorMappingHandler;
class TzbFastStringListIC;
class TzbSqlForeignKeyConstraint;
class TzbFieldDescriptor;
enum TzbSqlReferenceAction : uint8_t;
enum TzbSqlDefaultType : uint8_t;

using TzbSqlVariantArray = std::vector<Variant>;

// How a statement opens a table.
enum TzbSqlOpenmode : uint8_t { somReadOnly, somWriteShared, somWriteExclusive };

// One key field of an index, in key order.
struct TzbSqlIndexSegmentInfo {
  int32_t FieldNo = 0;
  bool IgnoreCase = false;
  bool Ascending = true;
  bool IsTextKey = false;
  uint8_t NullBehaviour = 0;
  TzbLocaleDescriptor* siLocale = nullptr;  // not owned
};

// Called for each record of an iteration with that record current; False
// ends the iteration. aObject is the iterating object, aCookie its datum.
struct TzbSqlTableIterator {
  bool (*Code)(void* aObject, void* aCookie) = nullptr;
  void* Object = nullptr;
  bool operator()(void* aCookie) const { return Code(Object, aCookie); }
};

using TzbSqlIndexSegmentInfoArray = std::vector<TzbSqlIndexSegmentInfo>;

// Called for each entry of an index walk with its record reference and key;
// False ends the walk.
using TzbSqlIndexIterator = std::function<bool(void* aCookie, int64_t aRefId, const uint8_t* aKey)>;

// Called with the proxy that is being destroyed.
using TzbSqlDestroyNotification = std::function<void(TzbSqlTableProxy* aSender)>;

// The field names of a field list, in field order: plain and unsorted.
using TzbFieldStringList = std::vector<std::string>;

// A table proxy's field proxies in field order, owned, with their names
// (fNormalList) for the look-up by name, which ignores case.
class TzbSQLFieldList {
 public:
  explicit TzbSQLFieldList(TzbSqlTableProxy* aTable) noexcept : fOwnerTable(aTable) {}
  ~TzbSQLFieldList() { Clear(); }
  TzbSQLFieldList(const TzbSQLFieldList&) = delete;
  TzbSQLFieldList& operator=(const TzbSQLFieldList&) = delete;

  // Takes aField over under its name; its position.
  int32_t AddField(TzbSqlFieldProxy* aField);
  // Nil when no field has the name.
  TzbSqlFieldProxy* FieldByName(const std::string& aName) const;
  TzbSqlFieldProxy* GetItem(int32_t aIndex) const { return fFields[static_cast<size_t>(aIndex)]; }
  int32_t GetCount() const noexcept { return static_cast<int32_t>(fFields.size()); }
  int32_t Count() const noexcept { return GetCount(); }
  // Frees the field proxies.
  void Clear() noexcept;
  TzbSqlTableProxy* Table() const noexcept { return fOwnerTable; }

  size_t size() const noexcept { return fFields.size(); }
  bool empty() const noexcept { return fFields.empty(); }
  TzbSqlFieldProxy* operator[](size_t aIndex) const { return fFields[aIndex]; }
  auto begin() const noexcept { return fFields.begin(); }
  auto end() const noexcept { return fFields.end(); }
  void reserve(size_t aCount) {
    fFields.reserve(aCount);
    fNormalList.reserve(aCount);
  }

 private:
  TzbSqlTableProxy* fOwnerTable;  // not owned
  std::vector<TzbSqlFieldProxy*> fFields;  // owned
  TzbFieldStringList fNormalList;
};

// Makes the proxy of field aIndex of aOwnerTable; every table proxy makes
// its field proxies through SqlFieldProxyFactory, in field order. The
// default makes a plain TzbSqlFieldProxy and ignores aFieldDescriptor. Set
// at start-up, before any table proxy is made.
using TzbSqlFieldProxyFactory = TzbSqlFieldProxy* (*)(TzbSqlTableProxy* aOwnerTable, int32_t aIndex,
                                                      TzbFieldDescriptor* aFieldDescriptor);
TzbSqlFieldProxy* zbDefaultSqlFieldProxyFactory(TzbSqlTableProxy* aOwnerTable, int32_t aIndex,
                                                TzbFieldDescriptor* aFieldDescriptor);
extern TzbSqlFieldProxyFactory SqlFieldProxyFactory;

class TzbSqlTableProxy : public TzbLifetimeTrackedObject, public TzbSqlFullTextTable {
  ZB_CLASS(TzbSqlTableProxy, TzbLifetimeTrackedObject)

 public:
  // Wraps aCursor, which the proxy then owns; aName takes the cursor's
  // root-name spelling when it differs from it only in letter case.
  // aOwnDatabase: the proxy releases aDataBase when it goes.
  TzbSqlTableProxy(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase, TzbSqlAbstractCursor* aCursor,
                   const std::string& aName, const std::string& aAlias, TzbSqlOpenmode aOpenMode,
                   bool aOwnDatabase);
  ~TzbSqlTableProxy() override;
  void BeforeDestruction() override;

  // The node that opened the table (a join table expression, a SELECT...);
  // nil when none is known.
  virtual TzbSqlNode* Owner();
  TObject* OwnerObject() const noexcept { return FOwner; }
  void SetOwner(TObject* aOwner) noexcept { FOwner = aOwner; }

  // --- Life ---------------------------------------------------------------
  // Frees the cursor and forgets it.
  void Close();
  // Forgets the cursor without closing it: the caller has taken it over.
  void ReleaseCursor();
  // A temporary proxy of the same class over a duplicate of the cursor, with
  // its own position, index and range (EzbSqlTableProxyException with the
  // cursor's code when it cannot be duplicated).
  TzbSqlTableProxy* Duplicate(TObject* aOwner);
  // Takes aSourceTable's cursor (and its index) and frees aSourceTable with
  // this proxy's old cursor; the field proxies stay valid.
  void TransplantCursorFrom(TzbSqlTableProxy* SourceTable);
  virtual void SetCloseNotification(const TzbIntf<IzbRequestCloseHandler>& aHandler);
  // Entries are told in the order they were added; an entry is removed by
  // the same key it was added with.
  void AddDestroyNotifification(void* aKey, TzbSqlDestroyNotification aNotification);
  void RemoveDestroyNotifification(void* aKey);

  TzbSqlAbstractCursor* Cursor();
  const std::string& Name() const noexcept { return FName; }
  const std::string& Alias() const noexcept { return FAlias; }
  void SetAlias(const std::string& aAlias) { FAlias = aAlias; }
  TzbSqlDatabaseProxy* Database() const noexcept { return FDataBase; }
  bool IsTemp() const noexcept { return FIsTemp; }
  void SetIsTemp(bool aValue) noexcept { FIsTemp = aValue; }
  bool IsReadOnly() const noexcept { return FIsReadOnly; }
  void SetIsReadOnly(bool aValue) noexcept { FIsReadOnly = aValue; }
  bool IsMetaTable() const noexcept { return FIsMetaTable; }
  void SetIsMetaTable(bool aValue) noexcept { FIsMetaTable = aValue; }
  bool IsOld() const noexcept { return FIsOld; }
  void SetIsOld(bool aValue) noexcept { FIsOld = aValue; }
  bool InSetRange() const noexcept { return FInSetRange; }
  bool LeaveCursorOpen() const noexcept { return FLeaveOpen; }
  void SetLeaveCursorOpen(bool aValue) noexcept { FLeaveOpen = aValue; }
  int32_t RecordLen() const noexcept { return FRecordLen; }
  uint8_t* RecordBuffer() const noexcept { return FRecordBuffer; }
  uint8_t* RecBuffer() const noexcept { return FRecordBuffer; }
  bool UsesOwnRecordBuffer() const noexcept { return FRecordBuffer == FRecordBufferOrg; }
  // Makes aNewBuffer current and returns the previous one; the caller swaps
  // its own buffer out again before the proxy goes.
  uint8_t* SwapRecordBuffer(uint8_t* NewBuffer);
  const std::string& CurrentIndexName() const noexcept { return CurIndex; }

  // --- Fields -------------------------------------------------------------
  int32_t FieldCount() const noexcept { return static_cast<int32_t>(FieldList.size()); }
  int32_t VisibleFieldCount();
  // The field at a position of the field list; a position outside it
  // raises "Field Index out of range (n)".
  virtual TzbSqlFieldProxy* FieldC(int32_t aIndex);
  // The field with that number (the FieldNo of a key segment), unchecked.
  virtual TzbSqlFieldProxy* FieldNC(int32_t aFieldNo);
  // Ignoring case; nil when there is no such column.
  TzbSqlFieldProxy* FieldByName(const std::string& aName);
  TzbSqlFieldProxy* FirstVisibleField();

  // --- Navigation ---------------------------------------------------------
  // Positioning in the current order and range; False when there is none.
  virtual bool First();
  virtual bool Last();
  virtual bool Next();
  bool Prior();
  bool Eof();
  // Makes the current record one whose fields are all Null.
  virtual void NullRecord();
  void ClearNoRecordFlag() noexcept { NoRecord = false; }
  bool HasNoRecord() const noexcept { return NoRecord; }
  // Calls aIterator for every record of the current index and range, in
  // index order or backwards, with the record current, until it answers
  // False or the records end. Without aCopyData the fields read each record
  // where the cursor holds it.
  virtual void Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool aBackward,
                       bool CopyData);
  // The cursor's code; nothing is raised and NoRecord stays.
  uint32_t GetRecordByID(int64_t aID, TzbLockType aLockType);
  uint32_t GetRecordByIDDirect(int64_t aID);
  int64_t GetCurrentRecordID();
  // The exact client-filtered key count; EzbSqlTableProxyException with
  // the cursor's code when the count cannot be made.
  uint32_t GetRecordCount();
  // Moves one record without reading it; True when there was none.
  bool RangeIsEmpty();

  // --- Indices ------------------------------------------------------------
  // Indices, external ones included, by position and by name.
  virtual int32_t IndexCount();
  int32_t GetIndexCount() { return IndexCount(); }
  virtual std::string IndexName(int32_t aIndex);
  virtual bool IndexExists(const std::string& aIndexName);
  // The table's index of that name; -1 when none.
  int32_t GetIndexIndex(const std::string& aIndexName);
  int32_t GetCurrentIndexIndex();
  // Key fields of the current index; 0 when its key is not composite.
  int32_t GetSegments();
  bool IsSqlKey(int32_t aIndex);
  // aSegmentInfo gets one entry per key field in key order; aFiltered is
  // True for an index with a filter; aDups False for a unique index.
  virtual void GetIndexProperties(const std::string& aIndexName, bool& aDups, bool& aFiltered,
                                  int32_t& aIndexFieldCount,
                                  TzbSqlIndexSegmentInfoArray& SegmentInfo,
                                  std::string& aConstraintName);

  // TzbSqlFullTextTable, and the index and range of every read. The empty
  // name selects the natural record order; the current name (compared
  // exactly) changes nothing. A full-text index of the table is searched
  // through its full-text side: ranges are then words, and IterateIndex
  // visits the records that hold them.
  void SetIndex(const std::string& aIndexName) override;
  bool CurrentIndexIsFulltext() override;
  // Limits the current index to the keys from the start key (the first
  // aLowCount values) to the end key (the first aHighCount values), in
  // index order; a count of 0 leaves that end open, and a key shorter than
  // the index matches every value of the fields it leaves out. With
  // aPartialLength > 0 only that many leading characters of the value after
  // the counted ones compare. The values must be storable in their key
  // fields.
  void SetRange(const TzbSqlVariantArray& StartValues, const TzbSqlVariantArray& EndValues,
                int32_t aLowCount, int32_t aHighCount, bool IncludeLowLimit, bool IncludeHighLimit,
                int32_t aPartialLength) override;
  void SetRange1(const Variant& aValue);
  void ClearRange() override;
  // The record references of the current index and range in index order.
  void IterateIndex(const std::function<bool(int64_t aRecordRef)>& aVisit) override;

  // --- Writing ------------------------------------------------------------
  // Makes the record buffer an all-null record.
  void Insert();
  void SetDefaults();
  // Inserts the record buffer; a failure raises EzbSqlDatabaseProxyException
  // unless aResultChecked. In batch mode the record waits in the batch.
  uint32_t Post(bool ResultChecked = false);
  // Asked before every Post when set (tests only: the server leaves it
  // empty); a non-zero code fails that post as a refusing cursor would.
  using TzbSqlPostHook = std::function<uint32_t(TzbSqlTableProxy& aTable)>;
  static inline TzbSqlPostHook PostHook;
  uint32_t PostNoDefaults();
  uint32_t Update();
  uint32_t Delete();
  // PostNoDefaults, Update and Delete ask PostHook too, and return its code.
  // Records posted in batch mode go to the cursor 512 at a time and at
  // the end; a table with a BLOB column posts each record at once.
  void BeginBatchPostMode();
  void EndBatchPostMode(bool aCancel);
  bool InBatchPostMode() const noexcept { return BatchPostMode; }
  int32_t WaitingBatchRecords() const noexcept { return BatchPostCount; }

  // --- Other questions ----------------------------------------------------
  bool IsWrapper();
  bool IsForceNested();
  // Whether a table reference of the statement opened a catalogue table:
  // the owning join's answer; False for any other owner.
  bool HasMetaTableBase();  // defined in exec/zbsqlTableExpJoin.cpp
  // Whether the table has a foreign key towards aTableName, or a CHECK
  // constraint that refers to that table (with a column name: to that
  // column of it).
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  // The session option NONSTRICTASSIGNMENT, cached once found set.
  bool GetUseNonStrictAssignment();
  bool UseNonStrictAssignment() { return GetUseNonStrictAssignment(); }
  // A catalogue table narrows what it reads to the rows a SELECT's
  // condition can match; a table proxy reads all.
  virtual void TryToLimit(TzbObject* /*aSQLSelect*/) {}

  // Records per batch.
  static constexpr int32_t BatchSize = 512;
  static constexpr const char* UnknownIndex = "$$$UnKnOwN$$$";

 protected:
  TzbSqlTableProxy() noexcept = default;
  // For a proxy over rows of its own: takes aField over as the next field.
  void AdoptField(TzbSqlFieldProxy* aField) { FieldList.AddField(aField); }
  // A proxy of the receiver's own class over aCursor, for Duplicate.
  virtual TzbSqlTableProxy* NewSameClass(TObject* aOwner, TzbSqlAbstractCursor* aCursor);

 private:
  bool CursorAlive();
  void SendBatch();
  void FillKey(const TzbSqlVariantArray& aValues, int32_t aCount, uint8_t* aKey, bool& aHasKey);
  // Iterate over the current external index: the base rows in its order.
  void IterateExternal(TzbSqlTableIterator aIterator, void* aCookie, bool aBackward);
  TzbFulltextTableEngine* FulltextEngine();
  void FreeBuffers() noexcept;

  TzbSqlAbstractCursor* stpCursor = nullptr;
  TzbIntf<IzbLifetimeMonitorRef> stpCursorMonitor;
  std::string FName;
  std::string FAlias;
  uint8_t* KeyBuffer1 = nullptr;
  uint8_t* KeyBuffer2 = nullptr;
  uint8_t* FRecordBuffer = nullptr;
  uint8_t* FRecordBufferOrg = nullptr;
  TzbSqlDatabaseProxy* FDataBase = nullptr;
  std::string CurIndex = UnknownIndex;
  // The full-text side, made when a full-text index is first chosen; current
  // while FFullTextCurrent.
  TzbSqlFullTextIndexTable* FFullTextSide = nullptr;  // owned
  bool FFullTextCurrent = false;
  bool FIsTemp = false;
  bool FLeaveOpen = false;
  int32_t FRecordLen = 0;
  bool NoRecord = false;
  TObject* FOwner = nullptr;
  bool FIsOld = false;
  bool FIsMetaTable = false;
  bool FIsReadOnly = false;
  bool FInSetRange = false;
  bool BatchPostMode = false;
  int32_t BatchPostCount = 0;
  TzbMemoryStream* BatchPostStream = nullptr;  // owned
  struct TDestroyEntry {
    void* Key;
    TzbSqlDestroyNotification Notification;
  };
  std::vector<TDestroyEntry> fDestroyNotification;
  std::string fUseNonstrict;
  bool fOwnDatabase = false;
  TzbSQLFieldList FieldList{this};
  TzbSqlOpenmode stpOpenMode = somReadOnly;
  TzbServerMappingCursor* FMappingCursor = nullptr;  // owned
  TzbIntf<IzbLifetimeMonitorRef> fMappingCursorMonitor;

 public:
  std::string DebugComment;
  bool IsJoinResult = false;
  bool Fetched = false;

  // --- Indices, sorting and copies ------------------------------------------
  // (sql/zbsqlProxiesIndices.cpp.) Indices added here become part of the
  // table; external indices are separate temporary tables over the base
  // table's rows, which leave its file unchanged; the copies are new
  // temporary tables owned by the given owner.

  // A permanent index from segment definitions; aIndexProperty is its
  // constraint name (empty for none). Refusals change nothing.
  void AddIndex(const std::string& aName, TzbIndexDups aDups, bool aDefault,
                const std::vector<TzbIndexFieldDef>& aColumnList, const std::string& aIndexProperty);
  // An index over named columns; gives up silently when the key is too
  // wide or the server refuses it (SetIndex then finds no such index).
  virtual void AddIndex(const std::string& aName, const std::vector<std::string>& aColumnList,
                        TzbIndexDups aDups, bool aDefault, bool aCaseInsensitive);
  // Adds the index (a copy) unless one of its name exists, and makes it
  // current; False when it does not fit a block.
  bool AddAndSetIndex(TzbIndexDescriptor* aIndexDescriptor);
  bool IndexFitsBlockSize(TzbIndexDescriptor* aIndexDescriptor);
  // The rule for a key of aKeyLen bytes in blocks of aUsable usable bytes.
  static bool zbIndexFits(uint32_t aKeyLen, bool aDups, bool aRecordRefKey, uint32_t aUsable) noexcept;
  void DeleteIndex(const std::string& aIndexName);
  // False without change where an index of the table already serves (or
  // for four or more columns).
  bool AddExternalIndex(const std::string& aName, const std::vector<std::string>& aColumnList);
  void RemoveExternalIndices();
  bool HasExternalIndices() const noexcept { return !ExternalIndices.empty(); }
  // The external index tables by name, in the order they were built.
  std::vector<std::pair<std::string, TzbSqlTableProxy*>> ExternalIndices;  // tables owned
  // The index table of the current external index; nil while a real index
  // (or none) is current. Ranges and iterations then go through it.
  TzbSqlTableProxy* ExternalIndexTable = nullptr;  // not owned
  // The base row an iteration over an external index visits; 0 otherwise.
  int64_t ExternalIndexIterationID = 0;
  // The index table of the external index of that name (ignoring case);
  // nil when there is none.
  TzbSqlTableProxy* ExternalIndexNamed(const std::string& aName) const;

  // An index descriptor "IndexOnAllFields" over every field, made in
  // aScratch (which owns it); a BLOB column raises unless skipped.
  TzbIndexDescriptor* BuildIndexOnAllFields(TzbDataDictionary& aScratch, bool aCaseSensitive,
                                            bool aIgnoreComposites);
  using TzbSqlIndexDescBuilder =
      std::function<TzbIndexDescriptor*(TzbDataDictionary& aScratch, bool aCaseSensitive, bool aIgnoreComposites)>;
  // Orders a temporary table by an index, or physically when the key is
  // too wide; returns the engine's code.
  uint32_t Sort(const TzbSqlIndexDescBuilder& aBuilder, bool aCaseSensitive, bool aIgnoreComposites);

  TzbSqlTableProxy* CopyLimited(TObject* aOwner, int64_t aRecordCount, int64_t aLimitBegin, bool aCopyBlobs,
                                bool aIsView);
  TzbSqlTableProxy* CopySortedOnAllFields(TObject* aOwner);
  TzbSqlTableProxy* CopyUnique(TObject* aOwner, bool aCaseSensitive, bool aCopyBlobs, bool aIgnoreComposites,
                               bool aIsView, bool aIsPresorted);
  TzbSqlTableProxy* RenameColumns(const std::vector<std::string>& aNewNameList, bool aIsView);
  bool HasDuplicates(bool aCaseSensitive);
  // A new list, the caller's.
  TzbSqlFieldDefList* ExtractFieldDef();
  // Replaces a table of that name by a copy of this one's structure (and
  // rows with aCopyData); a thin copy has no indices and no foreign keys.
  void CloneTable(const std::string& aTargetDatabase, const std::string& aNewTableName, bool aCopyData,
                  const std::vector<std::string>* aNewColumnNames, bool aThinCopy);

  // Questions about the table's indices; none changes the table.
  using TzbSqlStringArray = std::vector<std::string>;
  // The names of the indices that can stand for aField: the external
  // indices' first, then the table's whose first key field is aField and
  // meets the demands; their count.
  virtual int32_t IndexesOnField(TzbSqlFieldProxy* aField, bool aMustBeCaseInsensitive, bool aMustHaveNulls,
                                 bool aMustSupportRangeIntervals, TzbSqlStringArray& aIndexRefs);
  // The first table index whose leading key fields are aFieldList in order
  // and meet the demands; empty when none. aIndexRefs is only cleared.
  std::string IndexOnFields(const std::vector<TzbSqlFieldProxy*>& aFieldList, bool aMustBeCaseInsensitive,
                            bool aMustHaveNulls, bool aMustSupportRangeIntervals, TzbSqlStringArray& aIndexRefs,
                            bool aMustBeCaseSensitive);
  // The walk of IndexHasReferences: the index looked for, and the last
  // table found to refer to it.
  struct TzbSqlIndexRefDef {
    std::string Table;
    TzbIndexDescriptor* IndexDesc = nullptr;  // not owned
    bool Found = false;
  };
  // Whether a table of the database refers to the index (a foreign key);
  // aRefTableName gets the last such table's name.
  bool IndexHasReferences(const std::string& aIndexName, std::string& aRefTableName);
  bool HasUniqueKeyOn(const std::vector<std::string>& aFieldList, bool aAcceptNulls);
  bool HasKeyOn(const std::vector<std::string>& aFieldList, int32_t aStopAt);
  std::string UniqueKeyName(const std::string& aPrefix);
  std::string DefaultIndex();
  bool HasDefaultIndex();
  std::string IndexNameByProperty(const std::string& aPropertyString, bool aAcceptFailure);
  bool AnyKeyRefersTo(const std::string& aColumnName, std::string& aRefKey);
  void CheckThatUniqueKeyDoesNotExist(const std::vector<TzbIndexFieldDef>& aColumnList);

  // --- The live mapping cursor ----------------------------------------------
  // (Defined in exec/zbsqlProxiesMapping.cpp.) Lays a mapping cursor over the proxy's
  // own cursor that shows aFieldList (a plain column: its base name
  // without object; a computed column: its name with its expression node)
  // and the current index's key columns as hidden fields, and passes only
  // the rows for which aFilterExpr (an SQL condition over the base
  // columns; empty for none) holds. aContext is the statement's
  // TzbSqlContext. From then on the mapping cursor owns the base cursor; a
  // failure leaves the proxy as it was.
  void SetMappingCursor(TzbObject* aContext, const std::u16string& aFilterExpr, TzbFastStringListIC* aFieldList);
  // Nil until SetMappingCursor succeeded.
  TzbServerMappingCursor* MappingCursor() const noexcept { return FMappingCursor; }
  // The cursor a result hands to its client: the mapping cursor when one is
  // installed, else the proxy's own.
  TzbSqlAbstractCursor* ResultCursor();
  TzbSqlLiveCursorMappingHandler* LiveCursorMappingHandler = nullptr;  // owned by the mapping cursor

  // --- Structure changes -----------------------------------------------------
  // (sql/zbsqlProxiesRestructure.cpp.) Each change copies the table's
  // dictionary, changes the copy, closes the proxy and has the server
  // restructure the table to it on this thread, mapping fields by name.
  // Refusals come before the proxy closes and leave table and proxy as they
  // were; a change that finds nothing to do keeps the proxy open. After a
  // restructure the proxy stays closed. The code-returning forms return the
  // server's code; the others raise it.
  uint32_t AddField(const std::string& aName, TzbFieldType aType, int32_t aUnit, int32_t aDec, int32_t aIncStart,
                    int32_t aIncStep, const std::string& aDesc, uint32_t aLocale, int32_t aCodepage,
                    TzbSqlDefaultType aDefaultType, const Variant& aDefaultValue, bool aRequired,
                    bool aIgnoreSymbols, bool aIgnoreNonSpace, bool aIgnoreWidth, bool aIgnoreKanaType,
                    bool aUseStringSort);
  uint32_t DeleteField(const std::string& aName);
  uint32_t RenameField(const std::string& aOldName, const std::string& aNewName);
  // With ignore, values that do not fit the new type are converted as well
  // as they can be; otherwise they fail the restructure.
  uint32_t CastField(const std::string& aColumnName, TzbFieldType aNewType, int32_t aNewDecimalPlaces,
                     int32_t aNewSize, const TzbLocaleDescriptor* aNewLocaleDesc, bool ignore);
  uint32_t ClearDefaultValue(const std::string& AFieldName);
  uint32_t SetDefaultValue(const std::string& AFieldName, const Variant& AValue);
  uint32_t SetDefaultSpecial(const std::string& AFieldName, bool Empty, bool Date, bool Time, bool Datetime,
                             bool NewGuid, bool CurrentUser);
  uint32_t AlterRequiredConstraint(const std::string& AFieldName, bool aNewRequired);
  uint32_t SetColumnDescription(const std::string& aFieldName, const std::string& aNewDescription);
  uint32_t SetDescription(const std::string& aNewDescription);
  void AddCheckConstraint(const std::string& aName, const std::string& aExpression);
  // False, without a restructure, when no CHECK has the name.
  bool DropCheckConstraintByName(const std::string& aName);
  // This table refers to aConstraint's table (aMasterTable when it refers
  // to itself). The referenced table gets its side first; when this
  // table's restructure then fails, the referenced table is put back.
  void AddForeignKeyConstraint(TzbSqlForeignKeyConstraint* aConstraint, TzbSqlTableProxy* aMasterTable);
  void RemoveConstraint(const std::string& aRefTableName, const std::string& aRefIndex,
                        const std::string& aLocalIndex);
  // This table is referenced by aDetailTableName through its index
  // aDetailIndexName; aFieldList names this table's columns, or with
  // aListHasMasterFields clear the detail's (then a unique key of as many
  // columns stands in when the names are not this table's).
  void AddMasterConstraint(const std::string& aDetailTableName, const std::string& aDetailIndexName,
                           const TzbFastStringListIC& aFieldList, bool aListHasMasterFields,
                           TzbSqlReferenceAction aUpdateAction, TzbSqlReferenceAction aDeleteAction);
  // The same into aDictionary (a copy of this table's), without restructure.
  void AddMasterConstraint2(const std::string& aDetailTableName, const std::string& aDetailIndexName,
                            const TzbFastStringListIC& aFieldList, bool aListHasMasterFields,
                            TzbSqlReferenceAction aUpdateAction, TzbSqlReferenceAction aDeleteAction,
                            TzbDataDictionary* aDictionary);
  void SetDefaultIndex(const std::string& aIndexName);
  void EnsureRequired(const TzbFastStringListIC& FieldList);
  // Deletes every record.
  void Empty();

 private:
  TzbSqlTableProxy* CopyInto(TObject* aOwner, TzbSqlFieldDefList* aDefs, bool aCopyBlobs, bool aIsView,
                             const std::function<void(TzbSqlTableProxy* aTarget, TzbSqlRecordCopier& aCopier)>& aRows);
  void BuildIndex(TzbIndexDescriptor* aIndex, bool aDefault, bool aDropOnFailure, const std::string& aName);
};
