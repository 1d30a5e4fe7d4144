#pragma once
// Default values of fields. A default-value descriptor is a dictionary item
// owned by its field descriptor and written into the field's section of the
// dictionary stream; a default-value engine is the registered code that
// produces the value, found by the descriptor's class name with
// "Descriptor" replaced by "Engine". A handler, built per cursor for one
// side (server or client), applies the engines of a table's fields to record
// buffers: defaults that fill nulls first, then those that overwrite.
//
// Default-value section, after the item header: for peers from 20000 on the
// identifier "BDVD", integer 1, Booleans ApplyOnInsert, ApplyOnModify,
// OverwriteNonNull, "aaServer in ApplyAt", "aaClient in ApplyAt"; nothing for
// older peers. The constant class appends integer 1 and the value's bytes
// raw, exactly the field's current stored length.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDictionaryItem.h"
#include "dictionary/zbsdTypes.h"

class TzbAbstractCursor;
class TzbFieldDescriptor;
class TzbFieldsDescriptor;
class Variant;

// The sides at which a default or a validation applies.
enum TzbApplyAt : uint8_t { aaServer, aaClient };
using TzbApplyAtSet = TzbEnumSet<TzbApplyAt, uint8_t>;
inline constexpr TzbApplyAtSet zbcApplyAtBoth{aaServer, aaClient};

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseDefaultValueDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbConstDefaultValueDescriptorException,
                                EzbBaseDefaultValueDescriptorException);
ZB_DECLARE_EXCEPTION(EzbBaseDefaultValueEngineException, EzbBaseRegisterableEngineException);

class TzbBaseDefaultValueEngine;

// ---------------------------------------------------------------------------
// Descriptors

class TzbBaseDefaultValueDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseDefaultValueDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseDefaultValueDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseDefaultValueDescriptor, TPersistent*)

 public:
  // aParent is the field (or an item below it). 10001 for a BLOB field.
  explicit TzbBaseDefaultValueDescriptor(TPersistent* aParent);

  // The engine class found for this descriptor; kept once found. Written
  // by any thread that finds it, always to the same value.
  const TzbRegisteredClass* CachedEngineClass() const noexcept {
    return bdvCachedEngineClass.load(std::memory_order_acquire);
  }
  void SetCachedEngineClass(const TzbRegisteredClass* aClass) noexcept {
    bdvCachedEngineClass.store(aClass, std::memory_order_release);
  }

  TzbApplyAtSet ApplyAt() const noexcept { return bdvApplyAt; }
  void SetApplyAt(TzbApplyAtSet aValue);
  bool ApplyOnInsert() const noexcept { return bdvApplyOnInsert; }
  void SetApplyOnInsert(bool aValue);
  bool ApplyOnModify() const noexcept { return bdvApplyOnModify; }
  void SetApplyOnModify(bool aValue);
  // False: the default only fills a null field; true: it replaces any value.
  bool OverwriteNonNull() const noexcept { return bdvOverwriteNonNull; }
  void SetOverwriteNonNull(bool aValue);

  // The field the default belongs to; nil when there is none.
  TzbFieldDescriptor* FieldDescriptor();
  // The field types this class cannot serve.
  virtual TzbFieldTypes GetUnsupportedFieldTypes() const;
  // 12039 when the section cannot be said for aClientVersion: settings other
  // than the defaults for a peer before 20000.
  virtual void CheckWritableFor(int32_t aClientVersion) const;

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  // 10001 when the field's type is one the class cannot serve.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 protected:
  [[noreturn]] void RaiseUnsupportedType(TzbFieldType aType) const;

 private:
  std::atomic<const TzbRegisteredClass*> bdvCachedEngineClass{nullptr};
  TzbApplyAtSet bdvApplyAt = zbcApplyAtBoth;
  bool bdvApplyOnInsert = true;
  bool bdvApplyOnModify = false;
  bool bdvOverwriteNonNull = false;
};

// A stored constant in the field's own stored form. The constant remembers
// the field's shape when it was stored; when the field has changed since, the
// value is carried over (through a Variant) before it is read or written, so
// the stream always holds exactly the field's current length.
class TzbConstDefaultValueDescriptor : public TzbBaseDefaultValueDescriptor {
  ZB_CLASS(TzbConstDefaultValueDescriptor, TzbBaseDefaultValueDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbConstDefaultValueDescriptorException)

 public:
  // Zero bytes of the field's current length.
  explicit TzbConstDefaultValueDescriptor(TPersistent* aParent);

  // The stored bytes as they are (possibly of an older shape of the field).
  const std::vector<uint8_t>& DefaultValue() const noexcept { return cdvDefaultValue; }
  // The value in the field's current shape; 10002 when it cannot be
  // carried over.
  std::vector<uint8_t> CurrentValue();
  // Null for a field that has gone.
  Variant AsVariant();
  // Null or Empty store zero bytes; a failed conversion stores zero bytes
  // and passes the error on.
  void SetAsVariant(const Variant& aValue);
  // Brings the stored value to the field's current shape; 10002 when it
  // cannot be carried over.
  void SyncWithField();
  // Takes the field's current shape as that of the stored bytes. The field
  // section holds the value before the field's locale, so the field calls
  // this once its whole section is read.
  void AdoptFieldShape();

  TzbFieldTypes GetUnsupportedFieldTypes() const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  // The field's current shape and the constant in it, without changing
  // anything here.
  std::vector<uint8_t> ConvertedValue(TzbFieldDescriptor& aField) const;
  void RecordShape(TzbFieldDescriptor& aField);
  bool ShapeMatches(TzbFieldDescriptor& aField) const;

  TzbFieldType cdvFieldType = zbtBoolean;
  uint16_t cdvFieldCodePage = 0;
  int32_t cdvFieldUnits = 0;
  int32_t cdvFieldDecPl = 0;
  int32_t cdvFieldLength = 0;
  std::vector<uint8_t> cdvDefaultValue;
};

class TzbCurrentDateTimeDefaultValueDescriptor : public TzbBaseDefaultValueDescriptor {
  ZB_CLASS(TzbCurrentDateTimeDefaultValueDescriptor, TzbBaseDefaultValueDescriptor)

 public:
  using TzbBaseDefaultValueDescriptor::TzbBaseDefaultValueDescriptor;
  TzbFieldTypes GetUnsupportedFieldTypes() const override;
};

class TzbCurrentUserDefaultValueDescriptor : public TzbBaseDefaultValueDescriptor {
  ZB_CLASS(TzbCurrentUserDefaultValueDescriptor, TzbBaseDefaultValueDescriptor)

 public:
  using TzbBaseDefaultValueDescriptor::TzbBaseDefaultValueDescriptor;
  TzbFieldTypes GetUnsupportedFieldTypes() const override;
};

class TzbAutoGuidDefaultValueDescriptor : public TzbBaseDefaultValueDescriptor {
  ZB_CLASS(TzbAutoGuidDefaultValueDescriptor, TzbBaseDefaultValueDescriptor)

 public:
  using TzbBaseDefaultValueDescriptor::TzbBaseDefaultValueDescriptor;
  TzbFieldTypes GetUnsupportedFieldTypes() const override;
};

class TzbEmptyDefaultValueDescriptor : public TzbBaseDefaultValueDescriptor {
  ZB_CLASS(TzbEmptyDefaultValueDescriptor, TzbBaseDefaultValueDescriptor)

 public:
  using TzbBaseDefaultValueDescriptor::TzbBaseDefaultValueDescriptor;
  TzbFieldTypes GetUnsupportedFieldTypes() const override;
};

// ---------------------------------------------------------------------------
// Engines

class TzbBaseDefaultValueEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TzbBaseDefaultValueEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseDefaultValueEngine, TzbBaseDefaultValueDescriptor*, TzbAbstractCursor*)

 public:
  // aCursor is kept only to be passed on; nil outside a server cursor.
  TzbBaseDefaultValueEngine(TzbBaseDefaultValueDescriptor* aDescriptor, TzbAbstractCursor* aCursor);

  // The engine registered for aDescriptor's class; 15503 "Unknown
  // DefaultValue engine: "<name>"" when there is none.
  static std::unique_ptr<TzbBaseDefaultValueEngine> CreateFor(TzbBaseDefaultValueDescriptor* aDescriptor,
                                                              TzbAbstractCursor* aCursor);

  TzbBaseDefaultValueDescriptor* Descriptor() const noexcept { return bdceDescriptor; }
  TzbFieldDescriptor* FieldDescriptor() const noexcept { return bdceFieldDescriptor; }

  // Writes the default into the field's bytes at aFieldValue; false when no
  // value could be produced.
  virtual bool SetDefaultValue(uint8_t* aFieldValue) = 0;

 private:
  TzbBaseDefaultValueDescriptor* bdceDescriptor;
  TzbFieldDescriptor* bdceFieldDescriptor;
};

class TzbConstDefaultValueEngine : public TzbBaseDefaultValueEngine {
  ZB_CLASS(TzbConstDefaultValueEngine, TzbBaseDefaultValueEngine)

 public:
  // Takes the constant in the field's current shape once.
  TzbConstDefaultValueEngine(TzbBaseDefaultValueDescriptor* aDescriptor, TzbAbstractCursor* aCursor);
  bool SetDefaultValue(uint8_t* aFieldValue) override;

 private:
  std::vector<uint8_t> cdveValue;
};

class TzbCurrentDateTimeDefaultValueEngine : public TzbBaseDefaultValueEngine {
  ZB_CLASS(TzbCurrentDateTimeDefaultValueEngine, TzbBaseDefaultValueEngine)

 public:
  using TzbBaseDefaultValueEngine::TzbBaseDefaultValueEngine;
  // The local date, time of day or both; other types are left alone.
  bool SetDefaultValue(uint8_t* aFieldValue) override;
};

class TzbCurrentUserDefaultValueEngine : public TzbBaseDefaultValueEngine {
  ZB_CLASS(TzbCurrentUserDefaultValueEngine, TzbBaseDefaultValueEngine)

 public:
  // Converts the user name of aCursor's session (empty without one) to the
  // field's stored form once; a conversion failure fails the creation.
  TzbCurrentUserDefaultValueEngine(TzbBaseDefaultValueDescriptor* aDescriptor, TzbAbstractCursor* aCursor);
  bool SetDefaultValue(uint8_t* aFieldValue) override;

 private:
  std::vector<uint8_t> cudveUserName;
};

class TzbAutoGuidDefaultValueEngine : public TzbBaseDefaultValueEngine {
  ZB_CLASS(TzbAutoGuidDefaultValueEngine, TzbBaseDefaultValueEngine)

 public:
  using TzbBaseDefaultValueEngine::TzbBaseDefaultValueEngine;
  // A random (version 4) GUID; false when no randomness is to be had.
  bool SetDefaultValue(uint8_t* aFieldValue) override;
};

class TzbEmptyDefaultValueEngine : public TzbBaseDefaultValueEngine {
  ZB_CLASS(TzbEmptyDefaultValueEngine, TzbBaseDefaultValueEngine)

 public:
  using TzbBaseDefaultValueEngine::TzbBaseDefaultValueEngine;
  bool SetDefaultValue(uint8_t* aFieldValue) override;
};

// 16 fresh random bytes as a version-4 GUID in its stored form; false when
// the system's randomness cannot be read.
bool zbCreateRandomGuid(uint8_t (&aGuid)[16]) noexcept;

// ---------------------------------------------------------------------------
// The defaults of one table for one side.

class TzbDefaultValueHandler {
 public:
  // Nil when no field has a default for aApplyAt. Fails as a whole when an
  // engine cannot be found or built.
  static std::unique_ptr<TzbDefaultValueHandler> CreateFor(TzbFieldsDescriptor* aFieldsDescriptor,
                                                           TzbApplyAt aApplyAt, TzbAbstractCursor* aCursor);
  ~TzbDefaultValueHandler();

  // Applies the insert (modify) defaults to a record buffer of the fields
  // descriptor's layout: null-fillers first, then overwriters. A field whose
  // engine produces nothing ends null and zero-filled.
  void SetDefaultValuesInsert(uint8_t* aRecord);
  void SetDefaultValuesModify(uint8_t* aRecord);
  // The default of field aField whatever the field holds and the settings
  // say; false when the field has no default on this side. 9999 for a field
  // number out of range.
  bool SetDefaultValue(uint8_t* aRecord, int32_t aField);

 private:
  explicit TzbDefaultValueHandler(TzbFieldsDescriptor* aFieldsDescriptor);
  void Apply(TzbBaseDefaultValueEngine& aEngine, uint8_t* aRecord);
  void ApplyLists(const std::vector<TzbBaseDefaultValueEngine*> (&aLists)[2], uint8_t* aRecord);

  TzbFieldsDescriptor* dvhFieldsDescriptor;  // not owned
  std::vector<std::unique_ptr<TzbBaseDefaultValueEngine>> dvhEngines;
  std::vector<TzbBaseDefaultValueEngine*> dvhEnginesInsert[2];  // by OverwriteNonNull
  std::vector<TzbBaseDefaultValueEngine*> dvhEnginesModify[2];
  std::vector<TzbBaseDefaultValueEngine*> dvhEnginesByIndex;
};
