#pragma once
// Types and symbol tables of the script compiler.
//
// Every type, class, interface, routine and constant is owned by the
// TzbScriptTypeStore of its compiler and referred to by plain pointers; they
// live until the compiler is cleared. Names are matched without regard to
// case (zbScriptKey). A scope maps a name to its latest symbol: declaring a
// name again replaces what the name meant for what follows, which is how the
// later of two declarations wins.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/zbVariant.h"

enum class TzbScriptTypeKind : uint8_t {
  Byte, ShortInt, Word, SmallInt, Cardinal, Integer, Int64,  // integers
  Boolean, Char, AnsiChar, Enum,                             // other ordinals
  String, AnsiString, WideString, PChar,                     // strings
  Single, Double, Extended, Currency,                        // reals
  Variant, Set, Record, StaticArray, DynArray, OpenArray, ArrayOfConst, ProcType, Class, Interface, Nil
};

struct TzbScriptType;
struct TzbScriptClass;
struct TzbScriptInterface;
struct TzbScriptExpr;

enum class TzbScriptParamMode : uint8_t { Value, Const, Var, Out };

struct TzbScriptParam {
  std::string Name;
  TzbScriptParamMode Mode = TzbScriptParamMode::Value;
  const TzbScriptType* Type = nullptr;
  // A default value: a constant expression of Type, copied into every call
  // that leaves the parameter out.
  std::shared_ptr<const TzbScriptExpr> Default;
};

struct TzbScriptSignature {
  std::vector<TzbScriptParam> Params;
  const TzbScriptType* Result = nullptr;  // none for a procedure
};

enum class TzbScriptRoutineKind : uint8_t { Procedure, Function, Constructor };

struct TzbScriptStatement;

// A routine or method: declared by a host (native) or by a script.
struct TzbScriptRoutine {
  std::string Name;
  TzbScriptRoutineKind Kind = TzbScriptRoutineKind::Procedure;
  TzbScriptSignature Signature;
  const TzbScriptClass* OwnerClass = nullptr;          // a method's class
  const TzbScriptInterface* OwnerInterface = nullptr;  // an interface method's interface
  bool Native = true;
  bool Forward = false;  // declared forward and no body yet
  bool Overloaded = false;  // declared with "overload"
  // The earlier routine of the same name in the same scope, for overloads.
  const TzbScriptRoutine* PrevOverload = nullptr;
  // A nested routine's enclosing routine and its nesting level (0 for one
  // declared at a program's or unit's level).
  const TzbScriptRoutine* Parent = nullptr;
  uint32_t Level = 0;
  uint32_t Row = 0, Col = 0;
  // A script routine's locals (parameters first, then Result, then its
  // variables) and body; the executor sizes frames from Locals.
  std::vector<struct TzbScriptVariable*> Locals;
  std::unique_ptr<TzbScriptStatement> Body;
  ~TzbScriptRoutine();
};

struct TzbScriptField {
  std::string Name;
  const TzbScriptType* Type = nullptr;
};

struct TzbScriptType {
  TzbScriptTypeKind Kind;
  std::string Name;                       // as first declared; empty for anonymous types
  const TzbScriptType* Element = nullptr;  // set, arrays
  std::vector<std::string> EnumNames;      // enumeration values, in order
  std::vector<TzbScriptField> Fields;      // record
  TzbScriptSignature Signature;            // method type
  bool OfObject = false;                   // method type "of object"
  // A static array: the index type (an ordinal type), its lowest value and
  // the number of elements.
  const TzbScriptType* IndexType = nullptr;
  int64_t Low = 0;
  uint64_t Count = 0;
  // Records and static arrays: the values one holds, nested ones counted.
  uint64_t ValueCount = 1;
  virtual ~TzbScriptType() = default;
  explicit TzbScriptType(TzbScriptTypeKind aKind) : Kind(aKind) {}
};

enum class TzbScriptAccess : uint8_t { ReadWrite, ReadOnly, WriteOnly };

struct TzbScriptProperty {
  std::string Name;
  const TzbScriptType* Type = nullptr;
  std::vector<const TzbScriptType*> IndexTypes;
  TzbScriptAccess Access = TzbScriptAccess::ReadWrite;
};

class TzbScriptCompiler;

// A class declared by a host. Members are kept in declaration order and
// searched from the last back, then in the ancestors.
struct TzbScriptClass : TzbScriptType {
  TzbScriptClass() : TzbScriptType(TzbScriptTypeKind::Class) {}
  TzbScriptClass* Parent = nullptr;
  std::vector<TzbScriptRoutine*> Methods;
  std::vector<TzbScriptProperty> Properties;
  std::string DefaultProperty;
  TzbScriptCompiler* Compiler = nullptr;

  // Declaration operations (see TzbScriptCompiler). A declaration naming a
  // type unknown at this moment is dropped; the result says whether it was
  // kept.
  bool RegisterMethod(const std::string& aText);
  bool RegisterProperty(const std::string& aName, const std::string& aTypeText, TzbScriptAccess aAccess);
  void SetDefaultPropery(const std::string& aName);

  const TzbScriptRoutine* FindMethod(const std::string& aName) const;
  const TzbScriptProperty* FindProperty(const std::string& aName) const;
  const TzbScriptProperty* FindDefaultProperty() const;
  bool InheritsFrom(const TzbScriptClass* aAncestor) const;
};

struct TzbScriptInterface : TzbScriptType {
  TzbScriptInterface() : TzbScriptType(TzbScriptTypeKind::Interface) {}
  TzbScriptInterface* Parent = nullptr;
  std::string Guid;
  std::vector<TzbScriptRoutine*> Methods;
  TzbScriptCompiler* Compiler = nullptr;

  bool RegisterMethod(const std::string& aText);
  const TzbScriptRoutine* FindMethod(const std::string& aName) const;
  bool InheritsFrom(const TzbScriptInterface* aAncestor) const;
};

// A constant declared by a host or a script.
struct TzbScriptConstant {
  std::string Name;
  const TzbScriptType* Type = nullptr;
  Variant Value;
  void SetInt(int64_t aValue);
  void SetUInt(uint64_t aValue);
  void SetString(const std::string& aValue);  // UTF-8
};

enum class TzbScriptVarScope : uint8_t { Host, Global, Local };

struct TzbScriptVariable {
  std::string Name;
  const TzbScriptType* Type = nullptr;
  TzbScriptVarScope Scope = TzbScriptVarScope::Global;
  TzbScriptParamMode Mode = TzbScriptParamMode::Value;  // parameters; Const for typed constants
  uint32_t Slot = 0;  // index among the globals, or in the routine's frame
  const TzbScriptRoutine* Owner = nullptr;  // a local's routine
};

enum class TzbScriptIntrinsic : uint8_t {
  Length, SetLength, High, Low, Ord, Chr, Succ, Pred, Inc, Dec, Include, Exclude, Assigned,
  Abs, Max, Min, Random, Randomize, SizeOf, FreeAndNil,
  Exit, Break, Continue
};

enum class TzbScriptSymbolKind : uint8_t { Type, Constant, Variable, Routine, Intrinsic };

struct TzbScriptSymbol {
  TzbScriptSymbolKind Kind = TzbScriptSymbolKind::Type;
  const TzbScriptType* Type = nullptr;
  const TzbScriptConstant* Constant = nullptr;
  TzbScriptVariable* Variable = nullptr;
  TzbScriptRoutine* Routine = nullptr;
  TzbScriptIntrinsic Intrinsic = TzbScriptIntrinsic::Length;
};

// Names of one level; a look-up that misses goes to the parent.
class TzbScriptScope {
 public:
  explicit TzbScriptScope(const TzbScriptScope* aParent = nullptr) : fParent(aParent) {}
  const TzbScriptSymbol* Find(const std::string& aName) const;
  const TzbScriptSymbol* FindHere(const std::string& aName) const;
  void Set(const std::string& aName, const TzbScriptSymbol& aSymbol);
  const TzbScriptScope* Parent() const { return fParent; }

 private:
  const TzbScriptScope* fParent;
  std::unordered_map<std::string, TzbScriptSymbol> fNames;  // by zbScriptKey
};

// Owns everything a compiler declares.
class TzbScriptTypeStore {
 public:
  template <class T, class... A>
  T* Make(A&&... aArgs) {
    auto p = std::make_unique<T>(std::forward<A>(aArgs)...);
    T* raw = p.get();
    Keep(std::move(p));
    return raw;
  }
  void Clear();

 private:
  void Keep(std::unique_ptr<TzbScriptType> aType) { fTypes.push_back(std::move(aType)); }
  void Keep(std::unique_ptr<TzbScriptRoutine> aRoutine) { fRoutines.push_back(std::move(aRoutine)); }
  void Keep(std::unique_ptr<TzbScriptConstant> aConst) { fConstants.push_back(std::move(aConst)); }
  void Keep(std::unique_ptr<TzbScriptVariable> aVar) { fVariables.push_back(std::move(aVar)); }

  std::vector<std::unique_ptr<TzbScriptType>> fTypes;
  std::vector<std::unique_ptr<TzbScriptRoutine>> fRoutines;
  std::vector<std::unique_ptr<TzbScriptConstant>> fConstants;
  std::vector<std::unique_ptr<TzbScriptVariable>> fVariables;
};

// Type rules.
bool zbScriptIsInteger(const TzbScriptType* aType);
bool zbScriptIsOrdinal(const TzbScriptType* aType);
bool zbScriptIsString(const TzbScriptType* aType);  // the string kinds (and PChar)
bool zbScriptIsReal(const TzbScriptType* aType);    // Single, Double, Extended, Currency
bool zbScriptIsNumeric(const TzbScriptType* aType);
bool zbScriptIsSimple(const TzbScriptType* aType);  // converts to and from Variant
// Number of values of an ordinal type, or 0 when it has more than 2^32.
uint64_t zbScriptOrdinalCount(const TzbScriptType* aType);
int64_t zbScriptOrdinalLow(const TzbScriptType* aType);
int64_t zbScriptOrdinalHigh(const TzbScriptType* aType);
// Whether a value of aFrom may be assigned to (or passed by value as) aTo.
bool zbScriptAssignable(const TzbScriptType* aTo, const TzbScriptType* aFrom);
// Whether two signatures take the same parameters and give the same result.
bool zbScriptSameSignature(const TzbScriptSignature& aA, const TzbScriptSignature& aB);
// The name shown in messages.
std::string zbScriptTypeName(const TzbScriptType* aType);
