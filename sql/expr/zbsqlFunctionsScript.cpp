#include "sql/expr/zbsqlFunctionsScript.h"

#include <fstream>
#include <iterator>
#include <set>

#include "dictionary/zbsdServerServices.h"
#include "platform/zbClasses.h"
#include "platform/zbStream.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlLoaderSettings.h"

namespace {

// The whole file; a file that cannot be read, or is larger than a script can
// sensibly be, raises before anything is compiled.
std::string ReadScriptFile(const std::string& aPath) {
  std::ifstream file(aPath, std::ios::binary);
  if (!file) throw EFOpenError("Cannot open file \"" + zbEscapeExceptionDataMarkers(aPath) + "\". The file cannot be read");
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0 || size > zbMaxScriptFileSize)
    throw EFOpenError("Cannot open file \"" + zbEscapeExceptionDataMarkers(aPath) + "\". The file is too large for a script");
  file.seekg(0, std::ios::beg);
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0 && !file.read(text.data(), size))
    throw EFOpenError("Cannot open file \"" + zbEscapeExceptionDataMarkers(aPath) + "\". The file cannot be read");
  return text;
}

TzbBaseServerEngine* ServerEngineOf(TzbSqlDatabaseProxy* aDatabase) {
  TzbAbstractDatabase* database = aDatabase ? aDatabase->ServerDatabase() : nullptr;
  return database ? database->GetServerEngine() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbSQLFunctionInfo, TzbSQLFunctionInfos

TzbSQLFunctionInfo::TzbSQLFunctionInfo(std::string aFunctionName, int32_t aArgCount,
                                       TzbSqlReturnTypeType aReturnType, bool aEnabled,
                                       std::string aExample, std::string aSyntax,
                                       TzbFieldType aReturnFieldType, int32_t aDecimalPlaces,
                                       int32_t aSize, std::string aCharacterSet, int32_t aCodePage,
                                       std::string aCollationName, int32_t aLocale)
    : FunctionName(std::move(aFunctionName)),
      ArgCount(aArgCount),
      ReturnType(aReturnType),
      Enabled(aEnabled),
      Example(std::move(aExample)),
      Syntax(std::move(aSyntax)),
      ReturnFieldType(aReturnFieldType),
      DecimalPlaces(aDecimalPlaces),
      Size(aSize),
      CharacterSet(std::move(aCharacterSet)),
      CodePage(aCodePage),
      CollationName(std::move(aCollationName)),
      Locale(aLocale) {}

TzbSQLFunctionInfos::~TzbSQLFunctionInfos() { TzbSQLFunctionInfos::Clear(); }

void TzbSQLFunctionInfos::Clear() {
  // An object a script added twice is freed once.
  std::set<TObject*> objects;
  for (int i = 0; i < Count(); ++i) objects.insert(Objects(i));
  TStringList::Clear();
  for (TObject* object : objects) delete object;
}

void TzbSQLFunctionInfos::Add(const std::string& aName, std::unique_ptr<TzbSQLFunctionInfo> aInfo) {
  if (!aInfo) throw EzbInternalSQLException("The function \"%s\" was registered without its description",
                                            {aName});
  AddObject(aName, aInfo.get());
  aInfo.release();
}

const TzbSQLFunctionInfo& TzbSQLFunctionInfos::Info(int32_t aIndex) const {
  const auto* info = dynamic_cast<const TzbSQLFunctionInfo*>(Objects(aIndex));
  if (!info)
    throw EzbInternalSQLException("The function \"%s\" was registered without its description", {Name(aIndex)});
  return *info;
}

// ---------------------------------------------------------------------------
// TzbSQLScriptEngine

TzbSQLScriptEngine::TzbSQLScriptEngine(std::string aFileName)
    : fFileName(std::move(aFileName)), fEngine(zbNewSqlScriptEngine()) {}

TzbSQLScriptEngine::~TzbSQLScriptEngine() = default;

void TzbSQLScriptEngine::Load(const std::string& aText) {
  fEngine->SetScript(aText);
  if (!fEngine->Compile())
    throw EzbInternalSQLException("The script \"%s\" does not compile: %s", {fFileName, fEngine->CompileError()});
  fEngine->BindGlobal(zbRegisteredSQLFunctionsName, "TzbSQLFunctionInfos", &fFunctions);
}

Variant TzbSQLScriptEngine::Run(const std::string& aName, const std::vector<Variant>& aArgs) {
  return fEngine->Run(aName, aArgs);
}

void TzbSQLScriptEngine::UnloadLibraries() { fEngine->UnloadLibraries(); }

// ---------------------------------------------------------------------------
// TzbScriptedSQLFunction

TzbScriptedSQLFunction::TzbScriptedSQLFunction() : TzbSqlBuiltinFunc(nullptr) {}

TzbScriptedSQLFunction::~TzbScriptedSQLFunction() {
  if (!fScriptProcessor) return;
  try {
    fScriptProcessor->UnloadLibraries();
  } catch (...) {
    // A destructor cannot report it; the engine goes all the same.
  }
}

void TzbScriptedSQLFunction::SetScript(const std::string& aFileName, const std::string& aText) {
  std::lock_guard guard(sfLock);
  fFileName = aFileName;
  fScript = aText;
}

Variant TzbScriptedSQLFunction::GetValue(IzbTypedVariantList* aArgs, TObject* /*aOwner*/,
                                         TzbSqlContext* /*aContext*/) {
  std::vector<Variant> args;
  const int32_t count = ArgCount();
  args.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) args.push_back(aArgs ? aArgs->GetValue(i) : Variant::Null());
  const std::string name = FuncNameStr();
  std::lock_guard guard(sfLock);
  if (!fScriptProcessor) {
    auto engine = std::make_unique<TzbSQLScriptEngine>(fFileName);
    engine->Load(fScript);
    fScriptProcessor = std::move(engine);
  }
  return fScriptProcessor->Run(name, args);
}

// ---------------------------------------------------------------------------
// TzbSQLScriptedResolver

TzbSQLScriptedResolver::TzbSQLScriptedResolver(TComponent* /*aOwner*/) : TzbMultiFunctionResolver(nullptr) {
  SetFunctionType(zbsft_Script);
}

TzbSQLScriptedResolver::~TzbSQLScriptedResolver() = default;

void TzbSQLScriptedResolver::LoadAllFunctions(TzbSqlDatabaseProxy* aDatabase) {
  std::lock_guard guard(srLock);
  if (fScriptProcessor) return;  // read once, also after a failure
  fScript = StorageInfo();
  fScriptProcessor = std::make_unique<TzbSQLScriptEngine>(fScript);
  const TzbSqlLoaderSettingsSource* settings = zbSqlLoaderSettingsOf(ServerEngineOf(aDatabase));
  if (!settings) settings = zbSqlLoaderSettingsOf(ServerEngine());
  const std::string path = zbSqlLoaderPath(zbSqlScriptFolder(settings), fScript);
  const std::string text = ReadScriptFile(path);
  fScriptProcessor->Load(text);
  fScriptProcessor->Run(zbRegisterSQLFunctionsRoutine, {});
  const TzbSQLFunctionInfos& infos = fScriptProcessor->Functions();
  for (int32_t i = 0; i < infos.Count(); ++i) {
    const TzbSQLFunctionInfo& info = infos.Info(i);
    TzbBaseSqlFunction* entry =
        AddFunction(aDatabase, infos.Name(i), "", "", "", "", "", zbsft_Script, TzbSqlFuncRef(), false);
    auto* node = static_cast<TzbScriptedSQLFunction*>(entry->SqlFunction().Get());
    node->SetArgCount(info.ArgCount);
    node->SetReturnTypeType(info.ReturnType);
    node->SetReturnType(info.ReturnFieldType, info.DecimalPlaces, info.Size, info.CharacterSet, info.CodePage,
                        info.CollationName, static_cast<uint32_t>(info.Locale));
    node->SetScript(fScript, text);
  }
}

TzbBaseSqlFunction* TzbSQLScriptedResolver::AddFunction(TzbSqlDatabaseProxy* aDatabase,
                                                        const std::string& aFuncName,
                                                        const std::string& aDescription,
                                                        const std::string& aSource,
                                                        const std::string& aReference,
                                                        const std::string& aSyntax,
                                                        const std::string& aExample, TzbSqlFunctionType aType,
                                                        TzbSqlFuncRef /*aNewFunc*/, bool aStore) {
  TzbBaseSqlFunction* entry = TzbMultiFunctionResolver::AddFunction(
      aDatabase, aFuncName, aDescription, aSource, aReference, aSyntax, aExample, aType,
      TzbSqlFuncRef(new TzbScriptedSQLFunction()), aStore);
  entry->SetEnabled(true);
  return entry;
}

namespace {

struct TScriptFunctionsUnit {
  TScriptFunctionsUnit() {
    RegisterClass(TzbAssemblyResolver_Script::StaticClass());
    zbRegisterAssemblyResolverClass(TzbAssemblyResolver_Script::StaticClass()->ClassName(),
                                    []() -> TzbBaseSqlFunctionResolver* { return new TzbAssemblyResolver_Script(); });
  }
};
const TScriptFunctionsUnit gScriptFunctionsUnit;

}  // namespace
