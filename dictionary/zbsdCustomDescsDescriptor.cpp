#include "dictionary/zbsdCustomDescsDescriptor.h"

#include <set>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllTypes.h"
#include "foundation/zbllUtils.h"

namespace {

constexpr int32_t kSectionVersion = 1;

const TzbRegistration<TzbBaseCustomDescriptor> sBaseCustomDescriptorRegistration;
const TzbRegistration<TzbCustomDescsDescriptor> sCustomDescsDescriptorRegistration;

bool SameName(const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) == 0; }

// Checked before the item is linked into the tree or takes an ID.
TPersistent* CheckedParent(TPersistent* aParent, const std::string& aName) {
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidName, false, true))
    throw EzbBaseCustomDescriptorException(code);
  return aParent;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseCustomDescriptor

TzbBaseCustomDescriptor::TzbBaseCustomDescriptor(TPersistent* aParent, const std::string& aName)
    : TzbDictionaryItem(CheckedParent(aParent, aName)), bcdName(aName) {}

TzbBaseCustomDescriptor::~TzbBaseCustomDescriptor() = default;

void TzbBaseCustomDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (uint32_t code = zbCheckValidIdentifier(bcdName, zbErr::InvalidName, false, true))
    RaiseError(code);
}

bool TzbBaseCustomDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbBaseCustomDescriptor::StaticClass()))
    return false;
  return bcdName == static_cast<const TzbBaseCustomDescriptor*>(aItem)->bcdName;
}

// ---------------------------------------------------------------------------
// TzbCustomDescsDescriptor

TzbCustomDescsDescriptor::TzbCustomDescsDescriptor(TPersistent* aParent)
    : TzbDictionaryItem(aParent) {}

TzbCustomDescsDescriptor::~TzbCustomDescsDescriptor() { Clear(); }

TzbBaseCustomDescriptor* TzbCustomDescsDescriptor::AddCustom(const std::string& aName,
                                                             const TzbCustomClass* aClass) {
  CheckReadOnly();
  if (uint32_t code = zbCheckValidIdentifier(aName, zbErr::InvalidName, false, true))
    RaiseError(code);
  if (GetCustomDescriptorFromName(aName) >= 0)
    RaiseError(zbErr::NameNotUnique, "Duplicated custom descriptor name: %s", {aName});
  if (!aClass) aClass = TzbCustomClass::For<TzbBaseCustomDescriptor>();
  cdCustoms.push_back(aClass->Create(this, aName));
  return cdCustoms.back().get();
}

void TzbCustomDescsDescriptor::RemoveCustom(int32_t aInx) {
  CheckReadOnly();
  if (aInx < 0 || aInx >= CustomCount()) return;
  cdCustoms.erase(cdCustoms.begin() + aInx);
}

void TzbCustomDescsDescriptor::RemoveCustom(const std::string& aName) {
  CheckReadOnly();
  RemoveCustom(GetCustomDescriptorFromName(aName));
}

int32_t TzbCustomDescsDescriptor::GetCustomDescriptorFromName(const std::string& aName) const {
  for (int32_t i = 0; i < CustomCount(); ++i)
    if (SameName(CustomDescriptor(i)->Name(), aName)) return i;
  return -1;
}

// Last first; each descriptor leaves the children as it goes.
void TzbCustomDescsDescriptor::Clear() noexcept {
  while (!cdCustoms.empty()) cdCustoms.pop_back();
}

void TzbCustomDescsDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  auto less = [](const std::string& a, const std::string& b) { return zbCompareTextLocale(a, b) < 0; };
  std::set<std::string, decltype(less)> seen(less);
  for (const auto& custom : cdCustoms) {
    if (!seen.insert(custom->Name()).second)
      RaiseError(zbErr::NameNotUnique, "Duplicated custom descriptor name: %s", {custom->Name()});
    custom->CheckValid(aForBuild);
  }
}

bool TzbCustomDescsDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  if (!TzbDictionaryItem::IsEqual(aItem) ||
      !aItem->InheritsFrom(TzbCustomDescsDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbCustomDescsDescriptor*>(aItem);
  if (CustomCount() != other->CustomCount()) return false;
  for (int32_t i = 0; i < CustomCount(); ++i)
    if (!CustomDescriptor(i)->IsEqual(other->CustomDescriptor(i))) return false;
  return true;
}

void TzbCustomDescsDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Refused before anything is written.
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kSectionVersion);
  SaveLegacyToWriter(aWriter, aClientVersion);
}

void TzbCustomDescsDescriptor::SaveLegacyToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  aWriter.WriteInteger(CustomCount());
  for (const auto& custom : cdCustoms) {
    aWriter.WriteString(custom->ClassName());
    aWriter.WriteString(custom->Name());
    custom->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzbCustomDescsDescriptor::LoadFromReader(TzbReader& aReader) {
  CheckReadOnly();
  Clear();
  TzbDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kSectionVersion) RaiseError(zbErr::IncompatibleStream);
  LoadLegacyFromReader(aReader);
}

void TzbCustomDescsDescriptor::LoadLegacyFromReader(TzbReader& aReader) {
  CheckReadOnly();
  Clear();
  const int32_t count = aReader.ReadInteger();
  if (count < 0) RaiseError(zbErr::IncompatibleStream, "Invalid custom descriptor count: %d", {count});
  // Read aside and taken only once all are sound: a stream short of its
  // count ends in the reader's error, not in a huge allocation.
  std::vector<std::unique_ptr<TzbBaseCustomDescriptor>> customs;
  for (int32_t i = 0; i < count; ++i) {
    const TzbCustomClass* cls = ReadDescriptorClass<TzbBaseCustomDescriptor>(aReader, "CustomDescriptor");
    const std::string name = aReader.ReadString();
    customs.push_back(cls->Create(this, name));
    customs.back()->LoadFromReader(aReader);
  }
  cdCustoms = std::move(customs);
}
