/*
 * Runs a compiled program by walking its statement and expression trees. LoadProgram first binds
 * the trees: it writes native entries, constants and compiled integer forms into the nodes'
 * Binding and Compiled fields, so running needs no lookup by name, and a program can serve one
 * loaded executor at a time. Statements report break, continue and exit as a Flow, expressions
 * yield a TzbScriptValue, and errors travel as C++ exceptions. Method values carry fLink and its
 * generation number, by which a call through one left from an earlier load is recognised.
 */
#include "script/zbscrExec.h"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/zbllException.h"
#include "foundation/zbllSysLog.h"
#include "script/zbscrBridge.h"

using K = TzbScriptTypeKind;
using E = TzbScriptExprKind;
using S = TzbScriptStmtKind;
using T = TzbScriptTok;

// What a host's check raised: ends the run through every handler; finally
// blocks still run.
class TzbScriptExec::Abort {
 public:
  // The class has no base, so clauses for Exception or std::exception pass it by. ExecTryExcept
  // and CallFromEvent name it ahead of their catch (...) to let it through.
  std::string Text;
  uint32_t Row = 0, Col = 0;
};

// Lives on the C++ stack of CallScript for the length of one call, with Locals pointing into the
// frame pool. fFrame leads to the one that is running.
struct TzbScriptExec::Frame {
  const TzbScriptRoutine* Routine = nullptr;
  TzbScriptValues* Locals = nullptr;
  // A nested routine's: the frame of the routine around it.
  Frame* Up = nullptr;
};

namespace {

bool IsChar(const TzbScriptType* t) { return t && (t->Kind == K::Char || t->Kind == K::AnsiChar); }
bool IsVariant(const TzbScriptType* t) { return t && t->Kind == K::Variant; }
// Relies on the order of TzbScriptTypeKind: a kind numbered up to Enum counts as ordinal and its
// value is read as an int64_t. A kind of another sort must not be placed before Enum.
inline bool IsOrdinal(const TzbScriptType* t) { return t && t->Kind <= K::Enum; }

// A character is stored as its code, so 65 has to become the one-unit string "A" before it can be
// joined to or compared with a string.
std::u16string AsText(const TzbScriptValue& v, const TzbScriptType* t) {
  if (IsChar(t)) return std::u16string(1, static_cast<char16_t>(v.Int()));
  return v.Str();
}

// Currency is stored as a whole number of ten-thousandths, so 12.34 is held as 123400 and divided
// here. Its test and the ordinal one come first because those values hold an integer, not a
// double. The type must not be null.
double AsReal(const TzbScriptValue& v, const TzbScriptType* t) {
  if (t->Kind == K::Currency) return static_cast<double>(v.Int()) / 10000.0;
  if (zbScriptIsOrdinal(t)) return static_cast<double>(v.Int());
  return v.Real();
}

// The result refers either into v or to a shared empty Variant, so it must not be used after v is
// gone.
const Variant& AsVar(const TzbScriptValue& v) {
  static const Variant kEmpty;
  const Variant* p = std::get_if<Variant>(&v.V);
  return p ? *p : kEmpty;
}

// Counts the classes from c up to its root, c included, and gives 0 for null. Among the ancestors
// of one class the greatest depth is the nearest, which is how exception handlers are ranked.
int Depth(const TzbScriptClass* c) {
  int d = 0;
  for (; c; c = c->Parent) ++d;
  return d;
}

template <class V>
bool Compare(T aOp, const V& a, const V& b) {
  switch (aOp) {
    case T::Equal: return a == b;
    case T::NotEqual: return a != b;
    case T::Less: return a < b;
    case T::LessEqual: return a <= b;
    case T::Greater: return a > b;
    default: return a >= b;
  }
}

int64_t CurrencyMul(int64_t a, int64_t b) {
  __int128 p = static_cast<__int128>(a) * b;
  __int128 q = p / 10000, r = p % 10000;
  // Rounds halves away from zero. The remainder has the sign of the product: 1 * 5000 leaves
  // quotient 0 and remainder 5000 and becomes 1, while -1 * 5000 becomes -1.
  if (r >= 5000) ++q;
  else if (r <= -5000) --q;
  if (q > INT64_MAX || q < INT64_MIN) zbScriptRaise(TzbScriptRunMsg::OutOfRange, "product", "Currency");
  return static_cast<int64_t>(q);
}

// What a Binary node's Binding says of it, settled at load.
constexpr uintptr_t kBinaryGeneral = 0;
constexpr uintptr_t kBinaryInteger = 1;         // integers to an integer
constexpr uintptr_t kBinaryOrdinalCompare = 2;  // two ordinals compared
constexpr uintptr_t kBinaryShortCircuit = 3;    // and, or of Booleans

// The Binding of a Binary node is no address: Bind stores one of the small codes above in it. It
// must not be dereferenced as the Binding of other nodes is.
uintptr_t BinaryCode(const TzbScriptExpr& aExpr) { return reinterpret_cast<uintptr_t>(aExpr.Binding); }

// Called before a string or an array grows, so that a script asking for too much gets a script
// error and its old value is still whole.
void CheckLength(int64_t aLength, size_t aMax) {
  if (aLength > static_cast<int64_t>(aMax)) zbScriptRaise(TzbScriptRunMsg::OutOfMemory);
}

}  // namespace

// ---------------------------------------------------------------- compiled forms

// An ordinal expression compiled at load. Each node computes what
// EvalIntTree computes for its expression; one that has no compiled form
// of its own (a call, a property, an index) runs the tree.
struct TzbScriptExec::IntNode {
  using TFn = int64_t (*)(TzbScriptExec&, const IntNode&);
  // The function that computes the node. It doubles as the node's tag, since Get compares it with
  // the known functions to read simple operands directly.
  TFn Run = nullptr;
  // The operands of a Binary node, null for other nodes. fIntNodes owns them, as it owns this
  // node.
  const IntNode* A = nullptr;
  const IntNode* B = nullptr;
  const TzbScriptExpr* Expr = nullptr;
  int64_t Value = 0;
  uint32_t Slot = 0;
  K Kind = K::Int64;
  bool Pure = false;  // runs no routine, native or script

  // The fallback for an operand with no compiled form. IntOperand leaves Pure false on such a
  // node, because walking the tree may call a routine.
  static int64_t Tree(TzbScriptExec& x, const IntNode& n) { return x.EvalIntTree(*n.Expr); }
  static int64_t Constant(TzbScriptExec&, const IntNode& n) { return n.Value; }

  // A slot usually holds the number itself. The slot of a var parameter holds a TzbScriptRef
  // instead, which is followed to the caller's storage. Whatever else a slot holds reads as 0.
  template <TzbScriptVarScope S>
  static int64_t Variable(TzbScriptExec& x, const IntNode& n) {
    const TzbScriptValue* v = S == TzbScriptVarScope::Global ? &x.fGlobals[n.Slot]
                              : S == TzbScriptVarScope::Host ? &x.fHosts[n.Slot]
                                                             : &x.fFrameLocals[n.Slot];
    if (const auto* i = std::get_if<int64_t>(&v->V)) [[likely]] return *i;
    if (const auto* r = std::get_if<TzbScriptRef>(&v->V)) return r->Ptr->Int();
    return 0;
  }

  // An operand's value: constants and variables read in place, without a
  // call.
  [[gnu::always_inline]] static int64_t Get(TzbScriptExec& x, const IntNode& n) {
    if (n.Run == &Variable<TzbScriptVarScope::Local>) return Variable<TzbScriptVarScope::Local>(x, n);
    if (n.Run == &Variable<TzbScriptVarScope::Global>) return Variable<TzbScriptVarScope::Global>(x, n);
    if (n.Run == &Constant) return n.Value;
    return n.Run(x, n);
  }

  // Int64 and Integer get a fixed fast path. W is Byte for the remaining kinds, and which of them
  // applies is then decided at run time from aKind.
  template <K W>
  static int64_t Wrap(int64_t aValue, K aKind) {
    if constexpr (W == K::Int64) return aValue;
    else if constexpr (W == K::Integer) return static_cast<int32_t>(aValue);
    else return zbScriptWrap(aValue, aKind);
  }

  // Arithmetic is done on unsigned 64-bit numbers, where overflow is defined to wrap, and is then
  // cut to the result's kind. For Integer, 2147483647 + 1 gives 2147483648, which becomes
  // -2147483648. EvalIntBinary computes the same for nodes that are walked, so the two have to
  // change together.
  template <T O, K W>
  static int64_t Integer(TzbScriptExec& x, const IntNode& n) {
    // Operands nest on the C++ stack, one level for each operator, so the stack is checked at each
    // level.
    x.CheckStack();
    // The left operand is finished before the right one starts, which matters when both call
    // routines.
    int64_t a = Get(x, *n.A), b = Get(x, *n.B);
    uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    // The width of a shift follows the result's kind. Narrow kinds shift 32 bits and use the count
    // modulo 32, so 1 shl 33 is 2 and -1 shr 28 is 15; Int64 uses the count modulo 64.
    bool wide = n.Kind == K::Int64;
    uint64_t v = 0;
    if constexpr (O == T::Plus) v = ua + ub;
    else if constexpr (O == T::Minus) v = ua - ub;
    else if constexpr (O == T::Star) v = ua * ub;
    else if constexpr (O == T::kwAnd) v = ua & ub;
    else if constexpr (O == T::kwOr) v = ua | ub;
    else if constexpr (O == T::kwXor) v = ua ^ ub;
    else if constexpr (O == T::kwShl) v = wide ? ua << (ub & 63) : static_cast<uint32_t>(ua) << (ub & 31);
    else if constexpr (O == T::kwShr) v = wide ? ua >> (ub & 63) : static_cast<uint32_t>(ua) >> (ub & 31);
    else {
      if (b == 0) zbScriptRaise(TzbScriptRunMsg::DivisionByZero);
      // The lowest int64 divided by -1 has no int64 result and is undefined in C++. Subtracting
      // from zero wraps back to the same lowest value instead, and a remainder by -1 is 0.
      if (b == -1) v = O == T::kwDiv ? 0 - ua : 0;
      else v = static_cast<uint64_t>(O == T::kwDiv ? a / b : a % b);
    }
    return Wrap<W>(static_cast<int64_t>(v), n.Kind);
  }

  // Both sides are int64_t by now, so operands of different ordinal kinds compare by value. The
  // bool comes back as 0 or 1.
  template <T O>
  static int64_t Relation(TzbScriptExec& x, const IntNode& n) {
    x.CheckStack();
    int64_t a = Get(x, *n.A), b = Get(x, *n.B);
    return Compare(O, a, b);
  }

  // The right operand runs only when the left one leaves the result open. Results are reduced to 0
  // or 1, whatever non-zero number an operand gave.
  template <bool And>
  static int64_t ShortCircuit(TzbScriptExec& x, const IntNode& n) {
    x.CheckStack();
    bool a = Get(x, *n.A) != 0;
    if (And ? !a : a) return a;
    return Get(x, *n.B) != 0;
  }

  // Picks the instance whose W suits the kind; Byte stands for the kinds that have no fast path in
  // Wrap.
  template <T O>
  static TFn IntegerFor(K aKind) {
    if (aKind == K::Int64) return &Integer<O, K::Int64>;
    if (aKind == K::Integer) return &Integer<O, K::Integer>;
    return &Integer<O, K::Byte>;
  }

  static TFn IntegerOp(T aOp, K aKind) {
    switch (aOp) {
      case T::Plus: return IntegerFor<T::Plus>(aKind);
      case T::Minus: return IntegerFor<T::Minus>(aKind);
      case T::Star: return IntegerFor<T::Star>(aKind);
      case T::kwAnd: return IntegerFor<T::kwAnd>(aKind);
      case T::kwOr: return IntegerFor<T::kwOr>(aKind);
      case T::kwXor: return IntegerFor<T::kwXor>(aKind);
      case T::kwShl: return IntegerFor<T::kwShl>(aKind);
      case T::kwShr: return IntegerFor<T::kwShr>(aKind);
      case T::kwDiv: return IntegerFor<T::kwDiv>(aKind);
      case T::kwMod: return IntegerFor<T::kwMod>(aKind);
      // An operator without an integer form gives null, and CompileInt then leaves the node
      // uncompiled.
      default: return nullptr;
    }
  }

  static TFn RelationOp(T aOp) {
    switch (aOp) {
      case T::Equal: return &Relation<T::Equal>;
      case T::NotEqual: return &Relation<T::NotEqual>;
      case T::Less: return &Relation<T::Less>;
      case T::LessEqual: return &Relation<T::LessEqual>;
      case T::Greater: return &Relation<T::Greater>;
      case T::GreaterEqual: return &Relation<T::GreaterEqual>;
      default: return nullptr;
    }
  }
};

// An assignment compiled at load: an ordinal to a variable, or a string
// variable extended by a constant or a variable ("s := s + t"), which
// appends in place instead of copying the string.
struct TzbScriptExec::StmtNode {
  enum class TCode : uint8_t { AssignOrdinal, AppendString };
  TCode Code = TCode::AssignOrdinal;
  const TzbScriptVariable* Var = nullptr;
  const IntNode* Value = nullptr;       // AssignOrdinal
  K Kind = K::Int64;                    // AssignOrdinal: the target's kind
  const TzbScriptExpr* Tail = nullptr;  // AppendString: what is appended
  // Set when the tail is one character, whose value is a code to push rather than a string to
  // append.
  bool TailChar = false;
};

// ---------------------------------------------------------------- importer

std::string zbScriptNativeName(const std::type_info& aType) {
  // The demangled text comes from malloc, hence std::free as the deleter. If demangling fails, the
  // mangled name is used.
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(aType.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : aType.name();
  // Template arguments are cut before the namespace, since they can hold "::" themselves:
  // a::B<c::D> becomes a::B and then B. In the other order "D>" would be left.
  if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  if (auto sep = name.rfind("::"); sep != std::string::npos) name.erase(0, sep + 2);
  return name;
}

// The key is the name alone, so a second registration under one name replaces the first, and
// overloads share one entry.
void TzbScriptRuntimeClass::RegisterMethod(TzbScriptEntry aEntry, const std::string& aName) {
  Methods[zbScriptKey(aName)] = std::move(aEntry);
}
// The method and constructor variants all fill the one Methods map. Lookup does not tell them
// apart, so a constructor and a method of the same name would collide.
void TzbScriptRuntimeClass::RegisterVirtualMethod(TzbScriptEntry aEntry, const std::string& aName) {
  RegisterMethod(std::move(aEntry), aName);
}
void TzbScriptRuntimeClass::RegisterConstructor(TzbScriptEntry aEntry, const std::string& aName) {
  RegisterMethod(std::move(aEntry), aName);
}
void TzbScriptRuntimeClass::RegisterVirtualConstructor(TzbScriptEntry aEntry, const std::string& aName) {
  RegisterMethod(std::move(aEntry), aName);
}
// Either half may be an empty entry. FindMember passes over an empty half and goes on to look for
// it in the parent class.
void TzbScriptRuntimeClass::RegisterPropertyHelper(TzbScriptEntry aRead, TzbScriptEntry aWrite,
                                                   const std::string& aName) {
  Properties[zbScriptKey(aName)] = {std::move(aRead), std::move(aWrite)};
}

TzbScriptRuntimeClass* TzbScriptClassImporter::Find(const std::string& aName) const {
  auto it = fByName.find(zbScriptKey(aName));
  return it == fByName.end() ? nullptr : it->second;
}

// Finds or creates. Classes are held by unique_ptr, so the raw pointers kept in fByName and in an
// executor stay valid while fClasses grows.
TzbScriptRuntimeClass* TzbScriptClassImporter::Get(const std::string& aName) {
  if (TzbScriptRuntimeClass* rc = Find(aName)) return rc;
  fClasses.push_back(std::make_unique<TzbScriptRuntimeClass>());
  TzbScriptRuntimeClass* rc = fClasses.back().get();
  rc->Name = aName;
  fByName[zbScriptKey(aName)] = rc;
  return rc;
}

// ---------------------------------------------------------------- base classes

void zbScriptDeclareBaseClasses(TzbScriptCompiler& aCompiler) {
  // A member declared here needs its counterpart in zbScriptRegisterBaseClasses, or a program that
  // uses it fails to load with NoBinding. TObject comes first because its pointer serves as the
  // parent of Exception.
  TzbScriptClass* obj = aCompiler.AddClassN(nullptr, "TObject");
  obj->RegisterMethod("Constructor Create");
  obj->RegisterMethod("Procedure Free");
  obj->RegisterMethod("Function ClassName : String");
  TzbScriptClass* exc = aCompiler.AddClassN(obj, "Exception");
  exc->RegisterMethod("Constructor Create( const Msg : string)");
  exc->RegisterProperty("Message", "string", TzbScriptAccess::ReadWrite);
}

void zbScriptRegisterBaseClasses(TzbScriptClassImporter& aImporter) {
  TzbScriptRuntimeClass* obj = aImporter.Add<TObject>("TObject");
  obj->RegisterConstructor(zbScriptConstructor<TObject>(), "Create");
  // Frees marks the entry for the executor. Eval then does not call the helper but records the
  // object as freed and calls Free itself.
  TzbScriptEntry free = zbScriptHelper([](TObject* aSelf) { aSelf->Free(); });
  free.Frees = true;
  obj->RegisterMethod(std::move(free), "Free");
  obj->RegisterMethod(zbScriptHelper([](TObject* aSelf) { return aSelf->ClassName(); }), "ClassName");
  TzbScriptRuntimeClass* exc = aImporter.Add<TzbScriptExceptionObject>("Exception");
  // Classes a host derives from Exception inherit this constructor through FindMember. The object
  // carries no ScriptClass yet, so the Construct branch of Eval sets the class the script named
  // and overwrites NativeClass with its name.
  exc->RegisterConstructor(zbScriptRoutine([](const std::string& aMsg) {
                             auto* e = new TzbScriptExceptionObject();
                             e->NativeClass = "Exception";
                             e->Message = aMsg;
                             return e;
                           }),
                           "Create");
  exc->RegisterPropertyHelper(zbScriptHelper([](TzbScriptExceptionObject* aSelf) { return aSelf->Message; }),
                              zbScriptHelper([](TzbScriptExceptionObject* aSelf, const std::string& aText) {
                                aSelf->Message = aText;
                              }),
                              "Message");
}

// ---------------------------------------------------------------- bridge helpers

namespace zbscr_detail {

// Besides a plain number this takes a Variant, which converts itself, and a string, which gives
// the code of its first character, or 0 when it is empty.
int64_t Ordinal(const TzbScriptValue& aValue) {
  if (const Variant* v = std::get_if<Variant>(&aValue.V)) return v->AsInt64();
  if (const std::u16string* s = std::get_if<std::u16string>(&aValue.V)) return s->empty() ? 0 : (*s)[0];
  return aValue.Int();
}

// With no type the stored alternative decides, and an integer is taken at face value. A Currency
// therefore needs its type here, or 1.5 would read as 15000.
double Real(const TzbScriptValue& aValue, const TzbScriptType* aType) {
  if (const Variant* v = std::get_if<Variant>(&aValue.V)) return v->AsDouble();
  if (aType) return AsReal(aValue, aType);
  return std::holds_alternative<double>(aValue.V) ? aValue.Real() : static_cast<double>(aValue.Int());
}

// The test is negated so that NaN fails it as well. The upper bound is 2 to the 63rd, one more
// than int64 can hold, so it is excluded. In the default rounding mode halves go to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t RealToOrdinal(double aValue) {
  if (!(aValue >= -9.2233720368547758e18 && aValue < 9.2233720368547758e18))
    zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aValue), "Int64");
  return static_cast<int64_t>(std::nearbyint(aValue));
}

std::u16string Text(const TzbScriptValue& aValue, const TzbScriptType* aType) {
  if (const Variant* v = std::get_if<Variant>(&aValue.V)) return v->AsWideString();
  return AsText(aValue, aType);
}

// An enumeration of three names accepts 0 to 2. A null type, or one that is no enumeration, passes
// unchecked.
void CheckEnum(int64_t aValue, const TzbScriptType* aType) {
  if (aType && aType->Kind == K::Enum && (aValue < 0 || aValue >= static_cast<int64_t>(aType->EnumNames.size())))
    zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aValue), zbScriptTypeName(aType));
}

// Fits a native integer to the type the script expects. A null type keeps the number as it is,
// Boolean turns a non-zero number into 1, and a string type gets the one-character string of that
// code.
TzbScriptValue FromOrdinal(int64_t aValue, const TzbScriptType* aType) {
  if (!aType) return aValue;
  if (aType->Kind == K::Variant) return Variant(aValue);
  if (aType->Kind == K::Boolean) return int64_t(aValue != 0);
  if (zbScriptIsString(aType)) return std::u16string(1, static_cast<char16_t>(aValue));
  return zbScriptWrap(aValue, aType->Kind);
}

// Currency is scaled and rounded to the nearest ten-thousandth, so 1.23456 is stored as 12346. An
// ordinal type drops the fraction, unlike RealToOrdinal, so 3.9 becomes 3; the range is checked
// first because casting a double that does not fit is undefined.
TzbScriptValue FromReal(double aValue, const TzbScriptType* aType) {
  if (!aType) return aValue;
  if (aType->Kind == K::Variant) return Variant(aValue);
  if (aType->Kind == K::Currency) return int64_t(std::llround(aValue * 10000.0));
  if (zbScriptIsOrdinal(aType)) {
    if (!(aValue >= -9.2233720368547758e18 && aValue < 9.2233720368547758e18))
      zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aValue), zbScriptTypeName(aType));
    return zbScriptWrap(static_cast<int64_t>(aValue), aType->Kind);
  }
  return aValue;
}

// For a character type the first unit counts, and an empty text gives code 0.
TzbScriptValue FromText(std::u16string aValue, const TzbScriptType* aType) {
  if (!aType) return aValue;
  if (aType->Kind == K::Variant) return Variant(std::move(aValue));
  if (IsChar(aType)) return int64_t(aValue.empty() ? 0 : aValue[0]);
  return aValue;
}

const TzbScriptType* ElementOf(const TzbScriptType* aType) { return aType ? aType->Element : nullptr; }

// An index past the end yields null, which the converters above read as no type given.
const TzbScriptType* FieldType(const TzbScriptType* aType, size_t aIndex) {
  return aType && aIndex < aType->Fields.size() ? aType->Fields[aIndex].Type : nullptr;
}

const TzbScriptType* ParamType(const TzbScriptType* aType, size_t aIndex) {
  return aType && aIndex < aType->Signature.Params.size() ? aType->Signature.Params[aIndex].Type : nullptr;
}

void InvalidClass(const std::type_info& aExpected, const std::string& aFound) {
  zbScriptRaise(TzbScriptRunMsg::InvalidClass, zbScriptNativeName(aExpected), aFound);
}

void ArityMismatch(size_t aGiven, size_t aTaken) {
  zbScriptRaise(TzbScriptRunMsg::BindingMismatch, std::to_string(aGiven), std::to_string(aTaken));
}

// An event whose program is gone may fire again and again. The flag on the link lets one line into
// the log.
void LogStaleEvent(TzbScriptExecLink& aLink, const std::string& aRoutine) {
  if (aLink.Logged) return;
  aLink.Logged = true;
  zbWriteSysLog("script", zbScriptRunMsgText(TzbScriptRunMsg::StaleEvent, aRoutine), 0, lpWarn, "script error");
}

}  // namespace zbscr_detail

// ---------------------------------------------------------------- executor

TzbScriptExec::TzbScriptExec() : fLink(std::make_shared<TzbScriptExecLink>()) { fLink->Exec = this; }

// Waits for a thread that is inside the executor, then clears Exec. Method values can hold the
// link longer than the executor lives, and find null there afterwards.
TzbScriptExec::~TzbScriptExec() {
  std::lock_guard<std::recursive_mutex> lock(fLink->Mutex);
  Unload();
  fLink->Exec = nullptr;
}

// The caller holds the mutex or is the destructor. Raising Generation makes the method values
// handed out so far stale, which EvalInvoke notices. The native functions in fRoutines stay, since
// they belong to the host and serve the next program too.
void TzbScriptExec::Unload() {
  ++fLink->Generation;
  fProgram = nullptr;
  fImporter = nullptr;
  fHostVariables.clear();
  fClassMap.clear();
  fHandlerClasses.clear();
  fExceptionClass = nullptr;
  fConstants.clear();
  fProperties.clear();
  fIntNodes.clear();
  fStmtNodes.clear();
  fGlobals.clear();
  fHosts.clear();
  // The objects themselves are left alone. Marking their tokens dead makes references that survive
  // the unload raise ObjectFreed instead of reaching an object nobody tracks.
  for (auto& [obj, token] : fTracked) token->Alive = false;
  fTracked.clear();
  fFreedUntracked.clear();
  fHostObjects.clear();
  fHandling.clear();
  // With the default seed back, Random repeats the same sequence after each load until a script
  // calls Randomize.
  fRandom.seed(std::mt19937_64::default_seed);
}

// Goes further than Unload: the registered native functions and the last error go as well.
void TzbScriptExec::Clear() {
  std::lock_guard<std::recursive_mutex> lock(fLink->Mutex);
  Unload();
  fRoutines.clear();
  fErrorText.clear();
  fErrorRow = fErrorCol = 0;
  fHasError = false;
}

// Bound calls keep the address of the map's entry, so registering a name again while a program is
// loaded changes what that program calls, without the arity check made at load.
void TzbScriptExec::RegisterDelphiFunction(TzbScriptEntry aEntry, const std::string& aName) {
  fRoutines[zbScriptKey(aName)] = std::move(aEntry);
}

// Leaves Bind by exception. LoadProgram catches the Abort, unloads and keeps its text; there is no
// position, so row and column are 0.
void TzbScriptExec::LoadFail(TzbScriptRunMsg aKind, const std::string& aArg1, const std::string& aArg2) {
  throw Abort{zbScriptRunMsgText(aKind, aArg1, aArg2), 0, 0};
}

// A miss is cached as well: a class the importer does not know is stored with null, so the
// importer is asked once for each class.
const TzbScriptRuntimeClass* TzbScriptExec::RuntimeClass(const TzbScriptClass* aClass) const {
  if (!aClass || !fImporter) return nullptr;
  auto it = fClassMap.find(aClass);
  if (it != fClassMap.end()) return it->second;
  const TzbScriptRuntimeClass* rc = fImporter->Find(aClass->Name);
  const_cast<TzbScriptExec*>(this)->fClassMap[aClass] = rc;
  return rc;
}

// Walks from the class to its root and takes the first entry that is not empty. A declared class
// without a runtime class is skipped, so its members resolve in an ancestor. The two halves of a
// property are searched separately, so a class can replace the writer and inherit the reader.
const TzbScriptEntry* TzbScriptExec::FindMember(const TzbScriptClass* aClass, const std::string& aName,
                                                bool aProperty, bool aWrite) const {
  std::string key = zbScriptKey(aName);
  for (const TzbScriptClass* c = aClass; c; c = c->Parent) {
    const TzbScriptRuntimeClass* rc = RuntimeClass(c);
    if (!rc) continue;
    if (aProperty) {
      auto it = rc->Properties.find(key);
      if (it != rc->Properties.end()) {
        const TzbScriptEntry& e = aWrite ? it->second.second : it->second.first;
        if (e) return &e;
      }
    } else {
      auto it = rc->Methods.find(key);
      if (it != rc->Methods.end() && it->second) return &it->second;
    }
  }
  return nullptr;
}

// Collects the classes that except blocks name, so ToScriptException can match a native exception
// against them. It also remembers the first class found whose key is EXCEPTION, in a chain of
// parents, as the fallback class.
void TzbScriptExec::NoteHandlerClass(const TzbScriptClass* aClass) {
  for (const TzbScriptClass* c = aClass; c; c = c->Parent)
    if (!fExceptionClass && zbScriptKey(c->Name) == "EXCEPTION") fExceptionClass = c;
  if (const TzbScriptRuntimeClass* rc = RuntimeClass(aClass))
    if (rc->MatchesException) fHandlerClasses.emplace_back(rc, aClass);
}

// aTarget is true for the left side of an assignment, where a property needs a writer rather than
// a reader. The parts inside that left side are still read, so they are bound with false.
void TzbScriptExec::Bind(const TzbScriptExpr& aExpr, bool aTarget) {
  // Arguments come first, because the CompileInt call at the end builds this node from what
  // binding left in them.
  for (const auto& a : aExpr.Args) Bind(*a, false);
  // A negative Arity leaves the count unchecked. Otherwise it must equal the number of declared
  // parameters, so a mismatch shows at load and not in the middle of a run.
  auto arity = [&](const TzbScriptEntry& aEntry, const std::string& aName) {
    if (aEntry.Arity >= 0 && static_cast<size_t>(aEntry.Arity) != aExpr.Routine->Signature.Params.size())
      LoadFail(TzbScriptRunMsg::BindingMismatch, aName, std::to_string(aEntry.Arity));
  };
  switch (aExpr.Kind) {
    case E::Const:
      // Each constant has its own allocation, as nodes keep the address while fConstants goes on
      // growing.
      fConstants.push_back(std::make_unique<TzbScriptValue>(zbScriptConstant(aExpr.Value, aExpr.Type)));
      aExpr.Binding = fConstants.back().get();
      break;
    case E::Call: {
      // A routine with a script body needs no binding; Eval hands it to CallScript directly.
      if (!aExpr.Routine->Native) break;
      auto it = fRoutines.find(zbScriptKey(aExpr.Routine->Name));
      if (it == fRoutines.end() || !it->second) LoadFail(TzbScriptRunMsg::NoBinding, aExpr.Routine->Name);
      arity(it->second, aExpr.Routine->Name);
      aExpr.Binding = &it->second;
      break;
    }
    case E::MethodCall: case E::Construct: {
      const TzbScriptRoutine* r = aExpr.Routine;
      std::string owner = r->OwnerClass ? r->OwnerClass->Name : r->OwnerInterface ? r->OwnerInterface->Name : "";
      const TzbScriptEntry* entry = nullptr;
      // The search starts at the class the script names, or at the declared type of the object,
      // not at the class the object turns out to have at run time. Inherited members are found on
      // the way up.
      if (aExpr.Kind == E::Construct) {
        entry = FindMember(static_cast<const TzbScriptClass*>(aExpr.Target), r->Name, false, false);
      } else if (aExpr.Args[0]->Type->Kind == K::Class) {
        entry = FindMember(static_cast<const TzbScriptClass*>(aExpr.Args[0]->Type), r->Name, false, false);
      } else if (fImporter) {
        // FindMember walks classes only, so for an interface the importer is asked by name at each
        // step up the chain of parents.
        for (const TzbScriptInterface* i = static_cast<const TzbScriptInterface*>(aExpr.Args[0]->Type); i && !entry;
             i = i->Parent)
          if (const TzbScriptRuntimeClass* rc = fImporter->Find(i->Name)) {
            auto it = rc->Methods.find(zbScriptKey(r->Name));
            if (it != rc->Methods.end() && it->second) entry = &it->second;
          }
      }
      if (!entry) LoadFail(TzbScriptRunMsg::NoBinding, owner + "." + r->Name);
      arity(*entry, owner + "." + r->Name);
      aExpr.Binding = entry;
      break;
    }
    case E::Binary: {
      const TzbScriptType* l = aExpr.Args[0]->Type;
      const TzbScriptType* r = aExpr.Args[1]->Type;
      const TzbScriptType* t = aExpr.Type;
      uintptr_t code = kBinaryGeneral;
      bool relational = aExpr.Op == T::Equal || aExpr.Op == T::NotEqual || aExpr.Op == T::Less ||
                        aExpr.Op == T::LessEqual || aExpr.Op == T::Greater || aExpr.Op == T::GreaterEqual;
      // Settles at load which path a node takes, so running it needs no look at the operand types.
      // Integer + Integer gets the integer code, Integer < Byte an ordinal compare, and Integer +
      // Double stays general.
      if (zbScriptIsInteger(t) && zbScriptIsInteger(l) && zbScriptIsInteger(r)) code = kBinaryInteger;
      else if (relational && zbScriptIsOrdinal(l) && zbScriptIsOrdinal(r)) code = kBinaryOrdinalCompare;
      else if (t->Kind == K::Boolean && l->Kind == K::Boolean && r->Kind == K::Boolean &&
               (aExpr.Op == T::kwAnd || aExpr.Op == T::kwOr))
        code = kBinaryShortCircuit;
      aExpr.Binding = reinterpret_cast<const void*>(code);
      break;
    }
    case E::Property: {
      const auto* cls = static_cast<const TzbScriptClass*>(aExpr.Args[0]->Type);
      auto binding = std::make_unique<TzbPropertyBinding>();
      binding->Read = FindMember(cls, aExpr.Property->Name, true, false);
      binding->Write = FindMember(cls, aExpr.Property->Name, true, true);
      // Just the half needed in this place is demanded. A property passed to Inc or to a var
      // parameter is bound here as a read and written later, so WriteProperty checks its entry
      // once more.
      if (aTarget ? !binding->Write : !binding->Read)
        LoadFail(TzbScriptRunMsg::NoBinding, cls->Name + "." + aExpr.Property->Name);
      aExpr.Binding = binding.get();
      fProperties.push_back(std::move(binding));
      break;
    }
    default:
      break;
  }
  // Comes last because it reads the Binding set above.
  aExpr.Compiled = CompileInt(aExpr);
}

// Returns null when the expression is not ordinal or has no compiled form, such as a call, a
// property or a variable of an enclosing routine. The caller then walks the tree, or wraps it
// through IntOperand.
const TzbScriptExec::IntNode* TzbScriptExec::CompileInt(const TzbScriptExpr& aExpr) {
  if (!IsOrdinal(aExpr.Type)) return nullptr;
  auto node = std::make_unique<IntNode>();
  node->Expr = &aExpr;
  node->Kind = aExpr.Type->Kind;
  switch (aExpr.Kind) {
    case E::Const:
      node->Run = &IntNode::Constant;
      node->Value = static_cast<const TzbScriptValue*>(aExpr.Binding)->Int();
      node->Pure = true;
      break;
    case E::Variable:
      node->Slot = aExpr.Var->Slot;
      node->Run = aExpr.Var->Scope == TzbScriptVarScope::Global ? &IntNode::Variable<TzbScriptVarScope::Global>
                  : aExpr.Var->Scope == TzbScriptVarScope::Host ? &IntNode::Variable<TzbScriptVarScope::Host>
                                                                 : &IntNode::Variable<TzbScriptVarScope::Local>;
      // Reading a variable runs no routine. Locate depends on Pure when it uses an array in place
      // while it computes the index.
      node->Pure = true;
      break;
    case E::Binary:
      switch (BinaryCode(aExpr)) {
        case kBinaryInteger: node->Run = IntNode::IntegerOp(aExpr.Op, node->Kind); break;
        case kBinaryOrdinalCompare: node->Run = IntNode::RelationOp(aExpr.Op); break;
        case kBinaryShortCircuit:
          node->Run = aExpr.Op == T::kwAnd ? &IntNode::ShortCircuit<true> : &IntNode::ShortCircuit<false>;
          break;
        default: break;
      }
      // Run is still null for a node of the general code, and the node is then dropped below.
      if (node->Run) {
        node->A = IntOperand(*aExpr.Args[0]);
        node->B = IntOperand(*aExpr.Args[1]);
        node->Pure = node->A->Pure && node->B->Pure;
      }
      break;
    default:
      break;
  }
  if (!node->Run) return nullptr;
  fIntNodes.push_back(std::move(node));
  return fIntNodes.back().get();
}

// Does not return null: an operand that was compiled is shared, and another one gets a node that
// walks its tree.
const TzbScriptExec::IntNode* TzbScriptExec::IntOperand(const TzbScriptExpr& aExpr) {
  if (aExpr.Compiled) return static_cast<const IntNode*>(aExpr.Compiled);
  auto node = std::make_unique<IntNode>();
  node->Run = &IntNode::Tree;
  node->Expr = &aExpr;
  fIntNodes.push_back(std::move(node));
  return fIntNodes.back().get();
}

// Null means that Exec takes its general path. Just a plain variable qualifies as the target;
// fields, elements, properties and variables of an enclosing routine do not.
const TzbScriptExec::StmtNode* TzbScriptExec::CompileAssign(const TzbScriptStatement& aStmt) {
  const TzbScriptExpr& target = *aStmt.Target;
  const TzbScriptExpr& value = *aStmt.Value;
  if (target.Kind != E::Variable) return nullptr;
  auto node = std::make_unique<StmtNode>();
  node->Var = target.Var;
  if (IsOrdinal(target.Type) && IsOrdinal(value.Type)) {
    node->Code = StmtNode::TCode::AssignOrdinal;
    node->Value = IntOperand(value);
    node->Kind = target.Type->Kind;
  } else if (zbScriptIsString(target.Type) && value.Kind == E::Binary && value.Op == T::Plus &&
             value.Type == target.Type && value.Args[0]->Kind == E::Variable && value.Args[0]->Var == target.Var &&
             value.Args[0]->Type == target.Type &&
             (value.Args[1]->Kind == E::Const || value.Args[1]->Kind == E::Variable) &&
             (zbScriptIsString(value.Args[1]->Type) || IsChar(value.Args[1]->Type))) {
    // Evaluating a constant or a variable runs nothing, so appending to the
    // target first gives what concatenating, then assigning gives.
    node->Code = StmtNode::TCode::AppendString;
    node->Tail = value.Args[1].get();
    node->TailChar = IsChar(value.Args[1]->Type);
  } else {
    return nullptr;
  }
  fStmtNodes.push_back(std::move(node));
  return fStmtNodes.back().get();
}

// Visits branches whether or not they will ever run, so a missing native entry stops the load
// instead of surprising a user later. The tree is const here, but its Binding and Compiled fields
// are written.
void TzbScriptExec::BindStatement(const TzbScriptStatement& aStmt) {
  auto expr = [&](const std::unique_ptr<TzbScriptExpr>& aExpr) {
    if (aExpr) Bind(*aExpr, false);
  };
  if (aStmt.Kind == S::Assign) Bind(*aStmt.Target, true);
  else expr(aStmt.Target);
  expr(aStmt.Value);
  expr(aStmt.Limit);
  // Written for other statements too. That replaces a pointer an earlier load may have left to
  // nodes that Unload has since destroyed.
  aStmt.Compiled = aStmt.Kind == S::Assign ? CompileAssign(aStmt) : nullptr;
  for (const auto& s : aStmt.Body) BindStatement(*s);
  for (const auto& s : aStmt.Alt) BindStatement(*s);
  if (aStmt.Then) BindStatement(*aStmt.Then);
  if (aStmt.Else) BindStatement(*aStmt.Else);
  for (const auto& b : aStmt.Branches) BindStatement(*b.Body);
  for (const auto& h : aStmt.Handlers) {
    NoteHandlerClass(h.Class);
    BindStatement(*h.Body);
  }
}

// Program, importer and host variables are kept by pointer and must outlive the load. On failure
// the executor ends up unloaded with an error text set, and false is returned.
bool TzbScriptExec::LoadProgram(const TzbScriptProgram& aProgram, const TzbScriptClassImporter& aImporter,
                                const std::vector<TzbScriptVariable*>& aHostVariables) {
  std::lock_guard<std::recursive_mutex> lock(fLink->Mutex);
  Unload();
  fErrorText.clear();
  fErrorRow = fErrorCol = 0;
  fHasError = false;
  fProgram = &aProgram;
  fImporter = &aImporter;
  fHostVariables = aHostVariables;
  try {
    if (aProgram.Main) BindStatement(*aProgram.Main);
    for (const TzbScriptRoutine* r : aProgram.Routines)
      if (r->Body) BindStatement(*r->Body);
    for (const auto& init : aProgram.Inits) BindStatement(*init);
    fGlobals.reserve(aProgram.Globals.size());
    // A variable's Slot is an index into fGlobals or fHosts, so the values must be made in the
    // order of the lists.
    for (const TzbScriptVariable* v : aProgram.Globals) fGlobals.push_back(zbScriptDefault(v->Type));
    for (const TzbScriptVariable* v : aHostVariables) fHosts.push_back(zbScriptDefault(v->Type));
  } catch (const Abort& a) {
    Unload();
    fErrorText = a.Text;
    fHasError = true;
    return false;
  }
  // The typed constants take their values: constants only, nothing to call.
  try {
    Enter([&] {
      for (const auto& init : aProgram.Inits) Exec(*init);
      return TzbScriptValue();
    });
  } catch (...) {
    // Converted before Unload, because the conversion reads the handler classes and the fallback
    // class that Unload clears.
    auto obj = ToScriptException(std::current_exception());
    Unload();
    fErrorText = obj->Message;
    fHasError = true;
    return false;
  }
  return true;
}

// Returns false for an unknown name, for a variable that is not of a class type, and when no
// program is loaded. The object gets no token, as it stays the host's; its place in fHostObjects
// makes a script's attempt to free it an error.
bool TzbScriptExec::SetVarToInstance(const std::string& aName, TObject* aObject) {
  std::lock_guard<std::recursive_mutex> lock(fLink->Mutex);
  std::string key = zbScriptKey(aName);
  for (size_t i = 0; i < fHostVariables.size() && i < fHosts.size(); ++i) {
    if (zbScriptKey(fHostVariables[i]->Name) != key) continue;
    if (fHostVariables[i]->Type->Kind != K::Class) return false;
    TzbScriptObj obj;
    obj.Ptr = aObject;
    fHosts[i] = obj;
    if (aObject) {
      // The address may have belonged to an object freed earlier. Without this, Live would refuse
      // the new object for the sake of the old one.
      fFreedUntracked.erase(aObject);
      fHostObjects.insert(aObject);
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- objects

TzbScriptObj TzbScriptExec::Adopt(TObject* aObject) const {
  TzbScriptObj obj;
  obj.Ptr = aObject;
  if (!aObject) return obj;
  // If a script made the object, the reference gets its token back, so freeing the object later
  // kills this reference too. Otherwise native code has just handed the address out as a live
  // object, and an old note that it was freed is dropped.
  auto it = fTracked.find(aObject);
  if (it != fTracked.end()) obj.Token = it->second;
  else fFreedUntracked.erase(aObject);
  return obj;
}

// Null passes as null, while a freed object raises ObjectFreed. A reference with a token asks the
// token, which stays right even when the address is used again; one without has just the address
// to go by.
TObject* TzbScriptExec::Live(const TzbScriptObj& aObject) const {
  if (!aObject.Ptr) return nullptr;
  if (aObject.Token ? !aObject.Token->Alive : !fFreedUntracked.empty() && fFreedUntracked.count(aObject.Ptr) != 0)
    zbScriptRaise(TzbScriptRunMsg::ObjectFreed);
  return aObject.Ptr;
}

// Has only an address to work with, so it looks the token up. Marking the token reaches the
// references that share it; an object no script made is remembered by its address.
void TzbScriptExec::ObjectFreed(const TObject* aObject) {
  if (!aObject) return;
  auto it = fTracked.find(aObject);
  if (it != fTracked.end()) {
    it->second->Alive = false;
    fTracked.erase(it);
  } else {
    fFreedUntracked[aObject] = true;
  }
}

// Like ObjectFreed, with the reference at hand. Eval and FreeAndNil call it before the object's
// Free, so script code that a destructor might set off already finds the object dead.
void TzbScriptExec::NoteFreed(const TzbScriptObj& aObject) {
  if (aObject.Token) {
    aObject.Token->Alive = false;
    fTracked.erase(aObject.Ptr);
  } else {
    fFreedUntracked[aObject.Ptr] = true;
  }
}

// Both nil and a value that holds no object raise NilObject here; a freed object has raised
// ObjectFreed in Live before that.
TObject* TzbScriptExec::SelfOf(const TzbScriptValue& aValue) {
  const auto* o = std::get_if<TzbScriptObj>(&aValue.V);
  TObject* obj = o ? Live(*o) : nullptr;
  if (!obj) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return obj;
}

// ---------------------------------------------------------------- exceptions

std::shared_ptr<TzbScriptExceptionObject> TzbScriptExec::ToScriptException(std::exception_ptr aError) {
  // Turns whatever was thrown into the exception object that scripts see. The position is that of
  // the statement last begun, so this has to run before other statements move it.
  auto obj = std::make_shared<TzbScriptExceptionObject>();
  obj->Row = fRow;
  obj->Col = fCol;
  // Used after the catch clauses have ended. It stays valid because aError keeps the exception
  // alive.
  const std::exception* native = nullptr;
  try {
    std::rethrow_exception(aError);
  } catch (const EzbScriptError& e) {
    // A script exception comes back as the same object, with the place and class it got when it
    // was first raised.
    return e.Object;
  } catch (const EzbBaseException& e) {
    obj->NativeClass = e.ClassName();
    obj->Message = e.Message();
    obj->ErrorCode = e.GetErrorCode();
    native = &e;
  } catch (const Exception& e) {
    obj->NativeClass = e.ClassName();
    obj->Message = e.Message();
    native = &e;
  } catch (const std::bad_alloc& e) {
    obj->NativeClass = "EOutOfMemory";
    obj->Message = zbScriptRunMsgText(TzbScriptRunMsg::OutOfMemory);
    native = &e;
  } catch (const std::length_error& e) {
    // Standard containers report a size beyond their limit with length_error, so a script sees it
    // as the same lack of memory.
    obj->NativeClass = "EOutOfMemory";
    obj->Message = zbScriptRunMsgText(TzbScriptRunMsg::OutOfMemory);
    native = &e;
  } catch (const std::exception& e) {
    obj->NativeClass = "Exception";
    obj->Message = zbScriptRunMsgText(TzbScriptRunMsg::UnexpectedException, e.what());
    native = &e;
  } catch (...) {
    obj->NativeClass = "Exception";
    obj->Message = zbScriptRunMsgText(TzbScriptRunMsg::UnexpectedException, "unknown");
  }
  // Of the classes named in the program's handlers, the deepest one that fits the native exception
  // wins, so a handler for a derived class is preferred to one for Exception. If none fits, the
  // Exception class seen at load is used, or null when the program names none.
  int best = -1;
  if (native)
    for (const auto& [rc, cls] : fHandlerClasses)
      if (rc->MatchesException(*native) && Depth(cls) > best) {
        best = Depth(cls);
        obj->ScriptClass = cls;
      }
  if (!obj->ScriptClass) obj->ScriptClass = fExceptionClass;
  return obj;
}

// ---------------------------------------------------------------- running

void TzbScriptExec::StackOverflow() { zbScriptRaise(TzbScriptRunMsg::StackOverflow); }

namespace {

// The lowest address a script may take this thread's stack to, leaving a
// margin to the native code it calls; nil when unknown. Found once a thread:
// for the main thread the C library reads /proc/self/maps to tell, which
// would cost more than the call of a short routine.
const char* ThreadStackLimit() {
  thread_local const char* const limit = [] {
    const char* result = nullptr;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      size_t size = 0;
      pthread_attr_getstack(&attr, &base, &size);
      pthread_attr_destroy(&attr);
      // A quarter of the stack is kept free, and no less than 256 KiB: 8 MiB leaves 2 MiB to
      // native code, 512 KiB leaves 256 KiB. On a stack too small for the margin the result stays
      // null. The base is the lowest address and the stack grows down towards it.
      size_t margin = std::max<size_t>(size / 4, 256u << 10);
      if (margin < size) result = static_cast<const char*>(base) + margin;
    }
    return result;
  }();
  return limit;
}

}  // namespace

// The stack limit belongs to a thread, so the outermost entry sets it along with the call depth. A
// nested entry, such as an event fired by a native call, keeps both, so recursion through native
// code goes on being counted.
TzbScriptValue TzbScriptExec::Enter(const std::function<TzbScriptValue()>& aBody) {
  if (fActive == 0) {
    fStackLimit = ThreadStackLimit();
    fDepth = 0;
  }
  ++fActive;
  // Counts down on an exception as well; otherwise the next run would be taken for a nested one
  // and would keep an old stack limit.
  struct Leave {
    uint32_t& Active;
    ~Leave() { --Active; }
  } leave{fActive};
  return aBody();
}

// Global variables keep their values between runs, since LoadProgram alone sets them. The mutex is
// recursive, so a native function called by the script may enter again on the same thread.
bool TzbScriptExec::Run() {
  std::lock_guard<std::recursive_mutex> lock(fLink->Mutex);
  fErrorText.clear();
  fErrorRow = fErrorCol = 0;
  fHasError = false;
  // With nothing to run the result is false, but HasError stays unset and there is no text.
  if (!fProgram || !fProgram->Main) return false;
  try {
    Enter([&] {
      Exec(*fProgram->Main);
      return TzbScriptValue();
    });
    return true;
  } catch (const Abort& a) {
    fErrorText = a.Text;
    fErrorRow = a.Row;
    fErrorCol = a.Col;
  } catch (...) {
    auto obj = ToScriptException(std::current_exception());
    fErrorText = obj->Message;
    fErrorRow = obj->Row;
    fErrorCol = obj->Col;
  }
  fHasError = true;
  return false;
}

Variant TzbScriptExec::CallRoutine(const std::string& aName, const std::vector<Variant>& aArgs) {
  std::lock_guard<std::recursive_mutex> lock(fLink->Mutex);
  const TzbScriptRoutine* routine = nullptr;
  if (fProgram) {
    // A routine of a program's or unit's level; of overloaded ones, the
    // last that takes as many arguments.
    std::string key = zbScriptKey(aName);
    // A candidate replaces the current choice if it takes the right number of arguments or if the
    // choice does not. With two arguments given to f(a), f(a, b) and f(a, c), the last is chosen;
    // if none fits, the last one found is left for the count check below. Nested routines are out,
    // as they need the frame of the routine around them.
    for (const TzbScriptRoutine* r : fProgram->Routines)
      if (zbScriptKey(r->Name) == key && r->Body && !r->Parent &&
          (!routine || r->Signature.Params.size() == aArgs.size() ||
           routine->Signature.Params.size() != aArgs.size()))
        routine = r;
  }
  if (!routine) throw Exception(zbScriptRunMsgText(TzbScriptRunMsg::NoRoutine, aName));
  const auto& params = routine->Signature.Params;
  if (aArgs.size() != params.size())
    throw Exception(zbScriptRunMsgText(TzbScriptRunMsg::BindingMismatch, aName, std::to_string(params.size())));
  fErrorText.clear();
  fHasError = false;
  try {
    TzbScriptValue result = Enter([&] {
      // Holds the arguments for the length of the call. What the routine writes to its var
      // parameters ends up here and goes no further. A parameter of a type that is not simple
      // cannot come from a Variant and gets its default value.
      TzbScriptValues values;
      for (size_t i = 0; i < params.size(); ++i)
        values.push_back(zbScriptIsSimple(params[i].Type) ? zbScriptFromVariant(aArgs[i], params[i].Type)
                                                          : zbScriptDefault(params[i].Type));
      return CallScript(*routine, nullptr, 0, &values);
    });
    const TzbScriptType* rt = routine->Signature.Result;
    return rt && zbScriptIsSimple(rt) ? zbScriptToVariant(result, rt) : Variant();
  } catch (const Abort& a) {
    fErrorText = a.Text;
    fErrorRow = a.Row;
    fErrorCol = a.Col;
    fHasError = true;
    // An Abort does not leave the executor here; the caller gets a plain Exception with the same
    // text.
    throw Exception(a.Text);
  } catch (...) {
    auto obj = ToScriptException(std::current_exception());
    fErrorText = obj->Message;
    fErrorRow = obj->Row;
    fErrorCol = obj->Col;
    fHasError = true;
    throw EzbScriptError(obj);
  }
}

TzbScriptValue TzbScriptExec::CallFromEvent(const TzbScriptRoutine& aRoutine, TzbScriptValues& aArgs) {
  // An event interrupts the native call of some statement. Its position is put back afterwards, so
  // that a later error is reported at that statement and not at the last line of the event
  // routine.
  uint32_t row = fRow, col = fCol;
  try {
    TzbScriptValue r = Enter([&] { return CallScript(aRoutine, nullptr, 0, &aArgs); });
    fRow = row;
    fCol = col;
    return r;
  } catch (const Abort&) {
    throw;
  } catch (...) {
    // Converted before the position is restored, so the exception records where in the event
    // routine it was raised.
    auto obj = ToScriptException(std::current_exception());
    fRow = row;
    fCol = col;
    throw EzbScriptError(obj);
  }
}

// Restarts the tick count and lets the host's check have a look. The check stops a run by
// throwing, which becomes an Abort here so that no except block of the script can swallow it.
void TzbScriptExec::RunCheck() {
  fTicks = 0;
  if (!fCheck) return;
  try {
    fCheck();
  } catch (const Exception& e) {
    throw Abort{e.Message(), fRow, fCol};
  } catch (const std::exception& e) {
    throw Abort{zbScriptRunMsgText(TzbScriptRunMsg::UnexpectedException, e.what()), fRow, fCol};
  }
}

// ---------------------------------------------------------------- statements

TzbScriptExec::Flow TzbScriptExec::ExecList(const TzbScriptStmtList& aList) {
  // A break, continue or exit ends the list and is handed up until a loop or the routine takes it.
  for (const auto& s : aList) {
    Flow f = Exec(*s);
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

TzbScriptExec::Flow TzbScriptExec::Exec(const TzbScriptStatement& aStmt) {
  // Errors take their place from fRow and fCol, so these are set before anything of the statement
  // runs.
  fRow = aStmt.Row;
  fCol = aStmt.Col;
  Tick();
  switch (aStmt.Kind) {
    case S::Empty: return Flow::Normal;
    case S::Compound: return ExecList(aStmt.Body);
    case S::Assign: {
      if (const auto* c = static_cast<const StmtNode*>(aStmt.Compiled)) {
        if (c->Code == StmtNode::TCode::AssignOrdinal) {
          AssignOrdinal(*c);
          return Flow::Normal;
        }
        // When the target's slot holds no string, the append declines and the general path below
        // does the assignment.
        if (AppendInPlace(*c)) return Flow::Normal;
      }
      const TzbScriptType* tt = aStmt.Target->Type;
      if (aStmt.Target->Kind == E::Variable && IsOrdinal(tt) && IsOrdinal(aStmt.Value->Type)) {
        int64_t n = zbScriptWrap(EvalInt(*aStmt.Value), tt->Kind);
        TzbScriptValue& slot = Slot(*aStmt.Target->Var);
        if (auto* p = std::get_if<int64_t>(&slot.V)) *p = n;
        else slot = n;
        return Flow::Normal;
      }
      TzbScriptValue v = EvalAs(*aStmt.Value, aStmt.Target->Type);
      // Evaluating the value may have run other statements and moved the position. An error while
      // storing belongs to this assignment.
      fRow = aStmt.Row;
      fCol = aStmt.Col;
      Assign(*aStmt.Target, std::move(v));
      return Flow::Normal;
    }
    case S::Call:
      Eval(*aStmt.Value);
      return Flow::Normal;
    case S::If:
      if (EvalBool(*aStmt.Value)) return aStmt.Then ? Exec(*aStmt.Then) : Flow::Normal;
      return aStmt.Else ? Exec(*aStmt.Else) : Flow::Normal;
    case S::While:
      while (EvalBool(*aStmt.Value)) {
        // An empty body still ticks, so a loop that does nothing can be stopped by the host's
        // check.
        Flow f = aStmt.Then ? Exec(*aStmt.Then) : (Tick(), Flow::Normal);
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
      }
      return Flow::Normal;
    case S::Repeat:
      for (;;) {
        // A continue has already ended the list and needs no test of its own: it goes on to the
        // condition as a normal end does.
        Flow f = ExecList(aStmt.Body);
        Tick();
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
        if (EvalBool(*aStmt.Value)) break;
      }
      return Flow::Normal;
    case S::For: return ExecFor(aStmt);
    case S::Case: return ExecCase(aStmt);
    case S::TryExcept: return ExecTryExcept(aStmt);
    case S::TryFinally: return ExecTryFinally(aStmt);
    case S::Exit: return Flow::Exit;
    case S::Break: return Flow::Break;
    case S::Continue: return Flow::Continue;
    case S::Raise: ExecRaise(aStmt); return Flow::Normal;
  }
  return Flow::Normal;
}

void TzbScriptExec::ExecRaise(const TzbScriptStatement& aStmt) {
  if (!aStmt.Value) {
    // The exception being handled, as it was.
    if (fHandling.empty()) throw Exception(zbScriptMsgText(TzbScriptMsg::RaiseOutsideHandler));
    // The same object is thrown again, with the place of the first raise and not of this
    // statement.
    throw EzbScriptError(fHandling.back());
  }
  TzbScriptValue v = Eval(*aStmt.Value);
  // Making the exception object may have run script code, so the position is set back before it is
  // copied into the object below.
  fRow = aStmt.Row;
  fCol = aStmt.Col;
  TzbScriptObj obj = v.Obj();
  TObject* ptr = Live(obj);
  if (!ptr) zbScriptRaise(TzbScriptRunMsg::NilObject);
  auto* raised = dynamic_cast<TzbScriptExceptionObject*>(ptr);
  std::shared_ptr<TzbScriptExceptionObject> thrown;
  if (obj.Keep && raised) {
    // One the executor holds already (a handler's own object).
    thrown = std::static_pointer_cast<TzbScriptExceptionObject>(obj.Keep);
  } else if (obj.Token && raised) {
    // The script made it: the exception takes it over, and the script's
    // references to it are gone, as after Free.
    NoteFreed(obj);
    thrown.reset(raised);
  } else {
    // Someone else's object: a copy goes.
    thrown = std::make_shared<TzbScriptExceptionObject>();
    if (raised) {
      thrown->NativeClass = raised->NativeClass;
      thrown->Message = raised->Message;
      thrown->ErrorCode = raised->ErrorCode;
      thrown->ScriptClass = raised->ScriptClass;
    } else {
      thrown->NativeClass = ptr->ClassName();
      thrown->Message = ptr->ClassName();
    }
  }
  // An object that does not know its class yet gets the declared type of the raised expression,
  // which is what the handlers compare with.
  if (!thrown->ScriptClass) thrown->ScriptClass = static_cast<const TzbScriptClass*>(aStmt.Value->Type);
  thrown->Row = fRow;
  thrown->Col = fCol;
  throw EzbScriptError(thrown);
}

// The value is computed and cut to the target's kind, then written over the number already in the
// slot. A whole new value is stored just when the slot holds something else.
inline void TzbScriptExec::AssignOrdinal(const StmtNode& aNode) {
  int64_t n = zbScriptWrap(IntNode::Get(*this, *aNode.Value), aNode.Kind);
  TzbScriptValue& slot = Slot(*aNode.Var);
  if (auto* p = std::get_if<int64_t>(&slot.V)) [[likely]] *p = n;
  else slot = n;
}

bool TzbScriptExec::AppendInPlace(const StmtNode& aNode) {
  const TzbScriptExpr& tail = *aNode.Tail;
  const TzbScriptValue& t = tail.Kind == E::Const ? *static_cast<const TzbScriptValue*>(tail.Binding)
                                                  : Slot(*tail.Var);
  // No string in the slot means nothing has been changed yet, and Exec can start over on the
  // general path.
  auto* s = std::get_if<std::u16string>(&Slot(*aNode.Var).V);
  if (!s) return false;
  if (aNode.TailChar) {
    CheckLength(static_cast<int64_t>(s->size() + 1), kScriptMaxString);
    s->push_back(static_cast<char16_t>(t.Int()));
  } else {
    // May be the target itself: for s := s + s the append reads from the string it extends, which
    // std::u16string handles.
    const std::u16string& more = t.Str();
    CheckLength(static_cast<int64_t>(s->size() + more.size()), kScriptMaxString);
    s->append(more);
  }
  return true;
}

TzbScriptExec::Flow TzbScriptExec::ExecFor(const TzbScriptStatement& aStmt) {
  const TzbScriptType* t = aStmt.Target->Type;
  // Both bounds are computed once, start before end. Changing the variables they came from inside
  // the loop does not alter the number of passes.
  int64_t from = zbScriptWrap(EvalInt(*aStmt.Value), t->Kind);
  int64_t to = zbScriptWrap(EvalInt(*aStmt.Limit), t->Kind);
  if (aStmt.Down ? from < to : from > to) return Flow::Normal;
  // The slot is a copy of the counter for the body to read. Counting goes on in i, so a body that
  // assigns to its control variable still gets the next number on the next pass.
  TzbScriptValue& control =
      aStmt.Target->Kind == E::Outer ? OuterSlot(*aStmt.Target) : Slot(*aStmt.Target->Var);
  const TzbScriptStatement* body = aStmt.Then.get();
  const auto* assign = body ? static_cast<const StmtNode*>(body->Compiled) : nullptr;
  if (assign && assign->Code == StmtNode::TCode::AssignOrdinal) {
    // A body of one ordinal assignment: what Exec would do, without its
    // dispatch.
    for (int64_t i = from;; aStmt.Down ? --i : ++i) {
      if (auto* p = std::get_if<int64_t>(&control.V)) [[likely]] *p = i;
      else control = i;
      fRow = body->Row;
      fCol = body->Col;
      Tick();
      AssignOrdinal(*assign);
      // The end is tested after the body and before the step. A test in the loop header would have
      // to step past the last value, which overflows when the bound is the highest int64.
      if (i == to) break;
    }
    return Flow::Normal;
  }
  for (int64_t i = from;; aStmt.Down ? --i : ++i) {
    if (auto* p = std::get_if<int64_t>(&control.V)) *p = i;
    else control = i;
    Flow f = aStmt.Then ? Exec(*aStmt.Then) : (Tick(), Flow::Normal);
    if (f == Flow::Break) break;
    if (f == Flow::Exit) return f;
    // Break keeps the control variable at the value it had in that pass; a loop that runs to its
    // end leaves the last value in it.
    if (i == to) break;
  }
  return Flow::Normal;
}

TzbScriptExec::Flow TzbScriptExec::ExecCase(const TzbScriptStatement& aStmt) {
  // Labels are ranges with both ends included, and the first one in text order that holds the
  // value wins. Without a match the else list runs; when it is empty the result is Normal.
  int64_t v = EvalInt(*aStmt.Value);
  for (const auto& b : aStmt.Branches)
    for (const auto& [lo, hi] : b.Labels)
      if (v >= lo && v <= hi) return b.Body ? Exec(*b.Body) : Flow::Normal;
  return ExecList(aStmt.Alt);
}

TzbScriptExec::Flow TzbScriptExec::ExecTryExcept(const TzbScriptStatement& aStmt) {
  try {
    // Break, continue and exit leave the block as a return value, not as an exception, so they
    // pass the handlers by.
    return ExecList(aStmt.Body);
  } catch (const Abort&) {
    throw;
  } catch (...) {
    auto obj = ToScriptException(std::current_exception());
    // A bare "raise" in what follows raises this one again.
    fHandling.push_back(obj);
    // Pops the exception on each way out, also when the handler raises another one, so a bare
    // raise further out finds the right exception on top.
    struct Handled {
      std::vector<std::shared_ptr<TzbScriptExceptionObject>>& Stack;
      ~Handled() { Stack.pop_back(); }
    } handled{fHandling};
    // With no handler that names a class, the whole except block is this list, and it runs for
    // whatever was raised.
    if (aStmt.Handlers.empty()) return ExecList(aStmt.Alt);
    // Take handlers for Exception, with depth 2 under TObject, and for a class below it, with
    // depth 3. An exception of the lower class goes to the second even when Exception is written
    // first. Of two handlers for the same class the first one stays.
    const TzbScriptHandler* best = nullptr;
    int bestDepth = -1;
    // The handler of the class nearest to the exception's class wins.
    for (const auto& h : aStmt.Handlers)
      if (obj->ScriptClass && obj->ScriptClass->InheritsFrom(h.Class) && Depth(h.Class) > bestDepth) {
        best = &h;
        bestDepth = Depth(h.Class);
      }
    if (!best) {
      if (!aStmt.Alt.empty()) return ExecList(aStmt.Alt);
      throw EzbScriptError(obj);
    }
    if (best->Var) {
      // The reference holds the object through Keep and has no token. Free on it does nothing, and
      // the object lives as long as a script variable refers to it.
      TzbScriptObj e;
      e.Ptr = obj.get();
      e.Keep = obj;
      Slot(*best->Var) = e;
    }
    return best->Body ? Exec(*best->Body) : Flow::Normal;
  }
}

TzbScriptExec::Flow TzbScriptExec::ExecTryFinally(const TzbScriptStatement& aStmt) {
  Flow f;
  try {
    f = ExecList(aStmt.Body);
  } catch (const Abort&) {
    // The finally block runs although the run is being stopped. Its Flow is ignored here and
    // below, so an exit inside it does not call off what is on its way.
    ExecList(aStmt.Alt);
    throw;
  } catch (...) {
    // Keep the place where it was raised before the finally block moves on.
    auto obj = ToScriptException(std::current_exception());
    // If this block raises, its exception leaves in place of the one kept in obj.
    ExecList(aStmt.Alt);
    throw EzbScriptError(obj);
  }
  Flow g = ExecList(aStmt.Alt);
  // A break or exit in the finally block replaces the one the body ended with; a normal end lets
  // the body's pass.
  return g != Flow::Normal ? g : f;
}

// ---------------------------------------------------------------- storage

TzbScriptValue& TzbScriptExec::OuterSlot(const TzbScriptExpr& aExpr) {
  // For a node of this kind FieldIndex says how many frames to go up: 1 is the routine directly
  // around the running one.
  Frame* f = fFrame;
  for (uint32_t i = 0; i < aExpr.FieldIndex && f; ++i) f = f->Up;
  if (!f || aExpr.Var->Slot >= f->Locals->size()) zbScriptRaise(TzbScriptRunMsg::NoRoutine, aExpr.Var->Name);
  TzbScriptValue* v = &(*f->Locals)[aExpr.Var->Slot];
  // The variable may be a var parameter of the outer routine, whose slot refers to storage
  // elsewhere.
  if (auto* r = std::get_if<TzbScriptRef>(&v->V)) return *r->Ptr;
  return *v;
}

// Finds the storage an expression stands for, or null if it has none, as for a property, a
// function's result or a character of a string. When the storage lies in a dynamic array, aKeep
// holds the array while the pointer is in use. A caller that copies the value at once passes aHold
// false to spare that.
TzbScriptValue* TzbScriptExec::Locate(const TzbScriptExpr& aExpr, std::shared_ptr<void>& aKeep, bool aHold) {
  switch (aExpr.Kind) {
    case E::Variable:
      return &Slot(*aExpr.Var);
    case E::Outer:
      return &OuterSlot(aExpr);
    case E::Field: {
      TzbScriptValue* base = Locate(*aExpr.Args[0], aKeep, aHold);
      if (!base) return nullptr;
      auto* rec = std::get_if<TzbScriptRecord>(&base->V);
      if (!rec || !rec->Fields || aExpr.FieldIndex >= rec->Fields->size()) return nullptr;
      return &(*rec->Fields)[aExpr.FieldIndex];
    }
    case E::Index: {
      const TzbScriptType* bt = aExpr.Args[0]->Type;
      if (bt->Kind == K::StaticArray) {
        // Its elements lie in the array's own storage.
        TzbScriptValue* base = Locate(*aExpr.Args[0], aKeep, aHold);
        if (!base) return nullptr;
        // Low is the first index of the array's type: in an array from 5 to 9, index 7 is element
        // 2.
        int64_t i = EvalAs(*aExpr.Args[1], aExpr.Args[1]->Type).Int() - bt->Low;
        auto* rec = std::get_if<TzbScriptRecord>(&base->V);
        if (!rec || !rec->Fields || i < 0 || i >= static_cast<int64_t>(rec->Fields->size()))
          zbScriptRaise(TzbScriptRunMsg::IndexOutOfBounds);
        return &(*rec->Fields)[static_cast<size_t>(i)];
      }
      if (bt->Kind != K::DynArray && bt->Kind != K::OpenArray) return nullptr;
      const auto* in = static_cast<const IntNode*>(aExpr.Args[1]->Compiled);
      if (aExpr.Args[0]->Kind == E::Variable && in && in->Pure) {
        // An index that runs nothing: the array is used where it lies.
        int64_t i = in->Run(*this, *in);
        auto* a = std::get_if<TzbScriptArray>(&Slot(*aExpr.Args[0]->Var).V);
        if (!a || !*a || i < 0 || i >= static_cast<int64_t>((*a)->size()))
          zbScriptRaise(TzbScriptRunMsg::IndexOutOfBounds);
        if (aHold) aKeep = *a;
        return &(**a)[static_cast<size_t>(i)];
      }
      // The copy shares the array's elements, so they stay alive even if computing the index gives
      // the variable another array. Afterwards aKeep takes over from this local.
      TzbScriptValue arr = Eval(*aExpr.Args[0]);
      int64_t i = EvalAs(*aExpr.Args[1], aExpr.Args[1]->Type).Int();
      auto* a = std::get_if<TzbScriptArray>(&arr.V);
      if (!a || !*a || i < 0 || i >= static_cast<int64_t>((*a)->size())) zbScriptRaise(TzbScriptRunMsg::IndexOutOfBounds);
      aKeep = *a;
      return &(**a)[static_cast<size_t>(i)];
    }
    default:
      return nullptr;
  }
}

// Stores a value that already has the target's type; converting it is up to the caller. Targets
// without storage are handled by changing a copy and assigning that to the part around it, by
// recursion.
void TzbScriptExec::Assign(const TzbScriptExpr& aTarget, TzbScriptValue aValue) {
  switch (aTarget.Kind) {
    case E::Property:
      WriteProperty(aTarget, std::move(aValue));
      return;
    case E::Index:
      if (zbScriptIsString(aTarget.Args[0]->Type)) {
        // A character has no storage of its own, so the whole string is read, changed and assigned
        // back, which also works for a string in a record or behind a property. Indexes count from
        // 1: s[1] is element 0.
        TzbScriptValue s = Eval(*aTarget.Args[0]);
        int64_t i = EvalAs(*aTarget.Args[1], aTarget.Args[1]->Type).Int();
        auto* str = std::get_if<std::u16string>(&s.V);
        if (!str || i < 1 || i > static_cast<int64_t>(str->size())) zbScriptRaise(TzbScriptRunMsg::IndexOutOfBounds);
        (*str)[static_cast<size_t>(i - 1)] = static_cast<char16_t>(aValue.Int());
        Assign(*aTarget.Args[0], std::move(s));
        return;
      }
      if (aTarget.Args[0]->Type->Kind == K::StaticArray) {
        std::shared_ptr<void> keep;
        if (TzbScriptValue* p = Locate(aTarget, keep)) {
          *p = std::move(aValue);
          return;
        }
        // An array that lives behind a property: read, change, write.
        TzbScriptValue arr = Eval(*aTarget.Args[0]);
        int64_t i = EvalAs(*aTarget.Args[1], aTarget.Args[1]->Type).Int() - aTarget.Args[0]->Type->Low;
        auto* rec = std::get_if<TzbScriptRecord>(&arr.V);
        if (!rec || !rec->Fields || i < 0 || i >= static_cast<int64_t>(rec->Fields->size()))
          zbScriptRaise(TzbScriptRunMsg::IndexOutOfBounds);
        (*rec->Fields)[static_cast<size_t>(i)] = std::move(aValue);
        Assign(*aTarget.Args[0], std::move(arr));
        return;
      }
      break;
    case E::Field: {
      std::shared_ptr<void> keep;
      if (TzbScriptValue* p = Locate(aTarget, keep)) {
        *p = std::move(aValue);
        return;
      }
      // A field of a record that lives behind a property: read, change, write.
      TzbScriptValue rec = Eval(*aTarget.Args[0]);
      auto* r = std::get_if<TzbScriptRecord>(&rec.V);
      if (!r || !r->Fields || aTarget.FieldIndex >= r->Fields->size()) return;
      (*r->Fields)[aTarget.FieldIndex] = std::move(aValue);
      Assign(*aTarget.Args[0], std::move(rec));
      return;
    }
    default:
      break;
  }
  // Variables and elements of dynamic arrays end up here. An element is written in the shared
  // array, so other variables that refer to the same array see the change.
  std::shared_ptr<void> keep;
  if (TzbScriptValue* p = Locate(aTarget, keep)) *p = std::move(aValue);
}

// ---------------------------------------------------------------- expressions

TzbScriptValue TzbScriptExec::EvalAs(const TzbScriptExpr& aExpr, const TzbScriptType* aType) {
  TzbScriptValue v = Eval(aExpr);
  // Types are compared by pointer, which suffices because alias names lead to one type object. A
  // null type stands for no conversion.
  if (aExpr.Type == aType || !aType) return v;
  if (aExpr.Kind == E::MethodRef) return v;
  return zbScriptConvert(std::move(v), aExpr.Type, aType);
}

// Meant for ordinal expressions. The compiled form is preferred and must give what the walk
// through the tree gives.
int64_t TzbScriptExec::EvalInt(const TzbScriptExpr& aExpr) {
  if (const auto* n = static_cast<const IntNode*>(aExpr.Compiled)) return n->Run(*this, *n);
  return EvalIntTree(aExpr);
}

int64_t TzbScriptExec::EvalIntTree(const TzbScriptExpr& aExpr) {
  switch (aExpr.Kind) {
    case E::Const: return static_cast<const TzbScriptValue*>(aExpr.Binding)->Int();
    case E::Variable: return Slot(*aExpr.Var).Int();
    case E::Binary:
      if (BinaryCode(aExpr) == kBinaryInteger) return EvalIntBinary(aExpr);
      // The codes left over belong to comparisons and to Boolean and/or, whose result is a bool
      // that becomes 0 or 1.
      if (BinaryCode(aExpr) != kBinaryGeneral) return EvalBool(aExpr);
      break;
    default: break;
  }
  return Eval(aExpr).Int();
}

// Does the work of IntNode::Integer with the operator picked at run time, including the wrap at
// the kind's width, the masked shift counts and the separate case for -1.
int64_t TzbScriptExec::EvalIntBinary(const TzbScriptExpr& aExpr) {
  CheckStack();
  int64_t a = EvalInt(*aExpr.Args[0]), b = EvalInt(*aExpr.Args[1]);
  uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  K kind = aExpr.Type->Kind;
  bool wide = kind == K::Int64;
  uint64_t v = 0;
  switch (aExpr.Op) {
    case T::Plus: v = ua + ub; break;
    case T::Minus: v = ua - ub; break;
    case T::Star: v = ua * ub; break;
    case T::kwAnd: v = ua & ub; break;
    case T::kwOr: v = ua | ub; break;
    case T::kwXor: v = ua ^ ub; break;
    case T::kwShl: v = wide ? ua << (ub & 63) : static_cast<uint32_t>(ua) << (ub & 31); break;
    case T::kwShr: v = wide ? ua >> (ub & 63) : static_cast<uint32_t>(ua) >> (ub & 31); break;
    case T::kwDiv: case T::kwMod:
      if (b == 0) zbScriptRaise(TzbScriptRunMsg::DivisionByZero);
      if (b == -1) v = aExpr.Op == T::kwDiv ? 0 - ua : 0;
      else v = static_cast<uint64_t>(aExpr.Op == T::kwDiv ? a / b : a % b);
      break;
    default: break;
  }
  return zbScriptWrap(static_cast<int64_t>(v), kind);
}

bool TzbScriptExec::EvalBool(const TzbScriptExpr& aExpr) {
  if (const auto* n = static_cast<const IntNode*>(aExpr.Compiled)) return n->Run(*this, *n) != 0;
  if (aExpr.Kind == E::Binary) {
    uintptr_t code = BinaryCode(aExpr);
    if (code == kBinaryOrdinalCompare) {
      CheckStack();
      return Compare(aExpr.Op, EvalInt(*aExpr.Args[0]), EvalInt(*aExpr.Args[1]));
    }
    if (code == kBinaryShortCircuit) {
      bool a = EvalBool(*aExpr.Args[0]);
      if (aExpr.Op == T::kwAnd ? !a : a) return a;
      return EvalBool(*aExpr.Args[1]);
    }
  }
  TzbScriptValue v = Eval(aExpr);
  // A Variant converts itself to a Boolean. Other types count as true when their number is not
  // zero.
  if (IsVariant(aExpr.Type)) return AsVar(v).AsBoolean();
  return v.Int() != 0;
}

TzbScriptValue TzbScriptExec::Eval(const TzbScriptExpr& aExpr) {
  // A deep expression nests as deep on the C++ stack, so it ends in a script error before the
  // thread's stack runs out.
  CheckStack();
  switch (aExpr.Kind) {
    case E::Const:
      return *static_cast<const TzbScriptValue*>(aExpr.Binding);
    case E::Variable:
      return Slot(*aExpr.Var);
    case E::Outer:
      return OuterSlot(aExpr);
    case E::Invoke:
      return EvalInvoke(aExpr);
    case E::Aggregate:
      return EvalAggregate(aExpr);
    case E::Field: {
      std::shared_ptr<void> keep;
      // The value is copied before anything else can run, so the array behind it need not be held.
      if (const TzbScriptValue* p = Locate(aExpr, keep, false)) return *p;
      // The record has no storage to point into, for example because a function returned it. It is
      // computed as a value and the field is moved out of it.
      TzbScriptValue rec = Eval(*aExpr.Args[0]);
      auto* r = std::get_if<TzbScriptRecord>(&rec.V);
      if (!r || !r->Fields || aExpr.FieldIndex >= r->Fields->size()) return zbScriptDefault(aExpr.Type);
      return std::move((*r->Fields)[aExpr.FieldIndex]);
    }
    case E::Index: return EvalIndex(aExpr);
    case E::Property: return ReadProperty(aExpr);
    case E::Call:
      if (aExpr.Routine->Native)
        return CallNative(aExpr, *static_cast<const TzbScriptEntry*>(aExpr.Binding), 0, nullptr, nullptr);
      return CallScript(*aExpr.Routine, &aExpr, 0, nullptr);
    case E::MethodCall: {
      TzbScriptValue temp;
      const TzbScriptExpr& base = *aExpr.Args[0];
      const TzbScriptValue& self = base.Kind == E::Variable ? Slot(*base.Var) : (temp = Eval(base));
      const auto& entry = *static_cast<const TzbScriptEntry*>(aExpr.Binding);
      if (aExpr.Args[0]->Type->Kind == K::Interface) {
        const auto* i = std::get_if<TzbIntf<IInterface>>(&self.V);
        if (!i || !*i) zbScriptRaise(TzbScriptRunMsg::NilObject);
        // A counted reference of its own, as an argument may set the variable to nil before the
        // call is made.
        TzbIntf<IInterface> hold = *i;
        return CallNative(aExpr, entry, 1, nullptr, hold.Get());
      }
      if (!entry.Frees) {
        TzbScriptObj hold;
        // Checks the object once before the arguments run. CallNative checks hold again after
        // them, since an argument may have freed the object.
        hold.Ptr = SelfOf(self);
        // Keeps what keeps the object through the arguments, which may
        // free it or reassign the variable.
        const auto& o = *std::get_if<TzbScriptObj>(&self.V);
        if (o.Token || o.Keep) {
          hold.Token = o.Token;
          hold.Keep = o.Keep;
        }
        return CallNative(aExpr, entry, 1, hold.Ptr, nullptr, &hold);
      }
      TzbScriptObj obj = self.Obj();
      // Free on nil does nothing, unlike a call of other methods, which raises NilObject.
      if (!obj.Ptr) return {};
      TObject* ptr = SelfOf(self);
      if (obj.Keep) return {};  // the executor's own exception object
      // What the host bound to its variables is the host's to free.
      if (!obj.Token && fHostObjects.count(ptr)) zbRaiseInvalidPointer();
      NoteFreed(obj);
      ptr->Free();
      return {};
    }
    case E::Construct: {
      TzbScriptValue made = CallNative(aExpr, *static_cast<const TzbScriptEntry*>(aExpr.Binding), 0, nullptr, nullptr);
      TzbScriptObj obj = made.Obj();
      if (auto* e = dynamic_cast<TzbScriptExceptionObject*>(obj.Ptr); e && !e->ScriptClass) {
        // An exception object is of the class the script named.
        e->ScriptClass = static_cast<const TzbScriptClass*>(aExpr.Target);
        e->NativeClass = aExpr.Target->Name;
      }
      // Copies of this reference share the token, so freeing the object through one of them marks
      // the others dead as well. The address is also taken off the list of freed ones, because the
      // allocator may have used it again.
      if (obj.Ptr) {
        auto token = std::make_shared<TzbScriptObjectToken>();
        fTracked[obj.Ptr] = token;
        fFreedUntracked.erase(obj.Ptr);
        obj.Token = token;
      }
      return obj;
    }
    case E::Intrinsic: return EvalIntrinsic(aExpr);
    case E::Unary: return EvalUnary(aExpr);
    case E::Binary:
      if (const auto* n = static_cast<const IntNode*>(aExpr.Compiled)) return n->Run(*this, *n);
      return EvalBinary(aExpr);
    case E::SetCtor: return EvalSetCtor(aExpr);
    case E::ArrayCtor: return EvalArrayCtor(aExpr);
    // A range has no value of its own; EvalSetCtor reads its two ends directly.
    case E::Range: return {};
    case E::Cast: return EvalCast(aExpr);
    case E::Is: return EvalIs(aExpr);
    case E::As: return EvalAsOperator(aExpr);
    case E::MethodRef: {
      // The value records the executor and the current load. Once the program is unloaded the
      // generation differs, and calling it raises StaleEvent.
      TzbScriptMethod m;
      m.Routine = aExpr.Routine;
      m.Link = fLink;
      m.Generation = fLink->Generation;
      return m;
    }
  }
  return {};
}

TzbScriptValue TzbScriptExec::EvalIndex(const TzbScriptExpr& aExpr) {
  const TzbScriptType* bt = aExpr.Args[0]->Type;
  if (zbScriptIsString(bt)) {
    TzbScriptValue s;
    const TzbScriptExpr& base = *aExpr.Args[0];
    const TzbScriptValue& sv = base.Kind == E::Variable ? Slot(*base.Var) : (s = Eval(base));
    int64_t i = EvalAs(*aExpr.Args[1], aExpr.Args[1]->Type).Int();
    // The length is read after the index has been computed, because that may have changed the
    // string.
    const std::u16string& str = sv.Str();
    if (i < 1 || i > static_cast<int64_t>(str.size())) zbScriptRaise(TzbScriptRunMsg::IndexOutOfBounds);
    return int64_t(str[static_cast<size_t>(i - 1)]);
  }
  std::shared_ptr<void> keep;
  if (const TzbScriptValue* p = Locate(aExpr, keep, false)) return *p;
  // A static array that is a value only (a function's result).
  TzbScriptValue arr = Eval(*aExpr.Args[0]);
  int64_t i = EvalAs(*aExpr.Args[1], aExpr.Args[1]->Type).Int() - bt->Low;
  auto* rec = std::get_if<TzbScriptRecord>(&arr.V);
  if (!rec || !rec->Fields || i < 0 || i >= static_cast<int64_t>(rec->Fields->size()))
    zbScriptRaise(TzbScriptRunMsg::IndexOutOfBounds);
  return std::move((*rec->Fields)[static_cast<size_t>(i)]);
}

// Builds a record or a static array from one argument for each field or element, in order, with
// each converted to the type of its place.
TzbScriptValue TzbScriptExec::EvalAggregate(const TzbScriptExpr& aExpr) {
  TzbScriptRecord r(aExpr.Args.size());
  const TzbScriptType* t = aExpr.Type;
  for (size_t i = 0; i < aExpr.Args.size(); ++i) {
    const TzbScriptType* element = t->Kind == K::StaticArray ? t->Element : t->Fields[i].Type;
    (*r.Fields)[i] = EvalAs(*aExpr.Args[i], element);
  }
  return r;
}

TzbScriptValue TzbScriptExec::EvalInvoke(const TzbScriptExpr& aExpr) {
  TzbScriptValue callee = Eval(*aExpr.Args[0]);
  const auto* m = std::get_if<TzbScriptMethod>(&callee.V);
  if (!m || m->Empty()) zbScriptRaise(TzbScriptRunMsg::NilObject);
  // A native method value (read from an event property) has no entry a
  // script could call.
  if (!m->Routine) zbScriptRaise(TzbScriptRunMsg::NativeMethodValue);
  // The link tells whether the value belongs to this executor, the generation whether it comes
  // from the program loaded now. The routine pointer may be followed just when both agree.
  if (m->Link != fLink || m->Generation != fLink->Generation)
    zbScriptRaise(TzbScriptRunMsg::StaleEvent, m->Routine->Name);
  return CallScript(*m->Routine, &aExpr, 1, nullptr);
}

TzbScriptValue TzbScriptExec::EvalSetCtor(const TzbScriptExpr& aExpr) {
  TzbScriptSet s;
  auto add = [&](int64_t aLo, int64_t aHi) {
    // A range whose start lies above its end adds nothing, even if its bounds are outside 0 to
    // 255.
    if (aLo > aHi) return;
    // The message names the bound that does not fit: for 250..300 that is 300.
    if (aLo < 0 || aHi > 255) zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(aLo < 0 ? aLo : aHi), "set");
    for (int64_t i = aLo; i <= aHi; ++i) s.set(static_cast<size_t>(i));
  };
  for (const auto& a : aExpr.Args) {
    if (a->Kind == E::Range) add(Eval(*a->Args[0]).Int(), Eval(*a->Args[1]).Int());
    else {
      int64_t v = Eval(*a).Int();
      add(v, v);
    }
  }
  return s;
}

TzbScriptValue TzbScriptExec::EvalArrayCtor(const TzbScriptExpr& aExpr) {
  // An empty constructor gives the null array, the same value SetLength leaves for length 0.
  if (aExpr.Args.empty()) return TzbScriptArray();
  auto arr = std::make_shared<TzbScriptValues>();
  bool ofConst = aExpr.Type->Kind == K::ArrayOfConst;
  for (const auto& a : aExpr.Args) {
    if (ofConst) {
      TzbScriptValue v = Eval(*a);
      // Elements of an array of const have no common type, so simple ones are packed into a
      // Variant that carries theirs. Objects and the like go in unchanged.
      arr->push_back(zbScriptIsSimple(a->Type) ? TzbScriptValue(zbScriptToVariant(v, a->Type)) : std::move(v));
    } else {
      arr->push_back(EvalAs(*a, aExpr.Type->Element));
    }
  }
  return arr;
}

TzbScriptValue TzbScriptExec::EvalUnary(const TzbScriptExpr& aExpr) {
  const TzbScriptType* t = aExpr.Type;
  TzbScriptValue v = Eval(*aExpr.Args[0]);
  if (IsVariant(t)) {
    const Variant& x = AsVar(v);
    if (aExpr.Op == T::kwNot)
      return x.VarType() == varBoolean ? Variant(!x.AsBoolean()) : Variant(~x.AsInt64());
    if (aExpr.Op == T::Minus) return VarSubtract(Variant(int32_t(0)), x);
    return x;
  }
  // A Boolean is negated as a truth value, an integer bit by bit, so not 0 is -1 for Integer.
  if (aExpr.Op == T::kwNot) {
    if (t->Kind == K::Boolean) return int64_t(v.Int() == 0);
    return zbScriptWrap(~v.Int(), t->Kind);
  }
  if (aExpr.Op == T::Plus) return v;
  // Negated as unsigned, since negating the lowest int64 is undefined in C++. Currency is an
  // integer inside and takes the same path.
  if (zbScriptIsOrdinal(t) || t->Kind == K::Currency)
    return zbScriptWrap(static_cast<int64_t>(0 - static_cast<uint64_t>(v.Int())), t->Kind);
  return -v.Real();
}

// Variant operands: the project Variant's arithmetic and comparisons.
__attribute__((noinline)) TzbScriptValue TzbScriptExec::EvalVariantBinary(const TzbScriptExpr& aExpr) {
  const TzbScriptExpr& le = *aExpr.Args[0];
  const TzbScriptExpr& re = *aExpr.Args[1];
  const TzbScriptType* l = le.Type;
  const TzbScriptType* r = re.Type;
  T op = aExpr.Op;
  // Both sides are evaluated before the operator is looked at, so and/or with a Variant operand
  // runs both, unlike with Booleans.
  Variant a = zbScriptToVariant(Eval(le), l), b = zbScriptToVariant(Eval(re), r);
  auto bothBool = [&] { return a.VarType() == varBoolean && b.VarType() == varBoolean; };
  switch (op) {
    case T::Plus: return VarAdd(a, b);
    case T::Minus: return VarSubtract(a, b);
    case T::Star: return VarMultiply(a, b);
    case T::Slash: return VarDivide(a, b);
    case T::kwDiv: return VarIntDivide(a, b);
    case T::kwMod: {
      int64_t x = a.AsInt64(), y = b.AsInt64();
      if (y == 0) zbScriptRaise(TzbScriptRunMsg::DivisionByZero);
      // A remainder by -1 is 0 and is not left to C++, where it is undefined for the lowest int64.
      return Variant(y == -1 ? int64_t(0) : x % y);
    }
    case T::kwAnd: return bothBool() ? Variant(a.AsBoolean() && b.AsBoolean()) : Variant(a.AsInt64() & b.AsInt64());
    case T::kwOr: return bothBool() ? Variant(a.AsBoolean() || b.AsBoolean()) : Variant(a.AsInt64() | b.AsInt64());
    case T::kwXor: return bothBool() ? Variant(a.AsBoolean() != b.AsBoolean()) : Variant(a.AsInt64() ^ b.AsInt64());
    case T::kwShl: return Variant(static_cast<int64_t>(static_cast<uint64_t>(a.AsInt64()) << (b.AsInt64() & 63)));
    case T::kwShr: return Variant(static_cast<int64_t>(static_cast<uint64_t>(a.AsInt64()) >> (b.AsInt64() & 63)));
    default: {
      // A relation that is neither equal, less nor greater makes just the not-equal operator true.
      TVariantRelationship rel = VarCompareValue(a, b);
      bool res;
      switch (op) {
        case T::Equal: res = rel == vrEqual; break;
        case T::NotEqual: res = rel != vrEqual; break;
        case T::Less: res = rel == vrLessThan; break;
        case T::LessEqual: res = rel == vrLessThan || rel == vrEqual; break;
        case T::Greater: res = rel == vrGreaterThan; break;
        default: res = rel == vrGreaterThan || rel == vrEqual; break;
      }
      return int64_t(res);
    }
  }
}

TzbScriptValue TzbScriptExec::EvalBinary(const TzbScriptExpr& aExpr) {
  const TzbScriptExpr& le = *aExpr.Args[0];
  const TzbScriptExpr& re = *aExpr.Args[1];
  const TzbScriptType* l = le.Type;
  const TzbScriptType* r = re.Type;
  const TzbScriptType* t = aExpr.Type;
  T op = aExpr.Op;
  // The order of the tests below matters: Variant operands come before the typed rules, and
  // comparisons before arithmetic, because from then on the result's type alone picks the branch.
  bool variant = IsVariant(l) || IsVariant(r);
  // Short-circuit Boolean operators.
  if (!variant && t->Kind == K::Boolean && l->Kind == K::Boolean && (op == T::kwAnd || op == T::kwOr)) {
    bool a = Eval(le).Int() != 0;
    if (op == T::kwAnd ? !a : a) return int64_t(a);
    return int64_t(Eval(re).Int() != 0);
  }
  if (variant) return EvalVariantBinary(aExpr);
  switch (BinaryCode(aExpr)) {
    case kBinaryInteger: return EvalIntBinary(aExpr);
    case kBinaryOrdinalCompare: case kBinaryShortCircuit: return int64_t(EvalBool(aExpr));
    default: break;
  }
  if (op == T::kwIn) {
    // An element outside 0 to 255 is simply not in the set, whereas a set constructor raises an
    // error for it.
    int64_t e = Eval(le).Int();
    TzbScriptValue s = Eval(re);
    const auto* set = std::get_if<TzbScriptSet>(&s.V);
    return int64_t(set && e >= 0 && e <= 255 && set->test(static_cast<size_t>(e)));
  }
  if (t->Kind == K::Boolean && !(l->Kind == K::Boolean && r->Kind == K::Boolean &&
                                 (op == T::kwAnd || op == T::kwOr || op == T::kwXor))) {
    // Comparisons.
    if (zbScriptIsNumeric(l) && zbScriptIsNumeric(r)) {
      // Two ordinals, or two Currency values with their common scale, compare exactly as integers.
      // A mixed pair goes through double, where very large integers lose their last digits.
      if (zbScriptIsOrdinal(l) && zbScriptIsOrdinal(r)) return int64_t(Compare(op, Eval(le).Int(), Eval(re).Int()));
      if (l->Kind == K::Currency && r->Kind == K::Currency) return int64_t(Compare(op, Eval(le).Int(), Eval(re).Int()));
      double a = AsReal(Eval(le), l), b = AsReal(Eval(re), r);
      return int64_t(Compare(op, a, b));
    }
    // A character next to a string is compared as a string of one unit. Two characters are left to
    // the ordinal comparison below.
    if ((zbScriptIsString(l) || IsChar(l)) && (zbScriptIsString(r) || IsChar(r)) && !(IsChar(l) && IsChar(r)))
      return int64_t(Compare(op, AsText(Eval(le), l), AsText(Eval(re), r)));
    if (zbScriptIsOrdinal(l)) return int64_t(Compare(op, Eval(le).Int(), Eval(re).Int()));
    TzbScriptValue a = Eval(le), b = Eval(re);
    if (l->Kind == K::Set || r->Kind == K::Set) {
      TzbScriptSet x = std::holds_alternative<TzbScriptSet>(a.V) ? std::get<TzbScriptSet>(a.V) : TzbScriptSet();
      TzbScriptSet y = std::holds_alternative<TzbScriptSet>(b.V) ? std::get<TzbScriptSet>(b.V) : TzbScriptSet();
      switch (op) {
        case T::Equal: return int64_t(x == y);
        case T::NotEqual: return int64_t(x != y);
        // For sets, less-or-equal means subset: [1, 2] <= [1, 2, 3] holds because nothing is left
        // of the first after removing the second. The default case asks the same with the sides
        // swapped.
        case T::LessEqual: return int64_t((x & ~y).none());
        default: return int64_t((y & ~x).none());
      }
    }
    // References: objects, interfaces, method values, arrays, nil.
    auto identity = [](const TzbScriptValue& v) -> const void* {
      if (const auto* o = std::get_if<TzbScriptObj>(&v.V)) return o->Ptr;
      if (const auto* i = std::get_if<TzbIntf<IInterface>>(&v.V)) return i->Get();
      if (const auto* m = std::get_if<TzbScriptMethod>(&v.V)) return m->Routine ? static_cast<const void*>(m->Routine) : m->Native.get();
      if (const auto* a = std::get_if<TzbScriptArray>(&v.V)) return a->get();
      return nullptr;
    };
    bool same = identity(a) == identity(b);
    return int64_t(op == T::Equal ? same : !same);
  }
  if (t->Kind == K::Boolean) {  // and, or, xor of Booleans (xor; and/or handled above)
    bool a = Eval(le).Int() != 0, b = Eval(re).Int() != 0;
    return int64_t(op == T::kwXor ? a != b : op == T::kwAnd ? a && b : a || b);
  }
  if (zbScriptIsInteger(t)) {
    // Converts both operands to the result's type first, which the compiled integer path can skip.
    // The arithmetic then follows the same rules as IntNode::Integer.
    int64_t a = EvalAs(le, t).Int(), b = EvalAs(re, t).Int();
    uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    unsigned width = t->Kind == K::Int64 ? 64 : 32;
    uint64_t v = 0;
    switch (op) {
      case T::Plus: v = ua + ub; break;
      case T::Minus: v = ua - ub; break;
      case T::Star: v = ua * ub; break;
      case T::kwAnd: v = ua & ub; break;
      case T::kwOr: v = ua | ub; break;
      case T::kwXor: v = ua ^ ub; break;
      case T::kwShl: v = width == 64 ? ua << (ub & 63) : static_cast<uint32_t>(ua) << (ub & 31); break;
      case T::kwShr: v = width == 64 ? ua >> (ub & 63) : static_cast<uint32_t>(ua) >> (ub & 31); break;
      case T::kwDiv: case T::kwMod:
        if (b == 0) zbScriptRaise(TzbScriptRunMsg::DivisionByZero);
        if (b == -1) v = op == T::kwDiv ? 0 - ua : 0;
        else v = static_cast<uint64_t>(op == T::kwDiv ? a / b : a % b);
        break;
      default: break;
    }
    return zbScriptWrap(static_cast<int64_t>(v), t->Kind);
  }
  if (t->Kind == K::Currency) {
    // Sums and differences of scaled integers keep their scale, while a product needs CurrencyMul.
    // Overflow raises an error here and does not wrap as integers do.
    int64_t a = EvalAs(le, t).Int(), b = EvalAs(re, t).Int();
    int64_t v = 0;
    bool overflow = false;
    switch (op) {
      case T::Plus: overflow = __builtin_add_overflow(a, b, &v); break;
      case T::Minus: overflow = __builtin_sub_overflow(a, b, &v); break;
      default: v = CurrencyMul(a, b); break;
    }
    if (overflow) zbScriptRaise(TzbScriptRunMsg::OutOfRange, "sum", "Currency");
    return v;
  }
  if (zbScriptIsReal(t)) {
    double a = AsReal(Eval(le), l), b = AsReal(Eval(re), r);
    switch (op) {
      case T::Plus: return a + b;
      case T::Minus: return a - b;
      case T::Star: return a * b;
      default:
        // Raises an error where C++ would give infinity or NaN.
        if (b == 0) zbScriptRaise(TzbScriptRunMsg::DivisionByZero);
        return a / b;
    }
  }
  if (zbScriptIsString(t)) {
    std::u16string a = AsText(Eval(le), l);
    std::u16string b = AsText(Eval(re), r);
    // Checked before the strings are joined, so no memory is taken for a result that is too long.
    CheckLength(static_cast<int64_t>(a.size() + b.size()), kScriptMaxString);
    a += b;
    return a;
  }
  if (t->Kind == K::Set) {
    TzbScriptValue a = Eval(le), b = Eval(re);
    // A value that holds no set counts as the empty set.
    TzbScriptSet x = std::holds_alternative<TzbScriptSet>(a.V) ? std::get<TzbScriptSet>(a.V) : TzbScriptSet();
    TzbScriptSet y = std::holds_alternative<TzbScriptSet>(b.V) ? std::get<TzbScriptSet>(b.V) : TzbScriptSet();
    switch (op) {
      case T::Plus: return x | y;
      case T::Minus: return x & ~y;
      default: return x & y;
    }
  }
  return {};
}

TzbScriptValue TzbScriptExec::EvalIntrinsic(const TzbScriptExpr& aExpr) {
  using I = TzbScriptIntrinsic;
  auto arg = [&](size_t i) -> const TzbScriptExpr& { return *aExpr.Args[i]; };
  switch (aExpr.Intrinsic) {
    case I::Length: {
      TzbScriptValue v = Eval(arg(0));
      // A dynamic array of length 0 is a null pointer, so it is tested before its size is read.
      // For a Variant that is no array, the length is that of its text below.
      if (const auto* a = std::get_if<TzbScriptArray>(&v.V)) return int64_t(*a ? (*a)->size() : 0);
      if (const auto* x = std::get_if<Variant>(&v.V)) {
        if (x->IsArray()) return int64_t(VarArrayHighBound(*x, 1) - VarArrayLowBound(*x, 1) + 1);
        return int64_t(x->AsWideString().size());
      }
      return int64_t(v.Str().size());
    }
    case I::SetLength: {
      // A negative length is taken as 0.
      int64_t n = std::max<int64_t>(0, EvalAs(arg(1), arg(1).Type).Int());
      CheckLength(n, zbScriptIsString(arg(0).Type) ? kScriptMaxString : kScriptMaxArray);
      std::shared_ptr<void> keep;
      TzbScriptValue* p = Locate(arg(0), keep);
      if (!p) return {};
      if (zbScriptIsString(arg(0).Type)) {
        if (auto* s = std::get_if<std::u16string>(&p->V)) s->resize(static_cast<size_t>(n));
        return {};
      }
      auto* a = std::get_if<TzbScriptArray>(&p->V);
      if (!a) return {};
      if (n == 0) {
        // Length 0 is stored as no array at all, so Assigned then gives False.
        a->reset();
        return {};
      }
      // A new array: others sharing the old one keep it as it was.
      auto grown = std::make_shared<TzbScriptValues>();
      grown->reserve(static_cast<size_t>(n));
      size_t keepCount = *a ? std::min<size_t>((*a)->size(), static_cast<size_t>(n)) : 0;
      for (size_t i = 0; i < keepCount; ++i) grown->push_back((**a)[i]);
      const TzbScriptType* el = arg(0).Type->Element;
      while (grown->size() < static_cast<size_t>(n)) grown->push_back(zbScriptDefault(el));
      *a = std::move(grown);
      return {};
    }
    case I::High: case I::Low: {
      bool high = aExpr.Intrinsic == I::High;
      // A type was named instead of a value, so there is nothing to evaluate.
      if (aExpr.Target) return high ? zbScriptOrdinalHigh(aExpr.Target) : zbScriptOrdinalLow(aExpr.Target);
      const TzbScriptType* t = arg(0).Type;
      if (zbScriptIsString(t)) return high ? int64_t(Eval(arg(0)).Str().size()) : int64_t(1);
      if (t->Kind == K::DynArray || t->Kind == K::OpenArray || t->Kind == K::ArrayOfConst) {
        if (!high) return int64_t(0);
        // The result is the length less one, and -1 for an empty array, so a loop from 0 to High
        // makes no pass over it.
        TzbScriptValue v = Eval(arg(0));
        const auto* a = std::get_if<TzbScriptArray>(&v.V);
        return int64_t(a && *a ? static_cast<int64_t>((*a)->size()) - 1 : -1);
      }
      return high ? zbScriptOrdinalHigh(t) : zbScriptOrdinalLow(t);
    }
    case I::Ord: return Eval(arg(0)).Int();
    case I::Chr: return zbScriptWrap(Eval(arg(0)).Int(), K::Char);
    case I::Succ: case I::Pred: {
      const TzbScriptType* t = arg(0).Type;
      uint64_t u = static_cast<uint64_t>(EvalInt(arg(0)));
      int64_t v = static_cast<int64_t>(aExpr.Intrinsic == I::Succ ? u + 1 : u - 1);
      // Succ of the last name of an enumeration and Pred of the first raise an error. Other
      // ordinals wrap within their kind.
      if (t->Kind == K::Enum) zbscr_detail::CheckEnum(v, t);
      return zbScriptWrap(v, t->Kind);
    }
    case I::Inc: case I::Dec: {
      // The step is computed before the target is read. The result goes back through Assign, so
      // fields, elements and properties work as targets, and it wraps at the target's kind.
      int64_t by = aExpr.Args.size() > 1 ? EvalAs(arg(1), arg(1).Type).Int() : 1;
      std::shared_ptr<void> keep;
      TzbScriptValue v = Eval(arg(0));
      uint64_t n = static_cast<uint64_t>(v.Int());
      n = aExpr.Intrinsic == I::Inc ? n + static_cast<uint64_t>(by) : n - static_cast<uint64_t>(by);
      Assign(arg(0), zbScriptWrap(static_cast<int64_t>(n), arg(0).Type->Kind));
      return {};
    }
    case I::Include: case I::Exclude: {
      int64_t e = Eval(arg(1)).Int();
      if (e < 0 || e > 255) zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(e), "set");
      TzbScriptValue s = Eval(arg(0));
      TzbScriptSet set = std::holds_alternative<TzbScriptSet>(s.V) ? std::get<TzbScriptSet>(s.V) : TzbScriptSet();
      set.set(static_cast<size_t>(e), aExpr.Intrinsic == I::Include);
      Assign(arg(0), set);
      return {};
    }
    case I::Abs: {
      const TzbScriptType* t = arg(0).Type;
      TzbScriptValue v = EvalAs(arg(0), aExpr.Type);
      if (IsVariant(t)) {
        const Variant& x = AsVar(v);
        return VarCompareValue(x, Variant(int32_t(0))) == vrLessThan ? VarSubtract(Variant(int32_t(0)), x) : x;
      }
      if (zbScriptIsOrdinal(aExpr.Type) || aExpr.Type->Kind == K::Currency) {
        // The lowest number has no positive counterpart: for Integer, -2147483648 becomes
        // 2147483648 and wraps back to where it was.
        const int64_t n = v.Int();
        return zbScriptWrap(n < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(n)) : n, aExpr.Type->Kind);
      }
      return std::fabs(v.Real());
    }
    case I::Max: case I::Min: {
      const bool max = aExpr.Intrinsic == I::Max;
      TzbScriptValue a = EvalAs(arg(0), aExpr.Type);
      TzbScriptValue b = EvalAs(arg(1), aExpr.Type);
      if (zbScriptIsReal(aExpr.Type)) {
        const double x = a.Real(), y = b.Real();
        // If either side is NaN the comparison is false and the first argument is returned.
        return max ? (y > x ? y : x) : (y < x ? y : x);
      }
      const int64_t x = a.Int(), y = b.Int();
      return max ? std::max(x, y) : std::min(x, y);
    }
    case I::Random: {
      if (aExpr.Args.empty()) return std::uniform_real_distribution<double>(0.0, 1.0)(fRandom);
      const int64_t range = EvalInt(arg(0));
      // The distribution needs a range that is not empty, so zero and negative limits give 0.
      // Random(6) gives 0 to 5.
      if (range <= 0) return int64_t(0);
      return std::uniform_int_distribution<int64_t>(0, range - 1)(fRandom);
    }
    case I::Randomize:
      fRandom.seed(std::random_device{}());
      return {};
    case I::FreeAndNil: {
      // The variable is nil before the object goes, as the routine of this
      // name does it.
      TzbScriptValue v = Eval(arg(0));
      TzbScriptObj obj = v.Obj();
      // Assigns nil while obj still holds the reference, which the steps below need to check and
      // free the object.
      Assign(arg(0), TzbScriptObj());
      if (!obj.Ptr) return {};
      TObject* ptr = Live(obj);
      if (obj.Keep) return {};
      if (!obj.Token && fHostObjects.count(ptr)) zbRaiseInvalidPointer();
      NoteFreed(obj);
      ptr->Free();
      return {};
    }
    case I::Assigned: {
      TzbScriptValue v = Eval(arg(0));
      if (const auto* o = std::get_if<TzbScriptObj>(&v.V)) return int64_t(o->Ptr != nullptr);
      if (const auto* i = std::get_if<TzbIntf<IInterface>>(&v.V)) return int64_t(static_cast<bool>(*i));
      if (const auto* m = std::get_if<TzbScriptMethod>(&v.V)) return int64_t(!m->Empty());
      if (const auto* a = std::get_if<TzbScriptArray>(&v.V)) return int64_t(static_cast<bool>(*a));
      // A Variant counts as assigned when it is neither Empty nor Null, so one that holds 0 or an
      // empty string does.
      if (const auto* x = std::get_if<Variant>(&v.V)) return int64_t(!x->IsEmpty() && !x->IsNull());
      return int64_t(0);
    }
    default: return {};
  }
}

TzbScriptValue TzbScriptExec::EvalCast(const TzbScriptExpr& aExpr) {
  const TzbScriptExpr& a = *aExpr.Args[0];
  const TzbScriptType* to = aExpr.Target;
  TzbScriptValue v = Eval(a);
  // A class cast checks nothing: every member call checks its object.
  if (to->Kind == K::Class) return v;
  if (to->Kind == K::Interface && a.Type->Kind == K::Interface) return v;
  // Between ordinals a cast just cuts the number to the new kind and checks no range, not even for
  // an enumeration.
  if (zbScriptIsOrdinal(to) && zbScriptIsOrdinal(a.Type)) return zbScriptWrap(v.Int(), to->Kind);
  return zbScriptConvert(std::move(v), a.Type, to);
}

bool TzbScriptExec::IsInstance(const TzbScriptObj& aObject, const TzbScriptClass* aClass) {
  TObject* obj = Live(aObject);
  if (!obj) return false;
  // Exception objects carry the class the script or the handler table gave them, and that decides.
  // The runtime class is asked for other objects; a class the importer does not know has no
  // instances.
  if (auto* e = dynamic_cast<TzbScriptExceptionObject*>(obj))
    return e->ScriptClass && e->ScriptClass->InheritsFrom(aClass);
  const TzbScriptRuntimeClass* rc = RuntimeClass(aClass);
  return rc && rc->IsInstance && rc->IsInstance(obj);
}

TzbScriptValue TzbScriptExec::EvalIs(const TzbScriptExpr& aExpr) {
  TzbScriptValue v = Eval(*aExpr.Args[0]);
  return int64_t(IsInstance(v.Obj(), static_cast<const TzbScriptClass*>(aExpr.Target)));
}

TzbScriptValue TzbScriptExec::EvalAsOperator(const TzbScriptExpr& aExpr) {
  TzbScriptValue v = Eval(*aExpr.Args[0]);
  const TzbScriptType* to = aExpr.Target;
  if (to->Kind == K::Class) {
    TzbScriptObj obj = v.Obj();
    // Nil passes the cast and stays nil, while the is operator answers False for it.
    if (!obj.Ptr) return obj;
    if (!IsInstance(obj, static_cast<const TzbScriptClass*>(to))) zbScriptRaise(TzbScriptRunMsg::InvalidCast);
    return obj;
  }
  const auto* intf = static_cast<const TzbScriptInterface*>(to);
  IInterface* from = nullptr;
  // An interface is asked directly and an object through its native interface, if it has one. Nil
  // gives an empty interface and no error.
  if (const auto* i = std::get_if<TzbIntf<IInterface>>(&v.V)) from = i->Get();
  else if (TObject* obj = Live(v.Obj())) from = dynamic_cast<IInterface*>(obj);
  else return TzbIntf<IInterface>();
  void* out = nullptr;
  // An interface whose Guid text is not 38 characters long cannot be asked for, so the cast fails
  // before a TGUID is built from it.
  if (!from || intf->Guid.size() != 38 || from->QueryInterface(TGUID(intf->Guid), &out) != S_OK || !out)
    zbScriptRaise(TzbScriptRunMsg::InvalidCast);
  // QueryInterface hands out a reference that is already counted, and Attach is given that one.
  return TzbIntf<IInterface>::Attach(static_cast<IInterface*>(out));
}

// ---------------------------------------------------------------- calls

TzbScriptValue TzbScriptExec::CallScript(const TzbScriptRoutine& aRoutine, const TzbScriptExpr* aCall, size_t aFirst,
                                         TzbScriptValues* aValues) {
  // Runs a script routine. Its arguments come either from the call's expressions, starting at
  // aFirst, or from aValues when the host calls. Up to the switch of fFrame below the code works
  // in the caller's frame, and after it in the routine's own.
  CheckStack();
  // A second limit beside the stack check. It also holds when the thread's stack size is unknown.
  if (fDepth >= kScriptMaxCallDepth) zbScriptRaise(TzbScriptRunMsg::StackOverflow);
  // The locals' vector of this nesting level, taken before the arguments
  // are evaluated (they may call routines themselves).
  if (fFrameTop == fFramePool.size()) fFramePool.push_back(std::make_unique<TzbScriptValues>());
  // Frames are used like a stack, and each has its own allocation, so growing the pool does not
  // move the locals of routines still running.
  TzbScriptValues& locals = *fFramePool[fFrameTop++];
  // Runs on exceptions too. Clearing releases strings, arrays and references now but keeps the
  // vector's memory for the next call at this level.
  struct Release {
    TzbScriptExec& X;
    TzbScriptValues& Locals;
    ~Release() {
      Locals.clear();
      --X.fFrameTop;
    }
  } release{*this, locals};
  locals.clear();
  locals.reserve(aRoutine.Locals.size());
  Frame frame;
  frame.Routine = &aRoutine;
  frame.Locals = &locals;
  // A nested routine reaches its enclosing routine's frame: the caller's
  // own, or one the caller reaches.
  if (aRoutine.Parent)
    for (Frame* f = fFrame; f && !frame.Up; f = f->Up)
      if (f->Routine == aRoutine.Parent) frame.Up = f;
  const auto& params = aRoutine.Signature.Params;
  // A var argument that has no storage of its own (a character of a
  // string) is passed by copy and written back after the call.
  std::vector<std::pair<size_t, std::unique_ptr<TzbScriptValue>>> copies;
  // Slots are laid out as the parameters, then the result for a function, then the rest. The
  // vector is not resized once it is filled, so pointers into it hold until the call ends.
  for (size_t i = 0; i < aRoutine.Locals.size(); ++i) {
    const TzbScriptVariable* local = aRoutine.Locals[i];
    if (i >= params.size()) {
      if (IsOrdinal(local->Type)) locals.emplace_back(int64_t(0));
      else locals.push_back(zbScriptDefault(local->Type));
      continue;
    }
    const TzbScriptParam& p = params[i];
    bool byRef = p.Mode == TzbScriptParamMode::Var || p.Mode == TzbScriptParamMode::Out;
    // With values given by the host, a var parameter refers to the caller's vector, so the caller
    // can read the result there. Other values are moved out of it.
    if (aValues) {
      if (byRef) locals.push_back(TzbScriptRef{&(*aValues)[i], nullptr});
      else locals.push_back(std::move((*aValues)[i]));
      continue;
    }
    const TzbScriptExpr& arg = *aCall->Args[aFirst + i];
    if (byRef) {
      std::shared_ptr<void> keep;
      TzbScriptValue* target = Locate(arg, keep);
      if (!target) {
        copies.emplace_back(i, std::make_unique<TzbScriptValue>(Eval(arg)));
        // The copy has its own allocation, so its address holds while further copies are added.
        target = copies.back().second.get();
      }
      // The reference takes keep along. An element passed by reference thus stays alive even if
      // the routine gives the array variable another array.
      locals.push_back(TzbScriptRef{target, std::move(keep)});
    } else if (IsOrdinal(p.Type) && IsOrdinal(arg.Type)) {
      locals.emplace_back(zbScriptWrap(EvalInt(arg), p.Type->Kind));
    } else {
      locals.push_back(EvalAs(arg, p.Type));
    }
  }
  // The frame is switched after the arguments are in place, since they were evaluated with the
  // caller's variables.
  Frame* saved = fFrame;
  fFrame = &frame;
  fFrameLocals = locals.data();
  ++fDepth;
  // Gives the caller its frame and locals back on each way out, including an exception passing
  // through.
  struct Restore {
    TzbScriptExec& X;
    Frame* Saved;
    ~Restore() {
      X.fFrame = Saved;
      X.fFrameLocals = Saved ? Saved->Locals->data() : nullptr;
      --X.fDepth;
    }
  } restore{*this, saved};
  // The Flow is dropped: an exit in the body ends the routine and nothing beyond it.
  if (aRoutine.Body) Exec(*aRoutine.Body);
  TzbScriptValue result;
  // The result's slot follows the parameters: with two parameters it is slot 2. It is moved out
  // before Release clears the locals.
  if (aRoutine.Signature.Result) result = std::move(locals[params.size()]);
  if (!copies.empty()) {
    // Write-back evaluates the argument expressions again, and those belong to the caller, so its
    // frame is current for that step. An exception in the body skips the write-back.
    fFrame = saved;
    fFrameLocals = saved ? saved->Locals->data() : nullptr;
    for (auto& [i, v] : copies) Assign(*aCall->Args[aFirst + i], std::move(*v));
    fFrame = &frame;
    fFrameLocals = locals.data();
  }
  return result;
}

namespace {
// Gives the call record back when its scope ends, normally or by an exception.
struct TzbCallLease {
  size_t& Top;
  ~TzbCallLease() { --Top; }
};
}  // namespace

// Hands out the next record of a pool used like a stack, so a native call made while another's
// arguments are evaluated gets its own. The fields are reset, the vectors keep their memory, and
// the caller must put a TzbCallLease on fCallTop right away.
TzbScriptCall& TzbScriptExec::AcquireCall() {
  if (fCallTop == fCallPool.size()) fCallPool.push_back(std::make_unique<TzbScriptCall>());
  TzbScriptCall& c = *fCallPool[fCallTop++];
  c.Exec = this;
  c.Self = nullptr;
  c.SelfIntf = nullptr;
  c.Target = nullptr;
  c.Args.clear();
  c.Types.clear();
  c.ResultType = nullptr;
  c.Result = TzbScriptValue();
  return c;
}

TzbScriptValue TzbScriptExec::CallNative(const TzbScriptExpr& aCall, const TzbScriptEntry& aEntry, size_t aFirst,
                                         TObject* aSelf, IInterface* aIntf, const TzbScriptObj* aSelfObj) {
  const TzbScriptRoutine& r = *aCall.Routine;
  const auto& params = r.Signature.Params;
  TzbScriptCall& call = AcquireCall();
  TzbCallLease lease{fCallTop};
  call.Self = aSelf;
  call.SelfIntf = aIntf;
  // Tells the constructor's entry which class to make, since one entry can serve several derived
  // classes.
  if (aCall.Kind == E::Construct) call.Target = RuntimeClass(static_cast<const TzbScriptClass*>(aCall.Target));
  for (size_t i = 0; i < params.size(); ++i) {
    const TzbScriptExpr& arg = *aCall.Args[aFirst + i];
    const TzbScriptType* pt = params[i].Type;
    bool byRef = params[i].Mode == TzbScriptParamMode::Var || params[i].Mode == TzbScriptParamMode::Out;
    // An out argument's object is not the callee's to read: a variable still
    // holding a freed one is handed over as nil, not refused.
    if (params[i].Mode == TzbScriptParamMode::Out && pt && pt->Kind == K::Class) call.Args.emplace_back(TzbScriptObj());
    else if (byRef) call.Args.push_back(Eval(arg));
    else if (IsOrdinal(pt) && IsOrdinal(arg.Type)) call.Args.emplace_back(zbScriptWrap(EvalInt(arg), pt->Kind));
    else call.Args.push_back(EvalAs(arg, pt));
    call.Types.push_back(pt);
  }
  // An argument may have freed the object.
  if (aSelfObj) Live(*aSelfObj);
  // The result of a constructor is left untyped here; the Construct branch of Eval makes a tracked
  // object of it.
  call.ResultType = r.Kind == TzbScriptRoutineKind::Constructor ? nullptr : r.Signature.Result;
  // The native function may run script code through an event, so the position is kept for the
  // statement that goes on. If it throws, the position stays where it was.
  uint32_t row = fRow, col = fCol;
  aEntry.Fn(call);
  fRow = row;
  fCol = col;
  // Only a call that returned writes its var and out arguments back.
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].Mode == TzbScriptParamMode::Var || params[i].Mode == TzbScriptParamMode::Out)
      Assign(*aCall.Args[aFirst + i], std::move(call.Args[i]));
  return std::move(call.Result);
}

TzbScriptValue TzbScriptExec::ReadProperty(const TzbScriptExpr& aExpr) {
  TzbScriptValue temp;
  const TzbScriptExpr& base = *aExpr.Args[0];
  const TzbScriptValue& self = base.Kind == E::Variable ? Slot(*base.Var) : (temp = Eval(base));
  TzbScriptCall& call = AcquireCall();
  TzbCallLease lease{fCallTop};
  call.Self = SelfOf(self);
  // The first argument is the object, so the index values start at 1 and their types at 0.
  for (size_t i = 1; i < aExpr.Args.size(); ++i) {
    const TzbScriptType* it = aExpr.Property->IndexTypes[i - 1];
    call.Args.push_back(EvalAs(*aExpr.Args[i], it));
    call.Types.push_back(it);
  }
  call.ResultType = aExpr.Property->Type;
  const TzbScriptEntry* entry = static_cast<const TzbPropertyBinding*>(aExpr.Binding)->Read;
  if (!entry) zbScriptRaise(TzbScriptRunMsg::NoBinding, aExpr.Args[0]->Type->Name + "." + aExpr.Property->Name);
  uint32_t row = fRow, col = fCol;
  entry->Fn(call);
  fRow = row;
  fCol = col;
  return std::move(call.Result);
}

// The value comes already converted by the assignment. The object and the indexes are evaluated
// here, after the value.
void TzbScriptExec::WriteProperty(const TzbScriptExpr& aExpr, TzbScriptValue aValue) {
  TzbScriptValue self = Eval(*aExpr.Args[0]);
  TzbScriptCall& call = AcquireCall();
  TzbCallLease lease{fCallTop};
  call.Self = SelfOf(self);
  for (size_t i = 1; i < aExpr.Args.size(); ++i) {
    const TzbScriptType* it = aExpr.Property->IndexTypes[i - 1];
    call.Args.push_back(EvalAs(*aExpr.Args[i], it));
    call.Types.push_back(it);
  }
  // The new value follows the indexes, so for Items[2] := x the entry receives 2 and then x.
  call.Args.push_back(std::move(aValue));
  call.Types.push_back(aExpr.Property->Type);
  const TzbScriptEntry* entry = static_cast<const TzbPropertyBinding*>(aExpr.Binding)->Write;
  if (!entry) zbScriptRaise(TzbScriptRunMsg::NoBinding, aExpr.Args[0]->Type->Name + "." + aExpr.Property->Name);
  uint32_t row = fRow, col = fCol;
  entry->Fn(call);
  fRow = row;
  fCol = col;
}
