#include "foundation/zbllRegisterable.h"

#include <mutex>

#include "platform/zbStringList.h"

namespace {

bool SameTextAscii(const std::string& a, const std::string& b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TzbRegisteredClass::~TzbRegisteredClass() = default;

TzbClassRegistry::~TzbClassRegistry() = default;

void TzbClassRegistry::Add(const std::string& aName, const TzbRegisteredClass* aClass) {
  std::unique_lock guard(crLock);
  std::unique_ptr<TStringList> created;
  TStringList* list = crList.get();
  if (!list) {
    created = std::make_unique<TStringList>();
    created->SetCaseSensitive(false);
    created->SetSorted(true);
    created->SetDuplicates(dupError);
    list = created.get();
  }
  // The list only hands the class back; nothing changes it.
  list->AddObject(aName, const_cast<TzbRegisteredClass*>(aClass));
  if (created) crList = std::move(created);
}

void TzbClassRegistry::Remove(const TzbRegisteredClass* aClass) {
  std::unique_lock guard(crLock);
  if (!crList) return;
  for (int i = crList->Count() - 1; i >= 0; --i)
    if (crList->Objects(i) == aClass) crList->Delete(i);
  if (crList->Count() == 0) crList.reset();
}

const TzbRegisteredClass* TzbClassRegistry::Find(const std::string& aName) const {
  std::shared_lock guard(crLock);
  if (!crList) return nullptr;
  const int index = crList->IndexOf(aName);
  return index < 0 ? nullptr : static_cast<const TzbRegisteredClass*>(crList->Objects(index));
}

void TzbClassRegistry::GetRegistered(TStringList& aList, bool aIncludeAliases) const {
  struct TUpdate {
    TStringList& List;
    explicit TUpdate(TStringList& aList) noexcept : List(aList) { List.BeginUpdate(); }
    ~TUpdate() { List.EndUpdate(); }
  } update(aList);
  aList.Clear();
  {
    std::shared_lock guard(crLock);
    if (!crList) return;
    for (int i = 0; i < crList->Count(); ++i) aList.AddObject(crList->Strings(i), crList->Objects(i));
  }
  if (aIncludeAliases) return;
  for (int i = aList.Count() - 1; i >= 0; --i)
    if (!SameTextAscii(aList.Strings(i), static_cast<const TzbRegisteredClass*>(aList.Objects(i))->Name()))
      aList.Delete(i);
}

bool TzbClassRegistry::Assigned() const {
  std::shared_lock guard(crLock);
  return crList != nullptr;
}
