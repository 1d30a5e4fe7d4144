#include "dictionary/zbsdDictionaryItem.h"

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"

thread_local int32_t zbDictionaryAssignDepth = 0;

namespace {

const TStringList& EmptyStrings() {
  static const TStringList sEmpty;
  return sEmpty;
}

class TzbAssignDepthScope {
 public:
  TzbAssignDepthScope() noexcept { ++zbDictionaryAssignDepth; }
  ~TzbAssignDepthScope() { --zbDictionaryAssignDepth; }
  TzbAssignDepthScope(const TzbAssignDepthScope&) = delete;
  TzbAssignDepthScope& operator=(const TzbAssignDepthScope&) = delete;
};

}  // namespace

TzbDictionaryItem::TzbDictionaryItem(TPersistent* aParent) : diParent(aParent) {
  TPersistent* dictionary;
  if (FindParentOfType(TzbDataDictionary::StaticClass(), dictionary))
    diID = static_cast<TzbDataDictionary*>(dictionary)->NextID();
  if (TzbDictionaryItem* parent = ParentItem()) {
    parent->AddChild(this);
    diLinked = true;
  }
}

TzbDictionaryItem::~TzbDictionaryItem() {
  // Only a constructor that failed in a subclass gets here still linked.
  Unlink();
  // Holders free their items first; any child left behind must not reach
  // back into this item later.
  if (diChilds)
    for (int32_t i = 0; i < diChilds->Count(); ++i) {
      auto* child = static_cast<TzbDictionaryItem*>(diChilds->blGet(i));
      child->diParent = nullptr;
      child->diLinked = false;
    }
}

void TzbDictionaryItem::BeforeDestruction() {
  TzbBaseRegisterableDescriptor::BeforeDestruction();
  Unlink();
}

TzbDictionaryItem* TzbDictionaryItem::ParentItem() const noexcept {
  return diParent && diParent->InheritsFrom(TzbDictionaryItem::StaticClass())
             ? static_cast<TzbDictionaryItem*>(diParent)
             : nullptr;
}

// The parent link itself stays: subclass destructors still look up related
// descriptors through it.
void TzbDictionaryItem::Unlink() noexcept {
  // Removal only forgets entries: a failure there cannot stop destruction.
  if (diLinked) {
    diLinked = false;
    if (TzbDictionaryItem* parent = ParentItem()) {
      try {
        parent->RemoveChild(this);
      } catch (...) {
      }
    }
  }
  if (diConstraintName.empty()) return;
  try {
    ConstraintNameRemoved(this, diConstraintName);
  } catch (...) {
  }
  diConstraintName.clear();
}

// ---------------------------------------------------------------------------
// Children

void TzbDictionaryItem::AddChild(TzbDictionaryItem* aItem) {
  if (!diChilds) diChilds.reset(zbNew<TzbSortedList>(0, false, false));
  diChilds->Add(aItem);
}

void TzbDictionaryItem::RemoveChild(TzbDictionaryItem* aItem) {
  if (!diChilds) return;
  diChilds->Remove(aItem);
  if (diChilds->Count() == 0) diChilds.reset();
}

void TzbDictionaryItem::SwapItemWith(TzbDictionaryItem& aOther) noexcept {
  std::swap(diChilds, aOther.diChilds);
  std::swap(diCustomStrings, aOther.diCustomStrings);
  std::swap(diID, aOther.diID);
  std::swap(diConstraintName, aOther.diConstraintName);
  for (TzbDictionaryItem* item : {this, &aOther})
    for (int32_t i = 0; i < item->ChildCount(); ++i) item->Child(i)->diParent = item;
}

int32_t TzbDictionaryItem::ChildCount() const noexcept { return diChilds ? diChilds->Count() : 0; }

TzbDictionaryItem* TzbDictionaryItem::Child(int32_t aIndex) const {
  return diChilds ? static_cast<TzbDictionaryItem*>(diChilds->blGet(aIndex)) : nullptr;
}

// ---------------------------------------------------------------------------
// Navigation

bool TzbDictionaryItem::FindParentOfType(const TMetaClass* aType, TPersistent*& aParent) {
  for (TPersistent* p = GetOwner(); p != nullptr; p = p->GetOwner()) {
    if (p->InheritsFrom(aType)) {
      aParent = p;
      return true;
    }
  }
  aParent = nullptr;
  return false;
}

TPersistent* TzbDictionaryItem::GetParentOfType(const TMetaClass* aType) {
  TPersistent* parent;
  if (!FindParentOfType(aType, parent))
    RaiseError(zbErr::ObjectNotFound, "No Parent of type %s could be found",
               {std::string(aType->ClassName())});
  return parent;
}

bool TzbDictionaryItem::FindRelatedDescriptorOfType(const TMetaClass* aType,
                                                    TzbDictionaryItem*& aDescriptor,
                                                    TzbDictionaryItem* aFrom) {
  if (InheritsFrom(aType)) {
    aDescriptor = this;
    return true;
  }
  TPersistent* parent;
  if (FindParentOfType(TzbDictionaryItem::StaticClass(), parent))
    return static_cast<TzbDictionaryItem*>(parent)->FindRelatedDescriptorOfType(
        aType, aDescriptor, aFrom ? aFrom : this);
  aDescriptor = nullptr;
  return false;
}

TzbDictionaryItem* TzbDictionaryItem::GetRelatedDescriptorOfType(const TMetaClass* aType) {
  TzbDictionaryItem* descriptor;
  if (!FindRelatedDescriptorOfType(aType, descriptor, nullptr))
    RaiseError(zbErr::ObjectNotFound, "No related Descriptor of type %s could be found",
               {std::string(aType->ClassName())});
  return descriptor;
}

// ---------------------------------------------------------------------------
// Read-only guard and cached values

void TzbDictionaryItem::CheckReadOnly() {
  TPersistent* dictionary;
  if (FindParentOfType(TzbDataDictionary::StaticClass(), dictionary))
    static_cast<TzbDataDictionary*>(dictionary)->CheckReadOnly();
}

void TzbDictionaryItem::ActivateCachedValues() {
  if (diCacheActive) return;
  diCacheActive = true;
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->ActivateCachedValues();
}

void TzbDictionaryItem::DeactivateCachedValues() {
  if (!diCacheActive) return;
  diCacheActive = false;
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->DeactivateCachedValues();
}

// ---------------------------------------------------------------------------
// Constraint names and custom strings

void TzbDictionaryItem::SetConstraintName(const std::string& aValue) {
  CheckReadOnly();
  if (uint32_t code = zbCheckValidIdentifier(aValue, zbErr::InvalidName, true, true))
    RaiseError(code);
  if (aValue == diConstraintName) return;
  if (!aValue.empty() && !diConstraintName.empty() && zbSameTextAscii(aValue, diConstraintName)) {
    // Only the case changes: the registry holds the name once, so it is
    // swapped in place rather than added beside itself.
    ConstraintNameRemoved(this, diConstraintName);
    try {
      ConstraintNameAdded(this, aValue);
    } catch (...) {
      ConstraintNameAdded(this, diConstraintName);
      throw;
    }
    diConstraintName = aValue;
    return;
  }
  if (!aValue.empty()) ConstraintNameAdded(this, aValue);
  if (!diConstraintName.empty()) {
    try {
      ConstraintNameRemoved(this, diConstraintName);
    } catch (...) {
      if (!aValue.empty()) ConstraintNameRemoved(this, aValue);
      throw;
    }
  }
  diConstraintName = aValue;
}

void TzbDictionaryItem::ConstraintNameAdded(TzbDictionaryItem* aItem, const std::string& aName) {
  if (TzbDictionaryItem* parent = ParentItem()) parent->ConstraintNameAdded(aItem, aName);
}

void TzbDictionaryItem::ConstraintNameRemoved(TzbDictionaryItem* aItem, const std::string& aName) {
  if (TzbDictionaryItem* parent = ParentItem()) parent->ConstraintNameRemoved(aItem, aName);
}

const TStringList& TzbDictionaryItem::GetCustomStrings() const {
  return diCustomStrings ? *diCustomStrings : EmptyStrings();
}

void TzbDictionaryItem::SetCustomStrings(const TStringList* aValue) {
  CheckReadOnly();
  if (!aValue) {
    diCustomStrings.reset();
    return;
  }
  if (aValue == diCustomStrings.get()) return;
  auto strings = std::make_unique<TStringList>();
  strings->Assign(*aValue);
  diCustomStrings = std::move(strings);
}

bool TzbDictionaryItem::GetHasCustomStrings() const {
  return diCustomStrings && diCustomStrings->Count() > 0;
}

// ---------------------------------------------------------------------------
// Renumbering

void TzbDictionaryItem::FieldNumberChanged(bool, int32_t, int32_t) {}
void TzbDictionaryItem::FileNumberChanged(bool, int32_t, int32_t) {}
void TzbDictionaryItem::IndexNumberChanged(bool, int32_t, int32_t) {}

void TzbDictionaryItem::FollowNumberChange(bool aBefore, int32_t aOldNumber, int32_t aNewNumber,
                                           int32_t& aNumber, const std::string& aInUseText) const {
  const int32_t n = aNumber;
  if (n < 0) return;
  if (aBefore) {
    if (aOldNumber == n && aNewNumber < 0) RaiseError(zbErr::ObjectInUse, aInUseText);
    return;
  }
  if (aOldNumber == n)
    aNumber = aNewNumber;
  else if (aOldNumber >= 0 && aOldNumber < n && (aNewNumber < 0 || aNewNumber >= n))
    aNumber = n - 1;
  else if ((aOldNumber < 0 || aOldNumber > n) && aNewNumber >= 0 && aNewNumber <= n)
    aNumber = n + 1;
}

// ---------------------------------------------------------------------------
// Comparison, dependencies, validity

bool TzbDictionaryItem::IsSameClassAs(const TzbDictionaryItem* aItem) const {
  return aItem && aItem->ClassType() == ClassType();
}

bool TzbDictionaryItem::ItemRequiresPack() { return false; }

bool TzbDictionaryItem::RequiresPack() {
  if (ItemRequiresPack()) return true;
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (Child(i)->RequiresPack()) return true;
  return false;
}

void TzbDictionaryItem::CheckValid(bool) {}

bool TzbDictionaryItem::IsEqual(const TzbDictionaryItem* aItem) const {
  return aItem && (IsSameClassAs(aItem) || aItem->IsSameClassAs(this));
}

bool TzbDictionaryItem::References(const TzbDictionaryItem*) const { return false; }

TzbIteratorResult TzbDictionaryItem::IterateReferencing(const TzbDictionaryItemIterator& aIterator,
                                                        void* aCookie,
                                                        const TzbDictionaryItem* aItem,
                                                        bool aRecursive) {
  TzbIteratorResult result = irContinue;
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TzbDictionaryItem* child = Child(i);
    if (child->References(aItem)) {
      result = aIterator(child, aCookie);
      if (result == irStop) return result;
    }
    if (aRecursive) {
      result = child->IterateReferencing(aIterator, aCookie, aItem, true);
      if (result == irStop) return result;
    }
  }
  return result;
}

bool zbEqualOrBothNil(const TzbDictionaryItem* a, const TzbDictionaryItem* b) {
  if (!a || !b) return !a && !b;
  return a->IsEqual(b);
}

// ---------------------------------------------------------------------------
// Stream form

void TzbDictionaryItem::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  const bool current = aClientVersion >= zbVersionThresholds::DataDictionary;
  aWriter.WriteInteger(current ? 3 : 1);
  aWriter.WriteListBegin();
  if (diCustomStrings)
    for (int i = 0; i < diCustomStrings->Count(); ++i) aWriter.WriteString(diCustomStrings->Strings(i));
  aWriter.WriteListEnd();
  if (current) {
    aWriter.WriteInteger(diID);
    aWriter.WriteString(diConstraintName);
  }
}

void TzbDictionaryItem::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 3) RaiseError(zbErr::IncompatibleStream);
  aReader.ReadListBegin();
  if (!aReader.EndOfList()) {
    if (!diCustomStrings) diCustomStrings = std::make_unique<TStringList>();
    while (!aReader.EndOfList()) diCustomStrings->Add(aReader.ReadString());
  }
  aReader.ReadListEnd();
  if (version >= 2) {
    const int32_t id = aReader.ReadInteger();
    if (zbDictionaryAssignDepth <= 0) diID = id;
  }
  if (version >= 3) SetConstraintName(aReader.ReadString());
}

void TzbDictionaryItem::Assign(TPersistent* aSource) {
  if (!aSource || aSource->ClassType() != ClassType()) {
    TzbBaseRegisterableDescriptor::Assign(aSource);
    return;
  }
  TzbBytesStream stream;
  {
    TzbWriter writer(stream);
    static_cast<TzbDictionaryItem*>(aSource)->SaveToWriter(writer, zbVersionNumber);
    writer.FlushBuffer();
  }
  stream.Seek(0, 0);
  TzbAssignDepthScope depth;
  TzbReader reader(stream);
  LoadFromReader(reader);
}

void TzbDictionaryItem::RaiseUnsupportedClass(const std::string& aKind,
                                              const std::string& aName) const {
  RaiseError(zbErr::UnsupportedDescriptor, "%s class is not supported: %s", {aKind, aName});
}

// ---------------------------------------------------------------------------
// TzbLocalizedDictionaryItem

namespace {
constexpr int32_t kLocaleSectionVersion = 1;
}  // namespace

TzbLocalizedDictionaryItem::TzbLocalizedDictionaryItem(TPersistent* aParent)
    : TzbDictionaryItem(aParent) {}

TzbLocalizedDictionaryItem::~TzbLocalizedDictionaryItem() { ldiLocaleDescriptor.reset(); }

void TzbLocalizedDictionaryItem::BeforeDestruction() {
  ldiLocaleDescriptor.reset();
  TzbDictionaryItem::BeforeDestruction();
}

TzbLocaleDescriptor* TzbLocalizedDictionaryItem::AddLocaleDescriptor(
    const TzbLocaleDescriptorClass* aLocaleClass) {
  CheckReadOnly();
  ldiLocaleDescriptor.reset();
  if (!aLocaleClass) aLocaleClass = TzbLocaleDescriptorClass::For<TzbLocaleDescriptor>();
  ldiLocaleDescriptor = aLocaleClass->Create(this);
  return ldiLocaleDescriptor.get();
}

void TzbLocalizedDictionaryItem::RemoveLocaleDescriptor() {
  CheckReadOnly();
  ldiLocaleDescriptor.reset();
}

TzbLocaleDescriptor* TzbLocalizedDictionaryItem::GetUsedLocaleDescriptor() {
  if (CacheActive()) return ldiCachedLocaleDescriptor;
  if (ldiLocaleDescriptor) return ldiLocaleDescriptor.get();
  return GetInheritedLocaleDescriptor();
}

TzbLocaleDescriptor* TzbLocalizedDictionaryItem::GetInheritedLocaleDescriptor() {
  TzbDictionaryItem* descriptor;
  // The base search: it passes the question to the nearest item above.
  if (!TzbDictionaryItem::FindRelatedDescriptorOfType(TzbLocaleDescriptor::StaticClass(),
                                                       descriptor, nullptr))
    return nullptr;
  return static_cast<TzbLocaleDescriptor*>(descriptor);
}

uint16_t TzbLocalizedDictionaryItem::UsedStorageCodePage() {
  if (CacheActive() && ldiCachedStorageCodePageValid) return ldiCachedStorageCodePage;
  const TzbLocaleDescriptor* used = GetUsedLocaleDescriptor();
  return used ? used->GetStorageCodepage() : 0;
}

void TzbLocalizedDictionaryItem::ActivateCachedValues() {
  if (CacheActive()) return;
  ldiCachedLocaleDescriptor = GetUsedLocaleDescriptor();
  ldiCachedStorageCodePage = 0;
  ldiCachedStorageCodePageValid = true;
  if (ldiCachedLocaleDescriptor) {
    // Freezing cannot fail: a locale whose code page cannot be told keeps
    // raising where the code page is asked for.
    try {
      ldiCachedStorageCodePage = ldiCachedLocaleDescriptor->GetStorageCodepage();
    } catch (const EzbBaseException&) {
      ldiCachedStorageCodePageValid = false;
    }
  }
  TzbDictionaryItem::ActivateCachedValues();
}

bool TzbLocalizedDictionaryItem::FindRelatedDescriptorOfType(const TMetaClass* aType,
                                                             TzbDictionaryItem*& aDescriptor,
                                                             TzbDictionaryItem* aFrom) {
  if (aType->InheritsFrom(TzbLocaleDescriptor::StaticClass())) {
    aDescriptor = GetUsedLocaleDescriptor();
    return true;
  }
  return TzbDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

void TzbLocalizedDictionaryItem::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (ldiLocaleDescriptor) ldiLocaleDescriptor->CheckValid(aForBuild);
}

bool TzbLocalizedDictionaryItem::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbLocalizedDictionaryItem::StaticClass()))
    return false;
  return zbEqualOrBothNil(
      ldiLocaleDescriptor.get(),
      static_cast<const TzbLocalizedDictionaryItem*>(aItem)->ldiLocaleDescriptor.get());
}

void TzbLocalizedDictionaryItem::SaveLocaleToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  aWriter.WriteInteger(kLocaleSectionVersion);
  aWriter.WriteBoolean(ldiLocaleDescriptor != nullptr);
  if (!ldiLocaleDescriptor) return;
  aWriter.WriteString(ldiLocaleDescriptor->ClassName());
  ldiLocaleDescriptor->SaveToWriter(aWriter, aClientVersion);
}

void TzbLocalizedDictionaryItem::SwapLocalizedItemWith(TzbLocalizedDictionaryItem& aOther) noexcept {
  SwapItemWith(aOther);
  std::swap(ldiLocaleDescriptor, aOther.ldiLocaleDescriptor);
}

void TzbLocalizedDictionaryItem::LoadLocaleFromReader(TzbReader& aReader) {
  if (aReader.ReadInteger() != kLocaleSectionVersion) RaiseError(zbErr::IncompatibleStream);
  if (!aReader.ReadBoolean()) return;
  const auto* cls = ReadDescriptorClass<TzbLocaleDescriptor>(aReader, "LocaleDescriptor");
  AddLocaleDescriptor(cls)->LoadFromReader(aReader);
}

// ---------------------------------------------------------------------------
// Raising

void TzbDictionaryItem::RaiseError(int64_t aErrorCode) const {
  diExceptionClass()->Raise(EzbDictionaryItemException(aErrorCode));
}

void TzbDictionaryItem::RaiseError(int64_t aErrorCode, const std::string& aText) const {
  diExceptionClass()->Raise(EzbDictionaryItemException(aErrorCode, aText));
}

void TzbDictionaryItem::RaiseError(int64_t aErrorCode, const std::string& aFormat,
                                   TzbFormatArgs aArgs) const {
  diExceptionClass()->Raise(EzbDictionaryItemException(aErrorCode, aFormat, aArgs));
}
