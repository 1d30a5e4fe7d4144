#pragma once
// Script functions: a script assembly is a file of server-side script that
// offers SQL functions. Loading it (LoadAllFunctions) runs the script's
// routine "RegisterSQLFunctions", which fills the global
// "RegisteredSQLFunctions" with one TzbSQLFunctionInfo per function; each
// becomes an enabled entry whose node calls the script function of the same
// name. Script assemblies are not stored: CREATE SCRIPT ASSEMBLY makes a
// TzbAssemblyResolver_Script (registered by name) after every start.
//
// File names: only a name relative to the SQL engine's script folder
// (SQLScriptFolder, default "SQLScripts") is read; see
// sql/zbsqlLoaderSettings.h.
//
// Threads: a function node is shared by every statement that calls it, and a
// script engine is not reentrant, so each node runs its engine under a lock
// of its own (the first-call compile included).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/zbStringList.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/expr/zbsqlScriptEngine.h"

// What a script registers for one function. Enabled, Example and Syntax
// are the script's own and are not used when the function is added.
class TzbSQLFunctionInfo : public TObject {
  ZB_CLASS(TzbSQLFunctionInfo, TObject)

 public:
  TzbSQLFunctionInfo(std::string aFunctionName, int32_t aArgCount, TzbSqlReturnTypeType aReturnType,
                     bool aEnabled, std::string aExample, std::string aSyntax,
                     TzbFieldType aReturnFieldType, int32_t aDecimalPlaces, int32_t aSize,
                     std::string aCharacterSet, int32_t aCodePage, std::string aCollationName,
                     int32_t aLocale);

  std::string FunctionName;
  int32_t ArgCount;
  TzbSqlReturnTypeType ReturnType;
  bool Enabled;
  std::string Example;
  std::string Syntax;
  TzbFieldType ReturnFieldType;
  int32_t DecimalPlaces;
  int32_t Size;
  std::string CharacterSet;
  int32_t CodePage;
  std::string CollationName;
  int32_t Locale;
};

// Names and their infos, in the order added: a string list (name as text,
// info as object) that owns its objects, so that an info a script creates
// and hands over with AddObject is freed with the list, not by the script.
class TzbSQLFunctionInfos : public TStringList {
  ZB_CLASS(TzbSQLFunctionInfos, TStringList)

 public:
  TzbSQLFunctionInfos() = default;
  TzbSQLFunctionInfos(const TzbSQLFunctionInfos&) = delete;
  TzbSQLFunctionInfos& operator=(const TzbSQLFunctionInfos&) = delete;
  ~TzbSQLFunctionInfos() override;

  void Add(const std::string& aName, std::unique_ptr<TzbSQLFunctionInfo> aInfo);
  // Frees the objects, then empties the list.
  void Clear() override;
  const std::string& Name(int32_t aIndex) const { return Strings(aIndex); }
  // Raises when the entry holds no function description.
  const TzbSQLFunctionInfo& Info(int32_t aIndex) const;
};

inline constexpr const char* zbRegisteredSQLFunctionsName = "RegisteredSQLFunctions";
inline constexpr const char* zbRegisterSQLFunctionsRoutine = "RegisterSQLFunctions";

// One script engine with the global "RegisteredSQLFunctions" bound to its
// own list. Used by one thread at a time.
class TzbSQLScriptEngine {
 public:
  // aFileName names the script in errors.
  explicit TzbSQLScriptEngine(std::string aFileName);
  ~TzbSQLScriptEngine();

  // Compiles aText and binds the globals; a text that does not compile
  // raises "The script "<file>" does not compile: <reason>".
  void Load(const std::string& aText);
  Variant Run(const std::string& aName, const std::vector<Variant>& aArgs);
  TzbSQLFunctionInfos& Functions() noexcept { return fFunctions; }
  void UnloadLibraries();

 private:
  std::string fFileName;
  TzbSQLFunctionInfos fFunctions;
  std::unique_ptr<TzbSqlScriptEngineIntf> fEngine;
};

// The node of one script function: its own engine, compiled on the first
// call.
class TzbScriptedSQLFunction : public TzbSqlBuiltinFunc {
  ZB_CLASS(TzbScriptedSQLFunction, TzbSqlBuiltinFunc)

 public:
  TzbScriptedSQLFunction();
  // Unloads the script's libraries, then frees the engine.
  ~TzbScriptedSQLFunction() override;

  void SetArgCount(int32_t aValue) noexcept { FArgCount = aValue; }
  // The whole script text and the file it came from (for errors).
  void SetScript(const std::string& aFileName, const std::string& aText);
  // Calls the script function named FuncNameStr with ArgCount values.
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;

 private:
  std::mutex sfLock;  // serialises the engine
  std::string fFileName;
  std::string fScript;
  std::unique_ptr<TzbSQLScriptEngine> fScriptProcessor;  // made on the first call
};

class TzbSQLScriptedResolver : public TzbMultiFunctionResolver {
  ZB_CLASS(TzbSQLScriptedResolver, TzbMultiFunctionResolver)

 public:
  // Never owned: aOwner is not used.
  explicit TzbSQLScriptedResolver(TComponent* aOwner = nullptr);
  ~TzbSQLScriptedResolver() override;

  // The file as named (StorageInfo), once loaded.
  const std::string& ScriptName() const noexcept { return fScript; }
  // Only the flag: CREATE SCRIPT ASSEMBLY adds the resolver to the
  // process-wide hub itself.
  bool GlobalResolver() const noexcept override { return srGlobalResolver.load(std::memory_order_acquire); }
  void SetGlobalResolver(bool aValue) override { srGlobalResolver.store(aValue, std::memory_order_release); }

  // Reads the script named by StorageInfo below the script folder of the SQL
  // engine (of aDatabase's server engine, else the resolver's), compiles it,
  // runs "RegisterSQLFunctions" and adds one enabled function per registered
  // info. Only the first call does anything, failed or not.
  void LoadAllFunctions(TzbSqlDatabaseProxy* aDatabase) override;
  // A new TzbScriptedSQLFunction under aFuncName (aNewFunc is not used),
  // enabled.
  TzbBaseSqlFunction* AddFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                  const std::string& aDescription, const std::string& aSource,
                                  const std::string& aReference, const std::string& aSyntax,
                                  const std::string& aExample, TzbSqlFunctionType aType,
                                  TzbSqlFuncRef aNewFunc, bool aStore) override;

 private:
  std::mutex srLock;  // one load at a time
  std::atomic<bool> srGlobalResolver{false};
  std::string fScript;
  std::unique_ptr<TzbSQLScriptEngine> fScriptProcessor;
};

class TzbAssemblyResolver_Script : public TzbSQLScriptedResolver {
  ZB_CLASS(TzbAssemblyResolver_Script, TzbSQLScriptedResolver)

 public:
  using TzbSQLScriptedResolver::TzbSQLScriptedResolver;
};

// The largest script file read.
inline constexpr int64_t zbMaxScriptFileSize = 16 * 1024 * 1024;
