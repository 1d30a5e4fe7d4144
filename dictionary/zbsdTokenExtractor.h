#pragma once
// Token extractors: where the tokens of a full-text index come from. Every
// full-text index owns an extractor hub of named extractors; hubs nest. The
// field extractor names one field whose whole value is one token. Every
// extractor owns a filter hub that its tokens pass before the full-text
// index's filters.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdTokenFilter.h"

class TzbFieldDescriptor;
class TzbFieldsDescriptor;

// Reads the whole of BLOB aBlobNr of field aField into aBytes; false when it
// cannot, and the field then gives no token.
using TzbFieldBlobReader = std::function<bool(int32_t aField, int64_t aBlobNr, std::string& aBytes)>;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseTokenExtractorDescriptorException,
                                EzbBaseTokenSourceDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTokenExtractorHubDescriptorException,
                                EzbBaseTokenExtractorDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFieldTokenExtractorDescriptorException,
                                EzbBaseTokenExtractorDescriptorException);

class TzbBaseTokenExtractorDescriptor : public TzbBaseTokenSourceDescriptor {
  ZB_CLASS(TzbBaseTokenExtractorDescriptor, TzbBaseTokenSourceDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseTokenExtractorDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseTokenExtractorDescriptor, TPersistent*)

 public:
  using TzbTokenFilterClass = TzbFulltextIndexDescriptor::TzbTokenFilterClass;

  explicit TzbBaseTokenExtractorDescriptor(TPersistent* aParent);
  ~TzbBaseTokenExtractorDescriptor() override;

  TzbTokenFilterHubDescriptor* TokenFilterHub() const noexcept { return btedTokenFilterHub.get(); }
  int32_t TokenFilterCount() const;

  // Each checks that the dictionary is not frozen, then asks the filter hub.
  TzbBaseTokenFilterDescriptor* AddTokenFilter(
      const std::string& aName, const TzbTokenFilterClass* aTokenFilterClass = nullptr);
  void RemoveTokenFilter(int32_t aIndex);
  void RemoveTokenFilter(const std::string& aName);
  void RemoveTokenFilter(TzbBaseTokenFilterDescriptor* aDescriptor);
  void ClearTokenFilter();
  // -1 is the filter hub itself.
  TzbBaseTokenFilterDescriptor* btedGetTokenFilter(int32_t aInx) const;
  const std::string& btedGetTokenFilterName(int32_t aInx) const;

  // The tokens of a record buffer of the table: the extractor's own tokens
  // through its own filters.
  TzbFulltextTokens ExtractTokens(const uint8_t* aRecord);

  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 protected:
  // None here.
  virtual TzbFulltextTokens ExtractOwnTokens(const uint8_t* aRecord);

 private:
  std::unique_ptr<TzbTokenFilterHubDescriptor> btedTokenFilterHub;
};

// The extractors in order. Names are identifiers (the empty name too is
// refused); every change checks that the dictionary is not frozen.
class TzbTokenExtractorHubDescriptor : public TzbBaseTokenExtractorDescriptor {
  ZB_CLASS(TzbTokenExtractorHubDescriptor, TzbBaseTokenExtractorDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbTokenExtractorHubDescriptorException)

 public:
  using TzbTokenExtractorClass = TzbBaseTokenExtractorDescriptor::TzbFamilyClass;

  explicit TzbTokenExtractorHubDescriptor(TPersistent* aParent);
  ~TzbTokenExtractorHubDescriptor() override;

  int32_t TokenExtractorCount() const noexcept { return tehdTokenExtractors.Count(); }

  // 10068 for a name that is no identifier, 10009 for one taken (ignoring
  // case); a field extractor when aTokenExtractorClass is nil.
  TzbBaseTokenExtractorDescriptor* AddTokenExtractor(
      const std::string& aName, const TzbTokenExtractorClass* aTokenExtractorClass = nullptr);
  // A nested hub (of TzbTokenExtractorHubDescriptor when nil); EInvalidCast
  // for a class that is no hub.
  TzbTokenExtractorHubDescriptor* AddTokenExtractorHub(
      const std::string& aName, const TzbTokenExtractorClass* aTokenExtractorClass = nullptr);
  // The name is trimmed; an empty one becomes the field's name (9999 for a
  // field number outside the related fields).
  TzbFieldTokenExtractorDescriptor* AddFieldTokenExtractor(
      int32_t aFieldNumber, const std::string& aName = {},
      const TzbTokenExtractorClass* aTokenExtractorClass = nullptr);
  // No match does nothing.
  void RemoveTokenExtractor(int32_t aIndex);
  void RemoveTokenExtractor(const std::string& aName);
  void RemoveTokenExtractor(TzbBaseTokenExtractorDescriptor* aDescriptor);
  void Clear();

  // 9999 "Index out of bounds: %d" outside the list.
  TzbBaseTokenExtractorDescriptor* tehdGetTokenExtractor(int32_t aInx) const;
  const std::string& tehdGetTokenExtractorName(int32_t aInx) const;

  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the extractors.
  void LoadFromReader(TzbReader& aReader) override;

 protected:
  // The tokens of each extractor in order.
  TzbFulltextTokens ExtractOwnTokens(const uint8_t* aRecord) override;

 private:
  TzbFulltextHubEntries<TzbBaseTokenExtractorDescriptor> tehdTokenExtractors;
};

// The whole value of one field as a single token.
class TzbFieldTokenExtractorDescriptor : public TzbBaseTokenExtractorDescriptor {
  ZB_CLASS(TzbFieldTokenExtractorDescriptor, TzbBaseTokenExtractorDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFieldTokenExtractorDescriptorException)

 public:
  explicit TzbFieldTokenExtractorDescriptor(TPersistent* aParent);
  ~TzbFieldTokenExtractorDescriptor() override;

  int32_t FieldNumber() const noexcept { return ftedFieldNumber; }
  // -1 is stored unchecked; another number must name a related field (9999
  // "Invalid field number: %d") when there are fields.
  void SetFieldNumber(int32_t aValue);
  // Nil for a negative number or without fields.
  TzbFieldDescriptor* Field();

  // The field's text in aRecord, the one token it gives: 8-bit texts
  // decoded from the field's storage code page (zero-extended without
  // one), wide texts copied; memo BLOBs through aReadBlob, a wide memo
  // without an odd last byte. False for no token: no field or record, a
  // null field, an empty text, BLOB number 0, another type, a BLOB that
  // cannot be read (or no aReadBlob).
  bool FieldText(const uint8_t* aRecord, const TzbFieldBlobReader& aReadBlob, TzbWideString& aText);

  // Follows the field; refuses its removal with 15502.
  void FieldNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 protected:
  // The field's text, decoded from its storage code page, as one token of
  // distance 1; none for a null field or a field that is no short, null-
  // terminated or wide string.
  TzbFulltextTokens ExtractOwnTokens(const uint8_t* aRecord) override;

 private:
  TzbFieldsDescriptor* Fields();

  int32_t ftedFieldNumber = -1;
  bool ftedRegistered = false;
};
