#pragma once
// Registries of engine and descriptor classes by name. The engine chooses
// many of its working classes by name (a data dictionary names the class of
// each descriptor, a descriptor names its engine), so every such family keeps
// one process-wide registry: names, compared without regard to case, mapped
// to a registered class that can create an instance with the family's
// constructor arguments.
//
// A family starts at a root class that declares its registry:
//
//   class TzbBaseKeyEngine : public TzbBaseRegisterableEngine {
//     ZB_CLASS(TzbBaseKeyEngine, TzbBaseRegisterableEngine)
//     ZB_REGISTERABLE_ENGINE_FAMILY(TzbBaseKeyEngine, const TzbBaseKeyDescriptor*)
//    public:
//     explicit TzbBaseKeyEngine(const TzbBaseKeyDescriptor* aDescriptor);
//   };
//
// Its descendants share that registry unless one of them starts a family of
// its own the same way. A class registers itself when its unit starts and
// unregisters when it ends:
//
//   static TzbRegistration<TzbCompKeyEngine> sRegistration;           // class name
//   static TzbRegistration<TzbFooDescriptor> sReg({"TzbOldFooName"}); // and aliases
//
// and is found and created through the root:
//
//   if (auto* cls = TzbBaseKeyEngine::FindEngineClass(name)) engine = cls->Create(descriptor);
//
// Classes of the bases that belong to no family have no registry: naming
// one in a registry operation does not compile.

#include <concepts>
#include <initializer_list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/zbllComponent.h"
#include "foundation/zbllException.h"

class TStringList;

ZB_DECLARE_ENGINE_EXCEPTION(EzbBaseRegisterableEngineException);
ZB_DECLARE_ENGINE_EXCEPTION(EzbBaseRegisterableDescriptorException);

// A class as a registry holds it; the object a registry list attaches to
// each of its names.
class TzbRegisteredClass : public TObject {
 public:
  TzbRegisteredClass(const TzbRegisteredClass&) = delete;
  TzbRegisteredClass& operator=(const TzbRegisteredClass&) = delete;

  const TMetaClass* MetaClass() const noexcept { return rcClass; }
  // The class name, under which the class is normally registered.
  std::string Name() const { return rcClass->ClassName(); }

 protected:
  explicit TzbRegisteredClass(const TMetaClass* aClass) noexcept : rcClass(aClass) {}
  ~TzbRegisteredClass() override;

 private:
  const TMetaClass* rcClass;
};

// A registered class of the family rooted at Root, whose members are built
// from Args.
template <class Root, class... Args>
class TzbRegisteredClassOf final : public TzbRegisteredClass {
 public:
  using TCreator = Root* (*)(Args...);

  std::unique_ptr<Root> Create(Args... aArgs) const {
    return std::unique_ptr<Root>(rcCreator(std::forward<Args>(aArgs)...));
  }

  // The one instance for class T.
  template <class T>
  static const TzbRegisteredClassOf* For() {
    static_assert(std::is_base_of_v<Root, T>, "a member of the family");
    static_assert(std::is_constructible_v<T, Args...>, "built from the family's constructor arguments");
    static const TzbRegisteredClassOf sClass(
        T::StaticClass(), [](Args... aArgs) -> Root* { return new T(std::forward<Args>(aArgs)...); });
    return &sClass;
  }

 private:
  TzbRegisteredClassOf(const TMetaClass* aClass, TCreator aCreator) noexcept
      : TzbRegisteredClass(aClass), rcCreator(aCreator) {}
  ~TzbRegisteredClassOf() override = default;

  TCreator rcCreator;
};

// One family's registry: a sorted name list, names compared without regard
// to case, duplicates refused. The list exists from the first registration
// until its last entry goes. Safe for concurrent use.
class TzbClassRegistry {
 public:
  TzbClassRegistry() = default;
  TzbClassRegistry(const TzbClassRegistry&) = delete;
  TzbClassRegistry& operator=(const TzbClassRegistry&) = delete;
  ~TzbClassRegistry();

  // A name already registered raises EStringListError "String list does not
  // allow duplicates" and leaves the registry as it was.
  void Add(const std::string& aName, const TzbRegisteredClass* aClass);
  // Removes every name of aClass.
  void Remove(const TzbRegisteredClass* aClass);
  // Nil when aName is not registered.
  const TzbRegisteredClass* Find(const std::string& aName) const;
  // Clears aList, then adds each registered name with its class as the
  // attached object; without aliases only the names that are their class's
  // name (compared without regard to case).
  void GetRegistered(TStringList& aList, bool aIncludeAliases) const;
  // Whether the name list exists.
  bool Assigned() const;

 private:
  mutable std::shared_mutex crLock;
  std::unique_ptr<TStringList> crList;  // guarded by crLock
};

// Starts a family at Root, whose members are constructed from the types that
// follow Root (none: a default constructor). Place it after ZB_CLASS. The
// engine form adds FindEngineClass and GetRegisteredEngines, the descriptor
// form FindDescriptorClass and GetRegisteredDescriptors.
#define ZB_DETAIL_REGISTERABLE_FAMILY(Root, ...)                                \
 public:                                                                        \
  using TzbFamilyRoot = Root;                                                   \
  using TzbFamilyClass = TzbRegisteredClassOf<Root __VA_OPT__(, ) __VA_ARGS__>; \
  static TzbClassRegistry& GetList() noexcept {                                 \
    static TzbClassRegistry sList;                                              \
    return sList;                                                               \
  }

#define ZB_REGISTERABLE_ENGINE_FAMILY(Root, ...)                               \
  ZB_DETAIL_REGISTERABLE_FAMILY(Root __VA_OPT__(, ) __VA_ARGS__)               \
  static const TzbFamilyClass* FindEngineClass(const std::string& aName) {     \
    return static_cast<const TzbFamilyClass*>(GetList().Find(aName));          \
  }                                                                            \
  static void GetRegisteredEngines(TStringList& aList, bool aIncludeAliases) { \
    GetList().GetRegistered(aList, aIncludeAliases);                           \
  }

#define ZB_REGISTERABLE_DESCRIPTOR_FAMILY(Root, ...)                               \
  ZB_DETAIL_REGISTERABLE_FAMILY(Root __VA_OPT__(, ) __VA_ARGS__)                   \
  static const TzbFamilyClass* FindDescriptorClass(const std::string& aName) {     \
    return static_cast<const TzbFamilyClass*>(GetList().Find(aName));              \
  }                                                                                \
  static void GetRegisteredDescriptors(TStringList& aList, bool aIncludeAliases) { \
    GetList().GetRegistered(aList, aIncludeAliases);                               \
  }

namespace zbRegisterableDetail {

template <class T>
concept InFamily = requires {
  typename T::TzbFamilyRoot;
  typename T::TzbFamilyClass;
  { T::GetList() } -> std::same_as<TzbClassRegistry&>;
} && std::is_base_of_v<typename T::TzbFamilyRoot, T>;

// A class without ZB_CLASS of its own would pass for its parent.
template <class T>
inline constexpr bool DeclaresClass =
    std::is_same_v<decltype(&T::ClassType), const TMetaClass* (T::*)() const noexcept>;

template <class T>
void Register(const std::string& aName) {
  static_assert(InFamily<T>, "the class belongs to no family: its root declares one");
  static_assert(DeclaresClass<T>, "the class declares ZB_CLASS");
  T::GetList().Add(aName.empty() ? std::string(T::StaticClass()->ClassName()) : aName,
                   T::TzbFamilyClass::template For<T>());
}

template <class T>
void Unregister() {
  static_assert(InFamily<T>, "the class belongs to no family: its root declares one");
  T::GetList().Remove(T::TzbFamilyClass::template For<T>());
}

}  // namespace zbRegisterableDetail

// The base of engines chosen by name.
class TzbBaseRegisterableEngine : public TzbPersistent {
  ZB_CLASS(TzbBaseRegisterableEngine, TzbPersistent)

 public:
  TzbBaseRegisterableEngine() noexcept = default;

  // Registers T under aName, by default its class name, in its family.
  template <class T>
  static void Register(const std::string& aName = {}) {
    static_assert(std::is_base_of_v<TzbBaseRegisterableEngine, T>, "an engine class");
    zbRegisterableDetail::Register<T>(aName);
  }
  // Removes every name of T from its family.
  template <class T>
  static void Unregister() {
    static_assert(std::is_base_of_v<TzbBaseRegisterableEngine, T>, "an engine class");
    zbRegisterableDetail::Unregister<T>();
  }
};

// The base of descriptors chosen by name; the twin of the engine base.
class TzbBaseRegisterableDescriptor : public TzbPersistent {
  ZB_CLASS(TzbBaseRegisterableDescriptor, TzbPersistent)

 public:
  TzbBaseRegisterableDescriptor() noexcept = default;

  template <class T>
  static void Register(const std::string& aName = {}) {
    static_assert(std::is_base_of_v<TzbBaseRegisterableDescriptor, T>, "a descriptor class");
    zbRegisterableDetail::Register<T>(aName);
  }
  template <class T>
  static void Unregister() {
    static_assert(std::is_base_of_v<TzbBaseRegisterableDescriptor, T>, "a descriptor class");
    zbRegisterableDetail::Unregister<T>();
  }
};

// Registers T for the lifetime of the object: under its class name and then
// under each alias; every name goes when the object does. Units hold one as
// a static to register at start and unregister at end.
template <class T>
class TzbRegistration {
 public:
  explicit TzbRegistration(std::initializer_list<std::string> aAliases = {}) {
    zbRegisterableDetail::Register<T>({});
    try {
      for (const std::string& alias : aAliases) zbRegisterableDetail::Register<T>(alias);
    } catch (...) {
      zbRegisterableDetail::Unregister<T>();
      throw;
    }
  }
  ~TzbRegistration() { zbRegisterableDetail::Unregister<T>(); }

  TzbRegistration(const TzbRegistration&) = delete;
  TzbRegistration& operator=(const TzbRegistration&) = delete;
};
