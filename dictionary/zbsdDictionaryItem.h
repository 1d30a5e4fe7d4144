#pragma once
// The base of every node of a table description. Items form a tree whose
// root is the data dictionary: each item knows its parent and its children,
// carries an ID handed out by its dictionary, an optional constraint name
// unique within its table and free-form custom strings, asks its dictionary
// before any change whether it is frozen, and begins its section of the
// dictionary stream with the item header.
//
// Lifetime: items are heap objects destroyed through Free() or `delete`; a
// holder frees the items it holds before its own destructor finishes. The
// unlinking from the parent and the table's name registry happens in
// BeforeDestruction, while the whole item is still there.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "foundation/zbllComponent.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllRegisterable.h"

class TStringList;
class TzbSortedList;
class TzbDictionaryItem;
class TzbLocaleDescriptor;

// ---------------------------------------------------------------------------
// Exceptions

ZB_DECLARE_ENGINE_EXCEPTION(EzbBaseDictionaryException);

class EzbDictionaryItemException : public EzbBaseDictionaryException {
 public:
  using EzbBaseDictionaryException::EzbBaseDictionaryException;
  const char* ClassName() const noexcept override { return "EzbDictionaryItemException"; }
};

// An item exception class that adds nothing but its name. It can be built
// from an EzbDictionaryItemException, so that an item raises the class of
// its own level without knowing it statically.
#define ZB_DECLARE_DICTIONARY_EXCEPTION(Name, Parent)                                    \
  class Name : public Parent {                                                           \
   public:                                                                               \
    using Parent::Parent;                                                                \
    explicit Name(const EzbDictionaryItemException& aFrom) : Parent(aFrom) {}            \
    const char* ClassName() const noexcept override { return #Name; }                    \
  }

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbLocaleizedDictionaryItemException, EzbDictionaryItemException);

// A class reference for item exceptions.
class TzbDictionaryExceptionClass {
 public:
  virtual std::exception_ptr Create(const EzbDictionaryItemException& aPrototype) const = 0;
  [[noreturn]] void Raise(const EzbDictionaryItemException& aPrototype) const {
    std::rethrow_exception(Create(aPrototype));
  }

 protected:
  ~TzbDictionaryExceptionClass() = default;
};

template <class E>
class TzbDictionaryExceptionClassOf final : public TzbDictionaryExceptionClass {
  static_assert(std::is_base_of_v<EzbDictionaryItemException, E>, "an item exception class");

 public:
  std::exception_ptr Create(const EzbDictionaryItemException& aPrototype) const override {
    return std::make_exception_ptr(E(aPrototype));
  }
};

template <class E>
const TzbDictionaryExceptionClass* zbDictionaryExceptionClassOf() noexcept {
  static const TzbDictionaryExceptionClassOf<E> sClass;
  return &sClass;
}

// Names the exception class an item class raises; place it after ZB_CLASS.
#define ZB_DICTIONARY_EXCEPTION_CLASS(E)                                         \
 public:                                                                         \
  const TzbDictionaryExceptionClass* diExceptionClass() const noexcept override { \
    return zbDictionaryExceptionClassOf<E>();                                    \
  }

// ---------------------------------------------------------------------------

enum TzbIteratorResult : uint8_t { irContinue, irStop };

using TzbDictionaryItemIterator =
    std::function<TzbIteratorResult(TzbDictionaryItem* aItem, void* aCookie)>;

// Above 0 while an item copies another through the stream form: loading then
// keeps the target's own ID. Per thread.
extern thread_local int32_t zbDictionaryAssignDepth;

class TzbDictionaryItem : public TzbBaseRegisterableDescriptor {
  ZB_CLASS(TzbDictionaryItem, TzbBaseRegisterableDescriptor)

 public:
  // Links the item below aParent (not owned; nil for a root) and takes an ID
  // from the data dictionary above it, if there is one.
  explicit TzbDictionaryItem(TPersistent* aParent);
  ~TzbDictionaryItem() override;

  void BeforeDestruction() override;
  TPersistent* GetOwner() override { return diParent; }

  int32_t ID() const noexcept { return diID; }
  const std::string& ConstraintName() const noexcept { return diConstraintName; }
  // Registers the name with the nearest table descriptor (unique there,
  // ignoring case); empty unregisters. 10068 for an invalid identifier,
  // 10009 for a name taken in the table; nothing changes on failure.
  void SetConstraintName(const std::string& aValue);
  // The strings, or an empty list when there are none. Never creates
  // anything, so a frozen dictionary can be read from many threads.
  const TStringList& GetCustomStrings() const;
  // Replaces the strings by a copy of aValue; nil removes them.
  void SetCustomStrings(const TStringList* aValue);
  bool GetHasCustomStrings() const;

  // The nearest object above this item (never the item itself), following
  // owner links, that is of class aType or descends from it.
  bool FindParentOfType(const TMetaClass* aType, TPersistent*& aParent);
  // The same; 8712 when there is none.
  TPersistent* GetParentOfType(const TMetaClass* aType);
  // 8712 when FindRelatedDescriptorOfType answers false; true with a nil
  // descriptor (its holder exists, the descriptor does not) gives nil.
  TzbDictionaryItem* GetRelatedDescriptorOfType(const TMetaClass* aType);

  // Copies an item of exactly this class through its stream form, keeping
  // this item's ID; custom strings are added after those already here. Any
  // other source fails with the runtime's assignment error.
  void Assign(TPersistent* aSource) override;

  // Raises 15500 when the dictionary above the item is frozen.
  virtual void CheckReadOnly();
  virtual void ActivateCachedValues();
  virtual void DeactivateCachedValues();

  // Renumbering of the fields, files or indices list: called on every
  // listener before (aBefore) and after each change; -1 stands for "none"
  // (insertion: -1 -> new; removal: old -> -1; move: old -> new). A listener
  // refuses the removal of what it uses with 15502 before the change.
  virtual void FieldNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber);
  virtual void FileNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber);
  virtual void IndexNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber);

  virtual bool IsSameClassAs(const TzbDictionaryItem* aItem) const;
  virtual bool ItemRequiresPack();
  // Answers for the descriptor of class aType related to this item: the
  // item itself when it is one, else the nearest item above answers (with
  // aFrom, or this item when aFrom is nil). True with a nil descriptor means
  // that the holder exists without the descriptor.
  virtual bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                           TzbDictionaryItem* aFrom = nullptr);
  // The item header; subclasses write it first and then their own values.
  virtual void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  virtual void LoadFromReader(TzbReader& aReader);
  virtual void CheckValid(bool aForBuild);
  virtual bool IsEqual(const TzbDictionaryItem* aItem) const;
  // Whether this item depends on aItem.
  virtual bool References(const TzbDictionaryItem* aItem) const;

  // This item or any item below it requires the table to be packed.
  bool RequiresPack();
  // Calls aIterator for each child that References aItem (and, when
  // aRecursive, for their children in turn) until one answers irStop.
  TzbIteratorResult IterateReferencing(const TzbDictionaryItemIterator& aIterator, void* aCookie,
                                       const TzbDictionaryItem* aItem, bool aRecursive);

  // Listener registration with the related fields, files or indices
  // descriptor, when there is one. A listener registers in its constructor
  // and unregisters in its destructor. Each pair is defined in the unit of
  // its holder class (TzbFieldsDescriptor, TzbFilesDescriptor,
  // TzbMainIndicesDescriptor), whose listener list it reaches.
  void RegisterFieldChangeNotify();
  void UnregisterFieldChangeNotify();
  void RegisterFileChangeNotify();
  void UnregisterFileChangeNotify();
  void RegisterIndexChangeNotify();
  void UnregisterIndexChangeNotify();

  virtual const TzbDictionaryExceptionClass* diExceptionClass() const noexcept {
    return zbDictionaryExceptionClassOf<EzbDictionaryItemException>();
  }

 protected:
  // Trades the item's ID, constraint name, custom strings and children with
  // aOther's; each keeps its class, parent and place. For two roots
  // without cached values (a dictionary taking over another's items).
  void SwapItemWith(TzbDictionaryItem& aOther) noexcept;
  virtual void AddChild(TzbDictionaryItem* aItem);
  virtual void RemoveChild(TzbDictionaryItem* aItem);
  // Travel up the parent chain until a table descriptor answers.
  virtual void ConstraintNameAdded(TzbDictionaryItem* aItem, const std::string& aName);
  virtual void ConstraintNameRemoved(TzbDictionaryItem* aItem, const std::string& aName);

  bool CacheActive() const noexcept { return diCacheActive; }
  int32_t ChildCount() const noexcept;
  TzbDictionaryItem* Child(int32_t aIndex) const;

  // What a listener does with the number aNumber it keeps when told of a
  // renumbering: a negative number ignores it; before the change the removal
  // of aNumber's target is refused with 15502 and aInUseText; after it the
  // number follows its target.
  void FollowNumberChange(bool aBefore, int32_t aOldNumber, int32_t aNewNumber, int32_t& aNumber,
                          const std::string& aInUseText) const;

  // Reads a class name and finds it in the family of Root; 15499 "<aKind>
  // class is not supported: <name>" when no class is registered under it.
  template <class Root>
  const typename Root::TzbFamilyClass* ReadDescriptorClass(TzbReader& aReader,
                                                           const std::string& aKind) const {
    const std::string name = aReader.ReadString();
    if (const auto* cls = Root::FindDescriptorClass(name)) return cls;
    RaiseUnsupportedClass(aKind, name);
  }
  [[noreturn]] void RaiseUnsupportedClass(const std::string& aKind, const std::string& aName) const;

  // Raise through the item's own exception class.
  [[noreturn]] void RaiseError(int64_t aErrorCode) const;
  [[noreturn]] void RaiseError(int64_t aErrorCode, const std::string& aText) const;
  [[noreturn]] void RaiseError(int64_t aErrorCode, const std::string& aFormat,
                               TzbFormatArgs aArgs) const;

 private:
  TzbDictionaryItem* ParentItem() const noexcept;
  // Leaves the parent's children and the table's name registry, without the
  // read-only check: destruction cannot be refused.
  void Unlink() noexcept;

  TPersistent* diParent;
  std::unique_ptr<TzbSortedList> diChilds;  // exists only while not empty
  std::unique_ptr<TStringList> diCustomStrings;
  int32_t diID = 0;
  std::string diConstraintName;
  bool diCacheActive = false;
  bool diLinked = false;  // in the parent's children
};

// An item that either owns a locale descriptor or uses the one of the
// nearest localized item above it: tables, fields and key fields.
class TzbLocalizedDictionaryItem : public TzbDictionaryItem {
  ZB_CLASS(TzbLocalizedDictionaryItem, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbLocaleizedDictionaryItemException)

 public:
  // A registered class of the locale descriptor family.
  using TzbLocaleDescriptorClass = TzbRegisteredClassOf<TzbLocaleDescriptor, TPersistent*>;

  explicit TzbLocalizedDictionaryItem(TPersistent* aParent);
  ~TzbLocalizedDictionaryItem() override;
  // Frees the own locale descriptor while the whole item is still there.
  void BeforeDestruction() override;

  // The own locale descriptor; nil when the item inherits one.
  TzbLocaleDescriptor* LocaleDescriptor() const noexcept { return ldiLocaleDescriptor.get(); }
  // Replaces the own locale descriptor by a new one of aLocaleClass (the
  // plain TzbLocaleDescriptor when nil) and returns it.
  TzbLocaleDescriptor* AddLocaleDescriptor(const TzbLocaleDescriptorClass* aLocaleClass = nullptr);
  // Frees the own locale descriptor: the item then inherits.
  void RemoveLocaleDescriptor();

  // The own locale descriptor, else the inherited one; nil when there is none.
  virtual TzbLocaleDescriptor* GetUsedLocaleDescriptor();
  virtual TzbLocaleDescriptor* GetInheritedLocaleDescriptor();
  // The used descriptor's storage code page; 0 without one.
  uint16_t UsedStorageCodePage();

  // The locale section: section version, whether an own locale follows,
  // then its class name and its section. 12039 for a peer before 20000.
  virtual void SaveLocaleToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  // Reads a locale section. Without a locale in the stream an own locale
  // descriptor is left as it is: callers remove it first.
  virtual void LoadLocaleFromReader(TzbReader& aReader);
  // SwapItemWith, and the own locale descriptors too.
  void SwapLocalizedItemWith(TzbLocalizedDictionaryItem& aOther) noexcept;

  void ActivateCachedValues() override;
  // A request for a locale descriptor is answered here, with the used one
  // (true even when that is nil).
  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom = nullptr) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  std::unique_ptr<TzbLocaleDescriptor> ldiLocaleDescriptor;
  TzbLocaleDescriptor* ldiCachedLocaleDescriptor = nullptr;
  uint16_t ldiCachedStorageCodePage = 0;
  // False when the storage code page could not be told at activation: it
  // is then asked again, and raises, on each use.
  bool ldiCachedStorageCodePageValid = false;
};

// Both nil, or both there and a.IsEqual(b).
bool zbEqualOrBothNil(const TzbDictionaryItem* a, const TzbDictionaryItem* b);
