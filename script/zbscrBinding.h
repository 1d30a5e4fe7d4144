#pragma once
// Binding units: what scripts see of a native unit, as one constant table.
//
// A unit's rows, in the order the compiler takes them (constants, forward
// classes, types and classes in dependency order, routines last), give each
// declaration's text as the compiler reads it and, for members and routines,
// the native entry made with the templates of zbscrBridge. Three steps walk
// the table; each takes only the platform object it is given and keeps
// nothing between calls:
//
//   zbBindingDeclare(unit, compiler)         every row, in order
//   zbBindingRegisterClasses(unit, importer) forward classes first, without
//                                            members; then each class with its
//                                            members and property helpers
//   zbBindingRegisterRoutines(unit, exec)    the routines
//
// A declaration naming a type unknown at that moment, or whose text does not
// read, is dropped by the compiler and listed in its DroppedDeclarations; the
// step goes on. A member or routine declared without an entry (declared
// only) compiles in a script, which then fails to load.
//
// Hosts import units by name from lists (TzbBindingHost) in their own order:
// the declaration steps on every compile into a cleared compiler, the
// registration steps into a fresh importer and a cleared executor.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "script/zbscrExec.h"

enum class TzbBindingKind : uint8_t {
  Constant,         // Name; Text: type name ("LongWord", "LongInt", "Integer", "String"); Int or Str
  Type,             // Name; Text: the declaration
  ForwardClass,     // Name; script parent TOBJECT, no members
  Class,            // Name; Text: the script parent's name; the members follow
  Method,           // Name; Text: "Procedure ...", "Function ..." or "Constructor ..."
  Property,         // Name; Text: the type text (an indexed one: element type, then index types)
  Interface,        // Name; Text: the parent interface; Guid; the methods follow
  InterfaceMethod,  // Name; Text: the method's declaration
  Routine,          // Name; Text: the routine's declaration
};

// What the run time binds a member or routine to.
enum class TzbBindingRun : uint8_t {
  None,  // rows that declare only (constants, types, classes, interfaces)
  DeclaredOnly,
  Method,
  VirtualMethod,
  Constructor,
  VirtualConstructor,
  PropertyHelpers,
  Routine,
};

using TzbBindingEntryMaker = TzbScriptEntry (*)();
using TzbBindingClassMaker = TzbScriptRuntimeClass* (*)(TzbScriptClassImporter& aImporter);

struct TzbBindingRow {
  TzbBindingKind Kind = TzbBindingKind::Type;
  const char* Name = "";
  const char* Text = "";
  TzbBindingRun Run = TzbBindingRun::None;
  TzbBindingEntryMaker Entry = nullptr;  // the member, routine or read helper
  TzbBindingEntryMaker Write = nullptr;  // a property's write helper
  TzbBindingClassMaker Native = nullptr;  // classes: registers the native class
  TzbScriptAccess Access = TzbScriptAccess::ReadWrite;
  bool Default = false;        // the class's default property
  bool Dropped = false;        // the compiler drops it in every host (an undeclared type)
  const char* Guid = "";       // interfaces
  int64_t Int = 0;             // integer constants (LongWord ones as their unsigned value)
  const char* Str = nullptr;   // string constants
};

// Row makers, so that the tables read as the declarations do.
constexpr TzbBindingRow zbbConst(const char* aName, const char* aType, int64_t aValue) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::Constant;
  r.Name = aName;
  r.Text = aType;
  r.Int = aValue;
  return r;
}
constexpr TzbBindingRow zbbConstStr(const char* aName, const char* aValue) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::Constant;
  r.Name = aName;
  r.Text = "String";
  r.Str = aValue;
  return r;
}
constexpr TzbBindingRow zbbType(const char* aName, const char* aText) {
  TzbBindingRow r;
  r.Name = aName;
  r.Text = aText;
  return r;
}
constexpr TzbBindingRow zbbForward(const char* aName, TzbBindingClassMaker aNative = nullptr) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::ForwardClass;
  r.Name = aName;
  r.Text = "TOBJECT";
  r.Native = aNative;
  return r;
}
constexpr TzbBindingRow zbbClass(const char* aName, const char* aParent, TzbBindingClassMaker aNative = nullptr) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::Class;
  r.Name = aName;
  r.Text = aParent;
  r.Native = aNative;
  return r;
}
// A member: aRun is Method, VirtualMethod, Constructor or VirtualConstructor
// with an entry, or DeclaredOnly without.
constexpr TzbBindingRow zbbMethod(const char* aName, const char* aText, TzbBindingRun aRun,
                                  TzbBindingEntryMaker aEntry = nullptr) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::Method;
  r.Name = aName;
  r.Text = aText;
  r.Run = aRun;
  r.Entry = aEntry;
  return r;
}
// A property: its helpers (either may be missing), or none at all for a
// declared-only one.
constexpr TzbBindingRow zbbProp(const char* aName, const char* aType, TzbScriptAccess aAccess,
                                TzbBindingEntryMaker aRead, TzbBindingEntryMaker aWrite, bool aDefault = false) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::Property;
  r.Name = aName;
  r.Text = aType;
  r.Access = aAccess;
  r.Run = aRead || aWrite ? TzbBindingRun::PropertyHelpers : TzbBindingRun::DeclaredOnly;
  r.Entry = aRead;
  r.Write = aWrite;
  r.Default = aDefault;
  return r;
}
constexpr TzbBindingRow zbbIntf(const char* aName, const char* aParent, const char* aGuid) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::Interface;
  r.Name = aName;
  r.Text = aParent;
  r.Guid = aGuid;
  return r;
}
constexpr TzbBindingRow zbbIntfMethod(const char* aName, const char* aText) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::InterfaceMethod;
  r.Name = aName;
  r.Text = aText;
  return r;
}
// A routine; without an entry it is declared only.
constexpr TzbBindingRow zbbRoutine(const char* aName, const char* aText, TzbBindingEntryMaker aEntry = nullptr) {
  TzbBindingRow r;
  r.Kind = TzbBindingKind::Routine;
  r.Name = aName;
  r.Text = aText;
  r.Run = aEntry ? TzbBindingRun::Routine : TzbBindingRun::DeclaredOnly;
  r.Entry = aEntry;
  return r;
}
// A row that every host's compiler drops (it names a type no unit declares).
constexpr TzbBindingRow zbbDropped(TzbBindingRow aRow) {
  aRow.Dropped = true;
  return aRow;
}

struct TzbBindingUnit {
  const char* Name;
  std::span<const TzbBindingRow> Rows;
};

enum class TzbBindingStep : uint8_t { Declare, Classes, Routines };

// Whether the unit has the step: every unit declares; one with classes
// registers them; one with routines registers those.
bool zbBindingHasStep(const TzbBindingUnit& aUnit, TzbBindingStep aStep) noexcept;

// The three steps. None raises into its host: a row whose native code
// raises is left out and the step goes on.
void zbBindingDeclare(const TzbBindingUnit& aUnit, TzbScriptCompiler& aCompiler) noexcept;
void zbBindingRegisterClasses(const TzbBindingUnit& aUnit, TzbScriptClassImporter& aImporter) noexcept;
void zbBindingRegisterRoutines(const TzbBindingUnit& aUnit, TzbScriptExec& aExec) noexcept;

// ---------------------------------------------------------------- hosts

struct TzbBindingImport {
  const char* Unit;
  TzbBindingStep Step;
};

// A host's imports: the declaration steps of its compile-time import and
// the registration steps of its run-time import, each in the host's order.
struct TzbBindingHost {
  const char* Name;
  std::span<const TzbBindingImport> Compile;
  std::span<const TzbBindingImport> Run;
};

using TzbBindingCatalogue = std::span<const TzbBindingUnit* const>;

// Names of the units of the hosts' lists.
inline constexpr const char* kzbUnitStdBaseClasses = "zbscrStdBaseClasses";
inline constexpr const char* kzbUnitStdClasses = "zbscrStdClasses";
inline constexpr const char* kzbUnitStdDateTime = "zbscrStdDateTime";
inline constexpr const char* kzbUnitStdSysUtils = "zbscrStdSysUtils";
inline constexpr const char* kzbUnitStdDataSets = "zbscrStdDataSets";
inline constexpr const char* kzbUnitEngineOutputCache = "zbscrEngineOutputCache";

// TzbPascalScriptEngine, TzbServerScriptEngine, the ".rops" and
// ".zbscript" page processors and the SQL script engine.
extern const TzbBindingHost kzbHostPascalScriptEngine;
extern const TzbBindingHost kzbHostServerScriptEngine;
extern const TzbBindingHost kzbHostROPSProcessor;
extern const TzbBindingHost kzbHostScriptProcessor;
extern const TzbBindingHost kzbHostSQLScriptEngine;
std::span<const TzbBindingHost* const> zbBindingHosts() noexcept;

const TzbBindingUnit* zbBindingFind(TzbBindingCatalogue aCatalogue, const std::string& aName) noexcept;

// Runs the host's declaration steps (registration steps) of the units in
// aCatalogue, in the host's order; the names of listed units the catalogue
// lacks, which are skipped.
std::vector<std::string> zbBindingCompImport(const TzbBindingHost& aHost, TzbBindingCatalogue aCatalogue,
                                             TzbScriptCompiler& aCompiler);
std::vector<std::string> zbBindingExecImport(const TzbBindingHost& aHost, TzbBindingCatalogue aCatalogue,
                                             TzbScriptExec& aExec, TzbScriptClassImporter& aImporter);
