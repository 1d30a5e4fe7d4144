#pragma once
// Custom descriptors: extensions of a table description that the core
// keeps and streams but does not interpret (referential integrity,
// full-text indexing, the audit log). Each is found by its name in the
// table's custom-descriptors list; units of such descriptors register their
// classes in the TzbBaseCustomDescriptor family so that streams naming them
// load.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDictionaryItem.h"

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseCustomDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbCustomDescsDescriptorException, EzbDictionaryItemException);

// ---------------------------------------------------------------------------
// A named custom descriptor. Its section is the item header; subclasses
// append their own values.

class TzbBaseCustomDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseCustomDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseCustomDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseCustomDescriptor, TPersistent*, const std::string&)

 public:
  // 10068 when aName is no identifier (a leading "$" allowed); nothing is
  // created then.
  TzbBaseCustomDescriptor(TPersistent* aParent, const std::string& aName);
  ~TzbBaseCustomDescriptor() override;

  const std::string& Name() const noexcept { return bcdName; }

  // 10068 for a name that is no identifier.
  void CheckValid(bool aForBuild) override;
  // Names compared exactly.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::string bcdName;
};

// ---------------------------------------------------------------------------
// The custom descriptors of a table, in the order added; names unique
// ignoring case.

class TzbCustomDescsDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbCustomDescsDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbCustomDescsDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbCustomDescsDescriptor, TPersistent*)

 public:
  using TzbCustomClass = TzbBaseCustomDescriptor::TzbFamilyClass;

  explicit TzbCustomDescsDescriptor(TPersistent* aParent);
  ~TzbCustomDescsDescriptor() override;

  int32_t CustomCount() const noexcept { return static_cast<int32_t>(cdCustoms.size()); }
  // No range check.
  TzbBaseCustomDescriptor* CustomDescriptor(int32_t aIndex) const noexcept {
    return cdCustoms[static_cast<size_t>(aIndex)].get();
  }

  // Appends a descriptor of aClass (TzbBaseCustomDescriptor when nil): 10068
  // for a name that is no identifier, 10009 for one taken ignoring case.
  TzbBaseCustomDescriptor* AddCustom(const std::string& aName, const TzbCustomClass* aClass = nullptr);
  // A position out of range or an unknown name does nothing.
  void RemoveCustom(int32_t aInx);
  void RemoveCustom(const std::string& aName);
  // Position ignoring case; -1 when none.
  int32_t GetCustomDescriptorFromName(const std::string& aName) const;
  // Frees every descriptor, without the read-only check: the table's reset
  // uses it.
  void Clear() noexcept;

  // 10009 for a name used twice, then each descriptor's own check.
  void CheckValid(bool aForBuild) override;
  // Order matters.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // 12039 for a peer below 20000, before anything is written.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the descriptors; on any failure the list is left empty.
  void LoadFromReader(TzbReader& aReader) override;
  // The list of the legacy dictionary layout: the count, then per custom
  // descriptor its class, name and section.
  void SaveLegacyToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  void LoadLegacyFromReader(TzbReader& aReader);

 private:
  std::vector<std::unique_ptr<TzbBaseCustomDescriptor>> cdCustoms;
};
