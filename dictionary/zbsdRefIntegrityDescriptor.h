#pragma once
// Referential integrity of a table: one custom descriptor named
// "RefIntegrity" holding the table's references. A reference ties a record
// of this table to the records of a target table that its sources select in
// the target index, and its actions say what happens to them when the record
// is deleted or changed (or that one must exist). The descriptors only
// describe; the referential-integrity engines act on them. Every change, to
// a list or a property, refuses a read-only dictionary (15500).
//
// A table target may carry the password of the target table. It is part of
// the dictionary but is never put into an error text; a writer with
// OmitSecrets set writes it empty, and zbKeepStoredSecrets puts the stored
// password back when such a dictionary comes back.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdCustomDescsDescriptor.h"

class TzbBaseTableDescriptor;
class TzbFieldDescriptor;
class TzbRegisteredClass;

// ---------------------------------------------------------------------------
// Exceptions

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbRefIntegrityDescriptorException, EzbBaseCustomDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbReferenceDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseTargetCursorDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbCloneTargetCursorDescriptorException,
                                EzbBaseTargetCursorDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTableTargetCursorDescriptorException,
                                EzbBaseTargetCursorDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbRelativeTargetCursorDescriptorException,
                                EzbBaseTargetCursorDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseSourceDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFieldSourceDescriptorException, EzbBaseSourceDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseActionDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseDeleteActionDescriptorException, EzbBaseActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseModifyActionDescriptorException, EzbBaseActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbCascadeDeleteActionDescriptorException,
                                EzbBaseDeleteActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbClearDeleteActionDescriptorException,
                                EzbBaseDeleteActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbSetDefaultDeleteActionDescriptorException,
                                EzbBaseDeleteActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBlockDeleteActionDescriptorException,
                                EzbBaseDeleteActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbCascadeModifyActionDescriptorException,
                                EzbBaseModifyActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbClearModifyActionDescriptorException,
                                EzbBaseModifyActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbSetDefaultModifyActionDescriptorException,
                                EzbBaseModifyActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBlockModifyActionDescriptorException,
                                EzbBaseModifyActionDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTargetRequiredActionDescriptorException,
                                EzbBaseActionDescriptorException);

// The engine class an engine factory found for a descriptor; only stored,
// never streamed or compared. Engines may be created from many threads
// while the dictionary is frozen.
class TzbCachedEngineClass {
 public:
  TzbCachedEngineClass() noexcept = default;
  TzbCachedEngineClass(const TzbCachedEngineClass&) = delete;
  TzbCachedEngineClass& operator=(const TzbCachedEngineClass&) = delete;

  const TzbRegisteredClass* Get() const noexcept { return fClass.load(std::memory_order_acquire); }
  void Set(const TzbRegisteredClass* aClass) noexcept { fClass.store(aClass, std::memory_order_release); }

 private:
  std::atomic<const TzbRegisteredClass*> fClass{nullptr};
};

// ---------------------------------------------------------------------------
// Target cursors: which table a reference opens.

class TzbBaseTargetCursorDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseTargetCursorDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseTargetCursorDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseTargetCursorDescriptor, TPersistent*)

 public:
  explicit TzbBaseTargetCursorDescriptor(TPersistent* aParent);
  ~TzbBaseTargetCursorDescriptor() override;

  // The full name of the table the cursor opens.
  virtual std::string ReferencedTableName() = 0;

  const TzbRegisteredClass* CachedEngineClass() const noexcept { return btcCachedEngineClass.Get(); }
  void SetCachedEngineClass(const TzbRegisteredClass* aClass) noexcept { btcCachedEngineClass.Set(aClass); }

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  // True as well for the table descriptor whose full name is
  // ReferencedTableName (ignoring case).
  bool References(const TzbDictionaryItem* aItem) const override;

 protected:
  // The table descriptor that owns the reference; nil when there is none.
  TzbBaseTableDescriptor* OwningTable();

 private:
  TzbCachedEngineClass btcCachedEngineClass;
};

// The table that owns the reference.
class TzbCloneTargetCursorDescriptor : public TzbBaseTargetCursorDescriptor {
  ZB_CLASS(TzbCloneTargetCursorDescriptor, TzbBaseTargetCursorDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbCloneTargetCursorDescriptorException)

 public:
  using TzbBaseTargetCursorDescriptor::TzbBaseTargetCursorDescriptor;

  // Empty without an owning table.
  std::string ReferencedTableName() override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
};

// A table by its full name, opened with a password.
class TzbTableTargetCursorDescriptor : public TzbBaseTargetCursorDescriptor {
  ZB_CLASS(TzbTableTargetCursorDescriptor, TzbBaseTargetCursorDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbTableTargetCursorDescriptorException)

 public:
  using TzbBaseTargetCursorDescriptor::TzbBaseTargetCursorDescriptor;
  ~TzbTableTargetCursorDescriptor() override;

  const std::string& TableName() const noexcept { return ttcTableName; }
  // 10024 for an empty name, 10039 for an invalid one (system names
  // refused); nothing changes then.
  void SetTableName(const std::string& aValue);
  const std::string& Password() const noexcept { return ttcPassword; }
  void SetPassword(const std::string& aValue);

  std::string ReferencedTableName() override { return ttcTableName; }
  void CheckValid(bool aForBuild) override;
  // The password is not compared.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // Version 2 with the password; version 1 for a peer below 20000, which
  // refuses a password with 12039. With the writer's OmitSecrets the
  // password is written empty.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  std::string ttcTableName;
  std::string ttcPassword;
};

// A path of nested-table names: from the owning table when it begins with
// "." ("." that table, ".." its parent), else from the root table.
class TzbRelativeTargetCursorDescriptor : public TzbBaseTargetCursorDescriptor {
  ZB_CLASS(TzbRelativeTargetCursorDescriptor, TzbBaseTargetCursorDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbRelativeTargetCursorDescriptorException)

 public:
  using TzbBaseTargetCursorDescriptor::TzbBaseTargetCursorDescriptor;

  const std::string& TableName() const noexcept { return rtcTableName; }
  // 10039 for an invalid path; the path is not resolved here.
  void SetTableName(const std::string& aValue);

  // The table the path leads to; 10024 when there is none.
  TzbBaseTableDescriptor* ReferencedTable();
  std::string ReferencedTableName() override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  std::string rtcTableName;
};

// ---------------------------------------------------------------------------
// Sources: where the values for the target index's key fields come from.

class TzbBaseSourceDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseSourceDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseSourceDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseSourceDescriptor, TPersistent*)

 public:
  explicit TzbBaseSourceDescriptor(TPersistent* aParent);
  ~TzbBaseSourceDescriptor() override;

  // Set: the reference does not apply to a record in which this source is
  // null.
  bool SkipOnNull() const noexcept { return bsSkipOnNull; }
  void SetSkipOnNull(bool aValue);

  const TzbRegisteredClass* CachedEngineClass() const noexcept { return bsCachedEngineClass.Get(); }
  void SetCachedEngineClass(const TzbRegisteredClass* aClass) noexcept { bsCachedEngineClass.Set(aClass); }

  // Version 2 with SkipOnNull; version 1 for a peer below 20000, which
  // refuses SkipOnNull with 12039.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  bool bsSkipOnNull = false;
  TzbCachedEngineClass bsCachedEngineClass;
};

// A field of the owning table. Follows the renumbering of the fields and
// refuses the removal of its field.
class TzbFieldSourceDescriptor : public TzbBaseSourceDescriptor {
  ZB_CLASS(TzbFieldSourceDescriptor, TzbBaseSourceDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFieldSourceDescriptorException)

 public:
  explicit TzbFieldSourceDescriptor(TPersistent* aParent);
  ~TzbFieldSourceDescriptor() override;

  int32_t FieldNumber() const noexcept { return fsFieldNumber; }
  // Stored as it is, without a range check.
  void SetFieldNumber(int32_t aValue);
  // Nil while the number lies outside the fields; 8712 without a related
  // fields descriptor.
  TzbFieldDescriptor* Field();

  // Unlike other listeners it follows insertions while its number is -1,
  // so the first field inserted becomes its field.
  void FieldNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  // 10004 for a number outside the fields (when there are fields to check).
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  int32_t fsFieldNumber = -1;
};

// ---------------------------------------------------------------------------
// Actions: the class is the action.

class TzbBaseActionDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseActionDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseActionDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseActionDescriptor, TPersistent*)

 public:
  explicit TzbBaseActionDescriptor(TPersistent* aParent);
  ~TzbBaseActionDescriptor() override;

  // Set: not carried out for a record in which any source value is null.
  bool SkipOnNull() const noexcept { return baSkipOnNull; }
  void SetSkipOnNull(bool aValue);

  const TzbRegisteredClass* CachedEngineClass() const noexcept { return baCachedEngineClass.Get(); }
  void SetCachedEngineClass(const TzbRegisteredClass* aClass) noexcept { baCachedEngineClass.Set(aClass); }

  // As the base source: version 2, or 1 below 20000 (12039 with SkipOnNull);
  // then the action's own version 1.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  bool baSkipOnNull = false;
  TzbCachedEngineClass baCachedEngineClass;
};

#define ZB_DETAIL_RI_ACTION(Name, Exception)                          \
  class Name : public TzbBaseActionDescriptor {                       \
    ZB_CLASS(Name, TzbBaseActionDescriptor)                           \
    ZB_DICTIONARY_EXCEPTION_CLASS(Exception)                          \
   public:                                                            \
    using TzbBaseActionDescriptor::TzbBaseActionDescriptor;           \
  }

// On delete of a record of this table: delete the targets, set their
// source-bound fields to null or to their defaults, or refuse while there
// are targets.
ZB_DETAIL_RI_ACTION(TzbCascadeDeleteActionDescriptor, EzbCascadeDeleteActionDescriptorException);
ZB_DETAIL_RI_ACTION(TzbClearDeleteActionDescriptor, EzbClearDeleteActionDescriptorException);
ZB_DETAIL_RI_ACTION(TzbSetDefaultDeleteActionDescriptor, EzbSetDefaultDeleteActionDescriptorException);
ZB_DETAIL_RI_ACTION(TzbBlockDeleteActionDescriptor, EzbBlockDeleteActionDescriptorException);
// On a change of the source values: carry the new values into the targets,
// clear or default those fields, or refuse while there are targets.
ZB_DETAIL_RI_ACTION(TzbCascadeModifyActionDescriptor, EzbCascadeModifyActionDescriptorException);
ZB_DETAIL_RI_ACTION(TzbClearModifyActionDescriptor, EzbClearModifyActionDescriptorException);
ZB_DETAIL_RI_ACTION(TzbSetDefaultModifyActionDescriptor, EzbSetDefaultModifyActionDescriptorException);
ZB_DETAIL_RI_ACTION(TzbBlockModifyActionDescriptor, EzbBlockModifyActionDescriptorException);
// On insert or modify: a target must exist.
ZB_DETAIL_RI_ACTION(TzbTargetRequiredActionDescriptor, EzbTargetRequiredActionDescriptorException);

#undef ZB_DETAIL_RI_ACTION

// ---------------------------------------------------------------------------
// One reference.

class TzbReferenceDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbReferenceDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbReferenceDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbReferenceDescriptor, TPersistent*,
                                    const TzbBaseTargetCursorDescriptor::TzbFamilyClass*)

 public:
  using TzbTargetCursorClass = TzbBaseTargetCursorDescriptor::TzbFamilyClass;
  using TzbSourceClass = TzbBaseSourceDescriptor::TzbFamilyClass;
  using TzbActionClass = TzbBaseActionDescriptor::TzbFamilyClass;

  // The target cursor is of aTargetCursorClass (a table target when nil)
  // for the reference's whole life.
  TzbReferenceDescriptor(TPersistent* aParent, const TzbTargetCursorClass* aTargetCursorClass);
  ~TzbReferenceDescriptor() override;
  void BeforeDestruction() override;

  TzbBaseTargetCursorDescriptor* TargetCursor() const noexcept { return rdTargetCursor.get(); }
  const std::string& TargetIndex() const noexcept { return rdTargetIndex; }
  // Stored as it is, without a check that the index exists.
  void SetTargetIndex(const std::string& aValue);

  int32_t SourceCount() const noexcept { return static_cast<int32_t>(rdSources.size()); }
  // No range check.
  TzbBaseSourceDescriptor* Source(int32_t aIndex) const noexcept {
    return rdSources[static_cast<size_t>(aIndex)].get();
  }
  int32_t ActionCount() const noexcept { return static_cast<int32_t>(rdActions.size()); }
  TzbBaseActionDescriptor* Action(int32_t aIndex) const noexcept {
    return rdActions[static_cast<size_t>(aIndex)].get();
  }

  // A field source when nil.
  TzbBaseSourceDescriptor* AddSource(const TzbSourceClass* aSourceDescriptorClass = nullptr);
  // A block-delete action when nil.
  TzbBaseActionDescriptor* AddAction(const TzbActionClass* aActionDescriptorClass = nullptr);
  // An index out of range or an unknown descriptor does nothing.
  void RemoveSource(int32_t aIndex);
  void RemoveSource(const TzbBaseSourceDescriptor* aDescriptor);
  void RemoveAction(int32_t aIndex);
  void RemoveAction(const TzbBaseActionDescriptor* aDescriptor);

  const TzbRegisteredClass* CachedEngineClass() const noexcept { return rdCachedEngineClass.Get(); }
  void SetCachedEngineClass(const TzbRegisteredClass* aClass) noexcept { rdCachedEngineClass.Set(aClass); }

  // The target cursor, each source, each action.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // True as well for the index named TargetIndex (ignoring case) of the
  // table the target cursor opens.
  bool References(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the sources and actions; the target cursor reads its own
  // section.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  void ClearLists() noexcept;

  std::unique_ptr<TzbBaseTargetCursorDescriptor> rdTargetCursor;
  std::string rdTargetIndex;
  std::vector<std::unique_ptr<TzbBaseSourceDescriptor>> rdSources;
  std::vector<std::unique_ptr<TzbBaseActionDescriptor>> rdActions;
  TzbCachedEngineClass rdCachedEngineClass;
};

// ---------------------------------------------------------------------------
// The references of a table: the custom descriptor "RefIntegrity".

class TzbRefIntegrityDescriptor : public TzbBaseCustomDescriptor {
  ZB_CLASS(TzbRefIntegrityDescriptor, TzbBaseCustomDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbRefIntegrityDescriptorException)

 public:
  using TzbReferenceClass = TzbReferenceDescriptor::TzbFamilyClass;
  using TzbTargetCursorClass = TzbReferenceDescriptor::TzbTargetCursorClass;

  TzbRefIntegrityDescriptor(TPersistent* aParent, const std::string& aName);
  ~TzbRefIntegrityDescriptor() override;
  void BeforeDestruction() override;

  int32_t ReferenceCount() const noexcept { return static_cast<int32_t>(ridReferences.size()); }
  // No range check.
  TzbReferenceDescriptor* Reference(int32_t aIndex) const noexcept {
    return ridReferences[static_cast<size_t>(aIndex)].get();
  }

  // A TzbReferenceDescriptor and a table target when nil.
  TzbReferenceDescriptor* AddReference(const TzbReferenceClass* aReferenceClass = nullptr,
                                       const TzbTargetCursorClass* aTargetCursorClass = nullptr);
  // An index out of range or an unknown descriptor does nothing.
  void RemoveReference(int32_t aIndex);
  void RemoveReference(const TzbReferenceDescriptor* aDescriptor);

  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the references.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  void ClearReferences() noexcept;

  std::vector<std::unique_ptr<TzbReferenceDescriptor>> ridReferences;
};

// The name of the referential-integrity descriptor in a table's list.
inline constexpr const char* zbRefIntegrityDescriptorName = "RefIntegrity";

// The table's referential-integrity descriptor; nil when it has none.
// EInvalidCast when a custom descriptor of another class carries the name.
TzbRefIntegrityDescriptor* zbFindRefIntegrityDescriptor(TzbBaseTableDescriptor* aTable);
// The same, adding an empty one when the table has none.
TzbRefIntegrityDescriptor* zbEnsureRefIntegrityDescriptor(TzbBaseTableDescriptor* aTable);

// For a dictionary that comes back from a client, which was sent it without
// passwords: each table target with an empty password in aIncoming (its
// root and its nested tables) takes the password of the first table target
// with the same table name (ignoring case) in the same table of aStored.
void zbKeepStoredSecrets(TzbBaseTableDescriptor& aIncoming, TzbBaseTableDescriptor& aStored);
