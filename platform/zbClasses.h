#pragma once
// The runtime's persistent and component classes and its registry of classes
// by name.
//
// Destruction. TPersistent objects live on the heap and are destroyed through
// Free() or `delete` (std::unique_ptr does the latter), never by a plain
// destructor call and never as stack or member objects: both paths first run
// BeforeDestruction, while the whole object is still intact, and only then
// the destructors. Work that needs virtual calls on the dying object (telling
// linked objects, closing down) therefore belongs in BeforeDestruction; the
// destructors only release what the class itself holds and never throw.
// Free() always completes the destruction; an error raised by
// BeforeDestruction reaches its caller afterwards. `delete` cannot report an
// error and drops it.
//
// A component with an owner is destroyed by its owner, before the owner's
// destructors run; destroying it earlier removes it from its owner.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/zbRtl.h"
#include "platform/zbStream.h"

// A class reference that code needed did not name the class it expected.
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidCast"; }
};

ZB_DECLARE_EXCEPTION(EFilerError, EStreamError);
ZB_DECLARE_EXCEPTION(EClassNotFound, EFilerError);

// A method that only learns who called it.
using TNotifyEvent = std::function<void(TObject* aSender)>;

class TPersistent : public TObject {
  ZB_CLASS(TPersistent, TObject)

 public:
  TPersistent() noexcept = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  ~TPersistent() override;

  static void* operator new(std::size_t aSize);
  // `delete` runs Free(); see the top of this header.
  static void operator delete(TPersistent* aObj, std::destroying_delete_t) noexcept;
  // For a constructor that raised.
  static void operator delete(void* aP) noexcept;

  // Copies aSource into this object. The base asks aSource to copy itself
  // (AssignTo); when nobody knows how, EConvertError "Cannot assign a %s to
  // a %s".
  virtual void Assign(TPersistent* aSource);
  // The object this one belongs to, for walks up a tree; nil here.
  virtual TPersistent* GetOwner() { return nullptr; }

  // Runs once, before any destructor, while the object is whole.
  virtual void BeforeDestruction() {}
  void Free() override;

 protected:
  using TzbInstanceDeallocator = void (*)(void* aMemory) noexcept;

  virtual void AssignTo(TPersistent* aDest);
  [[noreturn]] void AssignError(const TPersistent* aSource) const;
  // Returns memory from the class's operator new. Classes that allocate
  // elsewhere override both.
  virtual TzbInstanceDeallocator InstanceDeallocator() const noexcept;

 private:
  void DestroyInstance() noexcept;
};

enum TComponentState : uint8_t {
  csNone = 0,
  csLoading = 1 << 0,     // properties are being read; Loaded ends it
  csDesigning = 1 << 1,   // the component sits in a designer, not in a running server
  csDestroying = 1 << 2,  // destruction has begun
  csUpdating = 1 << 3,    // between Updating and Updated
};
constexpr TComponentState operator|(TComponentState a, TComponentState b) noexcept {
  return static_cast<TComponentState>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr TComponentState operator&(TComponentState a, TComponentState b) noexcept {
  return static_cast<TComponentState>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr TComponentState operator~(TComponentState a) noexcept {
  return static_cast<TComponentState>(~static_cast<uint8_t>(a));
}

// A named object that may own other components and frees them with itself.
class TComponent : public TPersistent {
  ZB_CLASS(TComponent, TPersistent)

 public:
  explicit TComponent(TComponent* aOwner);
  ~TComponent() override;

  const std::string& Name() const noexcept { return fName; }
  virtual void SetName(const std::string& aName) { fName = aName; }
  TComponent* Owner() const noexcept { return fOwner; }
  TPersistent* GetOwner() override { return fOwner; }

  int ComponentCount() const noexcept { return static_cast<int>(fComponents.size()); }
  TComponent* Components(int aIndex) const { return fComponents.at(static_cast<size_t>(aIndex)); }
  // Takes ownership of aComponent (from its former owner, if any).
  void InsertComponent(TComponent* aComponent);
  // Gives up ownership of aComponent without destroying it.
  void RemoveComponent(TComponent* aComponent);

  TComponentState ComponentState() const noexcept { return fComponentState; }
  bool HasState(TComponentState aFlags) const noexcept { return (fComponentState & aFlags) != csNone; }
  // For the component and, by default, everything it owns.
  void SetDesigning(bool aValue, bool aSetChildren = true);
  // What the component reader does before it reads the properties.
  void BeginLoading() noexcept { fComponentState = fComponentState | csLoading; }
  // After the properties were read: ends the loading state.
  virtual void Loaded();
  virtual void Updating();
  virtual void Updated();
  // Marks the component and everything it owns as being destroyed.
  void Destroying();

  // Marks the component destroyed, then destroys what it owns.
  void BeforeDestruction() override;

 private:
  void DestroyComponents() noexcept;

  std::string fName;
  TComponent* fOwner = nullptr;
  std::vector<TComponent*> fComponents;
  TComponentState fComponentState = csNone;
};

// The process-wide registry of classes by name (names compared without
// regard to ASCII case); thread-safe. Registering a class twice has no
// further effect; another class under a registered name raises EFilerError.
void RegisterClass(const TMetaClass* aClass);
void UnRegisterClass(const TMetaClass* aClass);
// The class registered under aClassName; EClassNotFound when there is none.
const TMetaClass* FindClass(const std::string& aClassName);
// The same, nil when there is none.
const TMetaClass* GetClass(const std::string& aClassName);
