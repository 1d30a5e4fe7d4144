#pragma once
// What the key of an index is made of. Every index descriptor owns one key
// descriptor: the reference key (the record's 64-bit reference number), the
// composite key (an ordered list of key fields, each naming a field of the
// table with its direction, null placement, case and locale options and
// optional shortening) or the no-null composite key (required fields only, so
// its keys carry no null flags). Any key may carry a record filter: records
// that do not pass it have no key in the index.
//
// Key fields keep a field number and listen to the related fields
// descriptor: they follow every renumbering and refuse (15502) the removal of
// their field. The number zbKeyFieldOwnField stands for the field descriptor
// the key field hangs under (field validations use key fields that way); such
// a key field does not listen.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDictionaryItem.h"

class TzbBaseFilterDescriptor;
class TzbBaseTableDescriptor;
class TzbFieldDescriptor;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseKeyDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbRefKeyDescriptorException, EzbBaseKeyDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbCompKeyDescriptorException, EzbBaseKeyDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbNoNullCompKeyDescriptorException, EzbCompKeyDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbKeyFieldDescriptorException, EzbLocaleizedDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTextKeyFieldDescriptorException, EzbKeyFieldDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbExtTextKeyFieldDescriptorException,
                                EzbKeyFieldDescriptorException);

// The field number of a key field that describes the field it hangs under.
inline constexpr int32_t zbKeyFieldOwnField = std::numeric_limits<int32_t>::min();

// The largest key an index can build.
inline constexpr uint32_t zbMaxKeyLen = 0xFFFF;

enum TzbNullBehaviour : uint8_t {
  nbTop,            // nulls before every value, whatever the direction
  nbBottom,         // nulls after every value
  nbAsAscend,       // nulls are the smallest value
  nbFilterNull,     // a record whose field is null has no key
  nbFilterNonNull,  // a record whose field is not null has no key
};

// ---------------------------------------------------------------------------
// Key fields

class TzbKeyFieldDescriptor : public TzbLocalizedDictionaryItem {
  ZB_CLASS(TzbKeyFieldDescriptor, TzbLocalizedDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbKeyFieldDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbKeyFieldDescriptor, TPersistent*, int32_t)

 public:
  TzbKeyFieldDescriptor(TPersistent* aParent, int32_t aFieldNumber);
  ~TzbKeyFieldDescriptor() override;

  // Every setter refuses to change a frozen dictionary (15500); setting the
  // value already there writes nothing.
  int32_t FieldNumber() const noexcept { return kfdFieldNumber; }
  // Starts or stops listening when the number turns from or into
  // zbKeyFieldOwnField.
  void SetFieldNumber(int32_t aValue);
  // Nil when the field cannot be found.
  TzbFieldDescriptor* GetField();
  const std::string& Desc() const noexcept { return kfdDesc; }
  void SetDesc(const std::string& aValue);
  // Empty selects the standard key-field engine.
  const std::string& KeyFieldEngine() const noexcept { return kfdKeyFieldEngine; }
  void SetKeyFieldEngine(const std::string& aValue);
  bool Ascend() const noexcept { return kfdAscend; }
  void SetAscend(bool aValue);
  TzbNullBehaviour NullBehaviour() const noexcept { return kfdNullBehaviour; }
  void SetNullBehaviour(TzbNullBehaviour aValue);
  // Shortens a byte-array key field, or reserves more key bytes for an 8-bit
  // string key field.
  int32_t OverrideLengthBytes() const noexcept { return kfdOverrideLengthBytes; }
  void SetOverrideLengthBytes(int32_t aValue);
  // Shortens a string key field to this many characters.
  int32_t OverrideLengthChars() const noexcept { return kfdOverrideLengthChars; }
  void SetOverrideLengthChars(int32_t aValue);

  // The characters a string key field keeps; 0 for other types.
  int32_t GetKeyChars();
  // The bytes the key field takes in a key; 0 when the field cannot be found.
  int32_t GetKeyLength();

  virtual bool IsValidForTable(TzbBaseTableDescriptor* aTable);
  virtual bool CanContainNulls();

  void FieldNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  bool ItemRequiresPack() override;
  TzbLocaleDescriptor* GetInheritedLocaleDescriptor() override;
  // 9999 "Invalid field number: %d" for a number outside the related fields.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // The field number is not part of the section: the composite key writes it.
  // 12039 for a peer before 20000 when the key field has overrides or (but
  // for the extended text key field) an own locale.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  // The 12039 checks of a peer's form, made before anything is written.
  virtual void CheckWritableFor(int32_t aClientVersion);

 private:
  void DropParentKeyLen() noexcept;

  int32_t kfdFieldNumber;
  std::string kfdDesc;
  std::string kfdKeyFieldEngine;
  bool kfdAscend = true;
  int32_t kfdOverrideLengthBytes = 0;
  int32_t kfdOverrideLengthChars = 0;
  TzbNullBehaviour kfdNullBehaviour = nbTop;
};

class TzbTextKeyFieldDescriptor : public TzbKeyFieldDescriptor {
  ZB_CLASS(TzbTextKeyFieldDescriptor, TzbKeyFieldDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbTextKeyFieldDescriptorException)

 public:
  using TzbKeyFieldDescriptor::TzbKeyFieldDescriptor;

  bool IgnoreCase() const noexcept { return tkfIgnoreCase; }
  void SetIgnoreCase(bool aValue);

  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  bool tkfIgnoreCase = false;
};

// A text key field with a locale of its own, independent of its field's.
class TzbExtTextKeyFieldDescriptor : public TzbTextKeyFieldDescriptor {
  ZB_CLASS(TzbExtTextKeyFieldDescriptor, TzbTextKeyFieldDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbExtTextKeyFieldDescriptorException)

 public:
  using TzbTextKeyFieldDescriptor::TzbTextKeyFieldDescriptor;

  // A peer before 20000 gets the locale identifier and its five options;
  // 12039 when the locale overrides the storage code page.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // An old section with locale 0 is read with or without the five options
  // that follow it.
  void LoadFromReader(TzbReader& aReader) override;
  void CheckWritableFor(int32_t aClientVersion) override;
};

// ---------------------------------------------------------------------------
// Key descriptors

class TzbBaseKeyDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseKeyDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseKeyDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseKeyDescriptor, TPersistent*)

 public:
  explicit TzbBaseKeyDescriptor(TPersistent* aParent);
  ~TzbBaseKeyDescriptor() override;

  // Nil when the key has no record filter.
  TzbBaseFilterDescriptor* Filter() const noexcept { return bkdFilter.get(); }
  // Takes aFilter (nil removes the filter).
  void SetFilter(std::unique_ptr<TzbBaseFilterDescriptor> aFilter);

  virtual bool IsValidForTable(TzbBaseTableDescriptor* aTable);
  virtual uint32_t GetKeyLen() = 0;
  uint32_t KeyLen() { return GetKeyLen(); }
  virtual bool CanContainNulls();

  // With aForBuild, 15494 for a key longer than zbMaxKeyLen.
  void CheckValid(bool aForBuild) override;
  // Both keys have a filter or neither; the filters are not compared.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // 12039 for a peer before 20000 when the key has a filter.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  std::unique_ptr<TzbBaseFilterDescriptor> bkdFilter;
};

class TzbRefKeyDescriptor : public TzbBaseKeyDescriptor {
  ZB_CLASS(TzbRefKeyDescriptor, TzbBaseKeyDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbRefKeyDescriptorException)

 public:
  using TzbBaseKeyDescriptor::TzbBaseKeyDescriptor;

  uint32_t GetKeyLen() override { return 8; }
  bool CanContainNulls() override { return false; }
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
};

class TzbCompKeyDescriptor : public TzbBaseKeyDescriptor {
  ZB_CLASS(TzbCompKeyDescriptor, TzbBaseKeyDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbCompKeyDescriptorException)

 public:
  using TzbKeyFieldClass = TzbKeyFieldDescriptor::TzbFamilyClass;

  explicit TzbCompKeyDescriptor(TPersistent* aParent);
  // Frees the key fields without the read-only check.
  ~TzbCompKeyDescriptor() override;

  int32_t GetKeyFieldCount() const noexcept { return static_cast<int32_t>(ckdKeyFields.size()); }
  int32_t KeyFieldCount() const noexcept { return GetKeyFieldCount(); }
  // EListError outside the list.
  TzbKeyFieldDescriptor* KeyFields(int32_t aInx) const { return ckdGetKeyField(aInx); }

  // A key field of aClass (GetKeyFieldClass when nil), appended or inserted
  // at aInx (EListError outside 0..KeyFieldCount). By name: the field of the
  // related fields descriptor (8712 when there is none), -1 for an unknown
  // name.
  virtual TzbKeyFieldDescriptor* Add(int32_t aFieldNumber, const TzbKeyFieldClass* aClass = nullptr);
  TzbKeyFieldDescriptor* Add(const std::string& aFieldName, const TzbKeyFieldClass* aClass = nullptr);
  virtual TzbKeyFieldDescriptor* Insert(int32_t aInx, int32_t aFieldNumber,
                                        const TzbKeyFieldClass* aClass = nullptr);
  TzbKeyFieldDescriptor* Insert(int32_t aInx, const std::string& aFieldName,
                                const TzbKeyFieldClass* aClass = nullptr);
  // EListError for a position outside the list.
  void Delete(int32_t aInx);
  void Move(int32_t aFrom, int32_t aTo);
  void Clear();
  virtual const TzbKeyFieldClass* GetKeyFieldClass() const;

  // The key fields' lengths plus one null-flag bit per key field, in whole
  // bytes; cached until a change can alter it.
  uint32_t GetKeyLen() override;
  bool CanContainNulls() override;
  bool IsValidForTable(TzbBaseTableDescriptor* aTable) override;
  // 10004 without a key field, then each key field's check.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Appends the key fields read; takes none unless all are sound.
  void LoadFromReader(TzbReader& aReader) override;

  // Forgets the cached key length.
  void DropKeyLen() noexcept { ckdKeyLen.store(-1, std::memory_order_relaxed); }

 protected:
  TzbKeyFieldDescriptor* ckdGetKeyField(int32_t aInx) const;
  // The cached length, else the sum of the key fields' lengths (with the
  // null-flag bytes when aNullFlags) stored as the cache.
  uint32_t CachedKeyLen(bool aNullFlags);

 private:
  int32_t FieldNumberOf(const std::string& aFieldName);
  std::unique_ptr<TzbKeyFieldDescriptor> NewKeyField(int32_t aFieldNumber,
                                                     const TzbKeyFieldClass* aClass);
  void FreeKeyFields() noexcept;

  std::vector<std::unique_ptr<TzbKeyFieldDescriptor>> ckdKeyFields;
  // -1 while not computed. A frozen dictionary is read by many threads.
  std::atomic<int32_t> ckdKeyLen{-1};
};

class TzbNoNullCompKeyDescriptor : public TzbCompKeyDescriptor {
  ZB_CLASS(TzbNoNullCompKeyDescriptor, TzbCompKeyDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbNoNullCompKeyDescriptorException)

 public:
  using TzbCompKeyDescriptor::TzbCompKeyDescriptor;

  // The key fields' lengths alone.
  uint32_t GetKeyLen() override;
  // The composite check, then 10004 for a field that is not required.
  void CheckValid(bool aForBuild) override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
};
