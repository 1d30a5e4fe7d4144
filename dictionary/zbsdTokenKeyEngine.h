#pragma once
// Token key engines: the keys of full-text token indices. They are not built
// from records: the full-text engines build them from tokens with
// InternalBuildKey, and the index engines store and compare them like any
// key. Index pages hold these bytes (little-endian) and are ordered by these
// comparisons:
//   bit-array token key    segment (uint16), n (uint16), MaxTokenSize UTF-16
//                          units of which the first n are the token (in
//                          reverse character order for a reverse index),
//                          then with PerFieldIndex the field number (int16)
//   main-index token key   n (uint16), MaxTokenSize UTF-16 units, then with
//                          IncludeLocation the location (uint32) in the last
//                          4 bytes
// A token longer than MaxTokenSize is cut, never inside a surrogate pair.
// Tokens compare by the key's locale through the one collation mapping
// (foundation/zbllCollation.h), or without a locale by their bytes in
// memory order, the shorter first on a tie; an empty token sorts first.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "dictionary/zbsdKeyEngineBase.h"

class TzbCollation;
class TzbLocaleDescriptor;

class TzbBitArrayTokenKeyEngine : public TzbBaseKeyEngine {
  ZB_CLASS(TzbBitArrayTokenKeyEngine, TzbBaseKeyEngine)

 public:
  // EInvalidCast unless aDescriptor is a TzbBitArrayTokenKeyDescriptor;
  // 10004 for a MaxTokenSize below 1.
  explicit TzbBitArrayTokenKeyEngine(TzbBaseKeyDescriptor* aDescriptor);
  ~TzbBitArrayTokenKeyEngine() override;
  static void CheckDescriptor(TzbBaseKeyDescriptor* aDescriptor);

  bool PerField() const noexcept { return batkePerField; }
  int32_t MaxTokenSize() const noexcept { return batkeMaxTokenSize; }
  bool Reverse() const noexcept { return batkeReverse; }
  uint32_t Locale() const noexcept { return batkeLocale; }
  uint32_t Flags() const noexcept { return batkeFlags; }

  // Code units past the token are left as they were.
  virtual void InternalBuildKey(uint16_t aSegment, std::u16string_view aToken, int16_t aField,
                                uint8_t* aKey) const;

  void ClearKey(uint8_t* aKey) const override;
  // 12289: keys are not built from records.
  uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                    bool aIgnoreFilter) const override;
  // Segment, token, field number; aFieldCount and aPartialLen are ignored.
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                    int32_t aPartialLen) const override;
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const override;
  // 0: the segment, 1: the token as stored (Unassigned when empty), 2 with
  // PerFieldIndex: the field number; 9999 for another field. -1 (all values)
  // fails with 12289: KeyAsValues gives them.
  Variant KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;
  std::vector<Variant> KeyAsValues(const uint8_t* aKey) const override;

  // These keys have no fields a filter could address: the runtime's
  // abstract-method error.
  bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                         uint16_t& aType, uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                         uint16_t& aCodePage) override;
  int32_t GetFieldFromName(const std::string& aFieldName) override;
  int32_t GetFieldCount() override;
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t aIndex) override;
  int32_t GetFieldsOffset() override;

  // The base's entries without the key fields, which this key does not
  // name.
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;

 private:
  int32_t ValueCount() const noexcept { return batkePerField ? 3 : 2; }

  bool batkePerField;
  int32_t batkeMaxTokenSize;
  bool batkeReverse;
  uint32_t batkeLocale;
  uint32_t batkeFlags;
  std::unique_ptr<TzbCollation> batkeCollation;  // nil without a locale
};

// The key of a main index whose keys are tokens: key field 0 is Token, key
// field 1 (with IncludeLocation) Location.
class TzbMainIndexTokenKeyEngine : public TzbBaseKeyEngine, public IzbFieldDescriptor {
  ZB_CLASS(TzbMainIndexTokenKeyEngine, TzbBaseKeyEngine)

 public:
  // EInvalidCast unless aDescriptor is a TzbMainIndexTokenKeyDescriptor;
  // 10004 for a MaxTokenSize below 1.
  explicit TzbMainIndexTokenKeyEngine(TzbBaseKeyDescriptor* aDescriptor);
  ~TzbMainIndexTokenKeyEngine() override;
  static void CheckDescriptor(TzbBaseKeyDescriptor* aDescriptor);
  // Keys come from tokens, so an index cannot be rebuilt from the records.
  static bool SupportsReindex() { return false; }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  uint32_t MaxTokenSize() const noexcept { return mitkeMaxTokenSize; }
  bool IncludeLocation() const noexcept { return mitkeIncludeLocation; }
  uint32_t Locale() const noexcept { return mitkeLocale; }
  uint32_t Flags() const noexcept { return mitkeFlags; }
  // Nil without a locale.
  TzbLocaleDescriptor* LocaleDescriptor() const noexcept { return mitkeLocaleDescriptor.get(); }

  // Code units past the token are left as they were.
  virtual void InternalBuildKey(std::u16string_view aToken, uint32_t aLocation,
                                uint8_t* aKey) const;

  void ClearKey(uint8_t* aKey) const override;
  // zbKeyFiltered: a record has no key in this index.
  uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                    bool aIgnoreFilter) const override;
  // The tokens only, with aPartialLen > 0 their first aPartialLen units;
  // the location never counts.
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                    int32_t aPartialLen) const override;
  int8_t CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const override;
  // -1 and 0: the token (Unassigned when empty); 1 with IncludeLocation: the
  // location; 9999 outside -1 .. GetFieldCount() - 1.
  Variant KeyAsVariant(const uint8_t* aKey, int32_t aField) const override;
  std::vector<Variant> KeyAsValues(const uint8_t* aKey) const override;

  bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                         uint16_t& aType, uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                         uint16_t& aCodePage) override;
  int32_t GetFieldFromName(const std::string& aFieldName) override;
  int32_t GetFieldCount() override { return mitkeIncludeLocation ? 2 : 1; }
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t aIndex) override;
  // The runtime's abstract-method error.
  int32_t GetFieldsOffset() override;

  // IzbFieldDescriptor of the key field Token.
  std::string GetFieldName() override { return "Token"; }
  TzbFieldType GetFieldType() override { return zbtWideString; }
  int32_t GetFieldUnits() override { return static_cast<int32_t>(mitkeMaxTokenSize); }
  int32_t GetFieldDecPl() override { return 0; }
  TzbLocaleDescriptor* ldiOuterGetUsedLocaleDescriptor() override {
    return mitkeLocaleDescriptor.get();
  }
  uint16_t ldiOuterGetUsedStorageCodePage() override { return 0; }

 private:
  // The key field Location: the same six answers under an identity of its
  // own, so that both key fields can be handed out.
  class TzbLocationField final : public IzbFieldDescriptor {
   public:
    explicit TzbLocationField(TzbMainIndexTokenKeyEngine& aEngine) noexcept : lfEngine(aEngine) {}
    HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
    int32_t _AddRef() override { return -1; }
    int32_t _Release() override { return -1; }
    std::string GetFieldName() override { return "Location"; }
    TzbFieldType GetFieldType() override { return zbtAutoInc; }
    int32_t GetFieldUnits() override { return 4; }
    int32_t GetFieldDecPl() override { return 0; }
    TzbLocaleDescriptor* ldiOuterGetUsedLocaleDescriptor() override {
      return lfEngine.mitkeLocaleDescriptor.get();
    }
    uint16_t ldiOuterGetUsedStorageCodePage() override { return 0; }

   private:
    TzbMainIndexTokenKeyEngine& lfEngine;
  };

  uint32_t mitkeMaxTokenSize;
  bool mitkeIncludeLocation;
  uint32_t mitkeLocale;
  uint32_t mitkeFlags;
  std::unique_ptr<TzbLocaleDescriptor> mitkeLocaleDescriptor;
  std::unique_ptr<TzbCollation> mitkeCollation;  // nil without a locale
  TzbLocationField mitkeLocationField{*this};
};
