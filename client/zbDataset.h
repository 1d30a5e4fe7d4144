#pragma once
// The dataset every client dataset shares: record access over one server
// cursor, which a descendant opens (OpenServerCursor), through the cursor
// component that ties the dataset to its database and session.
//
// Record buffer (dsRecordBufferSize bytes, from a fixed-size pool):
//   0                     the engine record (dsRecordLength bytes)
//   dsOffsetBookmark      the server bookmark (BookmarkSize bytes)
//   dsOffsetCalcFlds      the calculated area (CalcFieldsSize bytes)
//   dsOffsetRecInfos      32-bit record information, always 0
//   dsOffsetRecInfos + 4  the bookmark flag
//
// Block reads. While BlockReadSize is above 0 the dataset is unidirectional
// and asks the server for as many records as fit into that many bytes at
// once. The block stream, little-endian: a 32-bit status (0, 8705, 8706 or
// 15444), a 32-bit record count, then per record its 32-bit length L and L
// bytes: the engine record, the bookmark (gboBookmarks) and, with gboBlobs,
// each non-null BLOB field's 32-bit byte count and bytes, the field holding
// the stream position of that count. The whole block is checked before any
// record of it is served; records are read in place.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/zbDB.h"
#include "client/zbdb.h"
#include "client/zbdbBase.h"
#include "client/zbdbConversion.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbllMemoryManager.h"

class TzbMemoryStream;
class TStringList;
class TzbBaseBlobStream;
class TzbBlobStream;
class TzbDataDictionary;
class TzbBaseTableDescriptor;
class TzbFieldsDescriptor;
class TzbDataset;
class TzbDefaultValueHandler;
class TzbValidationsHandler;
class TzbBaseSimpleExpressionFilterDescriptor;
class TzbBaseSqlFilterDescriptor;
class TzbBaseFilterDescriptor;
class TzbQuery;

enum TzbDataSetOption : uint8_t {
  dsoOptimisticLocks,
  dsoAddKeyAsVariantField,
  dsoRecNoSupport,
  dsoSetKeyFieldCountForPSSetParams,
  dsoKeepExistingRangeForPSSetParams,
  dsoAllowPartialMatchIndexedLocateForIntegers,
};
using TzbDataSetOptions = TzbEnumSet<TzbDataSetOption, uint8_t>;

enum TzbDataSetInternalState : uint8_t { disClosing, disShutdownFromCursor, disIndexInvalid };
using TzbDataSetInternalStates = TzbEnumSet<TzbDataSetInternalState, uint8_t>;

enum TzbFilterType : uint8_t { ftSimple, ftSqlWhere };
using TzbServerFilterTimeoutEvent = std::function<void(TzbDataset* aSender, bool& aCancel)>;

// The descriptor classes filters are sent in: each makes its descriptor,
// the simple-expression one from a compiled tree and the code page of its
// 8-bit constants, the SQL one from the condition's text.
using TzbSimpleExpressionFilterClass =
    std::unique_ptr<TzbBaseSimpleExpressionFilterDescriptor> (*)(std::vector<uint8_t> aExpression, int32_t aCodePage);
using TzbSqlFilterClass = std::unique_ptr<TzbBaseSqlFilterDescriptor> (*)(std::u16string aExpression);
// The process-wide defaults datasets without a class of their own use; nil
// (the start) means the dictionary's own descriptors.
void zbRegisterSimpleExpressionFilterClass(TzbSimpleExpressionFilterClass aClass) noexcept;
void zbRegisterSqlFilterClass(TzbSqlFilterClass aClass) noexcept;

// The texts of the dataset.
inline constexpr const char* SzbBlobStreamsOpen = "All BLOB streams must be freed before executing this operation";
inline constexpr const char* SzbNotEditing = "DataSet not in editing mode";
inline constexpr const char* SzbNoActiveBuffer = "Could not retrieve the active buffer";

// A field over a BLOB column: its buffer form is the 64-bit BLOB number; the
// value itself is reached through the dataset's BLOB streams. Its text is
// the BLOB's bytes, read and written through a stream (an empty text makes
// the field Null), as a memo field's text is its memo.
class TBlobField : public TField {
  ZB_CLASS(TBlobField, TField)
 public:
  explicit TBlobField(TComponent* aOwner, TFieldType aType = ftBlob);
  int32_t DataSize() const override { return 8; }

 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
  std::string GetAsString() const override;
  void SetAsStringValue(const std::string& aValue) override;
  // A text value goes in as the BLOB's bytes.
  void SetVarValue(const Variant& aValue) override;
};

// A field over a memo column.
class TMemoField : public TBlobField {
  ZB_CLASS(TMemoField, TBlobField)
 public:
  explicit TMemoField(TComponent* aOwner, TFieldType aType = ftMemo) : TBlobField(aOwner, aType) {}
};

// What a block stream holds, checked against the bytes received.
struct TzbBlockStreamInfo {
  uint32_t Status = 0;
  int32_t Count = 0;
  std::vector<int32_t> Entries;  // stream position of each entry's length
};

// Checks a whole block stream of aSize bytes: every entry length, the count,
// and every BLOB position and byte count against the bytes received. 0, or
// 9986 with the damage named.
uint32_t zbCheckBlockStream(const uint8_t* aData, int32_t aSize, const TzbFieldsDescriptor& aFields,
                            int32_t aBookmarkSize, TzbRecordGetBatchExOptions aOptions, TzbBlockStreamInfo& aInfo,
                            std::string& aDamage);

class TzbDataset : public TDataSet, public IzbCursorDataSet {
  ZB_CLASS(TzbDataset, TDataSet)

 public:
  explicit TzbDataset(TComponent* aOwner = nullptr);
  void BeforeDestruction() override;
  ~TzbDataset() override;

  bool Exists() const noexcept { return dsAbstractCursor != nullptr; }
  void SetActive(bool aValue) override;

  // --- connection ---
  TzbBaseSession* Session();
  void SetSession(TzbBaseSession* aValue);
  TzbDatabase* Database();
  virtual void SetDatabase(TzbDatabase* aValue);
  const std::string& AliasName() const noexcept { return dsAliasName; }
  void SetAliasName(const std::string& aValue);
  int32_t Timeout() const noexcept { return dsTimeout; }
  void SetTimeout(int32_t aValue);
  TzbDataSetOptions Options() const noexcept { return dsOptions; }
  void SetOptions(TzbDataSetOptions aValue);
  bool FlipOrder() const noexcept { return dsFlipOrder; }
  void SetFlipOrder(bool aValue);
  TzbRecordGetBatchExOptions BlockReadOptions() const noexcept { return dsBlockReadOptions; }
  void SetBlockReadOptions(TzbRecordGetBatchExOptions aValue) noexcept { dsBlockReadOptions = aValue; }
  // The engine version and build; writes are ignored.
  std::string Version() const;
  void SetVersion(const std::string&) noexcept {}
  bool ActiveRuntime() const noexcept { return dsActiveRuntime; }
  TzbCursor& Cursor() noexcept { return *dsCursor; }
  TzbAbstractCursor* AbstractCursor() const noexcept { return dsAbstractCursor; }
  TzbDataDictionary* _Dictionary() const noexcept { return ds_Dictionary; }
  TzbBaseTableDescriptor* TableDescriptor() const noexcept { return dsTableDescriptor; }
  TzbFieldsDescriptor* FieldsDescriptor() const noexcept { return dsFieldsDescriptor; }
  void SetWriteOnly(bool aValue) noexcept { dsWriteOnly = aValue; }
  bool WriteOnlyFlag() const noexcept { return dsWriteOnly; }
  // Whether a server filter that timed out is to be given up (the
  // dataset's timeout handler), for a reader of its cursor.
  bool CancelOnFilterTimeout() { return DoServerFilterTimeout(); }

  // --- record buffer layout ---
  int32_t RecordLength() const noexcept { return dsRecordLength; }
  int32_t OffsetBookmark() const noexcept { return dsOffsetBookmark; }
  int32_t OffsetCalcFlds() const noexcept { return dsOffsetCalcFlds; }
  int32_t OffsetRecInfos() const noexcept { return dsOffsetRecInfos; }
  int32_t RecordBufferSize() const noexcept { return dsRecordBufferSize; }
  int32_t RecordBufferCount() const noexcept { return dsRecordBufferCount; }

  // --- reading ---
  void SetBlockReadSize(int32_t aValue) override;
  bool GetCurrentRecord(uint8_t* aBuffer) override;
  virtual bool GetActiveRecBuf(uint8_t*& aBuffer);
  virtual bool GetKeyRecBuf(uint8_t*& aBuffer) {
    aBuffer = nullptr;
    return false;
  }
  // Restarts block reading from the first record.
  void ResetBlockRead();

  // --- errors ---
  void CheckError(uint32_t aErrorCode);
  void CheckFieldError(TField* aField, uint32_t aErrorCode);
  [[noreturn]] void RaiseError(uint32_t aErrorCode);
  [[noreturn]] void RaiseError(uint32_t aErrorCode, const std::string& aMessage);
  [[noreturn]] void RaiseError(const std::string& aMessage);

  // --- fields and field data ---
  bool GetFieldData(TField* aField, void* aBuffer) override;
  void SetFieldData(TField* aField, const void* aBuffer) override;
  // The byte-array forms: an empty array means no value (null).
  bool GetFieldData(TField* aField, std::vector<uint8_t>& aBuffer);
  void SetFieldData(TField* aField, const std::vector<uint8_t>& aBuffer);
  void AddFileBlob(TField* aField, const std::string& aFileName);
  uint32_t AddFileBlobEx(TField* aField, const std::string& aFileName);
  const std::vector<TBlobField*>& BlobFields() const noexcept { return dsBlobFields; }
  // BLOB access for the BLOB streams; aData is a record buffer.
  uint32_t GetBlobNr(const uint8_t* aData, TField* aField, bool& aIsNull, int64_t& aBlobNr);
  uint32_t EnsureBlob(uint8_t* aData, TField* aField, int64_t& aBlobNr);
  uint32_t FreeBlob(uint8_t* aData, TField* aField);
  uint32_t TruncateBlob(uint8_t* aData, TField* aField, uint32_t aLength);
  uint32_t SetBlobNr(uint8_t* aData, TField* aField, int64_t aBlobNr);
  void CheckNoBlobStreams();
  void CloseBlob(TField* aField) override;
  // A stream over aField's BLOB in the active record; the caller frees it
  // before the dataset moves, posts or closes.
  TStream* CreateBlobStream(TField* aField, TBlobStreamMode aMode) override;
  // The first of the open BLOB streams, which link themselves in.
  TzbBaseBlobStream* BlobStreams() const noexcept { return dsBlobStreamsHead; }
  // While above 0 read-only fields may be written.
  void IgnoreReadOnly(bool aValue) noexcept { dsIgnoreReadOnly += aValue ? 1 : -1; }
  bool IgnoringReadOnly() const noexcept { return dsIgnoreReadOnly >= 1; }
  // Byte 0 of the current block; BLOB numbers in block records are offsets
  // into it.
  const uint8_t* BlockStreamMemory() const noexcept;
  // The batch append's BLOB data of 0-based field aFieldNo, made on first use.
  TzbMemoryStream& BatchAppendBlob(int32_t aFieldNo);
  // The key of the active record: one value or an array of the key fields.
  virtual Variant KeyAsVariant();
  // The record under test while the filter runs.
  void SetRecordToFilter(uint8_t* aRecord) noexcept { dsRecordToFilter = aRecord; }

  // --- IzbCursorDataSet ---
  TComponent* CursorDataSetComponent() override { return this; }
  void CursorRequireInactive() override { CheckInactive(); }
  void ResolveAliasDatabase() override;
  void CursorStopping() override;
  void UpdateCursorTimeout() override;
  bool CursorIsOpen() override { return dsAbstractCursor != nullptr; }
  TzbAbstractCursor* CursorServerCursor() override { return dsAbstractCursor; }

  uint32_t GetEffectiveTimeout();

  // --- editing and table operations ---
  void Post() override;
  // Posts and stays in the edit state with the record still locked.
  virtual void PostAndEdit();
  void BeginBatchAppend(int32_t aCutoffSize);
  void EndBatchAppend();
  void CancelBatchAppend();
  void FlushBatchAppend();
  bool InBatchAppend() const noexcept { return dsBatchAppend > 0; }
  TzbLockPresent IsRecordLocked();
  TzbLockPresent IsTableLocked(TzbLockType aLockType);
  void LockTable(TzbLockType aLockType) { DoLockTable(aLockType, true); }
  void UnlockTable(TzbLockType aLockType) { DoLockTable(aLockType, false); }
  void UnlockTableAll();
  void CopyRecords(TzbDataset* aSrcTable, bool aCopyBLOBs, int32_t aMaxTransSize);
  void CopyRecordsEx(TzbDataset* aSrcTable, bool aCopyBLOBs, int32_t aMaxTransSize, bool aCheckValFields);
  void DeleteRecords();
  void GetAutoIncValue(uint32_t& aValue);
  void SetAutoIncValue(uint32_t aValue);
  // Named streams of the table; ReadStreamEx answers the engine code.
  void ReadStream(const std::string& aName, TStream& aStream);
  uint32_t ReadStreamEx(const std::string& aName, TStream& aStream);
  void WriteStream(const std::string& aName, TStream& aStream);
  void DeleteStream(const std::string& aName);
  void GetStreamList(TStringList& aStreams);
  // The record count as a server task.
  void RecordCountAsync(TzbAbstractTaskInfo*& aTaskInfo);

  // --- data-provider support: SQL through the database component ---
  bool PSIsSQLBased() const noexcept { return true; }
  bool PSIsSQLSupported() const noexcept { return true; }
  std::string PSGetQuoteChar() const { return "\""; }
  void PSStartTransaction();
  void PSEndTransaction(bool aCommit);
  bool PSInTransaction();
  void PSReset();
  // Runs aSQL, its "?" placeholders numbered :P1, :P2 ..., through a query
  // on this dataset's database with aParams' values, and answers its rows
  // affected. The form with aResultSet hands over the open query.
  int PSExecuteStatement(const std::string& aSQL, const TParams& aParams);
  int PSExecuteStatement(const std::string& aSQL, const TParams& aParams, std::unique_ptr<TzbQuery>& aResultSet);

  TzbServerFilterTimeoutEvent OnServerFilterTimeout;

  // --- filters, locate, bookmarks and record numbers ---
  // Filters run on the server: Filter becomes the expression filter (in
  // the form FilterType says), OnFilterRecord the callback filter; both are
  // active exactly while Filtered is set.
  TzbFilterType FilterType() const noexcept { return dsFilterType; }
  void SetFilterType(TzbFilterType aValue) { ChangeFilter(aValue, Filter(), FilterOptions()); }
  void SetFilterText(const std::string& aValue) override { ChangeFilter(dsFilterType, aValue, FilterOptions()); }
  void SetFilterOptions(TFilterOptions aValue) override { ChangeFilter(dsFilterType, Filter(), aValue); }
  void SetFiltered(bool aValue) override;
  void SetOnFilterRecord(const TFilterRecordEvent& aValue) override;
  // Whether changing a filter moves the dataset to its first record.
  bool FilterResync() const noexcept { return dsFilterResync; }
  void SetFilterResync(bool aValue) noexcept { dsFilterResync = aValue; }
  // The slice (ms) after which the server interrupts a filtered scan.
  uint32_t FilterTimeout() const noexcept { return dsFilterTimeout; }
  void SetFilterTimeout(uint32_t aValue);
  TLocateOptions LookupOptions() const noexcept { return dsLookupOptions; }
  void SetLookupOptions(TLocateOptions aValue) noexcept { dsLookupOptions = aValue; }
  TzbSimpleExpressionFilterClass SimpleExpressionFilterClass() const noexcept { return dsSimpleExpressionFilterClass; }
  void SetSimpleExpressionFilterClass(TzbSimpleExpressionFilterClass aValue) noexcept {
    dsSimpleExpressionFilterClass = aValue;
  }
  TzbSqlFilterClass SqlFilterClass() const noexcept { return dsSqlFilterClass; }
  void SetSqlFilterClass(TzbSqlFilterClass aValue) noexcept { dsSqlFilterClass = aValue; }
  virtual TzbSimpleExpressionFilterClass GetSimpleExpressionFilterClass();
  virtual TzbSqlFilterClass GetSqlFilterClass();
  virtual void ActivateFilters();
  virtual void DeactivateFilters();
  bool FindRecord(bool aRestart, bool aGoForward) override;
  bool Locate(const std::string& aKeyFields, const Variant& aKeyValues, TLocateOptions aOptions) override;
  // The ResultFields of the matching record, Null when none; the dataset
  // stays where it is.
  Variant Lookup(const std::string& aKeyFields, const Variant& aKeyValues, const std::string& aResultFields) override;
  // Puts this dataset on the current record of aDataSet (of the same
  // session), or reads its own current record again.
  void GotoCurrent(TzbDataset* aDataSet);
  TBookmark GetBookmark() override;
  std::string GetBookmarkStr() override;
  bool BookmarkValid(const TBookmark& aBookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool IsSequenced() override;
  void SetRecNo(int aValue) override;
  int GetRecordCount() override;

 protected:
  // Drops what a descendant keeps to answer lookups; nothing here.
  virtual void ResetLookupCursor() {}
  // Positions the server cursor on the first record whose aKeyFields equal
  // aKeyValues and, unless aPositionOnly, reads it into the spare buffer.
  virtual bool LocateRecord(const std::string& aKeyFields, const Variant& aKeyValues, TLocateOptions aOptions,
                            bool aPositionOnly);
  int GetRecNo() override;
  virtual void AssignDefaultConnection();
  // Opens the server cursor through Cursor().Database() and sets
  // dsAbstractCursor, ds_Dictionary, dsTableDescriptor, dsFieldsDescriptor
  // and dsRecRevField; may leave the cursor nil.
  virtual void OpenServerCursor() = 0;
  virtual void FreeServerCursor();
  virtual void CreateFieldMappers();
  virtual void FreeFieldMappers();
  virtual void InitBookmarkSize();
  virtual void InitRecordBuffers();
  virtual void BindFieldsEx(bool aBinding);
  // Fields the program made take the table's definitions and mappers.
  virtual void BindPersistentFields();
  virtual void CollectBlobFields(bool aBinding);
  virtual void AllocKeyBuffers() {}
  virtual void FreeKeyBuffers() {}
  virtual void AfterCursorOpened() {}
  virtual void SetFieldDefPropsFromDescriptor(TFieldDef* aFieldDef, TzbFieldDescriptor* aFieldDescriptor);
  virtual uint32_t CursorGetNext(TzbLockType aLockType, uint8_t* aData);
  virtual uint32_t CursorGetPrior(TzbLockType aLockType, uint8_t* aData);
  virtual uint32_t CursorGetCurrent(TzbLockType aLockType, uint8_t* aData);
  // True when the filter timeout is to end the read.
  virtual bool DoServerFilterTimeout();
  // Hands a whole batch stream, rewound, to the server cursor.
  virtual uint32_t SendBatch(TzbMemoryStream& aStream) { return dsAbstractCursor->RecordInsertBatch(&aStream); }
  virtual void InternalPostKeepLock() { InternalPostEx(true); }
  virtual void InternalPostEx(bool aKeepLock);
  virtual void DoLockTable(TzbLockType aLockType, bool aLock);
  void InternalEdit() override;
  void InternalPost() override { InternalPostEx(false); }
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(uint8_t* aBuffer, bool aAppend) override;

  // --- the record-buffer contract ---
  uint8_t* AllocRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& aBuffer) override;
  TGetResult GetRecord(uint8_t* aBuffer, TGetMode aGetMode, bool aDoCheck) override;
  int32_t GetRecordSize() override { return dsRecordLength; }
  bool IsCursorOpen() override { return dsAbstractCursor != nullptr; }
  void OpenCursor(bool aInfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(uint8_t* aBuffer) override;
  void InternalGotoBookmark(const uint8_t* aBookmark) override;
  void InternalSetToRecord(uint8_t* aBuffer) override;
  void GetBookmarkData(const uint8_t* aBuffer, uint8_t* aData) override;
  void SetBookmarkData(uint8_t* aBuffer, const uint8_t* aData) override;
  TBookmarkFlag GetBookmarkFlag(const uint8_t* aBuffer) override;
  void SetBookmarkFlag(uint8_t* aBuffer, TBookmarkFlag aValue) override;
  bool GetCanModify() override { return false; }
  void ClearCalcFields(uint8_t* aBuffer) override;
  void BlockReadNext() override;
  void CreateFields() override;
  TFieldClass GetFieldClass(TFieldType aType) override;
  void CheckFieldCompatibility(TField* aField, const TFieldDef* aFieldDef) override;
  void DoAfterOpen() override;
  void DoBeforeCancel() override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  void DoBeforeEdit() override;
  void DoBeforeInsert() override;
  void DoBeforePost() override;
  void DoBeforeRefresh() override;
  void DoBeforeScroll() override;
  void DoAfterScroll() override;
  void DataEvent(TDataEvent aEvent, intptr_t aInfo) override;

  // The engine's field behind a data field; nil for other fields.
  TzbFieldDescriptor* DescriptorOf(const TField* aField) const noexcept;
  bool IsBlobDataField(const TField* aField) const noexcept;
  // The record data of the block's current entry; nil without one.
  uint8_t* BlockRecord() const noexcept;

  // For the indexed datasets: the core's internal flags, whether reads are
  // off, the bookmark size of the active index, the insert defaults of a
  // fresh record and the one-shot locate filter.
  TzbDataSetInternalStates& InternalState() noexcept { return dsInternalState; }
  bool InternalWriteOnly() const noexcept { return dsInternalWriteOnly; }
  void SetRecordBookmarkSize(int32_t aSize) noexcept {
    dsBookmarkSize = aSize;
    SetBookmarkSize(aSize);
  }
  void InitRecordDefaults(uint8_t* aRecord);
  std::unique_ptr<TzbBaseFilterDescriptor> LocateFilter(const std::string& aKeyFields, const Variant& aKeyValues,
                                                        TLocateOptions aOptions) {
    return BuildLocateFilter(aKeyFields, aKeyValues, aOptions);
  }

  // Set by OpenServerCursor.
  TzbAbstractCursor* dsAbstractCursor = nullptr;  // owned
  TzbDataDictionary* ds_Dictionary = nullptr;
  TzbBaseTableDescriptor* dsTableDescriptor = nullptr;
  TzbFieldsDescriptor* dsFieldsDescriptor = nullptr;
  bool dsRecRevField = false;

 private:
  void CheckBlobStreamsThenFire(const TDataSetNotifyEvent& aEvent);
  TField* ErrorComponentField(TField* aField) const noexcept { return aField; }

  bool dsActiveRuntime = false;
  bool dsDeactivating = false;
  int32_t dsTimeout = -1;
  TzbBaseSession* dsSession = nullptr;
  std::string dsAliasName;
  std::unique_ptr<TzbCursor> dsCursor;
  bool dsWriteOnly = false;
  bool dsInternalWriteOnly = false;
  TzbDataSetOptions dsOptions;
  TzbDataSetInternalStates dsInternalState;
  bool dsIgnoreDataEvents = false;
  bool dsFlipOrder = false;
  TzbDynMapperMethodArray dsMapperZorbeToVcl;
  TzbDynMapperMethodArray dsMapperVclToZorbe;
  std::vector<int32_t> dsMapperFieldOffset;
  std::vector<TzbBaseVclFieldMapper*> dsMappers;
  std::vector<std::unique_ptr<TzbBaseVclFieldMapper>> dsMapperList;
  std::vector<TBlobField*> dsBlobFields;
  int32_t dsIgnoreReadOnly = 0;
  uint8_t* dsRecordToFilter = nullptr;
  int32_t dsRecordLength = 0;
  int32_t dsBookmarkSize = 0;
  int32_t dsOffsetBookmark = 0;
  int32_t dsOffsetCalcFlds = 0;
  int32_t dsOffsetRecInfos = 0;
  int32_t dsRecordBufferSize = 0;
  TzbMemoryPool dsRecordBufferPool;
  int32_t dsRecordBufferCount = 0;
  std::vector<uint8_t> dsOldValuesBuffer;
  void BatchPost();
  // The client-side validations of aRecord, raised as the dataset's error.
  void Validate(const uint8_t* aOldRecord, const uint8_t* aRecord);
  void CheckRequiredFields();
  void FreeBatchAppendBlobs() noexcept { dsBatchAppendBlobs.clear(); }
  void CopyRecordsFrom(TzbDataset* aSrcTable, bool aCopyBLOBs, int32_t aMaxTransSize, const bool* aCheckValFields);

  // The table's client-side defaults and validations; nil when none.
  std::unique_ptr<TzbDefaultValueHandler> dsDefaultValueHandler;
  std::unique_ptr<TzbValidationsHandler> dsValidationsHandler;
  int32_t dsBatchAppend = 0;
  int32_t dsBatchAppendCutoff = 0;
  std::unique_ptr<TzbMemoryStream> dsBatchAppendData;
  std::vector<int64_t> dsBatchAppendStartOffset;
  std::vector<int32_t> dsBatchAppendRecordCount;
  friend class TzbBaseBlobStream;
  friend class TzbBlobStream;
  TzbBaseBlobStream* dsBlobStreamsHead = nullptr;
  TzbBaseBlobStream* dsBlobStreamsTail = nullptr;
  std::vector<std::unique_ptr<TzbMemoryStream>> dsBatchAppendBlobs;
  int32_t dsBlockReadSize = 0;
  TzbRecordGetBatchExOptions dsBlockReadOptions{gboBlobs, gboBookmarks};
  std::unique_ptr<TzbMemoryStream> dsBlockReadStream;
  std::unique_ptr<TzbMemoryStream> dsBlockReadSpare;  // the next block, until it checks
  std::vector<uint8_t> dsFieldUndo;  // the record while a field value goes in
  TzbBlockStreamInfo dsBlockInfo;  // the current block, checked
  int32_t dsBlockReadCount = 0;
  int32_t dsBlockReadPos = 0;      // 1-based
  bool dsBlockReadEof = false;
  bool dsInsideScroll = false;

  // Filters: the server ids of the expression and the callback filter, 0
  // when there is none (ids exist only while open).
  void ChangeFilter(TzbFilterType aType, const std::string& aText, TFilterOptions aOptions);
  void ApplyFilterText(TzbFilterType aType, const std::string& aText, TFilterOptions aOptions);
  void ApplyFilterCallback(bool aWithCallback);
  static bool FilterRecordCallback(void* aCookie, uint8_t* aRecord);
  // The one-shot filter of a search: each key field equal to its value.
  std::unique_ptr<TzbBaseFilterDescriptor> BuildLocateFilter(const std::string& aKeyFields, const Variant& aKeyValues,
                                                             TLocateOptions aOptions);
  TzbFilterType dsFilterType = ftSimple;
  bool dsFilterResync = true;
  uint32_t dsFilterTimeout = 500;
  TLocateOptions dsLookupOptions = 0;
  TzbSimpleExpressionFilterClass dsSimpleExpressionFilterClass = nullptr;
  TzbSqlFilterClass dsSqlFilterClass = nullptr;
  uint32_t dsExprFilter = 0;
  uint32_t dsFuncFilter = 0;
  uint8_t* dsLookupRecord = nullptr;  // the record Lookup reads its result from
};
