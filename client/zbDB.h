#pragma once
// The dataset framework the client components derive from: dataset states
// and their guards, record buffers and navigation over a cursor that a
// descendant supplies, fields and field definitions, parameters, index
// definitions, data sources and data links, and the filter expressions that
// a dataset sends to its server cursor.
//
// A dataset is used by one thread at a time and holds no lock; different
// datasets may be used by different threads at once (nothing here is shared
// between datasets).
//
// States. Open and Close move between inactive and browse; the editing and
// the temporary states start from browse and return to it:
//
//        Open                 Edit / Insert / Append
//   inactive ──────▶ browse ◀──────────────────────▶ edit, insert
//            ◀──────   │  ▲     Post / Cancel
//        Close         │  │
//      SetTempState    ▼  │  RestoreState
//   set-key, calc-fields, filter, new-value, old-value, internal-calc
//   block-read: while BlockReadSize > 0 (the dataset is unidirectional)
//
// Record window. The dataset keeps up to BufferCount records read from the
// cursor, in cursor order, in buffers 0 .. RecordCount - 1; ActiveRecord is
// the current one. One more buffer (the spare, at index BufferCount) serves
// reads that must not disturb the window (Locate, Lookup, the exact record of
// a resynchronisation). Reads go into a fresh buffer and join the window only
// when they succeed; a navigation that fails midway puts back the window it
// started from. Invariants (checked after every change in debug builds):
//   1. 0 <= RecordCount <= BufferCount;
//   2. RecordCount == 0 or 0 <= ActiveRecord < RecordCount;
//   3. inactive implies RecordCount == 0;
//   4. each window buffer is distinct and not the spare.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zbBcd.h"
#include "platform/zbClasses.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

// The root of the dataset errors. ErrorCode is the engine code an error
// carries, 0 for the framework's own texts.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  EDatabaseError(std::string aMessage, uint32_t aErrorCode)
      : Exception(std::move(aMessage)), fErrorCode(aErrorCode) {}
  uint32_t ErrorCode() const noexcept { return fErrorCode; }
  const char* ClassName() const noexcept override { return "EDatabaseError"; }

 private:
  uint32_t fErrorCode = 0;
};

class TComponent;
// Raises aMessage, prefixed by "<component name>: " when a named component
// is given.
[[noreturn]] void DatabaseError(const std::string& aMessage, const TComponent* aComponent = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view aFormat, TzbFormatArgs aArgs,
                                   const TComponent* aComponent = nullptr);

// The guard texts.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetUnidirectional = "Operation not allowed on a unidirectional dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SComponentInactive = "This component must be inactive when performing this operation.";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SNotInBlockRead = "Operation not allowed in block-read state";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsBlockRead,
  dsInternalCalc,
};
std::string DataSetStateName(TDataSetState aState);

// The operations the state table judges.
enum TDataSetOperation : uint8_t {
  doOpen,
  doClose,
  doNavigate,      // First, Last, Next, Prior, MoveBy, bookmarks, Locate
  doNavigateBack,  // Prior, Last, MoveBy < 0: needs a bidirectional dataset
  doEdit,
  doInsert,
  doPost,
  doCancel,
  doDelete,
  doSetDefinitions,  // field and index definitions, Filter while it matters
};

// What the state table answers for (state, operation): allowed, or the guard
// that refuses it.
enum TDataSetGuard : uint8_t {
  dgAllowed,
  dgCheckActive,
  dgCheckInactive,
  dgCheckBrowseMode,
  dgCheckBiDirectional,
  dgCheckEditing,
};
TDataSetGuard DataSetGuardFor(TDataSetState aState, TDataSetOperation aOperation, bool aUnidirectional);

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncOption : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;

enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
};

// The field types, in the platform's order (the filter codes depend on it).
enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo,
  ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
  ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid,
  ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord,
  ftShortint, ftByte, ftExtended, ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject,
  ftSingle,
};
std::string FieldTypeName(TFieldType aType);

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

class TDataSet;
class TDataSource;
class TField;

// ---------------------------------------------------------------------------
// Field definitions

class TFieldDef : public TPersistent {
  ZB_CLASS(TFieldDef, TPersistent)

 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  int32_t FieldNo = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;
  bool InternalCalcField = false;
  bool Fixed = false;  // a text padded with blanks to its Size
};

class TFieldDefs {
 public:
  TFieldDef* Add(const std::string& aName, TFieldType aType, int32_t aSize = 0, bool aRequired = false);
  int Count() const noexcept { return static_cast<int>(fItems.size()); }
  TFieldDef* Items(int aIndex) const { return fItems.at(static_cast<size_t>(aIndex)).get(); }
  // Names compared without regard to ASCII case; -1 / nil when absent.
  int IndexOf(std::string_view aName) const noexcept;
  TFieldDef* Find(std::string_view aName) const;  // SFieldNotFound when absent
  void Clear() noexcept { fItems.clear(); fUpdated = false; }
  bool Updated() const noexcept { return fUpdated; }
  void SetUpdated(bool aValue) noexcept { fUpdated = aValue; }

 private:
  std::vector<std::unique_ptr<TFieldDef>> fItems;
  bool fUpdated = false;
};

// ---------------------------------------------------------------------------
// Fields

using TFieldNotifyEvent = std::function<void(TField* aSender)>;

// A field of a dataset. Its value lives in the dataset's record buffers; the
// field reads and writes it through GetData and SetData in its buffer form
// (DataSize bytes) and converts to and from Variants.
class TField : public TComponent {
  ZB_CLASS(TField, TComponent)

 public:
  explicit TField(TComponent* aOwner);
  void BeforeDestruction() override;

  TDataSet* DataSet() const noexcept { return fDataSet; }
  // Attaches the field to aDataSet (nil detaches); the dataset must be closed.
  void SetDataSet(TDataSet* aDataSet);

  std::string FieldName;
  TFieldKind FieldKind = fkData;
  int32_t FieldNo = 0;  // 1-based for data fields, below 1 for calculated ones
  int32_t Offset = 0;   // of a calculated field's slot in the calculated area
  bool ReadOnly = false;
  bool Required = false;
  bool Visible = true;
  bool Transliterate = true;
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  // A lookup field shows LookupResultField of the LookupDataSet record whose
  // LookupKeyFields equal this dataset's KeyFields (";" lists).
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;

  TFieldType DataType() const noexcept { return fDataType; }
  int32_t Size() const noexcept { return fSize; }
  void SetSize(int32_t aSize);
  // Bytes of the buffer form.
  virtual int32_t DataSize() const = 0;
  bool Calculated() const noexcept { return FieldKind == fkCalculated || FieldKind == fkLookup; }

  bool IsNull() const;
  // Reads the value in buffer form into aBuffer (DataSize bytes) or only
  // answers whether there is one (nil).
  bool GetData(void* aBuffer) const;
  // Writes the buffer form; nil sets the field null. Checks ReadOnly first.
  void SetData(const void* aBuffer);
  void Clear() { SetData(nullptr); }

  // Null when the field has no value.
  Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const Variant& aValue) { SetVarValue(aValue); }
  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& aValue) { SetAsStringValue(aValue); }
  std::u16string AsWideString() const { return GetAsWideString(); }
  // 8-bit text in the field's own code page (UTF-8 here).
  std::string AsAnsiString() const { return GetAsAnsiString(); }
  void SetAsAnsiString(const std::string& aValue) { SetAsAnsiStringValue(aValue); }
  void SetAsWideString(const std::u16string& aValue) { SetAsWideStringValue(aValue); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t aValue) { SetAsVariant(Variant(aValue)); }
  double AsFloat() const;
  void SetAsFloat(double aValue) { SetAsVariant(Variant(aValue)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool aValue) { SetAsVariant(Variant(aValue)); }

  // Runs OnValidate with aBuffer as the value the field is about to take.
  void Validate(const void* aBuffer);
  // The value being validated (only during OnValidate), else the field's.
  Variant NewValue() const;
  // Whether the field is a key field of the dataset's active index.
  bool IsIndexField() const;
  // Called when the dataset binds its fields (true) or lets them go.
  virtual void Bind(bool /*aBinding*/) {}

 protected:
  TField(TComponent* aOwner, TFieldType aType, int32_t aSize);
  // The conversions the public accessors go through; field classes with a
  // form of their own (memo texts, key values) override them.
  virtual Variant GetAsVariant() const;
  virtual void SetVarValue(const Variant& aValue);
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(const std::string& aValue) { SetVarValue(Variant(aValue)); }
  virtual std::u16string GetAsWideString() const;
  virtual void SetAsWideStringValue(const std::u16string& aValue) { SetVarValue(Variant(aValue)); }
  virtual std::string GetAsAnsiString() const { return GetAsString(); }
  virtual void SetAsAnsiStringValue(const std::string& aValue) { SetAsStringValue(aValue); }
  // Buffer form <-> Variant; aValue is neither Null nor Empty.
  virtual Variant FromBuffer(const void* aBuffer) const = 0;
  virtual void ToBuffer(const Variant& aValue, void* aBuffer) const = 0;

 private:
  friend class TDataSet;
  TDataSet* fDataSet = nullptr;
  TFieldType fDataType = ftUnknown;
  int32_t fSize = 0;
  const void* fValidating = nullptr;
  bool fValidatingNull = false;
};

class TStringField : public TField {  // 8-bit text (UTF-8 here), zero-terminated
  ZB_CLASS(TStringField, TField)
 public:
  explicit TStringField(TComponent* aOwner, TFieldType aType = ftString);
  int32_t DataSize() const override { return Size() + 1; }
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

class TWideStringField : public TField {  // UTF-16, zero-terminated
  ZB_CLASS(TWideStringField, TField)
 public:
  explicit TWideStringField(TComponent* aOwner, TFieldType aType = ftWideString);
  int32_t DataSize() const override { return 2 * (Size() + 1); }
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

// Integers of every width: ftSmallint, ftShortint, ftByte, ftWord, ftInteger,
// ftLongWord, ftAutoInc, ftLargeint; the buffer is the native integer.
class TIntegerField : public TField {
  ZB_CLASS(TIntegerField, TField)
 public:
  explicit TIntegerField(TComponent* aOwner, TFieldType aType = ftInteger);
  int32_t DataSize() const override;
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

class TFloatField : public TField {  // ftFloat, ftCurrency, ftSingle, ftExtended: a double
  ZB_CLASS(TFloatField, TField)
 public:
  explicit TFloatField(TComponent* aOwner, TFieldType aType = ftFloat);
  int32_t DataSize() const override { return 8; }
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

class TBooleanField : public TField {  // a 16-bit word, non-zero = true
  ZB_CLASS(TBooleanField, TField)
 public:
  explicit TBooleanField(TComponent* aOwner);
  int32_t DataSize() const override { return 2; }
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

class TDateTimeField : public TField {  // ftDate, ftTime, ftDateTime, ftTimeStamp: a TDateTime
  ZB_CLASS(TDateTimeField, TField)
 public:
  explicit TDateTimeField(TComponent* aOwner, TFieldType aType = ftDateTime);
  int32_t DataSize() const override { return 8; }
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

class TBCDField : public TField {  // ftBCD, ftFMTBcd: the 34-byte TzbBcd
  ZB_CLASS(TBCDField, TField)
 public:
  explicit TBCDField(TComponent* aOwner, TFieldType aType = ftFMTBcd);
  int32_t Precision = 18;
  int32_t DataSize() const override { return static_cast<int32_t>(sizeof(TzbBcd)); }
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

class TBytesField : public TField {  // ftBytes (Size bytes), ftVarBytes (16-bit length first)
  ZB_CLASS(TBytesField, TField)
 public:
  explicit TBytesField(TComponent* aOwner, TFieldType aType = ftBytes);
  int32_t DataSize() const override { return DataType() == ftVarBytes ? Size() + 2 : Size(); }
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

// A value kept whole: the buffer holds a Variant object.
class TVariantField : public TField {
  ZB_CLASS(TVariantField, TField)
 public:
  explicit TVariantField(TComponent* aOwner);
  int32_t DataSize() const override { return static_cast<int32_t>(sizeof(Variant)); }
 protected:
  Variant FromBuffer(const void* aBuffer) const override;
  void ToBuffer(const Variant& aValue, void* aBuffer) const override;
};

// The class a dataset creates for a field of aType: TStringField,
// TWideStringField, TIntegerField, TFloatField, TBooleanField,
// TDateTimeField, TBCDField, TBytesField or TVariantField; nil for types
// without one (BLOBs are the descendants' own).
TField* CreateFieldOfType(TComponent* aOwner, TFieldType aType, int32_t aSize);

// ---------------------------------------------------------------------------
// Parameters

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TPersistent {
  ZB_CLASS(TParam, TPersistent)

 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  // Set by every assignment of a value; Clear leaves it set.
  bool Bound = false;

  const Variant& Value() const noexcept { return fValue; }
  // A value of a kind that tells a type sets DataType when it is unknown.
  void SetValue(const Variant& aValue);
  bool IsNull() const noexcept { return fValue.IsNull() || fValue.IsEmpty(); }
  void Clear() noexcept { fValue = Variant::Null(); }
  // Takes aField's name (when unnamed), type, size and value.
  void AssignField(const TField* aField);
  void Assign(TPersistent* aSource) override;

 private:
  Variant fValue = Variant::Null();
};

class TParams {
 public:
  TParam* CreateParam(TFieldType aType, const std::string& aName, TParamType aParamType);
  int Count() const noexcept { return static_cast<int>(fItems.size()); }
  TParam* Items(int aIndex) const { return fItems.at(static_cast<size_t>(aIndex)).get(); }
  TParam* FindParam(std::string_view aName) const noexcept;
  // "Parameter '%s' not found" when absent.
  TParam* ParamByName(std::string_view aName) const;
  void Clear() noexcept { fItems.clear(); }
  // Values of the same-named parameters of aSource, kinds and Bound kept.
  void AssignValues(const TParams& aSource);

 private:
  std::vector<std::unique_ptr<TParam>> fItems;
};

// ---------------------------------------------------------------------------
// Index definitions

enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

class TIndexDef : public TPersistent {
  ZB_CLASS(TIndexDef, TPersistent)

 public:
  std::string Name;
  std::string Fields;  // field names joined by ";"
  std::string Expression;
  std::string CaseInsFields;
  std::string DescFields;
  TIndexOptions Options = 0;

  void Assign(TPersistent* aSource) override;
  // The descendants' index definitions carry more and override this.
  virtual void AssignIndexDef(const TIndexDef& aSource);
};

class TIndexDefs {
 public:
  using TItemFactory = std::function<TIndexDef*()>;
  // aFactory makes the items (a descendant's class), TIndexDef by default.
  explicit TIndexDefs(TItemFactory aFactory = {}) : fFactory(std::move(aFactory)) {}
  TIndexDef* Add(const std::string& aName, const std::string& aFields, TIndexOptions aOptions);
  TIndexDef* AddIndexDef();
  int Count() const noexcept { return static_cast<int>(fItems.size()); }
  TIndexDef* Items(int aIndex) const { return fItems.at(static_cast<size_t>(aIndex)).get(); }
  int IndexOf(std::string_view aName) const noexcept;
  // "Index '%s' not found" when absent.
  TIndexDef* Find(std::string_view aName) const;
  void Clear() noexcept { fItems.clear(); }
  bool Updated() const noexcept { return fUpdated; }
  void SetUpdated(bool aValue) noexcept { fUpdated = aValue; }
  // The first index whose fields are aFields (names compared without case),
  // else the first whose fields begin with them; with aCaseInsensitive only
  // indices that ignore case for every field of aFields count. Nil when none.
  TIndexDef* GetIndexForFields(std::string_view aFields, bool aCaseInsensitive) const;
  // The same, raising SNoIndexForFields when there is none.
  TIndexDef* FindIndexForFields(std::string_view aFields) const;

 private:
  TItemFactory fFactory;
  std::vector<std::unique_ptr<TIndexDef>> fItems;
  bool fUpdated = false;
};

// Splits a ";"-separated field list, trimming blanks and dropping empty names.
std::vector<std::string> SplitFieldNames(std::string_view aList);

// ---------------------------------------------------------------------------
// Data sources and data links

class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const noexcept { return fDataSource; }
  void SetDataSource(TDataSource* aSource);
  TDataSet* DataSet() const noexcept;
  bool Active() const noexcept { return fActive; }
  int BufferCount() const noexcept { return fBufferCount; }
  void SetBufferCount(int aValue);
  // The link's own view: its first record and the number of records in it.
  int ActiveRecord() const;
  int RecordCount() const;
  bool Editing() const noexcept { return fEditing; }

 protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*aDistance*/) { DataSetChanged(); }
  virtual void RecordChanged(TField* /*aField*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent aEvent, intptr_t aInfo);
  void UpdateState();

  TDataSource* fDataSource = nullptr;
  int fBufferCount = 1;
  int fFirstRecord = 0;
  bool fActive = false;
  bool fEditing = false;
};

// A link that feeds a detail dataset from its source's dataset.
class TDetailDataLink : public TDataLink {
 public:
  // The dataset the link feeds; nil when it feeds none.
  virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

// Follows a master dataset: OnMasterChange runs when the master scrolls or
// its current record changes, OnMasterDisable when it closes.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* aDetail = nullptr) : fDetail(aDetail) {}
  TDataSet* GetDetailDataSet() override { return fDetail; }
  std::string FieldNames;
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;
  // The master's fields named by FieldNames (SFieldNotFound for a missing one).
  std::vector<TField*> Fields() const;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* aField) override;
  void DataSetChanged() override { RecordChanged(nullptr); }
  void DataSetScrolled(int) override { RecordChanged(nullptr); }

 private:
  TDataSet* fDetail;
};

class TDataSource : public TComponent {
  ZB_CLASS(TDataSource, TComponent)

 public:
  explicit TDataSource(TComponent* aOwner);
  void BeforeDestruction() override;

  TDataSet* DataSet() const noexcept { return fDataSet; }
  void SetDataSet(TDataSet* aDataSet);
  bool Enabled() const noexcept { return fEnabled; }
  void SetEnabled(bool aValue);
  TDataSetState State() const noexcept { return fState; }
  const std::vector<TDataLink*>& Links() const noexcept { return fLinks; }

  TNotifyEvent OnStateChange;
  std::function<void(TObject* aSender, TField* aField)> OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataLink;
  friend class TDataSet;
  void AddDataLink(TDataLink* aLink);
  void RemoveDataLink(TDataLink* aLink);
  void DataEvent(TDataEvent aEvent, intptr_t aInfo);
  void NotifyLinks(TDataEvent aEvent, intptr_t aInfo);

  TDataSet* fDataSet = nullptr;
  std::vector<TDataLink*> fLinks;
  bool fEnabled = true;
  TDataSetState fState = dsInactive;
};

// ---------------------------------------------------------------------------
// The dataset

using TDataSetNotifyEvent = std::function<void(TDataSet* aDataSet)>;
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
using TDataSetErrorEvent = std::function<void(TDataSet* aDataSet, EDatabaseError& aError, TDataAction& aAction)>;
using TFilterRecordEvent = std::function<void(TDataSet* aDataSet, bool& aAccept)>;


class TDataSet : public TComponent {
  ZB_CLASS(TDataSet, TComponent)

 public:
  explicit TDataSet(TComponent* aOwner);
  void BeforeDestruction() override;
  ~TDataSet() override;

  // --- state and guards ---
  TDataSetState State() const noexcept { return fState; }
  bool Active() const noexcept { return fState != dsInactive; }
  virtual void SetActive(bool aValue);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // Also while BlockReadSize is above 0: a block read goes forwards only.
  bool IsUniDirectional() const noexcept { return fUniDirectional || fBlockReadSize > 0; }
  void SetUniDirectional(bool aValue);
  void CheckActive() const;
  void CheckInactive() const;
  void CheckBrowseMode();
  void CheckBiDirectional() const;
  // Enters a temporary state (set-key, calc-fields, filter, new-value,
  // old-value, internal-calc) and returns the one to restore.
  TDataSetState SetTempState(TDataSetState aValue);
  void RestoreState(TDataSetState aValue);

  // --- navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to aDistance records; returns how many were moved (signed).
  int MoveBy(int aDistance);
  bool Bof() const noexcept { return fBOF; }
  bool Eof() const noexcept { return fEOF; }
  // The cursor's ends are written by descendants (a block read restarts at BOF).
  void SetBof(bool aValue) noexcept { fBOF = aValue; }
  void SetEof(bool aValue) noexcept { fEOF = aValue; }
  void Resync(TResyncMode aMode);
  // Posts a pending edit, then reads the window again around the active
  // record (BeforeRefresh, InternalRefresh, AfterRefresh).
  void Refresh();
  // Puts the cursor on the active record when it stands elsewhere.
  void UpdateCursorPos();
  // Reads the active record again into aBuffer; false when it cannot (the
  // base has no cursor to ask).
  virtual bool GetCurrentRecord(uint8_t* /*aBuffer*/) { return false; }
  // Searches for a record the filters accept, from the start or the end with
  // aRestart, forwards or backwards; sets Found. The base finds nothing.
  virtual bool FindRecord(bool /*aRestart*/, bool /*aGoForward*/) { return false; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const noexcept { return fFound; }
  // Record numbers, 1-based, where the cursor keeps them (IsSequenced); -1
  // and nothing otherwise.
  int RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int /*aValue*/) {}
  virtual bool IsSequenced() { return false; }
  // The records the cursor holds (RecordCount is the window's); -1 when the
  // cursor cannot tell.
  virtual int GetRecordCount() { return -1; }
  // Forgets where the cursor stands: the next read repositions it.
  void CursorPosChanged() noexcept { fCurrentRecord = -1; }
  bool IsEmpty() const noexcept { return fRecordCount == 0 && fBOF && fEOF; }

  // --- record window ---
  int BufferCount() const noexcept { return fBufferCount; }
  int RecordCount() const noexcept { return fRecordCount; }  // records in the window
  int ActiveRecord() const noexcept { return fActiveRecord; }
  uint8_t* Buffer(int aIndex) const;  // window buffer, or the spare at BufferCount
  uint8_t* ActiveBuffer() const;
  uint8_t* SpareBuffer() const { return fSpare; }
  int32_t BlockReadSize() const noexcept { return fBlockReadSize; }
  virtual void SetBlockReadSize(int32_t aValue);

  // --- bookmarks ---
  using TBookmark = std::vector<uint8_t>;
  virtual TBookmark GetBookmark();
  // The bookmark as a byte string of BookmarkSize bytes (empty for none).
  virtual std::string GetBookmarkStr();
  virtual void GotoBookmark(const TBookmark& aBookmark);
  virtual bool BookmarkValid(const TBookmark&) { return false; }
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int BookmarkSize() const noexcept { return fBookmarkSize; }

  // --- editing ---
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Sends the update-record event so that links write pending values.
  void UpdateRecord();
  // Set by every field change, cleared by each change of state.
  bool Modified() const noexcept { return fModified; }
  void SetModified(bool aValue) noexcept { fModified = aValue; }
  virtual bool CanModify() { return GetCanModify(); }

  // --- fields ---
  TFieldDefs& FieldDefs() noexcept { return fFieldDefs; }
  int FieldCount() const noexcept { return static_cast<int>(fFields.size()); }
  TField* Fields(int aIndex) const { return fFields.at(static_cast<size_t>(aIndex)); }
  TField* FindField(std::string_view aName) const noexcept;
  TField* FieldByName(std::string_view aName) const;  // SFieldNotFound
  // Fields named in a ";" list, each checked.
  std::vector<TField*> GetFieldList(std::string_view aNames) const;
  // Replaces FieldDefs by one definition per data field, in field order
  // (for datasets that make their table from the program's fields).
  void InitFieldDefsFromFields();
  int32_t CalcFieldsSize() const noexcept { return fCalcFieldsSize; }
  // The record whose calculated fields are being computed (calc-fields state).
  uint8_t* CalcBuffer() const noexcept { return fCalcBuffer; }
  // The values of the fields of a ";" list: one field's value, or an array
  // with one element per field.
  Variant GetFieldValues(std::string_view aNames) const;
  // Whether aField is a key field of the active index; the base has none.
  virtual bool GetIsIndexField(TField* /*aField*/) { return false; }
  // Brings IndexDefs up to date with the cursor; the base has nothing to read.
  virtual void UpdateIndexDefs() {}
  // A stream over a BLOB field's value in aBuffer's record; the base has
  // no BLOBs and answers nil.
  virtual TStream* CreateBlobStream(TField* /*aField*/, TBlobStreamMode /*aMode*/) { return nullptr; }
  virtual void CloseBlob(TField* /*aField*/) {}
  bool DefaultFields() const noexcept { return fDefaultFields; }
  bool AutoCalcFields = true;

  // Read and write the field's buffer form in the active record; GetFieldData
  // answers whether there is a value.
  virtual bool GetFieldData(TField* aField, void* aBuffer) = 0;
  virtual void SetFieldData(TField* aField, const void* aBuffer) = 0;

  // --- filters ---
  const std::string& Filter() const noexcept { return fFilterText; }
  virtual void SetFilterText(const std::string& aValue);
  bool Filtered() const noexcept { return fFiltered; }
  virtual void SetFiltered(bool aValue);
  TFilterOptions FilterOptions() const noexcept { return fFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions aValue);
  virtual bool Locate(const std::string&, const Variant&, TLocateOptions) { return false; }
  const TFilterRecordEvent& OnFilterRecord() const noexcept { return fOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& aValue) { fOnFilterRecord = aValue; }
  virtual Variant Lookup(const std::string&, const Variant&, const std::string&) { return Variant::Null(); }

  // --- data sources ---
  void DisableControls() noexcept { ++fDisableCount; }
  void EnableControls();
  bool ControlsDisabled() const noexcept { return fDisableCount != 0; }
  const std::vector<TDataSource*>& DataSources() const noexcept { return fDataSources; }
  // The master source the dataset follows; the base follows none.
  virtual TDataSource* GetDataSource() { return nullptr; }
  // Whether aSource leads back to this dataset through the master sources.
  bool IsLinkedTo(TDataSource* aSource);

  // --- events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // Sends a data event to the data sources (unless controls are disabled,
  // when only the state is kept for EnableControls).
  virtual void DataEvent(TDataEvent aEvent, intptr_t aInfo);

  // Debug builds check the invariants at the top of this header.
  void CheckInvariants() const;

 protected:
  // --- the record-buffer contract descendants implement ---
  virtual uint8_t* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(uint8_t*& aBuffer) = 0;
  virtual TGetResult GetRecord(uint8_t* aBuffer, TGetMode aGetMode, bool aDoCheck) = 0;
  virtual int32_t GetRecordSize() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitFieldDefs() {}
  virtual void InternalInitRecord(uint8_t* aBuffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalPost() {}
  virtual void InternalCancel() {}
  virtual void InternalDelete() {}
  virtual void InternalAddRecord(uint8_t* /*aBuffer*/, bool /*aAppend*/) {}
  virtual void InternalGotoBookmark(const uint8_t* aBookmark) = 0;
  virtual void InternalSetToRecord(uint8_t* aBuffer) = 0;
  virtual void InternalHandleException() {}
  virtual void InternalRefresh() {}
  virtual void GetBookmarkData(const uint8_t* aBuffer, uint8_t* aData) = 0;
  virtual void SetBookmarkData(uint8_t* aBuffer, const uint8_t* aData) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* aBuffer) = 0;
  virtual void SetBookmarkFlag(uint8_t* aBuffer, TBookmarkFlag aValue) = 0;
  virtual bool GetCanModify() { return true; }
  virtual void OpenCursor(bool aInfoQuery);
  virtual void CloseCursor();
  virtual void DoOnNewRecord();
  virtual void ClearCalcFields(uint8_t*) {}
  // Computes the internal calculated fields of aBuffer; the base has none.
  virtual void RefreshInternalCalcFields(uint8_t* /*aBuffer*/) {}
  // In the calc-fields state on aBuffer: clears the calculated area, fills
  // the lookup fields, then runs OnCalcFields (with AutoCalcFields).
  virtual void CalculateFields(uint8_t* aBuffer);
  // A new record: InternalInitRecord, a cleared calculated area, the
  // inserted flag.
  void InitRecord(uint8_t* aBuffer);
  // Drops values fields keep between reads; the base fields keep none.
  virtual void FreeFieldBuffers() {}
  void SetFound(bool aValue) noexcept { fFound = aValue; }
  virtual int GetRecNo() { return -1; }
  // The slot of a calculated field in a calculated area: a flag byte (bit 0
  // set when there is a value) at the field's Offset, then DataSize bytes.
  // Get answers the flag and copies the value when there is one.
  static bool GetCalcSlot(const uint8_t* aCalcArea, const TField* aField, void* aBuffer);
  // Nil clears the flag (null).
  static void SetCalcSlot(uint8_t* aCalcArea, const TField* aField, const void* aBuffer);
  // Raises SFieldTypeMismatch when aField cannot show aFieldDef.
  virtual void CheckFieldCompatibility(TField* aField, const TFieldDef* aFieldDef);
  // How fields of aType are made; nil for types without a field class.
  using TFieldClass = TField* (*)(TComponent* aOwner, TFieldType aType, int32_t aSize);
  virtual TFieldClass GetFieldClass(TFieldType aType);
  // Block reads: the next record of the block, or ClearBuffers at the end.
  virtual void BlockReadNext();
  // Makes the default fields from FieldDefs (CreateFieldOfType per definition).
  virtual void CreateFields();
  virtual void DestroyFields();
  // Lays out calculated fields: Offset and CalcFieldsSize.
  void BindFields(bool aBinding);

  // --- events, in the order operations fire them ---
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
  virtual void DoAfterRefresh() { Fire(AfterRefresh); }

  // Runs aOperation; an EDatabaseError goes to aHandler, which may fail
  // (raise again), abort (end silently) or retry (run it again).
  void CheckOperation(const std::function<void()>& aOperation, const TDataSetErrorEvent& aHandler);

  // The window.
  void ClearBuffers() noexcept;
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void SetBufferCount(int aValue);
  void UpdateBufferCount();
  void SetState(TDataSetState aValue);
  void SetBookmarkSize(int aSize) noexcept { fBookmarkSize = aSize; }
  // Frees every record buffer, for a new layout; SetBufferCount makes them again.
  void FreeRecordBuffers() noexcept { FreeAllBuffers(); }
  void SetCurrentRecord(int aIndex);
  int CurrentRecord() const noexcept { return fCurrentRecord; }
  std::vector<TField*>& FieldList() noexcept { return fFields; }

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;
  struct TWindow;
  // SaveWindow opens a change of the window that CommitWindow or
  // RestoreWindow closes; buffers leaving the window meanwhile stay intact.
  TWindow SaveWindow();
  void CommitWindow() noexcept;
  void RestoreWindow(const TWindow& aWindow) noexcept;
  void Evict(uint8_t* aBuffer);
  uint8_t* TakeFreeBuffer();
  void Fire(const TDataSetNotifyEvent& aEvent) {
    if (aEvent) aEvent(this);
  }
  void AddField(TField* aField);
  void RemoveField(TField* aField) noexcept;
  void AddDataSource(TDataSource* aSource);
  void RemoveDataSource(TDataSource* aSource) noexcept;
  void FreeAllBuffers() noexcept;
  void DoInsertAppend(bool aAppend);
  void PostRecord();

  TDataSetState fState = dsInactive;
  bool fBOF = true;
  bool fEOF = true;
  bool fUniDirectional = false;
  bool fDefaultFields = false;
  bool fFiltered = false;
  bool fFound = false;
  bool fModified = false;
  TFilterOptions fFilterOptions = 0;
  TFilterRecordEvent fOnFilterRecord;
  uint8_t* fCalcBuffer = nullptr;
  std::string fFilterText;
  int fBufferCount = 0;   // window size wanted by the links (at least 1 while open)
  int fRecordCount = 0;   // records in the window
  int fActiveRecord = 0;
  int fCurrentRecord = -1;  // window buffer the cursor stands on; -1 unknown
  int fBookmarkSize = 0;
  int32_t fCalcFieldsSize = 0;
  int32_t fBlockReadSize = 0;
  int fDisableCount = 0;
  TDataSetState fDisabledState = dsInactive;
  std::vector<uint8_t*> fBuffers;  // the window, BufferCount entries
  uint8_t* fSpare = nullptr;
  std::vector<uint8_t*> fFree;     // read-ahead buffers not in the window
  std::vector<uint8_t*> fEvicted;  // left the window during an open change
  int fWindowDepth = 0;
  TFieldDefs fFieldDefs;
  std::vector<TField*> fFields;
  std::vector<TDataSource*> fDataSources;
};

// ---------------------------------------------------------------------------
// Filter expressions

// What the builder needs to know of a field.
struct TzbFilterField {
  int32_t FieldNo = 0;  // 1-based
  std::string Name;
  TFieldType DataType = ftUnknown;
};
using TzbFilterFieldLookup = std::function<bool(std::string_view aName, TzbFilterField& aField)>;

// The code a filter expression gives a field of aType (0 for unlisted types).
uint16_t zbFilterFieldTypeCode(TFieldType aType) noexcept;

// Compiles the filter text of ftSimple filters into the binary tree of
// platform/zbFilterExpr.h:
//   condition := and-term { OR and-term }
//   and-term  := factor { AND factor }
//   factor    := NOT factor | "(" condition ")" | operand IS [NOT] NULL
//              | operand op operand        op: = <> < > <= >=
//   operand   := field name (a bare name or one in [brackets]) | 'text' with
//                '' for a quote | number | TRUE | FALSE | NULL
// Keywords ignore case. A text compared with = that ends in "*" matches as a
// prefix unless foNoPartialCompare is set; foCaseInsensitive makes text
// comparisons ignore case. Constants take the type their field's code gives;
// 8-bit texts go out in aCodePage. Errors raise EDatabaseError before any
// tree exists: an unknown field, a value the field cannot hold, a field type
// filters cannot read, bad syntax, or a tree beyond the format's 64 KB.
std::vector<uint8_t> zbBuildFilterExpr(std::string_view aText, TFilterOptions aOptions,
                                       const TzbFilterFieldLookup& aLookup, uint16_t aCodePage = 0);
// The locate filter: an equality per field with aValues (one value, or an
// array with one element per field from its low bound), joined by AND; with
// loPartialKey the last compares as a prefix.
std::vector<uint8_t> zbBuildLocateExpr(const std::vector<TzbFilterField>& aFields, const Variant& aValues,
                                       TLocateOptions aOptions, uint16_t aCodePage = 0);
// A lookup over a dataset's fields.
TzbFilterFieldLookup zbDataSetFieldLookup(const TDataSet& aDataSet);
