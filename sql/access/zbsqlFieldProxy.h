#pragma once
// One column of a table proxy: its type, whether the current record holds
// Null there, the field's bytes in the record buffer and its locale, and
// the value read and written as a Variant. A proxy made over a table proxy
// works in that proxy's current record buffer and reaches BLOBs through its
// server cursor; tests stand in with fakes that own a record buffer (the
// type-only constructor) and override what they answer.
//
// A proxy belongs to one table proxy of one statement and is used by the
// thread that runs the statement; the buffer it answers belongs to the
// current record and is valid until the table moves.

#include <cstdint>
#include <string>

#include "dictionary/zbsdTypes.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"

class TzbBaseKeyDescriptor;
class TzbFieldDescriptor;
class TzbFieldsDescriptor;
class TzbLocaleDescriptor;
class TzbSqlAbstractCursor;
class TzbSqlContext;
class TzbSqlTableProxy;
struct TzbFormatSettings;

// The group a grouping step evaluates its output columns for, handed to
// the field proxies through the context's IteratorData: the group's key
// (its null bits first, one per key field, then the fields, each at
// KeyFieldsOffset plus the field's offset in the base record) and the key
// descriptor it was built by.
struct TzbSqlGroupKeyIteration {
  TzbBaseKeyDescriptor* KeyDescriptor = nullptr;
  int32_t KeyFieldsOffset = 0;
  const uint8_t* KeyValues = nullptr;
};

class TzbSqlFieldProxy : public TzbObject {
  ZB_CLASS(TzbSqlFieldProxy, TzbObject)

 public:
  // The column aIndex of aOwnerTable's cursor dictionary.
  TzbSqlFieldProxy(TzbSqlTableProxy* aOwnerTable, int32_t aIndex);
  ~TzbSqlFieldProxy() override = default;

  // The type the SQL layer works with: the stored type, except that
  // auto-increment and row-version columns read as zbtWord32.
  TzbFieldType GetType() const noexcept { return sfpType; }
  TzbFieldType GetRealType() const noexcept { return FRealType; }
  // The column's name as errors show it; empty when the proxy has none.
  virtual std::string Name();
  virtual std::string Description();
  // The table's name, "." and the column's.
  std::string QualName();

  // True when the current record holds Null in the field.
  virtual bool IsNull();
  // The field's bytes in the current record buffer, in the native record
  // layout of its type.
  virtual const uint8_t* GetFieldBuffer();
  // The field's stored length in bytes: what GetFieldBuffer may be read to.
  virtual int32_t GetFieldLength() { return fFieldBufferLength; }
  // The LCID of the field's effective locale; 0 when it has none.
  virtual uint32_t GetLocale();
  // The field's effective locale descriptor; nil when it has none.
  virtual TzbLocaleDescriptor* GetLocaleDesc();
  // Storage code page and comparison flags of the field's own locale.
  uint16_t GetCodepage();
  uint32_t GetLocaleFlags();

  // The current record's value, character values padded to their size when
  // aPadded.
  virtual Variant GetValue(bool aPadded);
  // The same, converted as aAsType when aCast; with a context, padding
  // counts only while the context pads values. While the context's
  // IteratorData holds a TzbSqlGroupKeyIteration the value is the group
  // key's, and a column outside the key raises "Referenced field "%s" must
  // be in the grouping list.".
  virtual Variant GetValue(TzbSqlContext* aContext, bool aCast, TzbFieldType asType, bool aPad);
  // Stores aValue in the current record: True when a value was stored,
  // False when the column became Null. A value the column cannot hold
  // raises, naming the column, and leaves the record as it was.
  virtual bool SetValue(const Variant& aValue, bool aTruncate, bool aTrimBlanks);
  // Sets the null flag and zero-fills the bytes; a BLOB is not freed.
  virtual void SetFieldToNull();
  // Puts the column's default into the record buffer.
  void SetDefault();

  // Whether an index of the table leads with the field, so that a Null
  // test on it can be answered from the index.
  virtual bool IsIndexed();
  // The declared size and decimals of the column.
  virtual int32_t GetSize();
  virtual int32_t GetDecimals();
  int32_t GetPhysicalSize() { return fFieldBufferLength; }
  // Bytes a hash key of the column may need.
  int32_t GetHashBufferSize();
  bool IsHidden();
  // The table the column belongs to, and that table's lifetime monitor (nil
  // when it cannot go away under the statement).
  virtual TzbSqlTableProxy* Table() { return FOwnerTable; }
  // The column belongs to a system catalogue table (whose columns compute
  // their values and have no record bytes to compare).
  virtual bool InMetaTable();
  virtual TzbIntf<IzbLifetimeMonitorRef> TableLifetimeMonitor();

  // BLOBs. The number 0 is a null field. Every cursor call is checked: a
  // failure raises EzbSqlFieldProxyException with the cursor's code and
  // leaves the field as it was.
  bool IsBlob() const noexcept { return FIsBlob; }
  int64_t GetBLOBNo();
  void SetBLOBNo(int64_t aValue);
  Variant GetBLOBValue();
  void SetBLOBValue(const Variant& aValue);
  void DeleteBLOB();
  // The field's BLOB is a link to another table's BLOB (IsBlobRef).
  bool GetIsBlobRef();
  bool IsBlobRef() { return GetIsBlobRef(); }

  bool CanBlitTo(TzbSqlFieldProxy* aOther);
  void Invalidate() {}
  // Re-points the proxy at the same field of another cursor with the same
  // fields (a table proxy that took over another proxy's cursor).
  void AttachCursor(TzbSqlAbstractCursor* aCursor);

  int32_t Index() const noexcept { return FIndex; }
  int32_t FieldBufferOffset() const noexcept { return fFieldBufferOffset; }
  int32_t FieldBufferLength() const noexcept { return fFieldBufferLength; }
  TzbFieldDescriptor* Descriptor() const noexcept { return FDescriptor; }
  TzbSqlTableProxy* OwnerTable() const noexcept { return FOwnerTable; }
  bool CalculatedField() const noexcept { return FCalculatedField; }
  bool ExactReference() const noexcept { return fExactReference; }
  void SetExactReference(bool aValue) noexcept { fExactReference = aValue; }
  bool IsFieldBound() const noexcept { return fIsFieldBound; }
  void SetIsFieldBound(bool aValue) noexcept { fIsFieldBound = aValue; }
  TzbSqlFieldProxy* SlaveField() const noexcept { return FSlaveField; }
  void SetSlaveField(TzbSqlFieldProxy* aValue) noexcept { FSlaveField = aValue; }
  void* Cookie() const noexcept { return FCookie; }
  void SetCookie(void* aValue) noexcept { FCookie = aValue; }

 protected:
  explicit TzbSqlFieldProxy(TzbFieldType aType) noexcept : sfpType(aType), FRealType(aType) {}

  uint8_t* RecordBuffer() const;
  Variant GetGroupKeyValue(TzbSqlContext& aContext, bool aCast, TzbFieldType aAsType);
  [[noreturn]] void BlobFailure(uint32_t aCode);

  bool fExactReference = false;
  bool FIsBlob = false;
  bool fIsFieldBound = false;
  bool FCalculatedField = false;
  int32_t fFieldBufferOffset = 0;
  int32_t fFieldBufferLength = 0;
  int32_t FIndex = 0;
  TzbSqlTableProxy* FOwnerTable = nullptr;  // not owned
  TzbFieldDescriptor* FDescriptor = nullptr;  // not owned
  TzbSqlAbstractCursor* FCursor = nullptr;  // not owned
  TzbFieldsDescriptor* FFieldsDescriptor = nullptr;  // not owned
  const TzbFormatSettings* FFormatSettings = nullptr;
  uint16_t sfpCodepage = 0;
  int32_t sfpUnits = 0;
  int32_t sfpDecPl = 0;
  TzbSqlFieldProxy* FSlaveField = nullptr;
  void* FCookie = nullptr;

 private:
  TzbFieldType sfpType;
  TzbFieldType FRealType;
};

// The three-way order of two values: 0 aLeft is less, 1 equal, 2 greater,
// 3 not comparable (a Null, or NaN). Values of one kind compare directly, two
// OLE strings under aLCID's collation with aFlags (the CompareString flags
// of a locale descriptor) or, with aLCID 0, ordinally; integers of different
// kinds compare exactly by value; every other pair goes through the general
// Variant ordering (VarCompareValue), whose conversion errors propagate.
int32_t zbSqlCompareVariants(const Variant& aLeft, const Variant& aRight, uint32_t aLCID,
                             uint32_t aFlags);
// As zbSqlCompareVariants, but two Nulls are equal (1).
int32_t zbSqlCompareVariantsNullEqual(const Variant& aLeft, const Variant& aRight, uint32_t aLCID,
                                      uint32_t aFlags);
// The general path of zbSqlCompareVariants: 3 for a Null, else the order by
// the general Variant ordering.
int32_t zbSqlCompareVariantsGeneral(const Variant& aLeft, const Variant& aRight);
