#pragma once
// TzbScriptCompiler: declarations of a host, then the compile of one program.
//
//   Create ──declare (AddTypeS, AddClassN, ...)──> declared ──Compile──> compiled
//      ^                                               |  ^                 |
//      └───────────────────── Clear ───────────────────┘  └─ Compile again ─┘
//
// A host declares what scripts see, through the operations below, then
// compiles. A declaration naming a type unknown at that moment is dropped and
// kept as an entry of DroppedDeclarations, never a message; of two
// declarations of one name the later is seen. Compile stops at the first
// error, which is the program's (or a unit's) first in text order; its
// message has a text from the table of zbscrMessages, a row and a column
// counted from 1. The compiled form (Program) is internal to the process.
//
// Units: "uses Name" for a unit no import supplies asks the unknown-unit
// handler for its text, given the unit's identifier only. A unit is compiled
// once per program; a cycle and nesting deeper than 32 units are errors.
//
// One compiler per thread; compilers share nothing.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "script/zbscrParser.h"
#include "script/zbscrTypes.h"

struct TzbScriptMessage {
  TzbScriptMsg Kind;
  std::string Text;
  uint32_t Row = 0;
  uint32_t Col = 0;
  std::string Unit;  // empty for the program text
};

// A host declaration the compiler did not take.
struct TzbScriptDroppedDeclaration {
  std::string Name;         // member, routine, type or constant
  std::string ClassName;    // the class or interface of a member; empty otherwise
  std::string UnknownType;  // the type it named ("untyped" for an untyped parameter);
                            // empty when the text did not read
  std::string Text;         // the declaration text as given
};

class TzbScriptCompiler {
 public:
  // Gets a unit's text (UTF-8); false when there is none.
  using TzbUnitHandler = std::function<bool(const std::string& aUnitName, std::string& aText)>;

  TzbScriptCompiler();
  ~TzbScriptCompiler();
  TzbScriptCompiler(const TzbScriptCompiler&) = delete;
  TzbScriptCompiler& operator=(const TzbScriptCompiler&) = delete;

  // Forgets every declaration, the program and the messages.
  void Clear();

  // Declaration operations. The pointers stay valid until Clear.
  // A constant of an unknown type is returned detached (invisible to scripts).
  TzbScriptConstant* AddConstantN(const std::string& aName, const std::string& aTypeName);
  // Nil when dropped.
  const TzbScriptType* AddTypeS(const std::string& aName, const std::string& aText);
  TzbScriptClass* FindClass(const std::string& aName) const;
  // An existing class is returned with its parent reset to aParent, or kept
  // when aParent is nil.
  TzbScriptClass* AddClassN(TzbScriptClass* aParent, const std::string& aName);
  TzbScriptInterface* FindInterface(const std::string& aName) const;
  TzbScriptInterface* AddInterface(TzbScriptInterface* aParent, const std::string& aGuid, const std::string& aName);
  // Nil when dropped.
  TzbScriptRoutine* AddDelphiFunction(const std::string& aText);
  // A variable the host binds before a run; nil when its type is unknown.
  TzbScriptVariable* AddRegisteredVariable(const std::string& aName, const std::string& aTypeName);
  // A unit name the host's imports supply: "uses" of it asks no handler.
  void AddImportedUnit(const std::string& aName);
  void SetOnUnknownUnit(TzbUnitHandler aHandler) { fOnUnknownUnit = std::move(aHandler); }

  // Compiles a program (UTF-8); false with at least one message on error.
  bool Compile(std::string_view aText);
  const std::vector<TzbScriptMessage>& Messages() const { return fMessages; }
  const std::vector<TzbScriptDroppedDeclaration>& DroppedDeclarations() const { return fDropped; }
  const std::vector<TzbScriptVariable*>& HostVariables() const { return fHostVariables; }
  // The last successful compile's program; nil after a failed one.
  const TzbScriptProgram* Program() const { return fCompiled ? fProgram.get() : nullptr; }

 private:
  friend struct TzbScriptClass;
  friend struct TzbScriptInterface;

  void InitBuiltins();
  bool DeclareMember(TzbScriptClass* aClass, TzbScriptInterface* aIntf, const std::string& aText);
  bool DeclareProperty(TzbScriptClass* aClass, const std::string& aName, const std::string& aTypeText,
                       TzbScriptAccess aAccess);
  void Drop(const TzbScriptError& aError, std::string aName, std::string aClass, const std::string& aText);
  TzbScriptContext DeclarationContext();
  void UseUnit(const TzbScriptToken& aName);

  TzbScriptTypeStore fImportStore;  // builtins and host declarations
  TzbScriptTypeStore fProgramStore;  // what the last compile declared
  TzbScriptBuiltins fBuiltins;
  std::unique_ptr<TzbScriptScope> fBuiltinScope;
  std::unique_ptr<TzbScriptScope> fImportScope;
  std::unique_ptr<TzbScriptScope> fUnitScope;
  std::unique_ptr<TzbScriptScope> fProgramScope;
  TzbScriptProgram fDeclarationProgram;  // collects nothing a host needs
  std::unique_ptr<TzbScriptProgram> fProgram;
  bool fCompiled = false;
  std::vector<TzbScriptVariable*> fHostVariables;
  std::set<std::string> fImportedUnits;  // keys
  TzbUnitHandler fOnUnknownUnit;
  std::vector<TzbScriptMessage> fMessages;
  std::vector<TzbScriptDroppedDeclaration> fDropped;
  // Units of the current compile: done, and the chain being compiled.
  std::set<std::string> fUnitsDone;
  std::vector<std::string> fUnitChain;
};
