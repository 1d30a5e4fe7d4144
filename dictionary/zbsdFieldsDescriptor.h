#pragma once
// The columns of a table and the record buffer they make. A fields
// descriptor holds the field descriptors in order, lays them out in a
// record buffer and offers the reads and writes of field values, null flags
// and Variants in such buffers; it writes and reads the fields section of
// the dictionary stream.
//
// Record buffer: the fields back to back from offset 0 in field order; at
// LogicalRecordLength() (the field area rounded up to 4 bytes, not rounded
// in version-1 dictionaries) the null flags, bit n mod 8 of byte n div 8 for
// field n, set for null, in whole 32-bit words; RecordLength() bytes in all,
// the flags' words counted from LogicalRecordLength() from version 2 on and
// from the field area rounded up to 4 bytes in version 1.
// A null field's bytes are zero when it was set null here.
//
// IzbFieldsSource and IzbFieldDescriptor are how filter, key and SQL code
// reach the fields of any record source (this descriptor, a key engine, a
// cursor). Their reference counting is inert: owners free the objects.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdDictionaryItem.h"
#include "dictionary/zbsdTypes.h"
#include "platform/zbInterface.h"

class TObject;
class TzbAbstractCursor;
class TStringList;
class Variant;
class TzbLocaleDescriptor;
class TzbBaseDefaultValueDescriptor;
class TzbFieldValidationsDescriptor;
class TzbFieldsValidationsDescriptor;

// ---------------------------------------------------------------------------
// Interfaces

class IzbFieldDescriptor : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{22C74F57-1E70-4394-A776-76959D001C2E}"};

  virtual std::string GetFieldName() = 0;
  virtual TzbFieldType GetFieldType() = 0;
  virtual int32_t GetFieldUnits() = 0;
  virtual int32_t GetFieldDecPl() = 0;
  // The locale the field's text is compared in; nil when none applies.
  virtual TzbLocaleDescriptor* ldiOuterGetUsedLocaleDescriptor() = 0;
  // The code page of the field's 8-bit text; 0 for the process default.
  virtual uint16_t ldiOuterGetUsedStorageCodePage() = 0;

 protected:
  ~IzbFieldDescriptor() = default;
};

class IzbFieldsSource : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{0DFE58F9-F822-4AD6-9D2D-599615D8A86C}"};

  // False for a field number out of range. Otherwise aType is the field
  // type's ordinal, aSize its units, aIsNull its null flag, aValue its bytes
  // in aData and aCodePage its storage code page; for a short string in a
  // record, aSize is its stored length and aValue points past the length
  // byte. A nil aData reads as a null record. aName may be ignored.
  virtual bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                                 uint16_t& aType, uint16_t& aSize, bool& aIsNull,
                                 const uint8_t*& aValue, uint16_t& aCodePage) = 0;
  virtual Variant GetFieldAsVariant(const uint8_t* aBuffer, int32_t aField) = 0;
  virtual bool BlobsSupported() = 0;
  // -1 when no field has the name (ignoring the case of A to Z).
  virtual int32_t GetFieldFromName(const std::string& aFieldName) = 0;
  virtual int32_t GetFieldCount() = 0;
  virtual TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t aIndex) = 0;
  // The cursor behind the source; nil when there is none.
  virtual TzbAbstractCursor* GetCursor() = 0;
  // Where the first field lies in the buffers of the source.
  virtual int32_t GetFieldsOffset() = 0;

 protected:
  ~IzbFieldsSource() = default;
};

// ---------------------------------------------------------------------------
// Exceptions

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFieldDescriptorException, EzbLocaleizedDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFieldsDescriptorException, EzbDictionaryItemException);

class TzbFieldsDescriptor;

// ---------------------------------------------------------------------------
// One column.

class TzbFieldDescriptor : public TzbLocalizedDictionaryItem, public IzbFieldDescriptor {
  ZB_CLASS(TzbFieldDescriptor, TzbLocalizedDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFieldDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbFieldDescriptor, TPersistent*, const std::string&,
                                    const std::string&, TzbFieldType, int32_t, int32_t, bool)

 public:
  // 10038 for a name that is no identifier (a leading "$" is allowed).
  // Units, decimals and required are normalised by the type. Fields come
  // into being through their fields descriptor.
  TzbFieldDescriptor(TPersistent* aParent, const std::string& aName, const std::string& aDesc,
                     TzbFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired);
  ~TzbFieldDescriptor() override;
  // Frees the default value and validations while the field is whole.
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  using TzbDefaultValueClass = TzbRegisteredClassOf<TzbBaseDefaultValueDescriptor, TPersistent*>;
  using TzbValidationsClass = TzbRegisteredClassOf<TzbFieldValidationsDescriptor, TPersistent*>;

  // Nil when the field has none.
  TzbBaseDefaultValueDescriptor* DefaultValue() const noexcept { return fdDefaultValue.get(); }
  // Replaces the default value by a new one of aClass (a constant when nil).
  TzbBaseDefaultValueDescriptor* AddDefaultValue(const TzbDefaultValueClass* aClass = nullptr);
  void RemoveDefaultValue();
  // Nil when the field has none.
  TzbFieldValidationsDescriptor* Validations() const noexcept { return fdValidations.get(); }
  // Replaces the validations by a new, empty list of aClass (the plain list
  // when nil).
  TzbFieldValidationsDescriptor* AddValidations(const TzbValidationsClass* aClass = nullptr);
  void RemoveValidations();
  // The list there is, else a new plain one.
  TzbFieldValidationsDescriptor* EnsureValidations();

  const std::string& Name() const noexcept { return fdName; }
  int32_t Number() const noexcept { return fdNumber; }
  const std::string& NameLowerCase() const noexcept { return fdNameLowerCase; }
  const std::string& Desc() const noexcept { return fdDesc; }
  TzbFieldType FieldType() const noexcept { return fdType; }
  int32_t Units() const noexcept { return fdUnits; }
  int32_t DecPl() const noexcept { return fdDecPl; }
  int32_t Offset() const noexcept { return fdOffset; }
  int32_t Length() const noexcept { return fdLength; }
  bool Required() const noexcept { return fdRequired; }
  // An internal field that clients are not to see.
  bool NoClientAccess() const noexcept { return fdNoClientAccess; }
  void SetNoClientAccess(bool aValue) noexcept { fdNoClientAccess = aValue; }

  // Normalises units, decimals and required by aType and gives the stored
  // length.
  static void SetupField(TzbFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired,
                         int32_t& aLength);
  // Applies SetupField to the field's own values again.
  void UpdateSetup();
  // 10038 for an invalid name, 10009 when the table has a field of that
  // name in any letter case (this one included).
  void ChangeName(const std::string& aNewName);
  // Structure changes of a dictionary copy; the caller lays the fields out
  // again (UpdateSetupAndOffsets) after a change of type or size.
  void SetDesc(const std::string& aValue);
  void SetRequired(bool aValue);
  void SetTypeAndSize(TzbFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired);

  // The value of aFieldBuffer (the field's bytes) as a Variant; Null for a
  // nil buffer.
  Variant fdGetBufferAsVariant(const uint8_t* aFieldBuffer);
  // Stores aValue into the field's bytes; Null or Empty zero-fills them. A
  // failed conversion zero-fills them and passes the error on. The null
  // flag is not touched.
  void fdSetBufferAsVariant(uint8_t* aFieldBuffer, const Variant& aValue);

  // "[2] Price - FmtBCD(10,2)".
  std::string ToString() const override;

  // The default value and validations answer for their classes (true with
  // nil when the field has none).
  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom = nullptr) override;
  // 12039, before anything is written, when the section cannot be said for
  // aClientVersion.
  void CheckWritableFor(int32_t aClientVersion);
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

  // IzbFieldDescriptor
  std::string GetFieldName() override { return fdName; }
  TzbFieldType GetFieldType() override { return fdType; }
  int32_t GetFieldUnits() override { return fdUnits; }
  int32_t GetFieldDecPl() override { return fdDecPl; }
  TzbLocaleDescriptor* ldiOuterGetUsedLocaleDescriptor() override;
  uint16_t ldiOuterGetUsedStorageCodePage() override;

 private:
  friend class TzbFieldsDescriptor;

  TzbFieldsDescriptor* Owner() const noexcept;
  void SetName(const std::string& aName);

  std::string fdName;
  int32_t fdNumber = 0;
  std::string fdNameLowerCase;
  TzbFieldDescriptor* fdSameHashNext = nullptr;
  std::string fdDesc;
  TzbFieldType fdType;
  int32_t fdUnits;
  int32_t fdDecPl;
  int32_t fdOffset = 0;
  int32_t fdLength = 0;
  std::unique_ptr<TzbBaseDefaultValueDescriptor> fdDefaultValue;
  std::unique_ptr<TzbFieldValidationsDescriptor> fdValidations;
  bool fdRequired;
  bool fdNoClientAccess = false;
};

// ---------------------------------------------------------------------------
// The columns of a table in order, and their record buffer.

class TzbFieldsDescriptor : public TzbDictionaryItem, public IzbFieldsSource {
  ZB_CLASS(TzbFieldsDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFieldsDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbFieldsDescriptor, TPersistent*)

 public:
  using TzbFieldClass = TzbFieldDescriptor::TzbFamilyClass;

  explicit TzbFieldsDescriptor(TPersistent* aParent);
  // Frees the fields without notifying anyone.
  ~TzbFieldsDescriptor() override;
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  int32_t FieldCount() const noexcept { return static_cast<int32_t>(fsdFields.size()); }
  // No range check.
  TzbFieldDescriptor* FieldDescriptor(int32_t aIndex) const noexcept {
    return fsdFields[static_cast<size_t>(aIndex)].get();
  }

  // The sum of the field lengths.
  int32_t LogRecLen() const noexcept { return fsdLogRecLen; }
  // Where the null flags begin.
  int32_t LogicalRecordLength() const noexcept { return fsdLogRecLenAlign; }
  // The fields, filler and null flags; 8712 without a dictionary while the
  // cache is off.
  int32_t RecordLength() const;
  int32_t FieldsOffset() const noexcept { return 0; }
  // A class an engine factory may keep with the descriptor; only stored.
  // Any thread may store it, always the same value.
  const TMetaClass* CachedEngineClass() const noexcept {
    return fsdCachedEngineClass.load(std::memory_order_acquire);
  }
  void SetCachedEngineClass(const TMetaClass* aClass) noexcept {
    fsdCachedEngineClass.store(aClass, std::memory_order_release);
  }

  using TzbValidationsClass = TzbRegisteredClassOf<TzbFieldValidationsDescriptor, TPersistent*>;
  // The record-level validations; nil when there are none.
  TzbFieldsValidationsDescriptor* Validations() const noexcept { return fsdValidations.get(); }
  // Replaces them by a new, empty list of aClass (the record-level list
  // when nil); 9986 for a class that is no record-level list.
  TzbFieldsValidationsDescriptor* AddValidations(const TzbValidationsClass* aClass = nullptr);
  void RemoveValidations();
  TzbFieldsValidationsDescriptor* EnsureValidations();

  // Removes every field; with aNotify the listeners hear of each removal,
  // last field first.
  void Clear(bool aNotify);
  // Appends a field of aClass (TzbFieldDescriptor when nil). 10038 for an
  // invalid name, 10009 for a name already there ignoring the case of A to
  // Z. Sends no notification.
  TzbFieldDescriptor* AddField(const std::string& aName, const std::string& aDesc,
                               TzbFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired,
                               const TzbFieldClass* aClass = nullptr);
  // 9999 for aInx outside 0..FieldCount.
  TzbFieldDescriptor* InsertFieldAt(int32_t aInx, const std::string& aName,
                                    const std::string& aDesc, TzbFieldType aType, int32_t aUnits,
                                    int32_t aDecPl, bool aRequired,
                                    const TzbFieldClass* aClass = nullptr);
  // 9999 for a position out of range.
  void MoveField(int32_t aFrom, int32_t aTo);
  // Out of range does nothing; a listener that uses the field refuses with
  // 15502 and nothing changes.
  void RemoveField(int32_t aInx);

  void AddFieldChangeNotify(TzbDictionaryItem* aItem);
  void RemoveFieldChangeNotify(TzbDictionaryItem* aItem);

  int32_t GetFieldFromName(const std::string& aFieldName) override;
  // aLowerName with A to Z already lowered.
  int32_t GetFieldFromNameFast(const std::string& aLowerName) const;
  // Replaces aStrings' lines by the field names, each with its descriptor.
  void GetFields(TStringList& aStrings) const;
  bool HasAutoIncField(int32_t& aField) const;
  bool HasRecRevField(int32_t& aField) const;
  // With aBlobFields, it receives the numbers of all BLOB fields.
  bool HasBlobFields(std::vector<int32_t>* aBlobFields = nullptr) const;
  // Same count and, position by position, the same length and stored type;
  // aBlobFields receives the BLOB fields met before the first difference.
  bool HasSameFields(const TzbFieldsDescriptor& aSource,
                     std::vector<int32_t>* aBlobFields = nullptr) const;

  // Rounds the null-flag offset up to 4 bytes whatever the version.
  void UpdateLogRecLenAlign();
  // Normalises every field again and lays them all out anew.
  void UpdateSetupAndOffsets();

  // Record buffers of RecordLength() bytes. The index check raises 9999
  // "Index out of bounds: %d" for a field number out of range.
  void InitRecord(uint8_t* aData) const;
  bool IsRecordFieldNull(int32_t aField, const uint8_t* aData) const;
  // aField must be in range.
  bool IsRecordFieldNullFast(int32_t aField, const uint8_t* aData) const noexcept;
  void GetRecordField(int32_t aField, const uint8_t* aData, bool& aIsNull, void* aValue) const;
  // A nil aValue sets the field null.
  void SetRecordField(int32_t aField, uint8_t* aData, const void* aValue) const;
  void SetRecordFieldNull(int32_t aField, uint8_t* aData, bool aIsNull) const;
  // aField must be in range; nil for a nil record or a null field.
  const uint8_t* GetRecordFieldForFilter(int32_t aField, const uint8_t* aData) const noexcept;
  // False for aField out of range (outputs untouched); else whether the
  // field holds a value.
  bool GetRecordFieldForFilter(int32_t aField, const uint8_t* aData, TzbFieldType& aType,
                               uint16_t& aSize, const uint8_t*& aValue) const;

  Variant fsdGetFieldByIndexAsVariant(const uint8_t* aRecordBuffer, int32_t aIndex);
  Variant fsdGetFieldByNameAsVariant(const uint8_t* aRecordBuffer, const std::string& aName);
  // Null or Empty sets the field null.
  void fsdSetFieldByIndexAsVariant(uint8_t* aRecordBuffer, int32_t aIndex, const Variant& aValue);
  void fsdSetFieldByNameAsVariant(uint8_t* aRecordBuffer, const std::string& aName,
                                  const Variant& aValue);
  // "name: value" per field, "<?>" for null, each line ending in CR LF.
  std::string RecordBufferToString(const uint8_t* aRecordBuffer);

  void ActivateCachedValues() override;
  void DeactivateCachedValues() override;
  // 12039 when a field's section or the record-level validations cannot be
  // said for aClientVersion; writers call it before they write anything.
  void CheckWritableFor(int32_t aClientVersion);
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // The stored layout is checked against the fields (10003) before it is
  // taken; on any failure the descriptor is left empty.
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

  // The field list of the legacy dictionary layout: the count, then per
  // field its class, name, description, type name, units, decimals,
  // required and section. 15498 "Higher dictionary version required" for a
  // type that layout cannot name.
  void SaveLegacyToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  // The 15498 refusals of SaveLegacyToWriter alone.
  void CheckLegacyWritable();
  // Replaces the fields from the legacy layout. Its record lengths come
  // later in that layout and are checked by LoadLegacyRecordLengths.
  void LoadLegacyFromReader(TzbReader& aReader);
  void LoadLegacyRecordLengths(int32_t aLogRecLen, int32_t aLogRecLenAlign);

  // IzbFieldsSource
  bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                         uint16_t& aType, uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                         uint16_t& aCodePage) override;
  Variant GetFieldAsVariant(const uint8_t* aBuffer, int32_t aField) override;
  bool BlobsSupported() override { return false; }
  int32_t GetFieldCount() override { return FieldCount(); }
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t aIndex) override;
  TzbAbstractCursor* GetCursor() override { return nullptr; }
  int32_t GetFieldsOffset() override { return 0; }

 private:
  void CheckIndex(int32_t aField) const;
  // Reads aCount field entries aside; checks their offsets and the record
  // length they make, which it returns.
  std::vector<std::unique_ptr<TzbFieldDescriptor>> ReadFieldList(TzbReader& aReader, int32_t aCount,
                                                                 int32_t& aLogRecLen);
  void CheckRecordLengths(int32_t aExpected, int32_t aLogRecLen, int32_t aLogRecLenAlign) const;
  void FieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField);
  // The owning dictionary's version (8712 without a dictionary).
  int32_t DictionaryVersion() const;
  // The null-flag offset for a field area of aLogRecLen bytes under the
  // owning dictionary's version (8712 without a dictionary).
  int32_t AlignedLength(int32_t aLogRecLen);
  // Renumbers and places the fields from aFrom on.
  void LayOutFrom(int32_t aFrom);
  void DropHash() noexcept;

  std::unique_ptr<TzbFieldsValidationsDescriptor> fsdValidations;
  int32_t fsdLogRecLen = 0;
  int32_t fsdLogRecLenAlign = 0;
  int32_t fsdCachedGetRecordLength = 0;
  std::unique_ptr<std::set<TzbDictionaryItem*>> fsdFieldChangeNotifies;  // exists while not empty
  std::atomic<const TMetaClass*> fsdCachedEngineClass{nullptr};
  std::vector<TzbFieldDescriptor*> fsdFieldHashList;  // bucket heads while the cache is active
  std::vector<std::unique_ptr<TzbFieldDescriptor>> fsdFields;
};
