#pragma once
// Stand-ins for the function loaders: an SQL engine that holds the loader
// settings, hung off a real server engine; a script engine programmed from
// C++ (a script text names its program; the program says what
// "RegisterSQLFunctions" registers and what each function answers); and an
// in-memory assemblies table.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrSqlEngineBase.h"
#include "foundation/zbllSettings.h"
#include "platform/zbRtl.h"
#include "sql/expr/zbsqlAssemblyStorage.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlFunctionsScript.h"
#include "sql/expr/zbsqlLoaderSettings.h"

// A server engine with an SQL engine.
struct TzbLoaderEngines {
  TzbLoaderEngines() { Server->SetSqlEngine(Sql.get()); }
  ~TzbLoaderEngines() { Server->SetSqlEngine(nullptr); }

  std::unique_ptr<TzbServerEngine> Server{new TzbServerEngine(nullptr)};
  std::unique_ptr<TzbSqlEngine> Sql{new TzbSqlEngine(nullptr)};
};

// What a script does, found by its text.
struct TzbStandInProgram {
  std::function<void(TzbSQLFunctionInfos&)> Register;
  std::map<std::string, std::function<Variant(const std::vector<Variant>&)>> Functions;
};

// The stand-in engine. A text holding "{$FAIL}" does not compile; any other
// text must be a program's name. It refuses a call while another runs, as
// no real engine could survive one.
class TzbStandInScriptEngine : public TzbSqlScriptEngineIntf {
 public:
  static std::map<std::string, TzbStandInProgram>& Programs() {
    static std::map<std::string, TzbStandInProgram> sPrograms;
    return sPrograms;
  }
  static std::atomic<int32_t>& Unloads() {
    static std::atomic<int32_t> sUnloads{0};
    return sUnloads;
  }

  void SetScript(const std::string& aText) override {
    fText = aText;
    fProgram = nullptr;
  }
  bool Compile() override {
    auto it = Programs().find(fText);
    if (fText.find("{$FAIL}") != std::string::npos || it == Programs().end()) return false;
    fProgram = &it->second;
    return true;
  }
  std::string CompileError() const override { return "[Error] (1:1): Syntax error"; }
  void BindGlobal(const std::string& aName, const std::string&, TObject* aObject) override {
    fGlobals[aName] = aObject;
  }
  Variant Run(const std::string& aName, const std::vector<Variant>& aArgs) override {
    if (fBusy.exchange(true)) throw Exception("The script engine was entered twice");
    struct TLeave {
      std::atomic<bool>& Busy;
      ~TLeave() { Busy.store(false); }
    } leave{fBusy};
    if (!fProgram) throw Exception("The script is not compiled");
    ++fCalls;  // unguarded on purpose: two threads at once is a race
    if (aName == zbRegisterSQLFunctionsRoutine) {
      auto* infos = dynamic_cast<TzbSQLFunctionInfos*>(fGlobals[zbRegisteredSQLFunctionsName]);
      if (!infos) throw Exception("RegisteredSQLFunctions is not bound");
      if (fProgram->Register) fProgram->Register(*infos);
      return Variant();
    }
    for (const auto& [name, function] : fProgram->Functions)
      if (zbCompareTextAscii(name, aName) == 0) return function(aArgs);
    throw Exception("Unknown identifier '" + aName + "'");
  }
  void UnloadLibraries() override { ++Unloads(); }

 private:
  std::string fText;
  TzbStandInProgram* fProgram = nullptr;
  std::map<std::string, TObject*> fGlobals;
  std::atomic<bool> fBusy{false};
  int32_t fCalls = 0;
};

// The assemblies table in memory.
struct TzbMemoryAssemblyTable {
  bool Exists = false;
  std::vector<TzbAssemblyRow> Rows;
  // The fields of the dictionary it was built from: name, type, size,
  // required.
  std::vector<std::string> Fields;
};

class TzbMemoryAssemblyStorage : public TzbAssemblyStorage {
 public:
  explicit TzbMemoryAssemblyStorage(TzbMemoryAssemblyTable& aTable) : fTable(aTable) {}
  bool TableExists() override { return fTable.Exists; }
  bool EnsureTable(TzbDataDictionary& aDict) override {
    if (fTable.Exists) return false;
    const TzbFieldsDescriptor& fields = *aDict.FieldsDescriptor();
    for (int32_t i = 0; i < fields.FieldCount(); ++i) {
      const TzbFieldDescriptor& field = *fields.FieldDescriptor(i);
      fTable.Fields.push_back(field.Name() + " " + std::to_string(field.FieldType()) + " " +
                              std::to_string(field.Units()) + (field.Required() ? " required" : ""));
    }
    fTable.Exists = true;
    return true;
  }
  std::vector<TzbAssemblyRow> ReadRows() override { return fTable.Rows; }
  void WriteRows(const std::vector<TzbAssemblyRow>& aRows) override { fTable.Rows = aRows; }

 private:
  TzbMemoryAssemblyTable& fTable;
};
