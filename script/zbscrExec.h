#pragma once
// The executor of compiled scripts and the run-time class importer.
//
//   TzbScriptClassImporter ── Add<TNative>() ──> TzbScriptRuntimeClass
//        RegisterMethod / RegisterVirtualMethod / RegisterConstructor /
//        RegisterVirtualConstructor / RegisterPropertyHelper (entries of zbscrBridge)
//   TzbScriptExec ── RegisterDelphiFunction(entry, name)
//        LoadProgram(program, importer)  resolves every member and routine the
//                                        program uses; one declared but not
//                                        registered fails the load
//        Run()                            runs the main block
//        CallRoutine(name, arguments)     runs one routine of the program
//
// The executor walks the compiler's checked trees. Every call into native
// code goes through an entry that checks its object is of the native class
// the member was registered for; objects the script created are tracked, so
// using one after the script freed it raises "Object was freed". A call
// depth of kScriptMaxCallDepth frames, or a native stack running low, raises
// "Stack overflow"; a host's check runs every kScriptCheckInterval
// statements and may end the run with its own exception, which no script
// handler catches.
//
// An executor runs on one thread at a time: Run, CallRoutine and the events
// that scripts assigned to native objects take its lock, which the thread
// already holding it passes. Distinct executors share nothing mutable.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/zbClasses.h"
#include "script/zbscrCompiler.h"
#include "script/zbscrValues.h"

inline constexpr uint32_t kScriptMaxCallDepth = 2000;
inline constexpr uint32_t kScriptCheckInterval = 10000;
// The most elements one array may hold (a string holds at most
// kScriptMaxString characters); past them a script gets "Out of memory".
inline constexpr size_t kScriptMaxArray = 2u << 20;

class TzbScriptExec;

// One call into native code. Args hold the argument values in the forms of
// their declared types (Types); an entry writes var and out arguments back
// into Args, which the executor copies to the caller's variables after the
// entry returned.
struct TzbScriptCall {
  TzbScriptExec* Exec = nullptr;
  TObject* Self = nullptr;                 // methods and property helpers of classes
  IInterface* SelfIntf = nullptr;          // methods of interfaces
  const TzbScriptRuntimeClass* Target = nullptr;  // constructors: the class named
  TzbScriptValues Args;
  std::vector<const TzbScriptType*> Types;
  const TzbScriptType* ResultType = nullptr;
  TzbScriptValue Result;
};

struct TzbScriptEntry {
  std::function<void(TzbScriptCall&)> Fn;
  int Arity = -1;       // the native parameters; -1 when any
  bool Frees = false;   // TObject.Free: the object is gone afterwards
  explicit operator bool() const noexcept { return static_cast<bool>(Fn); }
};

struct TzbScriptRuntimeClass {
  std::string Name;
  // Whether an object is of (one of) the native classes registered here.
  std::function<bool(const TObject*)> IsInstance;
  // Whether a native exception is of the exception class registered here.
  std::function<bool(const std::exception&)> MatchesException;
  // Makers of the native class for virtual constructors, by signature
  // (std::function<TObject*(A...)>).
  std::map<std::type_index, std::shared_ptr<void>> Makers;
  std::unordered_map<std::string, TzbScriptEntry> Methods;  // by zbScriptKey
  std::unordered_map<std::string, std::pair<TzbScriptEntry, TzbScriptEntry>> Properties;
  const TzbScriptClass* Script = nullptr;  // set by the load

  void RegisterMethod(TzbScriptEntry aEntry, const std::string& aName);
  // A C++ virtual member dispatches to the override of the object's class.
  void RegisterVirtualMethod(TzbScriptEntry aEntry, const std::string& aName);
  void RegisterConstructor(TzbScriptEntry aEntry, const std::string& aName);
  // Made by zbScriptVirtualConstructor: called on a subclass's name it makes
  // that subclass.
  void RegisterVirtualConstructor(TzbScriptEntry aEntry, const std::string& aName);
  // Either helper may be empty: the property then cannot be read (written).
  void RegisterPropertyHelper(TzbScriptEntry aRead, TzbScriptEntry aWrite, const std::string& aName);

  template <class F>
  const F* Maker() const {
    auto it = Makers.find(std::type_index(typeid(F)));
    return it == Makers.end() ? nullptr : static_cast<const F*>(it->second.get());
  }
};

// The class name of a native type as TObject::ClassName gives it.
std::string zbScriptNativeName(const std::type_info& aType);

class TzbScriptClassImporter {
 public:
  // The run-time class of a native class, under its class name or aName; a
  // second native class under one name joins the first one's run-time class.
  template <class T>
  TzbScriptRuntimeClass* Add(const std::string& aName = {}) {
    TzbScriptRuntimeClass* rc = Get(aName.empty() ? zbScriptNativeName(typeid(T)) : aName);
    auto is = [](const TObject* aObj) { return dynamic_cast<const T*>(aObj) != nullptr; };
    if (rc->IsInstance) {
      rc->IsInstance = [prev = rc->IsInstance, is](const TObject* aObj) { return is(aObj) || prev(aObj); };
    } else {
      rc->IsInstance = is;
    }
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
      SetMaker<std::function<TObject*()>>(rc, [] { return static_cast<TObject*>(new T()); });
    if constexpr (std::is_constructible_v<T, TComponent*> && !std::is_abstract_v<T>)
      SetMaker<std::function<TObject*(TComponent*)>>(
          rc, [](TComponent* aOwner) { return static_cast<TObject*>(new T(aOwner)); });
    return rc;
  }
  // The run-time class of a native exception class: "on E: Name do" catches
  // it and its descendants.
  template <class E>
  TzbScriptRuntimeClass* AddException(const std::string& aName = {}) {
    TzbScriptRuntimeClass* rc = Get(aName.empty() ? zbScriptNativeName(typeid(E)) : aName);
    rc->MatchesException = [](const std::exception& aError) { return dynamic_cast<const E*>(&aError) != nullptr; };
    return rc;
  }
  TzbScriptRuntimeClass* Find(const std::string& aName) const;
  const std::vector<std::unique_ptr<TzbScriptRuntimeClass>>& Classes() const { return fClasses; }

 private:
  TzbScriptRuntimeClass* Get(const std::string& aName);
  template <class F, class M>
  static void SetMaker(TzbScriptRuntimeClass* aClass, M aMaker) {
    aClass->Makers[std::type_index(typeid(F))] = std::make_shared<F>(std::move(aMaker));
  }

  std::vector<std::unique_ptr<TzbScriptRuntimeClass>> fClasses;
  std::unordered_map<std::string, TzbScriptRuntimeClass*> fByName;  // by zbScriptKey
};

// The shared part of an executor that events assigned by its scripts hold:
// it outlives the executor, and tells a late event that there is nothing
// left to run.
class TzbScriptExecLink {
 public:
  std::recursive_mutex Mutex;
  TzbScriptExec* Exec = nullptr;  // nil once the executor is gone
  uint64_t Generation = 0;        // changes with every load and unload
  bool Logged = false;            // a late event was logged
};

class TzbScriptExec {
 public:
  using TzbCheck = std::function<void()>;

  TzbScriptExec();
  ~TzbScriptExec();
  TzbScriptExec(const TzbScriptExec&) = delete;
  TzbScriptExec& operator=(const TzbScriptExec&) = delete;

  // Forgets the program, the routines registered and the error.
  void Clear();
  void RegisterDelphiFunction(TzbScriptEntry aEntry, const std::string& aName);

  // Binds the program's uses to the importer's classes and the registered
  // routines; false with the error set when one is missing. The program and
  // the importer must outlive the load (until Clear or the next load).
  bool LoadProgram(const TzbScriptProgram& aProgram, const TzbScriptClassImporter& aImporter,
                   const std::vector<TzbScriptVariable*>& aHostVariables);
  bool Loaded() const noexcept { return fProgram != nullptr; }

  // Binds a host variable of a class type to an object the host owns.
  bool SetVarToInstance(const std::string& aName, TObject* aObject);

  // Runs the main block; false with the error set when it raised.
  bool Run();
  // Runs a routine of the program with Variant arguments; its result
  // (Unassigned for a procedure). A script error raises EzbScriptError.
  Variant CallRoutine(const std::string& aName, const std::vector<Variant>& aArgs);

  // Runs every kScriptCheckInterval statements; what it raises ends the run.
  void SetCheck(TzbCheck aCheck) { fCheck = std::move(aCheck); }

  const std::string& ErrorText() const noexcept { return fErrorText; }
  uint32_t ErrorRow() const noexcept { return fErrorRow; }
  uint32_t ErrorCol() const noexcept { return fErrorCol; }
  bool HasError() const noexcept { return fHasError; }

  // For entries: an object reaching a script, tracked when the script made it.
  TzbScriptObj Adopt(TObject* aObject) const;
  // For entries: the object of a value, checked not to be freed.
  TObject* Live(const TzbScriptObj& aObject) const;
  // For entries: native code freed aObject (a list that owns it), so that a
  // script still holding it is refused.
  void ObjectFreed(const TObject* aObject);
  const std::shared_ptr<TzbScriptExecLink>& Link() const noexcept { return fLink; }
  // Runs a script routine from an event of a native object (zbscrBridge).
  TzbScriptValue CallFromEvent(const TzbScriptRoutine& aRoutine, TzbScriptValues& aArgs);

 private:
  struct Frame;
  enum class Flow : uint8_t { Normal, Break, Continue, Exit };
  class Abort;

  void Unload();
  struct TzbPropertyBinding {
    const TzbScriptEntry* Read = nullptr;
    const TzbScriptEntry* Write = nullptr;
  };
  void Bind(const TzbScriptExpr& aExpr, bool aTarget);
  void BindStatement(const TzbScriptStatement& aStmt);
  const TzbScriptEntry* FindMember(const TzbScriptClass* aClass, const std::string& aName, bool aProperty,
                                   bool aWrite) const;
  const TzbScriptRuntimeClass* RuntimeClass(const TzbScriptClass* aClass) const;
  [[noreturn]] void LoadFail(TzbScriptRunMsg aKind, const std::string& aArg1, const std::string& aArg2 = {});
  void NoteHandlerClass(const TzbScriptClass* aClass);

  // Compiled forms, made at load: ordinal expressions as trees of direct
  // calls with slots, constants and operators settled, and the assignments
  // loops spend their time on.
  struct IntNode;
  struct StmtNode;
  const IntNode* CompileInt(const TzbScriptExpr& aExpr);
  const IntNode* IntOperand(const TzbScriptExpr& aExpr);
  const StmtNode* CompileAssign(const TzbScriptStatement& aStmt);
  void AssignOrdinal(const StmtNode& aNode);
  bool AppendInPlace(const StmtNode& aNode);

  Flow Exec(const TzbScriptStatement& aStmt);
  Flow ExecList(const TzbScriptStmtList& aList);
  Flow ExecTryExcept(const TzbScriptStatement& aStmt);
  Flow ExecTryFinally(const TzbScriptStatement& aStmt);
  Flow ExecFor(const TzbScriptStatement& aStmt);
  Flow ExecCase(const TzbScriptStatement& aStmt);
  void Tick() {
    if (++fTicks >= kScriptCheckInterval) RunCheck();
  }
  void RunCheck();
  void CheckStack() {
    if (static_cast<const char*>(__builtin_frame_address(0)) < fStackLimit) StackOverflow();
  }
  [[noreturn]] static void StackOverflow();

  TzbScriptValue Eval(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalAs(const TzbScriptExpr& aExpr, const TzbScriptType* aType);
  bool EvalBool(const TzbScriptExpr& aExpr);
  // Ordinal expressions without building values: what loops and integer
  // arithmetic spend their time on.
  int64_t EvalInt(const TzbScriptExpr& aExpr);
  int64_t EvalIntBinary(const TzbScriptExpr& aExpr);
  TzbScriptCall& AcquireCall();
  int64_t EvalIntTree(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalBinary(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalVariantBinary(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalUnary(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalIntrinsic(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalIndex(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalCast(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalSetCtor(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalArrayCtor(const TzbScriptExpr& aExpr);
  bool IsInstance(const TzbScriptObj& aObject, const TzbScriptClass* aClass);
  TzbScriptValue EvalAsOperator(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalIs(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalInvoke(const TzbScriptExpr& aExpr);
  TzbScriptValue EvalAggregate(const TzbScriptExpr& aExpr);
  void ExecRaise(const TzbScriptStatement& aStmt);
  // The storage of a local of a routine around the current one.
  TzbScriptValue& OuterSlot(const TzbScriptExpr& aExpr);

  // Storage of a writable expression (variables, fields, array elements).
  // aHold false: the caller uses the storage at once, before any script or
  // native code runs, so an array reached through a variable is not held.
  TzbScriptValue* Locate(const TzbScriptExpr& aExpr, std::shared_ptr<void>& aKeep, bool aHold = true);
  void Assign(const TzbScriptExpr& aTarget, TzbScriptValue aValue);
  [[gnu::always_inline]] TzbScriptValue& Slot(const TzbScriptVariable& aVar) {
    TzbScriptValue* v = aVar.Scope == TzbScriptVarScope::Global ? &fGlobals[aVar.Slot]
                        : aVar.Scope == TzbScriptVarScope::Host ? &fHosts[aVar.Slot]
                                                                 : &fFrameLocals[aVar.Slot];
    if (auto* r = std::get_if<TzbScriptRef>(&v->V)) [[unlikely]] return *r->Ptr;
    return *v;
  }

  TzbScriptValue CallScript(const TzbScriptRoutine& aRoutine, const TzbScriptExpr* aCall, size_t aFirst,
                            TzbScriptValues* aValues);
  TzbScriptValue CallNative(const TzbScriptExpr& aCall, const TzbScriptEntry& aEntry, size_t aFirst,
                            TObject* aSelf, IInterface* aIntf, const TzbScriptObj* aSelfObj = nullptr);
  TzbScriptValue ReadProperty(const TzbScriptExpr& aExpr);
  void WriteProperty(const TzbScriptExpr& aExpr, TzbScriptValue aValue);
  TObject* SelfOf(const TzbScriptValue& aValue);

  std::shared_ptr<TzbScriptExceptionObject> ToScriptException(std::exception_ptr aError);
  void NoteFreed(const TzbScriptObj& aObject);
  TzbScriptValue Enter(const std::function<TzbScriptValue()>& aBody);

  std::shared_ptr<TzbScriptExecLink> fLink;
  const TzbScriptProgram* fProgram = nullptr;
  const TzbScriptClassImporter* fImporter = nullptr;
  std::vector<TzbScriptVariable*> fHostVariables;
  std::unordered_map<std::string, TzbScriptEntry> fRoutines;  // by zbScriptKey
  std::unordered_map<const TzbScriptClass*, const TzbScriptRuntimeClass*> fClassMap;
  std::vector<std::unique_ptr<TzbScriptValue>> fConstants;
  std::vector<std::unique_ptr<TzbPropertyBinding>> fProperties;
  std::vector<std::unique_ptr<IntNode>> fIntNodes;
  std::vector<std::unique_ptr<StmtNode>> fStmtNodes;
  TzbScriptValues fGlobals;
  TzbScriptValues fHosts;
  Frame* fFrame = nullptr;
  TzbScriptValue* fFrameLocals = nullptr;  // the current frame's locals
  // The frames' locals, one vector a nesting level, reused from call to call.
  std::vector<std::unique_ptr<TzbScriptValues>> fFramePool;
  size_t fFrameTop = 0;
  uint32_t fDepth = 0;
  uint32_t fTicks = 0;
  uint32_t fRow = 0, fCol = 0;
  const char* fStackLimit = nullptr;
  TzbCheck fCheck;
  // Objects the script made, while they live; pointers the script freed
  // that it did not make.
  mutable std::unordered_map<const TObject*, std::shared_ptr<TzbScriptObjectToken>> fTracked;
  mutable std::unordered_map<const TObject*, bool> fFreedUntracked;
  std::unordered_set<const TObject*> fHostObjects;  // bound by SetVarToInstance
  // Classes the program's handlers name, with the run-time classes of theirs.
  std::vector<std::pair<const TzbScriptRuntimeClass*, const TzbScriptClass*>> fHandlerClasses;
  // The exceptions the except parts being run handle, innermost last.
  std::vector<std::shared_ptr<TzbScriptExceptionObject>> fHandling;
  // Random's sequence: the same from every load until Randomize.
  std::mt19937_64 fRandom;
  uint32_t fActive = 0;
  // Calls into native code reuse their argument vectors, one per nesting level.
  std::vector<std::unique_ptr<TzbScriptCall>> fCallPool;
  size_t fCallTop = 0;
  const TzbScriptClass* fExceptionClass = nullptr;
  std::string fErrorText;
  uint32_t fErrorRow = 0, fErrorCol = 0;
  bool fHasError = false;
};

// The standard binding of TObject (Create, Free, ClassName) and Exception
// (Create, Message): declarations, and their run-time classes.
void zbScriptDeclareBaseClasses(TzbScriptCompiler& aCompiler);
void zbScriptRegisterBaseClasses(TzbScriptClassImporter& aImporter);
