#include "dictionary/zbsdDataDictionary.h"

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllList.h"
#include "platform/zbStringList.h"

namespace {
constexpr uint32_t kNameNotUnique = 10009;
}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseTableDescriptor

TzbBaseTableDescriptor::TzbBaseTableDescriptor(TPersistent* aParent)
    : TzbLocalizedDictionaryItem(aParent) {}

TzbBaseTableDescriptor::~TzbBaseTableDescriptor() = default;

void TzbBaseTableDescriptor::ConstraintNameAdded(TzbDictionaryItem* aItem, const std::string& aName) {
  if (GetConstraintByName(aName))
    RaiseError(kNameNotUnique, "Constraint name already in use: \"%s\"", {aName});
  if (!tdConstraints) tdConstraints = std::make_unique<TzbFastStringList>(dupError);
  tdConstraints->AddObject(aName, aItem);
}

void TzbBaseTableDescriptor::ConstraintNameRemoved(TzbDictionaryItem* aItem, const std::string& aName) {
  if (!tdConstraints) return;
  int index;
  if (tdConstraints->Find(aName, index) && tdConstraints->Objects(index) == aItem)
    tdConstraints->Delete(index);
  if (tdConstraints->Count() == 0) tdConstraints.reset();
}

TzbDictionaryItem* TzbBaseTableDescriptor::GetConstraintByName(const std::string& aName) const {
  int index;
  if (!tdConstraints || !tdConstraints->Find(aName, index)) return nullptr;
  return static_cast<TzbDictionaryItem*>(tdConstraints->Objects(index));
}

void TzbBaseTableDescriptor::GetConstraints(TStringList& aStrings) const {
  aStrings.BeginUpdate();
  try {
    aStrings.Clear();
    if (tdConstraints)
      for (int i = 0; i < tdConstraints->Count(); ++i)
        aStrings.AddObject(tdConstraints->Strings(i), tdConstraints->Objects(i));
  } catch (...) {
    aStrings.EndUpdate();
    throw;
  }
  aStrings.EndUpdate();
}

// ---------------------------------------------------------------------------
// TzbDataDictionary

TzbDataDictionary::TzbDataDictionary() : TzbBaseTableDescriptor(nullptr) {}

TzbDataDictionary::~TzbDataDictionary() = default;

int32_t TzbDataDictionary::NextID() noexcept {
  // Wraps instead of overflowing: a stream may have set any value.
  ddCurrentID = static_cast<int32_t>(static_cast<uint32_t>(ddCurrentID) + 1u);
  return ddCurrentID;
}

void TzbDataDictionary::CheckReadOnly() {
  if (ddReadOnly) RaiseError(zbErr::DictionaryReadOnly);
}

void TzbDataDictionary::MakeReadOnly() {
  ddReadOnly = true;
  ActivateCachedValues();
}
