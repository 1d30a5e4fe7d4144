#pragma once
// Stand-ins for tests that call functions by name: a built-in node that adds
// its arguments and counts its own deaths, a resolver that reads a fresh node
// for every lookup (as stored routines are read), and a fixture that gives
// each test a new process-wide hub.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

#include "foundation/zbllException.h"
#include "platform/zbStringList.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/expr/zbsqlFunctions.h"
#include "sql/expr/zbsqlFunctionsNET.h"

// f(a, b) = a + b over integers; Null in, Null out. Tag tells nodes apart.
class TzbTestAddFunc : public TzbSqlBuiltinFunc {
  ZB_CLASS(TzbTestAddFunc, TzbSqlBuiltinFunc)

 public:
  explicit TzbTestAddFunc(int32_t aTag = 0, std::atomic<int32_t>* aDeaths = nullptr)
      : TzbSqlBuiltinFunc(nullptr), Tag(aTag), fDeaths(aDeaths) {
    FArgCount = 2;
    SetReturnType(zbtInt64, 0, 0, "", 0, "", 0);
  }
  ~TzbTestAddFunc() override {
    if (fDeaths) fDeaths->fetch_add(1);
  }

  Variant GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) override {
    const Variant a = aArgs->GetValue(0);
    const Variant b = aArgs->GetValue(1);
    if (a.IsNull() || b.IsNull()) return Variant::Null();
    return Variant(a.AsInt64() + b.AsInt64() + Tag);
  }

  const int32_t Tag;

 private:
  std::atomic<int32_t>* fDeaths;
};

inline TzbSqlFuncRef zbTestAddFunc(int32_t aTag = 0, std::atomic<int32_t>* aDeaths = nullptr) {
  return TzbSqlFuncRef(new TzbTestAddFunc(aTag, aDeaths));
}

// Answers the names it was given with a node read anew on every lookup; the
// caller's reference is the only one.
class TzbTestStoredResolver : public TzbBaseSqlFunctionResolver {
  ZB_CLASS(TzbTestStoredResolver, TzbBaseSqlFunctionResolver)

 public:
  TzbTestStoredResolver(std::set<std::string> aNames, int32_t aTag)
      : TzbBaseSqlFunctionResolver(nullptr), fNames(std::move(aNames)), fTag(aTag) {
    SetStorageInfo("Stored Procedure Storage");
    SetSqlName("StoredProcs");
    SetCanRemove(false);
  }

  TzbSqlFuncRef LookupFunction(const std::string& aFuncName, TzbSqlNode*,
                               TzbBaseSqlFunctionResolver*& aStorage) override {
    aStorage = nullptr;
    for (const std::string& name : fNames)
      if (zbCompareTextAscii(name, aFuncName) == 0) {
        aStorage = this;
        return zbTestAddFunc(fTag);
      }
    return TzbSqlFuncRef();
  }

 private:
  std::set<std::string> fNames;
  int32_t fTag;
};

// Frees the process-wide hub and makes it again as the process starts with
// it: the built-ins and the .NET hub. Tests that free the hub end with this,
// so that statements of later tests still find ERROR_CODE and the rest.
inline void zbRestoreServerWideResolverHub() {
  zbFreeServerWideResolverHub();
  zbRegisterBuiltinFunctions(*zbSqlServerWideResolverHub()->InternalFunctions());
  zbSqlDotNetResolverHub();
}

// Every test starts without a process-wide hub and frees the one it made.
class ResolverHubFixture : public ::testing::Test {
 protected:
  void SetUp() override { zbFreeServerWideResolverHub(); }
  void TearDown() override { zbRestoreServerWideResolverHub(); }

  // Outlives the test body, so nodes the hub frees at TearDown can count.
  std::atomic<int32_t> fDeaths{0};

  static TzbInternalSqlFunctionResolver& Builtins() {
    return *zbSqlServerWideResolverHub()->InternalFunctions();
  }
  // The tag of the node a hub answers for aName, -1 for none.
  static int32_t TagOf(TzbBaseSqlFunctionResolver& aHub, const std::string& aName,
                       TzbBaseSqlFunctionResolver** aStorage = nullptr) {
    TzbBaseSqlFunctionResolver* storage = nullptr;
    TzbSqlFuncRef node = aHub.LookupFunction(aName, nullptr, storage);
    if (aStorage) *aStorage = storage;
    if (!node) return -1;
    return static_cast<TzbTestAddFunc*>(node.Get())->Tag;
  }
};
