#pragma once
// The common root of the engines that lay a table's data into the blocks of
// its files: streams, auto-increment counters, records, BLOBs, indices, heaps
// and record compression. Every kind keeps its own registry of engine classes
// by name (names compare without regard to case, duplicates are refused); a
// table's dictionary names the engine of each kind it uses. The kinds that
// check a dictionary also join the kind list, which CheckValidAll walks.
//
// A kind base starts its registry with ZB_SUB_ENGINE_KIND; its engines
// register while their unit is loaded:
//
//   static const TzbSubEngineRegistration<TzbStaticRecordEngine> sReg({"zb1xDefault", "Static"});
//
// and are found through the kind base:
//
//   if (auto* cls = TzbBaseRecordEngine::FindEngineClass(name)) engine = cls->Create(...);

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/zbllComponent.h"
#include "foundation/zbllRegisterable.h"
#include "storage/zbsrServerServices.h"

class TzbBaseTableDescriptor;
class TzbBlockAccess;

ZB_DECLARE_EXCEPTION(EzbBaseSubEngineException, EzbServerException);

// The block accesses of a table, by file number.
using TzbBlockAccessList = std::vector<TzbBlockAccess*>;

// An engine class as its kind's registry holds it: it creates engines from
// the kind's constructor arguments and checks descriptors of the kind.
template <class Root, class CheckArg, class... Args>
class TzbSubEngineClassOf final : public TzbRegisteredClass {
 public:
  using TCreator = Root* (*)(Args...);
  using TChecker = void (*)(CheckArg);

  std::unique_ptr<Root> Create(Args... aArgs) const {
    return std::unique_ptr<Root>(secCreator(std::forward<Args>(aArgs)...));
  }
  void CheckDescriptor(CheckArg aArg) const { secChecker(aArg); }

  // The one instance for class T.
  template <class T>
  static const TzbSubEngineClassOf* For() {
    static_assert(std::is_base_of_v<Root, T>, "an engine of the kind");
    static_assert(std::is_constructible_v<T, Args...>, "built from the kind's constructor arguments");
    static const TzbSubEngineClassOf sClass(
        T::StaticClass(), [](Args... aArgs) -> Root* { return new T(std::forward<Args>(aArgs)...); },
        [](CheckArg aArg) { T::CheckDescriptor(aArg); });
    return &sClass;
  }

 private:
  TzbSubEngineClassOf(const TMetaClass* aClass, TCreator aCreator, TChecker aChecker) noexcept
      : TzbRegisteredClass(aClass), secCreator(aCreator), secChecker(aChecker) {}
  ~TzbSubEngineClassOf() override = default;

  TCreator secCreator;
  TChecker secChecker;
};

// Starts a kind at Root: its registry, and the class form of its engines,
// which are built from the types after CheckArg and whose CheckDescriptor
// takes CheckArg. Place it after ZB_CLASS.
#define ZB_SUB_ENGINE_KIND(Root, CheckArg, ...)                                      \
 public:                                                                             \
  using TzbKindRoot = Root;                                                          \
  using TzbKindClass = TzbSubEngineClassOf<Root, CheckArg __VA_OPT__(, ) __VA_ARGS__>; \
  static TzbClassRegistry* GetList() noexcept {                                      \
    static TzbClassRegistry sList;                                                   \
    return &sList;                                                                   \
  }                                                                                  \
  static const TzbKindClass* FindEngineClass(const std::string& aName) {             \
    return static_cast<const TzbKindClass*>(GetList()->Find(aName));                 \
  }

class TzbBaseSubEngine : public TzbPersistent {
  ZB_CLASS(TzbBaseSubEngine, TzbPersistent)

 public:
  TzbBaseSubEngine(int32_t aID, int32_t aTableVersion) noexcept : bseID(aID), bseTableVersion(aTableVersion) {}

  // The id of the descriptor that made the engine; in a v2 file the owner id
  // of every block it allocates.
  int32_t ID() const noexcept { return bseID; }
  // The engine version in the header of the engine's table file.
  int32_t TableVersion() const noexcept { return bseTableVersion; }

  // Every kind declares its own registry; reaching the root's is an
  // assertion failure.
  static TzbClassRegistry* GetList();
  static void CheckValidDictionary(TzbBaseTableDescriptor& /*aTable*/) {}

  // Adds aName -> T to the registry of T's kind; a name taken in the kind
  // raises EStringListError.
  template <class T>
  static void Register(const std::string& aName) {
    static_assert(std::is_base_of_v<typename T::TzbKindRoot, T>, "an engine of a kind");
    T::GetList()->Add(aName, T::TzbKindClass::template For<T>());
  }
  // Removes every name of T from its kind's registry.
  template <class T>
  static void Unregister() {
    static_assert(std::is_base_of_v<typename T::TzbKindRoot, T>, "an engine of a kind");
    T::GetList()->Remove(T::TzbKindClass::template For<T>());
  }

  // The check of every kind in the kind list over aDictionary, then over
  // each nested table, depth first. Stops at the first failing kind.
  static void CheckValidAll(TzbBaseTableDescriptor& aDictionary);

 protected:
  // aFiles[aFileNumber], nil when the list has no such entry.
  static TzbBlockAccess* FileOf(const TzbBlockAccessList& aFiles, int32_t aFileNumber) noexcept;
  // The engine version of aFiles[0]'s file, 0 without files.
  static int32_t VersionOf(const TzbBlockAccessList& aFiles) noexcept;

  int32_t bseID;
  int32_t bseTableVersion;
};

// The place of each kind in the kind list, whatever order the units load in.
enum TzbSubEngineKindRank : uint8_t {
  skrStream,
  skrAutoInc,
  skrRecord,
  skrBlob,
  skrIndices,
  skrBlockHeap,
  skrHeap,
  skrRecordCompression,
};

// A kind base as the kind list holds it.
struct TzbSubEngineKind {
  const TMetaClass* KindClass;
  TzbSubEngineKindRank Rank;
  void (*CheckValidDictionary)(TzbBaseTableDescriptor& aTable);
};

// Adds the kind behind those of lower or equal rank; the list is made on
// first use.
void zbRegisterSubEngineKind(const TzbSubEngineKind& aKind);
// Removes every entry of the kind class; the list goes with its last entry.
void zbUnregisterSubEngineKind(const TMetaClass* aKindClass);
// The kind list in check order; empty when it does not exist.
std::vector<TzbSubEngineKind> zbSubEngineKinds();

// Registers T under each name for the lifetime of the object.
template <class T>
class TzbSubEngineRegistration {
 public:
  TzbSubEngineRegistration(std::initializer_list<std::string> aNames) {
    try {
      for (const std::string& name : aNames) TzbBaseSubEngine::Register<T>(name);
    } catch (...) {
      TzbBaseSubEngine::Unregister<T>();
      throw;
    }
  }
  ~TzbSubEngineRegistration() { TzbBaseSubEngine::Unregister<T>(); }

  TzbSubEngineRegistration(const TzbSubEngineRegistration&) = delete;
  TzbSubEngineRegistration& operator=(const TzbSubEngineRegistration&) = delete;
};

// Joins a kind to the kind list for the lifetime of the object.
class TzbSubEngineKindRegistration {
 public:
  explicit TzbSubEngineKindRegistration(const TzbSubEngineKind& aKind) : skrClass(aKind.KindClass) {
    zbRegisterSubEngineKind(aKind);
  }
  ~TzbSubEngineKindRegistration() { zbUnregisterSubEngineKind(skrClass); }

  TzbSubEngineKindRegistration(const TzbSubEngineKindRegistration&) = delete;
  TzbSubEngineKindRegistration& operator=(const TzbSubEngineKindRegistration&) = delete;

 private:
  const TMetaClass* skrClass;
};
