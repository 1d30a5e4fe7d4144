// The runs of the alias statements, USE, ALTER SYSTEMPASSWORD and CREATE and
// DROP ASSEMBLY. Aliases change the server's list through the session, whose
// security extenders refuse non-administrators; the password and assembly
// statements ask the session's login themselves, since a routine table key
// or code loaded into the process is no alias operation.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <mutex>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsdServerEngine.h"
#include "platform/zbFile.h"
#include "platform/zbSystem.h"
#include "sql/parse/CocoaBaseW.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/expr/zbsqlLoaderSettings.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"

namespace {

TzbAbstractSession* SessionOf(const TzbSqlRootNode& aNode) {
  TzbSqlDatabaseProxy* proxy = aNode.Database();
  TzbAbstractDatabase* database = proxy ? proxy->ServerDatabase() : nullptr;
  return database ? database->Session() : nullptr;
}

// The session an alias statement works through; a node run without one is
// an internal error.
TzbAbstractSession& RequiredSession(const TzbSqlRootNode& aNode) {
  TzbAbstractSession* session = SessionOf(aNode);
  if (!session) TzbSqlNode::NotImplementedError(aNode.ClassName() + ".Execute without a session");
  return *session;
}

void RefuseInNoProcessingMode(const char* aStatement) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string(aStatement) + " not supported in no processing mode");
}

// 10498 unless the session's login is an administrator. As the extenders
// decide for the alias operations: a server without a security monitor,
// and a login that is no user (an open server's anonymous one), are not
// checked (a secured server admits no such login), and stored code running
// for the session has at most its creator's rights.
void RequireAdministrator(const TzbSqlRootNode& aNode) {
  TzbAbstractSession* session = SessionOf(aNode);
  if (!session) return;
  const TzbCodeRights rights = zbSessionRights(session);
  if (rights.Checked && !rights.Admin)
    throw EzbInternalSQLException(zbErr::InsufficientRights, std::string("Insufficient table rights for operation."));
}

// A path the alias handler may create: set, and not an in-memory name.
bool Enforced(bool aEnforce, const std::string& aPath) { return aEnforce && !aPath.empty() && aPath[0] != '#'; }

}  // namespace

// --- Aliases -----------------------------------------------------------------

uint32_t TzbSqlCREATEALIAS::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  RefuseInNoProcessingMode("CREATE ALIAS");
  TzbAbstractSession& session = RequiredSession(*this);
  const std::string path =
      FInMemory ? "#memorydb" + std::to_string(static_cast<uint32_t>(zbGetTickCount64())) : FAliasPath.Str();
  return session.AliasAdd(FAliasName.Str(), path, Enforced(FEnforce, path));
}

uint32_t TzbSqlALTERALIAS::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  RefuseInNoProcessingMode("ALTER ALIAS");
  // SET PATH TO MEMORY leaves both empty: an alias cannot become an
  // in-memory database in place, and an empty path would name none.
  if (FAliasPath.Str().empty() && FAliasNewName.Str().empty())
    throw EzbInternalSQLException(
        "ALTER ALIAS %s SET PATH TO MEMORY is not supported: drop the alias and create it FROM MEMORY",
        {FAliasName.Str()});
  TzbAbstractSession& session = RequiredSession(*this);
  const std::string name = FAliasName.Str();
  std::string path = FAliasPath.Str();
  if (path.empty())
    if (const uint32_t code = session.AliasGetPath(name, path)) return code;
  const std::string newName = FAliasNewName.Str().empty() ? name : FAliasNewName.Str();
  return session.AliasModify(name, newName, path, Enforced(FEnforce, FAliasPath.Str()));
}

uint32_t TzbSqlDROPALIAS::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  RefuseInNoProcessingMode("DROP ALIAS");
  const uint32_t code = RequiredSession(*this).AliasDelete(FAliasName.Str());
  return FCheckExists && code == zbErr::UnknownDatabase ? 0 : code;
}

// --- USE ---------------------------------------------------------------------

void TzbSqlUseAlias::Bind(bool, TzbSqlContext*) {
  if (TzbSqlDatabaseProxy* proxy = Database()) proxy->SetDefaultDatabaseName(AliasNameStr());
}

uint32_t TzbSqlUseAlias::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  Bind(false, aContext);
  return 0;
}

// --- ALTER SYSTEMPASSWORD ----------------------------------------------------

uint32_t TzbSqlAlterSystemPassword::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (!FSystemPassword) return 0;
  RequireAdministrator(*this);
  const std::string password = zbTokenName(FSystemPassword);
  const std::string engine = FEncryptionEngine ? zbTokenName(FEncryptionEngine) : std::string();
  if (password.empty()) throw EzbSqlPSMException(std::string("The system password must not be empty"));
  TzbSqlDatabaseProxy* proxy = Database();
  if (!proxy) NotImplementedError(ClassName() + ".Execute without a database");
  TzbSqlPSMDictionary* routines = proxy->PsmDictionary();
  if (!routines) throw EzbSqlPSMException(std::string("No stored procedure table exists for this database"));
  TzbSqlPSMDictionaryHold hold(*routines);
  routines->ChangeSystemPassword(engine, password);
  return 0;
}

// --- Assemblies --------------------------------------------------------------

namespace {

struct TAssemblyClasses {
  std::mutex Lock;
  std::map<std::string, TzbAssemblyResolverMaker> Makers;  // by upper-case name
};

TAssemblyClasses& AssemblyClasses() {
  static TAssemblyClasses classes;
  return classes;
}

std::string ClassKey(std::string aClassName) {
  for (char& c : aClassName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return aClassName;
}

// Serialises the name check and the change of the hub across databases,
// whose dictionary locks are not one.
std::mutex& AssemblyLock() {
  static std::mutex lock;
  return lock;
}

// The first resolver reachable from the process-wide hub whose SQL name is
// aName (ignoring case); with aAssembliesOnly only one of a class CREATE
// ASSEMBLY makes.
TzbBaseSqlFunctionResolver* FindResolver(const std::string& aName, bool aAssembliesOnly) {
  TzbBaseSqlFunctionResolver* found = nullptr;
  zbSqlServerWideResolverHub()->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) {
    auto* resolver = dynamic_cast<TzbBaseSqlFunctionResolver*>(aResolver);
    if (found || !resolver || !zbDataDefDetail::SameName(resolver->SqlName(), aName)) return;
    if (aAssembliesOnly && !zbFindAssemblyResolverClass(resolver->ClassName())) return;
    found = resolver;
  });
  return found;
}

TzbBaseServerEngine* ServerEngineOf(const TzbSqlRootNode& aNode) {
  TzbSqlDatabaseProxy* proxy = aNode.Database();
  TzbAbstractDatabase* database = proxy ? proxy->ServerDatabase() : nullptr;
  return database ? database->GetServerEngine() : nullptr;
}

// Refuses a name outside the script folder before a resolver sees it: the
// loader rule, and the file opened beneath the folder, so that a symbolic
// link leading out is refused as well.
void CheckAssemblyFile(const TzbSqlRootNode& aNode, const std::string& aName) {
  const std::string folder = zbSqlScriptFolder(zbSqlLoaderSettingsOf(ServerEngineOf(aNode)));
  const std::string path = zbSqlLoaderPath(folder, aName);
  const int fd = zbOpenFileBeneath(folder, path.substr(folder.size()));
  ::close(fd);
}

}  // namespace

void zbRegisterAssemblyResolverClass(const std::string& aClassName, TzbAssemblyResolverMaker aMaker) {
  TAssemblyClasses& classes = AssemblyClasses();
  std::lock_guard guard(classes.Lock);
  classes.Makers[ClassKey(aClassName)] = aMaker;
}

void zbUnregisterAssemblyResolverClass(const std::string& aClassName) {
  TAssemblyClasses& classes = AssemblyClasses();
  std::lock_guard guard(classes.Lock);
  classes.Makers.erase(ClassKey(aClassName));
}

TzbAssemblyResolverMaker zbFindAssemblyResolverClass(const std::string& aClassName) {
  TAssemblyClasses& classes = AssemblyClasses();
  std::lock_guard guard(classes.Lock);
  const auto it = classes.Makers.find(ClassKey(aClassName));
  return it == classes.Makers.end() ? nullptr : it->second;
}

uint32_t TzbsqlCREATEASSEMBLY::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  RefuseInNoProcessingMode("CREATE ASSEMBLY");
  RequireAdministrator(*this);
  TzbSqlDatabaseProxy* proxy = Database();
  TzbSqlPSMDictionary* routines = proxy ? proxy->PsmDictionary() : nullptr;
  std::unique_ptr<TzbSqlPSMDictionaryHold> hold;
  if (routines) hold = std::make_unique<TzbSqlPSMDictionaryHold>(*routines);
  const std::string name = fAssemblyName.Str();
  std::lock_guard guard(AssemblyLock());
  if (FindResolver(name, false))
    throw EzbInternalSQLException("An ASSEMBLY with this name [%s] is already loaded.", {name});
  const TzbAssemblyResolverMaker maker = zbFindAssemblyResolverClass("TzbAssemblyResolver_" + fAssemblyType);
  if (!maker) throw EzbInternalSQLException("The ASSEMBLY type [%s] not supported.", {fAssemblyType});
  const std::string path = fAssemblyPath.Str();
  CheckAssemblyFile(*this, path);
  std::unique_ptr<TzbBaseSqlFunctionResolver> resolver(maker());
  resolver->SetSqlName(name);
  resolver->SetStorageInfo(path);
  resolver->LoadAllFunctions(proxy);
  zbSqlServerWideResolverHub()->AddResolver(resolver.release());
  return 0;
}

uint32_t TzbsqlDROPASSEMBLY::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  RefuseInNoProcessingMode("DROP ASSEMBLY");
  RequireAdministrator(*this);
  TzbSqlDatabaseProxy* proxy = Database();
  TzbSqlPSMDictionary* routines = proxy ? proxy->PsmDictionary() : nullptr;
  std::unique_ptr<TzbSqlPSMDictionaryHold> hold;
  if (routines) hold = std::make_unique<TzbSqlPSMDictionaryHold>(*routines);
  const std::string name = fAssemblyName.Str();
  std::lock_guard guard(AssemblyLock());
  TzbBaseSqlFunctionResolver* resolver = FindResolver(name, true);
  if (!resolver) {
    if (fCheckExists) return 0;
    throw EzbInternalSQLException("An ASSEMBLY with this name [%s] is not loaded.", {name});
  }
  // Its destructor takes it out of every hub.
  delete resolver;
  return 0;
}
