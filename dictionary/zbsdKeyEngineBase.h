#pragma once
// Key engines: a key descriptor turned into working code. A key engine
// allocates key buffers, builds the key of a record buffer, compares keys
// wholly, by leading key fields or with the last of those compared partly,
// compares records in key order and renders keys as values, text and
// exception data. Index pages store the keys it builds:
//   reference key           8 bytes, the reference number, signed 64-bit LE
//   composite key           (n + 7) div 8 null-flag bytes (bit i mod 8 of
//                           byte i div 8 set: key field i is null; a null
//                           field's bytes are zero), then each key field's
//                           KeyLength bytes in key order
//   no-null composite key   the key fields from offset 0, no flags
// A cleared composite key has every flag byte 0xFF and all other bytes 0.
//
// The engine class of a descriptor is the one registered under the
// descriptor's class name with "Descriptor" replaced by "Engine". Engines are
// read-only after construction and may be shared by threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"
#include "foundation/zbllRegisterable.h"

class TzbBaseFilterEngine;
class TzbBaseKeyDescriptor;
class TzbCompositeKeyFieldEngine;
class Variant;

ZB_DECLARE_ENGINE_EXCEPTION(EzbBaseKeyEngineException);

// A value as error texts show it: NULL, EMPTY, text in single quotes (inner
// quotes doubled), other values in their text form, "[Error: ...]" when the
// value has none.
std::string zbValueAsText(const Variant& aValue);

// BuildKey results.
inline constexpr uint32_t zbKeyBuilt = 0;
inline constexpr uint32_t zbKeyFiltered = 1;  // the record has no key in the index

// How much of a sorted run a halving search asks for from memory at once.
inline constexpr size_t zbSearchBatchBytes = 4096;

// Once what is left of a halving search over a run of entries aStride bytes
// apart (slot 0 at aBase) fits zbSearchBatchBytes, its cache lines are asked
// for together: the remaining probes would otherwise wait for memory one
// after another.
class TzbSearchBatch {
 public:
  TzbSearchBatch(const uint8_t* aBase, size_t aStride) noexcept : fBase(aBase), fStride(aStride) {}
  void operator()(int32_t aLo, int32_t aHi) noexcept {
    if (!fBase || static_cast<size_t>(aHi - aLo + 1) * fStride > zbSearchBatchBytes) return;
    const auto from = reinterpret_cast<uintptr_t>(fBase + static_cast<size_t>(aLo) * fStride) & ~uintptr_t{63};
    const auto to = reinterpret_cast<uintptr_t>(fBase + static_cast<size_t>(aHi + 1) * fStride);
    for (uintptr_t line = from; line < to; line += 64) __builtin_prefetch(reinterpret_cast<const void*>(line));
    fBase = nullptr;
  }

 private:
  const uint8_t* fBase;
  size_t fStride;
};

// The halving search of a sorted run over slots aLo to aHi: aCompareAt(slot)
// compares the sought key with the key at slot. True and the slot of an
// equal key, or false and the slot the sought key would take. With aBase,
// the entries are aStride bytes apart from slot 0 there (TzbSearchBatch).
template <class TCompareAt>
inline bool zbHalvingSearch(int32_t aLo, int32_t aHi, TCompareAt&& aCompareAt, int32_t& aSlot,
                            const uint8_t* aBase = nullptr, size_t aStride = 0) {
  TzbSearchBatch batch(aBase, aStride);
  while (aLo <= aHi) {
    batch(aLo, aHi);
    const int32_t probe = (aLo + aHi) >> 1;
    const int8_t c = aCompareAt(probe);
    if (c == 0) {
      aSlot = probe;
      return true;
    }
    if (c < 0)
      aHi = probe - 1;
    else
      aLo = probe + 1;
  }
  aSlot = aLo;
  return false;
}

class TzbBaseKeyEngine : public TzbBaseRegisterableEngine, public IzbFieldsSource {
  ZB_CLASS(TzbBaseKeyEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseKeyEngine, TzbBaseKeyDescriptor*)

 public:
  // 15494 when the descriptor's key length does not fit 16 bits.
  explicit TzbBaseKeyEngine(TzbBaseKeyDescriptor* aDescriptor);
  ~TzbBaseKeyEngine() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  // 15503 "Unknown Key engine: ..." when no engine class is registered for
  // the descriptor's class.
  static std::unique_ptr<TzbBaseKeyEngine> CreateFor(TzbBaseKeyDescriptor* aDescriptor);
  // The same without raising: 15503 (with its text left by zbSetMessage) and
  // a nil engine, else 0.
  static uint32_t TryCreateFor(TzbBaseKeyDescriptor* aDescriptor,
                               std::unique_ptr<TzbBaseKeyEngine>& aKeyEngine);
  // The engine class's check of aDescriptor, for a dictionary check.
  static void CheckValidBaseFromDescriptor(TzbBaseKeyDescriptor* aDescriptor);
  // Each engine class names its descriptor check when its unit starts; a
  // class without one uses its nearest ancestor's.
  using TzbDescriptorCheck = void (*)(TzbBaseKeyDescriptor* aDescriptor);
  static void RegisterDescriptorCheck(const TMetaClass* aEngineClass, TzbDescriptorCheck aCheck);
  static bool SupportsReindex() { return true; }

  TzbBaseKeyDescriptor* KeyDescriptor() const noexcept { return bkeKeyDescriptor; }
  uint16_t KeyLength() const noexcept { return bkeKeyLength; }
  bool NLSVersionChanged() const noexcept { return bkeNLSVersionChanged; }
  bool ContainsExtended() const noexcept { return bkeContainsExtended; }
  TzbBaseFilterEngine* Filter() const noexcept { return bkeFilter.get(); }

  // A cleared key buffer of KeyLength() bytes from the engine's pool.
  uint8_t* AllocKey() const;
  // Back to the pool; aKey becomes nil.
  void FreeKey(uint8_t*& aKey) const;
  void CopyKey(const uint8_t* aFrom, uint8_t* aTo) const;
  virtual void ClearKey(uint8_t* aKey) const = 0;
  // zbKeyBuilt, zbKeyFiltered, or 9986 for a nil record.
  virtual uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                            bool aIgnoreFilter) const = 0;
  // aFieldCount whole key fields, then with aPartialLen > 0 one more partly
  // (0, 0: the whole keys).
  virtual int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                            int32_t aPartialLen) const = 0;
  virtual int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const;
  // CompareKey(aKey1, aKey2) as a plain function the engine picks once for
  // its key shape, for callers that compare many keys (node searches): no
  // virtual call and no walk of the key layout per comparison.
  using TzbWholeKeyCompare = int8_t (*)(const TzbBaseKeyEngine* aEngine, const uint8_t* aKey1,
                                        const uint8_t* aKey2);
  // The halving search of a sorted run of keys aStride bytes apart, slot 0 at
  // aBase, over slots aLo to aHi: true and the slot of an equal key, or false
  // and the slot aKey would take. It probes exactly as a loop over Compare
  // with probe (lo + hi) / 2 does, with the comparison inlined.
  using TzbStridedKeySearch = bool (*)(const uint8_t* aBase, size_t aStride, int32_t aLo, int32_t aHi,
                                       const uint8_t* aKey, int32_t& aSlot);
  struct TzbKeyComparer {
    TzbWholeKeyCompare Compare;
    const TzbBaseKeyEngine* Engine;
    TzbStridedKeySearch Search = nullptr;  // none for this key shape
    int8_t operator()(const uint8_t* aKey1, const uint8_t* aKey2) const { return Compare(Engine, aKey1, aKey2); }
  };
  // A subclass that overrides CompareKey(a, b) gets the virtual call unless
  // it overrides this as well.
  virtual TzbKeyComparer WholeKeyComparer() const;
  // Builds both keys (ignoring filters) and compares them.
  virtual int8_t CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                               int64_t aRefNr2, int32_t aFieldCount, int32_t aPartialLen) const;
  virtual int8_t CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                               int64_t aRefNr2) const;
  virtual int8_t CompareRecord(const uint8_t* aRecord1, const uint8_t* aRecord2) const;
  // The value of key field aField. aField -1 stands for the whole key: the
  // value of a single-field key, an array of Variants from 0 with one value
  // per key field (Null for a null field) for a key of several. 9999 for a
  // field the key does not have.
  virtual Variant KeyAsVariant(const uint8_t* aKey, int32_t aField) const = 0;
  // One value per key field, in key order (the all-fields form).
  virtual std::vector<Variant> KeyAsValues(const uint8_t* aKey) const = 0;
  // "12, 'O''Hara'"; NULL, EMPTY, "[Error: ...]" for a value without text;
  // the empty text when the key cannot be read.
  std::string KeyAsString(const uint8_t* aKey) const;
  // Each value as a Variant entry named after its key field. Never fails.
  void KeyAsExceptionData(const uint8_t* aKey, IzbExceptionDataContainer* aContainer);
  virtual bool KeyContainsNulls(const uint8_t* aKey) const;

  // The inherited entries, "KeyLength", "Fields" (name: type per key
  // field) and "Filter".
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

  // IzbFieldsSource over key buffers.
  Variant GetFieldAsVariant(const uint8_t* aBuffer, int32_t aField) override;
  bool BlobsSupported() override { return false; }
  TzbAbstractCursor* GetCursor() override { return nullptr; }

 protected:
  uint16_t bkeKeyLength = 0;
  bool bkeNLSVersionChanged = false;
  bool bkeContainsExtended = false;

  bool FilterRejects(const uint8_t* aRecord) const;

 private:
  TzbBaseKeyDescriptor* bkeKeyDescriptor;  // not owned
  TzbMemoryPool bkeMemoryPool;
  std::unique_ptr<TzbBaseFilterEngine> bkeFilter;
};

// The record's reference number as the key.
class TzbRefKeyEngine : public TzbBaseKeyEngine, public IzbFieldDescriptor {
  ZB_CLASS(TzbRefKeyEngine, TzbBaseKeyEngine)

 public:
  // EInvalidCast unless aDescriptor is a TzbRefKeyDescriptor.
  explicit TzbRefKeyEngine(TzbBaseKeyDescriptor* aDescriptor);
  static void CheckDescriptor(TzbBaseKeyDescriptor* aDescriptor);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  void ClearKey(uint8_t* aKey) const override;
  uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                    bool aIgnoreFilter) const override;
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                    int32_t aPartialLen) const override;
  using TzbBaseKeyEngine::CompareKey;
  TzbKeyComparer WholeKeyComparer() const override;
  // By reference numbers; the records are not read.
  int8_t CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                       int64_t aRefNr2, int32_t aFieldCount, int32_t aPartialLen) const override;
  using TzbBaseKeyEngine::CompareRecord;
  Variant KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;
  std::vector<Variant> KeyAsValues(const uint8_t* aKey) const override;

  bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                         uint16_t& aType, uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                         uint16_t& aCodePage) override;
  int32_t GetFieldFromName(const std::string& aFieldName) override;
  int32_t GetFieldCount() override { return 1; }
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t aIndex) override;
  int32_t GetFieldsOffset() override { return 0; }

  // IzbFieldDescriptor of the single key field.
  std::string GetFieldName() override { return "RefNr"; }
  TzbFieldType GetFieldType() override { return zbtInt64; }
  int32_t GetFieldUnits() override { return 0; }
  int32_t GetFieldDecPl() override { return 0; }
  TzbLocaleDescriptor* ldiOuterGetUsedLocaleDescriptor() override { return nullptr; }
  uint16_t ldiOuterGetUsedStorageCodePage() override { return 0; }
};

class TzbCompKeyEngine : public TzbBaseKeyEngine {
  ZB_CLASS(TzbCompKeyEngine, TzbBaseKeyEngine)

 public:
  // EInvalidCast unless aDescriptor is a TzbCompKeyDescriptor; the errors of
  // the key-field engines.
  explicit TzbCompKeyEngine(TzbBaseKeyDescriptor* aDescriptor);
  ~TzbCompKeyEngine() override;
  static void CheckDescriptor(TzbBaseKeyDescriptor* aDescriptor);

  int32_t KeyFieldCount() const noexcept { return ckeKeyFieldCount; }
  int32_t KeyOffset() const noexcept { return ckeKeyOffset; }
  // No range check.
  TzbCompositeKeyFieldEngine* KeyFieldEngines(int32_t aIndex) const noexcept {
    return ckeKeyFieldEngines[static_cast<size_t>(aIndex)].get();
  }
  TzbFieldsDescriptor* FieldsDescriptor() const noexcept { return ckeFieldsDescriptor; }

  void ClearKey(uint8_t* aKey) const override;
  uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                    bool aIgnoreFilter) const override;
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                    int32_t aPartialLen) const override;
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const override;
  TzbKeyComparer WholeKeyComparer() const override;
  // In key order without building keys; filters do not apply.
  int8_t CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                       int64_t aRefNr2, int32_t aFieldCount, int32_t aPartialLen) const override;
  using TzbBaseKeyEngine::CompareRecord;
  Variant KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;
  std::vector<Variant> KeyAsValues(const uint8_t* aKey) const override;
  bool KeyContainsNulls(const uint8_t* aKey) const override;

  bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                         uint16_t& aType, uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                         uint16_t& aCodePage) override;
  int32_t GetFieldFromName(const std::string& aFieldName) override;
  int32_t GetFieldCount() override { return ckeKeyFieldCount; }
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t aIndex) override;
  int32_t GetFieldsOffset() override { return ckeKeyOffset; }

 protected:
  // The number of whole key fields a comparison covers.
  int32_t WholeFields(int32_t aFieldCount, int32_t aPartialLen) const noexcept;
  // Where key field aIndex lies in a key (for this engine's layout).
  virtual int32_t FieldOffsetInKey(int32_t aIndex) const noexcept;
  Variant FieldValue(const uint8_t* aKey, int32_t aIndex) const;

  TzbFieldsDescriptor* ckeFieldsDescriptor = nullptr;  // not owned
  std::vector<std::unique_ptr<TzbCompositeKeyFieldEngine>> ckeKeyFieldEngines;
  std::vector<int32_t> ckeKeyFieldOffsets;  // from the start of the first key field
  std::vector<uint8_t> ckeKeyFieldInvertNull;  // 1, or 255 when nulls sort last
  // The whole-key comparison of a single integer key field (by its width,
  // sign, direction and null order), nil for other key shapes.
  TzbWholeKeyCompare ckeWholeCompare = nullptr;
  TzbStridedKeySearch ckeWholeSearch = nullptr;
  int32_t ckeKeyFieldCount = 0;
  int32_t ckeKeyOffset = 0;

 private:
  struct TzbLessNoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, int32_t, TzbLessNoCase> ckeKeyFieldNames;
};

// Required fields only: no null flags, keys from offset 0.
class TzbNoNullCompKeyEngine : public TzbCompKeyEngine {
  ZB_CLASS(TzbNoNullCompKeyEngine, TzbCompKeyEngine)

 public:
  explicit TzbNoNullCompKeyEngine(TzbBaseKeyDescriptor* aDescriptor);

  void ClearKey(uint8_t* aKey) const override;
  uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                    bool aIgnoreFilter) const override;
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                    int32_t aPartialLen) const override;
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const override;
  TzbKeyComparer WholeKeyComparer() const override;
  int8_t CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1, const uint8_t* aRecord2,
                       int64_t aRefNr2, int32_t aFieldCount, int32_t aPartialLen) const override;
  using TzbBaseKeyEngine::CompareRecord;
  Variant KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;
  std::vector<Variant> KeyAsValues(const uint8_t* aKey) const override;
  bool KeyContainsNulls(const uint8_t* aKey) const override;

  bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                         uint16_t& aType, uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                         uint16_t& aCodePage) override;

 protected:
  int32_t FieldOffsetInKey(int32_t aIndex) const noexcept override;
};
