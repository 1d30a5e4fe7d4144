#pragma once
// The description of one table. TzbBaseTableDescriptor is what the whole
// table and each nested table share: here, the registry of the constraint
// names of its items. TzbDataDictionary is the root of the item tree: it
// hands out item IDs, carries the dictionary version and holds the switch
// that freezes the whole tree.

#include <cstdint>
#include <memory>
#include <string>

#include "dictionary/zbsdDictionaryItem.h"

class TStringList;
class TzbFastStringList;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseTableDescriptorException, EzbLocaleizedDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbDataDictionaryException, EzbBaseTableDescriptorException);

// The table's own locale (TzbLocalizedDictionaryItem) is the default of its
// fields.
class TzbBaseTableDescriptor : public TzbLocalizedDictionaryItem {
  ZB_CLASS(TzbBaseTableDescriptor, TzbLocalizedDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseTableDescriptorException)

 public:
  explicit TzbBaseTableDescriptor(TPersistent* aParent);
  ~TzbBaseTableDescriptor() override;

  // The item registered under aName (ignoring case), nil when none.
  TzbDictionaryItem* GetConstraintByName(const std::string& aName) const;
  // Replaces aStrings' lines by the registered names, each with its item.
  void GetConstraints(TStringList& aStrings) const;

 protected:
  // 10009 when the name is taken in this table.
  void ConstraintNameAdded(TzbDictionaryItem* aItem, const std::string& aName) override;
  // Forgets aName when it is registered for aItem.
  void ConstraintNameRemoved(TzbDictionaryItem* aItem, const std::string& aName) override;

 private:
  std::unique_ptr<TzbFastStringList> tdConstraints;  // exists only while not empty
};

class TzbDataDictionary : public TzbBaseTableDescriptor {
  ZB_CLASS(TzbDataDictionary, TzbBaseTableDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbDataDictionaryException)

 public:
  TzbDataDictionary();
  ~TzbDataDictionary() override;

  int32_t Version() const noexcept { return ddVersion; }
  // The last item ID handed out; it keeps counting over the dictionary's life.
  int32_t CurrentID() const noexcept { return ddCurrentID; }
  // Hands out the next item ID.
  int32_t NextID() noexcept;

  // 15500 "The data dictionary is read only" while frozen.
  void CheckReadOnly() override;
  // Freezes the dictionary and lets every item cache its derived values.
  void MakeReadOnly();

 private:
  int32_t ddVersion = 3;
  int32_t ddCurrentID = 0;
  bool ddReadOnly = false;
};
