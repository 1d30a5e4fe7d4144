#include "script/zbscrBinding.h"

#include <cstring>

#include "script/zbscrLexer.h"

using K = TzbBindingKind;
using R = TzbBindingRun;

bool zbBindingHasStep(const TzbBindingUnit& aUnit, TzbBindingStep aStep) noexcept {
  if (aStep == TzbBindingStep::Declare) return true;
  for (const TzbBindingRow& row : aUnit.Rows) {
    if (aStep == TzbBindingStep::Classes && (row.Kind == K::Class || row.Kind == K::ForwardClass) && row.Native)
      return true;
    if (aStep == TzbBindingStep::Routines && row.Kind == K::Routine) return true;
  }
  return false;
}

namespace {

void DeclareRow(const TzbBindingRow& aRow, TzbScriptCompiler& aCompiler, TzbScriptClass*& aClass,
                TzbScriptInterface*& aIntf) {
  switch (aRow.Kind) {
    case K::Constant: {
      TzbScriptConstant* c = aCompiler.AddConstantN(aRow.Name, aRow.Text);
      if (aRow.Str) c->SetString(aRow.Str);
      else if (zbScriptKey(aRow.Text) == "LONGWORD" || zbScriptKey(aRow.Text) == "CARDINAL")
        c->SetUInt(static_cast<uint64_t>(aRow.Int));
      else c->SetInt(aRow.Int);
      break;
    }
    case K::Type:
      aCompiler.AddTypeS(aRow.Name, aRow.Text);
      break;
    case K::ForwardClass:
      aClass = aCompiler.AddClassN(aCompiler.FindClass(aRow.Text), aRow.Name);
      aIntf = nullptr;
      break;
    case K::Class:
      aClass = aCompiler.AddClassN(aCompiler.FindClass(aRow.Text), aRow.Name);
      aIntf = nullptr;
      break;
    case K::Method:
      if (aClass) aClass->RegisterMethod(aRow.Text);
      break;
    case K::Property:
      if (aClass && aClass->RegisterProperty(aRow.Name, aRow.Text, aRow.Access) && aRow.Default)
        aClass->SetDefaultPropery(aRow.Name);
      break;
    case K::Interface:
      aIntf = aCompiler.AddInterface(aCompiler.FindInterface(aRow.Text), aRow.Guid, aRow.Name);
      aClass = nullptr;
      break;
    case K::InterfaceMethod:
      if (aIntf) aIntf->RegisterMethod(aRow.Text);
      break;
    case K::Routine:
      aCompiler.AddDelphiFunction(aRow.Text);
      break;
  }
}

void RegisterMember(const TzbBindingRow& aRow, TzbScriptRuntimeClass& aClass) {
  switch (aRow.Run) {
    case R::Method:
      if (aRow.Entry) aClass.RegisterMethod(aRow.Entry(), aRow.Name);
      break;
    case R::VirtualMethod:
      if (aRow.Entry) aClass.RegisterVirtualMethod(aRow.Entry(), aRow.Name);
      break;
    case R::Constructor:
      if (aRow.Entry) aClass.RegisterConstructor(aRow.Entry(), aRow.Name);
      break;
    case R::VirtualConstructor:
      if (aRow.Entry) aClass.RegisterVirtualConstructor(aRow.Entry(), aRow.Name);
      break;
    case R::PropertyHelpers:
      aClass.RegisterPropertyHelper(aRow.Entry ? aRow.Entry() : TzbScriptEntry(),
                                    aRow.Write ? aRow.Write() : TzbScriptEntry(), aRow.Name);
      break;
    case R::None:
    case R::DeclaredOnly:
    case R::Routine:
      break;
  }
}

}  // namespace

void zbBindingDeclare(const TzbBindingUnit& aUnit, TzbScriptCompiler& aCompiler) noexcept {
  TzbScriptClass* cls = nullptr;
  TzbScriptInterface* intf = nullptr;
  for (const TzbBindingRow& row : aUnit.Rows) {
    try {
      DeclareRow(row, aCompiler, cls, intf);
    } catch (...) {
      // The compiler keeps what it took before; the row is simply absent.
      if (row.Kind == K::Class || row.Kind == K::ForwardClass) cls = nullptr;
      if (row.Kind == K::Interface) intf = nullptr;
    }
  }
}

void zbBindingRegisterClasses(const TzbBindingUnit& aUnit, TzbScriptClassImporter& aImporter) noexcept {
  for (const TzbBindingRow& row : aUnit.Rows) {
    if (row.Kind != K::ForwardClass || !row.Native) continue;
    try {
      row.Native(aImporter);
    } catch (...) {
    }
  }
  TzbScriptRuntimeClass* rc = nullptr;
  for (const TzbBindingRow& row : aUnit.Rows) {
    try {
      if (row.Kind == K::Class) rc = row.Native ? row.Native(aImporter) : nullptr;
      else if (row.Kind == K::ForwardClass || row.Kind == K::Interface) rc = nullptr;
      else if (row.Kind == K::Method || row.Kind == K::Property) {
        if (rc) RegisterMember(row, *rc);
      }
    } catch (...) {
      if (row.Kind == K::Class) rc = nullptr;
    }
  }
}

void zbBindingRegisterRoutines(const TzbBindingUnit& aUnit, TzbScriptExec& aExec) noexcept {
  for (const TzbBindingRow& row : aUnit.Rows) {
    if (row.Kind != K::Routine || !row.Entry) continue;
    try {
      aExec.RegisterDelphiFunction(row.Entry(), row.Name);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------- hosts

namespace {

using S = TzbBindingStep;

// The output cache declaration of the engines, the engine types and the
// component framework units, then the platform's units. The engines switch
// on routines of external libraries between the component framework and the
// date and time units; this system has none, so a program declaring an
// external routine does not compile, and the list has no row for it.
#define ZBB_PASCAL_COMPILE                                                                                   \
  {kzbUnitEngineOutputCache, S::Declare}, {kzbUnitStdBaseClasses, S::Declare}, {kzbUnitStdClasses, S::Declare}, \
      {"zbuPSI_zbllTypes", S::Declare}, {"zbuPSI_zbllComponent", S::Declare}, {kzbUnitStdDateTime, S::Declare}, \
      {kzbUnitStdSysUtils, S::Declare}
#define ZBB_PASCAL_RUN                                                                                     \
  {kzbUnitEngineOutputCache, S::Classes}, {kzbUnitStdBaseClasses, S::Classes}, {kzbUnitStdSysUtils, S::Routines}, \
      {kzbUnitStdClasses, S::Classes}, {"zbuPSI_zbllComponent", S::Classes},                                 \
      {"zbuPSI_zbllComponent", S::Routines}, {kzbUnitStdDateTime, S::Routines}
#define ZBB_SERVER_COMPILE                                                                              \
  ZBB_PASCAL_COMPILE, {"zbuPSI_zbsdServerEngine", S::Declare}, {"zbuPSI_zbsrServerEngine", S::Declare}, \
      {kzbUnitStdDataSets, S::Declare}, {"zbuPSI_zbdb", S::Declare}, {"zbuPSI_zbdbBackupController", S::Declare}
#define ZBB_SERVER_RUN                                                                                   \
  ZBB_PASCAL_RUN, {"zbuPSI_zbsdServerEngine", S::Classes}, {"zbuPSI_zbsdServerEngine", S::Routines},     \
      {"zbuPSI_zbsrServerEngine", S::Classes}, {kzbUnitStdDataSets, S::Classes}, {"zbuPSI_zbdb", S::Classes}, \
      {"zbuPSI_zbdbBackupController", S::Classes}
#define ZBB_ROPS_COMPILE                                                                                 \
  {kzbUnitStdBaseClasses, S::Declare}, {kzbUnitStdDateTime, S::Declare}, {kzbUnitStdClasses, S::Declare}, \
      {kzbUnitStdSysUtils, S::Declare}, {"zbuPSI_zbWebServer", S::Declare},                               \
      {"zbuPSI_zbllSimpleOutputCache", S::Declare}
#define ZBB_ROPS_RUN                                                                                           \
  {kzbUnitStdBaseClasses, S::Classes}, {kzbUnitStdDateTime, S::Routines}, {kzbUnitStdClasses, S::Classes},      \
      {kzbUnitStdSysUtils, S::Routines}, {"zbuPSI_zbWebServer", S::Classes},                                    \
      {"zbuPSI_zbllSimpleOutputCache", S::Classes}

constexpr TzbBindingImport kPascalCompile[] = {ZBB_PASCAL_COMPILE};
constexpr TzbBindingImport kPascalRun[] = {ZBB_PASCAL_RUN};
constexpr TzbBindingImport kServerCompile[] = {ZBB_SERVER_COMPILE};
constexpr TzbBindingImport kServerRun[] = {ZBB_SERVER_RUN};
constexpr TzbBindingImport kRopsCompile[] = {ZBB_ROPS_COMPILE};
constexpr TzbBindingImport kRopsRun[] = {ZBB_ROPS_RUN};
// The ".zbscript" processor runs everything the ".rops" one imports first.
constexpr TzbBindingImport kZbscriptCompile[] = {
    ZBB_ROPS_COMPILE,
    {"zbuPSI_zbllTypes", S::Declare},
    {"zbuPSI_zbllComponent", S::Declare},
    {"zbuPSI_zbServerLink", S::Declare},
    {"zbuPSI_zbsdServerEngine", S::Declare},
    {"zbuPSI_zbsrServerEngine", S::Declare},
    {"uPSI_zbsrSystemStorage", S::Declare},
    {"zbuPSI_zbsdDataDictionary", S::Declare},
    {kzbUnitStdDataSets, S::Declare},
    {"zbuPSI_zbdb", S::Declare},
    {"zbuPSI_zbdbBackupController", S::Declare},
};
constexpr TzbBindingImport kZbscriptRun[] = {
    ZBB_ROPS_RUN,
    {"zbuPSI_zbllComponent", S::Routines},
    {"zbuPSI_zbllComponent", S::Classes},
    {"zbuPSI_zbServerLink", S::Classes},
    {"zbuPSI_zbsdServerEngine", S::Classes},
    {"zbuPSI_zbsdServerEngine", S::Routines},
    {"zbuPSI_zbsrServerEngine", S::Classes},
    {"uPSI_zbsrSystemStorage", S::Classes},
    {"zbuPSI_zbsdDataDictionary", S::Classes},
    {"uPSI_zbsrSystemStorage", S::Routines},
    {kzbUnitStdDataSets, S::Classes},
    {"zbuPSI_zbdb", S::Classes},
    {"zbuPSI_zbdb", S::Routines},
    {"zbuPSI_zbdbBackupController", S::Classes},
};
// The SQL script engine: the server script engine's imports, then its own.
constexpr TzbBindingImport kSqlCompile[] = {
    ZBB_SERVER_COMPILE,
    {"uPSI_zbsdTypes", S::Declare},
    {"uPSI_zbsqlPSM", S::Declare},
    {"uPSI_zbsqlFunctionsScript", S::Declare},
    {"zbuPSI_zbdb", S::Declare},
};
constexpr TzbBindingImport kSqlRun[] = {
    ZBB_SERVER_RUN,
    {"uPSI_zbsqlPSM", S::Classes},
    {"uPSI_zbsqlFunctionsScript", S::Classes},
    {"zbuPSI_zbdb", S::Classes},
};

#undef ZBB_PASCAL_COMPILE
#undef ZBB_PASCAL_RUN
#undef ZBB_SERVER_COMPILE
#undef ZBB_SERVER_RUN
#undef ZBB_ROPS_COMPILE
#undef ZBB_ROPS_RUN

}  // namespace

const TzbBindingHost kzbHostPascalScriptEngine{"TzbPascalScriptEngine", kPascalCompile, kPascalRun};
const TzbBindingHost kzbHostServerScriptEngine{"TzbServerScriptEngine", kServerCompile, kServerRun};
const TzbBindingHost kzbHostROPSProcessor{"TzbROPSProcessor", kRopsCompile, kRopsRun};
const TzbBindingHost kzbHostScriptProcessor{"TzbScriptProcessor", kZbscriptCompile, kZbscriptRun};
const TzbBindingHost kzbHostSQLScriptEngine{"TzbSQLScriptEngine", kSqlCompile, kSqlRun};

std::span<const TzbBindingHost* const> zbBindingHosts() noexcept {
  static const TzbBindingHost* const kHosts[] = {&kzbHostPascalScriptEngine, &kzbHostServerScriptEngine,
                                                 &kzbHostROPSProcessor, &kzbHostScriptProcessor,
                                                 &kzbHostSQLScriptEngine};
  return kHosts;
}

const TzbBindingUnit* zbBindingFind(TzbBindingCatalogue aCatalogue, const std::string& aName) noexcept {
  for (const TzbBindingUnit* u : aCatalogue)
    if (u && aName == u->Name) return u;
  return nullptr;
}

std::vector<std::string> zbBindingCompImport(const TzbBindingHost& aHost, TzbBindingCatalogue aCatalogue,
                                             TzbScriptCompiler& aCompiler) {
  std::vector<std::string> missing;
  for (const TzbBindingImport& imp : aHost.Compile) {
    const TzbBindingUnit* u = zbBindingFind(aCatalogue, imp.Unit);
    if (!u) {
      missing.emplace_back(imp.Unit);
      continue;
    }
    zbBindingDeclare(*u, aCompiler);
  }
  return missing;
}

std::vector<std::string> zbBindingExecImport(const TzbBindingHost& aHost, TzbBindingCatalogue aCatalogue,
                                             TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) {
  std::vector<std::string> missing;
  for (const TzbBindingImport& imp : aHost.Run) {
    const TzbBindingUnit* u = zbBindingFind(aCatalogue, imp.Unit);
    if (!u) {
      missing.emplace_back(imp.Unit);
      continue;
    }
    if (imp.Step == TzbBindingStep::Classes) zbBindingRegisterClasses(*u, aImporter);
    else if (imp.Step == TzbBindingStep::Routines) zbBindingRegisterRoutines(*u, aExec);
  }
  return missing;
}
