#include "platform/zbClasses.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>

#include "platform/zbFormat.h"

// --- TPersistent -------------------------------------------------------------

TPersistent::~TPersistent() = default;

void* TPersistent::operator new(std::size_t aSize) { return ::operator new(aSize); }

void TPersistent::operator delete(TPersistent* aObj, std::destroying_delete_t) noexcept {
  try {
    aObj->Free();
  } catch (...) {
    // Free has destroyed the object already; delete has no one to tell.
  }
}

void TPersistent::operator delete(void* aP) noexcept { ::operator delete(aP); }

void TPersistent::Assign(TPersistent* aSource) {
  if (aSource) {
    aSource->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* aDest) { aDest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* aSource) const {
  const std::string sourceName = aSource ? aSource->ClassName() : std::string("nil");
  throw EConvertError(Format("Cannot assign a %s to a %s", {sourceName, ClassName()}));
}

void TPersistent::Free() {
  std::exception_ptr error;
  try {
    BeforeDestruction();
  } catch (...) {
    error = std::current_exception();
  }
  DestroyInstance();
  if (error) std::rethrow_exception(error);
}

TPersistent::TzbInstanceDeallocator TPersistent::InstanceDeallocator() const noexcept {
  return [](void* aMemory) noexcept { ::operator delete(aMemory); };
}

void TPersistent::DestroyInstance() noexcept {
  // Both are taken while the object is whole: the allocation begins at the
  // most derived object, and only that class knows where it came from.
  void* memory = dynamic_cast<void*>(this);
  const TzbInstanceDeallocator deallocate = InstanceDeallocator();
  this->~TPersistent();
  deallocate(memory);
}

// --- TComponent --------------------------------------------------------------

TComponent::TComponent(TComponent* aOwner) {
  if (aOwner) aOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Normally empty already (BeforeDestruction); left for a component that
  // was inserted during destruction.
  DestroyComponents();
  if (fOwner) fOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* aComponent) {
  if (!aComponent || aComponent->fOwner == this) return;
  if (aComponent->fOwner) aComponent->fOwner->RemoveComponent(aComponent);
  fComponents.push_back(aComponent);
  aComponent->fOwner = this;
}

void TComponent::RemoveComponent(TComponent* aComponent) {
  if (!aComponent || aComponent->fOwner != this) return;
  std::erase(fComponents, aComponent);
  aComponent->fOwner = nullptr;
}

void TComponent::SetDesigning(bool aValue, bool aSetChildren) {
  fComponentState = aValue ? fComponentState | csDesigning : fComponentState & ~csDesigning;
  if (aSetChildren)
    for (TComponent* child : fComponents) child->SetDesigning(aValue, true);
}

void TComponent::Loaded() { fComponentState = fComponentState & ~csLoading; }

void TComponent::Updating() { fComponentState = fComponentState | csUpdating; }

void TComponent::Updated() { fComponentState = fComponentState & ~csUpdating; }

void TComponent::Destroying() {
  if (HasState(csDestroying)) return;
  fComponentState = fComponentState | csDestroying;
  for (TComponent* child : fComponents) child->Destroying();
}

void TComponent::BeforeDestruction() {
  Destroying();
  DestroyComponents();
}

void TComponent::DestroyComponents() noexcept {
  // Last first, as they were created in order and later ones may refer to
  // earlier ones.
  while (!fComponents.empty()) {
    TComponent* child = fComponents.back();
    fComponents.pop_back();
    child->fOwner = nullptr;
    delete child;
  }
}

// --- Class registry ----------------------------------------------------------

namespace {

struct TCaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
      return static_cast<unsigned char>(up(x)) < static_cast<unsigned char>(up(y));
    });
  }
};

struct TClassRegistry {
  std::mutex Lock;
  std::map<std::string, const TMetaClass*, TCaseInsensitiveLess> Classes;  // guarded by Lock
};

TClassRegistry& Registry() {
  static TClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterClass(const TMetaClass* aClass) {
  if (!aClass) return;
  TClassRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  const auto [at, inserted] = r.Classes.emplace(aClass->ClassName(), aClass);
  if (!inserted && at->second != aClass)
    throw EFilerError(Format("A class named %s already exists", {aClass->ClassName()}));
}

void UnRegisterClass(const TMetaClass* aClass) {
  if (!aClass) return;
  TClassRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  const auto at = r.Classes.find(aClass->ClassName());
  if (at != r.Classes.end() && at->second == aClass) r.Classes.erase(at);
}

const TMetaClass* GetClass(const std::string& aClassName) {
  TClassRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  const auto at = r.Classes.find(aClassName);
  return at == r.Classes.end() ? nullptr : at->second;
}

const TMetaClass* FindClass(const std::string& aClassName) {
  const TMetaClass* found = GetClass(aClassName);
  if (!found) throw EClassNotFound(Format("Class %s not found", {aClassName}));
  return found;
}
