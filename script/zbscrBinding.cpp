#include "script/zbscrBinding.h"

#include <cstring>

#include "script/zbscrLexer.h"

using BindK = TzbBindingKind;
using BindR = TzbBindingRun;

bool zbBindingHasStep(const TzbBindingUnit& aUnit, TzbBindingStep aStep) noexcept {
  if (aStep == TzbBindingStep::Declare) return true;
  for (const TzbBindingRow& row : aUnit.Rows) {
    if (aStep == TzbBindingStep::Classes && (row.Kind == BindK::Class || row.Kind == BindK::ForwardClass) && row.Native)
      return true;
    if (aStep == TzbBindingStep::Routines && row.Kind == BindK::Routine) return true;
  }
  return false;
}

namespace {

void DeclareRow(const TzbBindingRow& aRow, TzbScriptCompiler& aCompiler, TzbScriptClass*& aClass,
                TzbScriptInterface*& aIntf) {
  switch (aRow.Kind) {
    case BindK::Constant: {
      TzbScriptConstant* c = aCompiler.AddConstantN(aRow.Name, aRow.Text);
      if (aRow.Str) c->SetString(aRow.Str);
      else if (zbScriptKey(aRow.Text) == "LONGWORD" || zbScriptKey(aRow.Text) == "CARDINAL")
        c->SetUInt(static_cast<uint64_t>(aRow.Int));
      else c->SetInt(aRow.Int);
      break;
    }
    case BindK::Type:
      aCompiler.AddTypeS(aRow.Name, aRow.Text);
      break;
    case BindK::ForwardClass:
      aClass = aCompiler.AddClassN(aCompiler.FindClass(aRow.Text), aRow.Name);
      aIntf = nullptr;
      break;
    case BindK::Class:
      aClass = aCompiler.AddClassN(aCompiler.FindClass(aRow.Text), aRow.Name);
      aIntf = nullptr;
      break;
    case BindK::Method:
      if (aClass) aClass->RegisterMethod(aRow.Text);
      break;
    case BindK::Property:
      if (aClass && aClass->RegisterProperty(aRow.Name, aRow.Text, aRow.Access) && aRow.Default)
        aClass->SetDefaultPropery(aRow.Name);
      break;
    case BindK::Interface:
      aIntf = aCompiler.AddInterface(aCompiler.FindInterface(aRow.Text), aRow.Guid, aRow.Name);
      aClass = nullptr;
      break;
    case BindK::InterfaceMethod:
      if (aIntf) aIntf->RegisterMethod(aRow.Text);
      break;
    case BindK::Routine:
      aCompiler.AddDelphiFunction(aRow.Text);
      break;
  }
}

void RegisterMember(const TzbBindingRow& aRow, TzbScriptRuntimeClass& aClass) {
  switch (aRow.Run) {
    case BindR::Method:
      if (aRow.Entry) aClass.RegisterMethod(aRow.Entry(), aRow.Name);
      break;
    case BindR::VirtualMethod:
      if (aRow.Entry) aClass.RegisterVirtualMethod(aRow.Entry(), aRow.Name);
      break;
    case BindR::Constructor:
      if (aRow.Entry) aClass.RegisterConstructor(aRow.Entry(), aRow.Name);
      break;
    case BindR::VirtualConstructor:
      if (aRow.Entry) aClass.RegisterVirtualConstructor(aRow.Entry(), aRow.Name);
      break;
    case BindR::PropertyHelpers:
      aClass.RegisterPropertyHelper(aRow.Entry ? aRow.Entry() : TzbScriptEntry(),
                                    aRow.Write ? aRow.Write() : TzbScriptEntry(), aRow.Name);
      break;
    case BindR::None:
    case BindR::DeclaredOnly:
    case BindR::Routine:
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
      if (row.Kind == BindK::Class || row.Kind == BindK::ForwardClass) cls = nullptr;
      if (row.Kind == BindK::Interface) intf = nullptr;
    }
  }
}

void zbBindingRegisterClasses(const TzbBindingUnit& aUnit, TzbScriptClassImporter& aImporter) noexcept {
  for (const TzbBindingRow& row : aUnit.Rows) {
    if (row.Kind != BindK::ForwardClass || !row.Native) continue;
    try {
      row.Native(aImporter);
    } catch (...) {
    }
  }
  TzbScriptRuntimeClass* rc = nullptr;
  for (const TzbBindingRow& row : aUnit.Rows) {
    try {
      if (row.Kind == BindK::Class) rc = row.Native ? row.Native(aImporter) : nullptr;
      else if (row.Kind == BindK::ForwardClass || row.Kind == BindK::Interface) rc = nullptr;
      else if (row.Kind == BindK::Method || row.Kind == BindK::Property) {
        if (rc) RegisterMember(row, *rc);
      }
    } catch (...) {
      if (row.Kind == BindK::Class) rc = nullptr;
    }
  }
}

void zbBindingRegisterRoutines(const TzbBindingUnit& aUnit, TzbScriptExec& aExec) noexcept {
  for (const TzbBindingRow& row : aUnit.Rows) {
    if (row.Kind != BindK::Routine || !row.Entry) continue;
    try {
      aExec.RegisterDelphiFunction(row.Entry(), row.Name);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------- hosts

namespace {

using BindS = TzbBindingStep;

// The output cache declaration of the engines, the engine types and the
// component framework units, then the platform's units. The engines switch
// on routines of external libraries between the component framework and the
// date and time units; this system has none, so a program declaring an
// external routine does not compile, and the list has no row for it.
#define ZBB_PASCAL_COMPILE                                                                                   \
  {kzbUnitEngineOutputCache, BindS::Declare}, {kzbUnitStdBaseClasses, BindS::Declare}, {kzbUnitStdClasses, BindS::Declare}, \
      {"zbuPSI_zbllTypes", BindS::Declare}, {"zbuPSI_zbllComponent", BindS::Declare}, {kzbUnitStdDateTime, BindS::Declare}, \
      {kzbUnitStdSysUtils, BindS::Declare}
#define ZBB_PASCAL_RUN                                                                                     \
  {kzbUnitEngineOutputCache, BindS::Classes}, {kzbUnitStdBaseClasses, BindS::Classes}, {kzbUnitStdSysUtils, BindS::Routines}, \
      {kzbUnitStdClasses, BindS::Classes}, {"zbuPSI_zbllComponent", BindS::Classes},                                 \
      {"zbuPSI_zbllComponent", BindS::Routines}, {kzbUnitStdDateTime, BindS::Routines}
#define ZBB_SERVER_COMPILE                                                                              \
  ZBB_PASCAL_COMPILE, {"zbuPSI_zbsdServerEngine", BindS::Declare}, {"zbuPSI_zbsrServerEngine", BindS::Declare}, \
      {kzbUnitStdDataSets, BindS::Declare}, {"zbuPSI_zbdb", BindS::Declare}, {"zbuPSI_zbdbBackupController", BindS::Declare}
#define ZBB_SERVER_RUN                                                                                   \
  ZBB_PASCAL_RUN, {"zbuPSI_zbsdServerEngine", BindS::Classes}, {"zbuPSI_zbsdServerEngine", BindS::Routines},     \
      {"zbuPSI_zbsrServerEngine", BindS::Classes}, {kzbUnitStdDataSets, BindS::Classes}, {"zbuPSI_zbdb", BindS::Classes}, \
      {"zbuPSI_zbdbBackupController", BindS::Classes}
#define ZBB_ROPS_COMPILE                                                                                 \
  {kzbUnitStdBaseClasses, BindS::Declare}, {kzbUnitStdDateTime, BindS::Declare}, {kzbUnitStdClasses, BindS::Declare}, \
      {kzbUnitStdSysUtils, BindS::Declare}, {"zbuPSI_zbWebServer", BindS::Declare},                               \
      {"zbuPSI_zbllSimpleOutputCache", BindS::Declare}
#define ZBB_ROPS_RUN                                                                                           \
  {kzbUnitStdBaseClasses, BindS::Classes}, {kzbUnitStdDateTime, BindS::Routines}, {kzbUnitStdClasses, BindS::Classes},      \
      {kzbUnitStdSysUtils, BindS::Routines}, {"zbuPSI_zbWebServer", BindS::Classes},                                    \
      {"zbuPSI_zbllSimpleOutputCache", BindS::Classes}

constexpr TzbBindingImport kPascalCompile[] = {ZBB_PASCAL_COMPILE};
constexpr TzbBindingImport kPascalRun[] = {ZBB_PASCAL_RUN};
constexpr TzbBindingImport kServerCompile[] = {ZBB_SERVER_COMPILE};
constexpr TzbBindingImport kServerRun[] = {ZBB_SERVER_RUN};
constexpr TzbBindingImport kRopsCompile[] = {ZBB_ROPS_COMPILE};
constexpr TzbBindingImport kRopsRun[] = {ZBB_ROPS_RUN};
// The ".zbscript" processor runs everything the ".rops" one imports first.
constexpr TzbBindingImport kZbscriptCompile[] = {
    ZBB_ROPS_COMPILE,
    {"zbuPSI_zbllTypes", BindS::Declare},
    {"zbuPSI_zbllComponent", BindS::Declare},
    {"zbuPSI_zbServerLink", BindS::Declare},
    {"zbuPSI_zbsdServerEngine", BindS::Declare},
    {"zbuPSI_zbsrServerEngine", BindS::Declare},
    {"uPSI_zbsrSystemStorage", BindS::Declare},
    {"zbuPSI_zbsdDataDictionary", BindS::Declare},
    {kzbUnitStdDataSets, BindS::Declare},
    {"zbuPSI_zbdb", BindS::Declare},
    {"zbuPSI_zbdbBackupController", BindS::Declare},
};
constexpr TzbBindingImport kZbscriptRun[] = {
    ZBB_ROPS_RUN,
    {"zbuPSI_zbllComponent", BindS::Routines},
    {"zbuPSI_zbllComponent", BindS::Classes},
    {"zbuPSI_zbServerLink", BindS::Classes},
    {"zbuPSI_zbsdServerEngine", BindS::Classes},
    {"zbuPSI_zbsdServerEngine", BindS::Routines},
    {"zbuPSI_zbsrServerEngine", BindS::Classes},
    {"uPSI_zbsrSystemStorage", BindS::Classes},
    {"zbuPSI_zbsdDataDictionary", BindS::Classes},
    {"uPSI_zbsrSystemStorage", BindS::Routines},
    {kzbUnitStdDataSets, BindS::Classes},
    {"zbuPSI_zbdb", BindS::Classes},
    {"zbuPSI_zbdb", BindS::Routines},
    {"zbuPSI_zbdbBackupController", BindS::Classes},
};
// The SQL script engine: the server script engine's imports, then its own.
constexpr TzbBindingImport kSqlCompile[] = {
    ZBB_SERVER_COMPILE,
    {"uPSI_zbsdTypes", BindS::Declare},
    {"uPSI_zbsqlPSM", BindS::Declare},
    {"uPSI_zbsqlFunctionsScript", BindS::Declare},
    {"zbuPSI_zbdb", BindS::Declare},
};
constexpr TzbBindingImport kSqlRun[] = {
    ZBB_SERVER_RUN,
    {"uPSI_zbsqlPSM", BindS::Classes},
    {"uPSI_zbsqlFunctionsScript", BindS::Classes},
    {"zbuPSI_zbdb", BindS::Classes},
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
