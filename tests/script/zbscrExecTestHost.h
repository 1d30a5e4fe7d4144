/*
 * Gives scripts a fixed set of native classes and reads back what they print. TzbHost's
 * constructor hangs three callbacks on its script: Declare tells the compiler the names and
 * signatures, Register binds names to native code, and the third adds Print and three variables.
 * Run then compiles, points those variables at the host's own objects and executes, in that order.
 * Declare and Register are joined by their name strings, so a name changed in one has to change in
 * the other; Unbound and NotThere are declared without a binding.
 */
#pragma once
// A small host for running scripts in tests: native classes of every kind
// the bridge converts, their declarations and run-time registrations, and a
// Print routine that collects what a script writes, one value a line.

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/zbllException.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "script/zbscrScript.h"

namespace zbScriptTest {

// The ordinals 0, 1 and 2 line up with clRed, clGreen and clBlue in Declare; both lists must keep
// the same order.
enum class TColor : int { Red, Green, Blue };

struct TPoint {
  int x = 0;
  int y = 0;
};

}  // namespace zbScriptTest

// This specializes a global template, which cannot be done from inside zbScriptTest, so the
// namespace is closed above and opened again below. It must come before the first use that
// instantiates it for TPoint.
template <>
struct TzbScriptRecordFields<zbScriptTest::TPoint> {
  static constexpr auto Fields = std::make_tuple(&zbScriptTest::TPoint::x, &zbScriptTest::TPoint::y);
};

namespace zbScriptTest {

class IzbCounter : public IInterface {
 public:
  // Declare repeats this GUID as text when it adds the interface; the two must match.
  static constexpr TGUID IID{"{5B0C7C41-2A0E-4B57-9C3D-7E9C1F0A1B01}"};
  virtual int Next() = 0;

 protected:
  // Protected and not virtual: outside code cannot delete a counter through the interface, so its
  // life ends through _Release.
  ~IzbCounter() = default;
};

// Goes up in TzbCounter's constructor and down in its destructor, so a test can see whether the
// counters a script took were released. Being inline, it is one variable for all files that
// include this header.
inline std::atomic<int> gCountersAlive{0};

// A new counter has no references yet; the first holder must call _AddRef. The private destructor
// keeps it off the stack, and _Release deletes it when the count comes back to 0.
class TzbCounter final : public IzbCounter {
 public:
  TzbCounter() { ++gCountersAlive; }
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbCounter, IInterface>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return ++fRefs; }
  int32_t _Release() override {
    int32_t r = --fRefs;
    if (r == 0) delete this;
    return r;
  }
  int Next() override { return ++fValue; }

 private:
  ~TzbCounter() { --gCountersAlive; }
  std::atomic<int32_t> fRefs{0};
  int fValue = 0;
};

class TzbThing : public TObject {
  ZB_CLASS(TzbThing, TObject)

 public:
  TzbThing() = default;
  // The owner is ignored; this form matches the script's Create( AOwner : TComponent), which
  // Register binds to it.
  explicit TzbThing(TComponent*) {}
  int Add(int a, int b) const { return a + b; }
  // Does not exchange the values: 3 and 'x' become 6 and 'x!', so a test can see both var
  // parameters come back changed.
  void Swap(int& a, std::string& b) {
    a = a * 2;
    b = b + "!";
  }
  // Changes its argument, then raises: the script's variable must stay.
  void Fail(int& a) {
    a = 99;
    throw EzbBaseException(7, std::string("thing failed"));
  }
  std::string Join(const std::vector<std::string>& aParts) const {
    std::string out;
    for (const auto& p : aParts) out += (out.empty() ? "" : ",") + p;
    return out;
  }
  std::string Kinds(const std::vector<Variant>& aArgs) const {
    std::string out;
    for (const auto& a : aArgs) out += VarTypeAsText(a.VarType()) + ":" + VarToStr(a) + ";";
    return out;
  }
  // x grows by d and y shrinks by it, so swapped fields would show: (1, 2) moved by 5 is (6, -3).
  TPoint Move(TPoint p, int d) const { return {p.x + d, p.y - d}; }
  std::set<TColor> Colors() const { return {TColor::Red, TColor::Blue}; }
  TColor Color() const { return fColor; }
  void SetColor(TColor c) { fColor = c; }
  // 7 is outside the three declared colors. The enum's fixed int base makes the cast itself well
  // defined, so the bridge is handed the value as it is.
  TColor Broken() const { return static_cast<TColor>(7); }
  TzbIntf<IzbCounter> Counter() const { return TzbIntf<IzbCounter>(new TzbCounter()); }
  std::string Item(int i) const { return i >= 0 && i < static_cast<int>(fItems.size()) ? fItems[i] : ""; }
  // Setting past the end grows the list with empty strings: index 2 on an empty list makes three
  // items. Item gives an empty string for an index it does not have.
  void SetItem(int i, const std::string& v) {
    if (i >= static_cast<int>(fItems.size())) fItems.resize(i + 1);
    fItems[i] = v;
  }
  void Boom() const { throw std::runtime_error("boom"); }
  virtual std::string Name() const { return "thing"; }
  // Bound under two names: the script writes it as Secret and reads it as Title.
  std::string Secret;

 private:
  TColor fColor = TColor::Green;
  std::vector<std::string> fItems;
};

class TzbSpecialThing : public TzbThing {
  ZB_CLASS(TzbSpecialThing, TzbThing)

 public:
  using TzbThing::TzbThing;
  std::string Name() const override { return "special"; }
};

// Types come before the signatures that use them: TColors needs TColor, and Counter needs
// IzbCounter. TObject, IUnknown and Exception are looked up, not added, so the compiler must
// already know them.
inline void Declare(TzbScriptCompiler& c) {
  c.AddTypeS("TColor", "(clRed, clGreen, clBlue)");
  c.AddTypeS("TColors", "set of TColor");
  c.AddTypeS("TPoint", "record x : Integer; y : Integer; end");
  c.AddInterface(c.FindInterface("IUnknown"), "{5B0C7C41-2A0E-4B57-9C3D-7E9C1F0A1B01}", "IzbCounter")
      ->RegisterMethod("Function Next : Integer");
  TzbScriptClass* comp = c.AddClassN(c.FindClass("TObject"), "TComponent");
  comp->RegisterMethod("Constructor Create( AOwner : TComponent)");
  TzbScriptClass* sl = c.AddClassN(c.FindClass("TObject"), "TStringList");
  sl->RegisterMethod("Function Add( const S : string) : Integer;");
  sl->RegisterProperty("Count", "Integer", TzbScriptAccess::ReadOnly);
  TzbScriptClass* t = c.AddClassN(c.FindClass("TObject"), "TzbThing");
  // Unbound has no partner in Register, so a script can name it at compile time although no native
  // method stands behind it.
  for (const char* m : {"Constructor Create( AOwner : TComponent)", "Function Add( a, b : Integer) : Integer",
                        "Procedure Swap( var a : Integer; var b : string)", "Procedure Fail( var a : Integer)",
                        "Function Join( const aParts : array of string) : string",
                        "Function Kinds( const aArgs : array of const) : string",
                        "Function Move( p : TPoint; d : Integer) : TPoint", "Function Colors : TColors",
                        "Function Broken : TColor", "Function Counter : IzbCounter", "Procedure Boom",
                        "Function Name : string", "Procedure Unbound"})
    t->RegisterMethod(m);
  t->RegisterProperty("Color", "TColor", TzbScriptAccess::ReadWrite);
  t->RegisterProperty("Items", "string Integer", TzbScriptAccess::ReadWrite);
  t->RegisterProperty("Secret", "string", TzbScriptAccess::WriteOnly);
  t->RegisterProperty("Title", "string", TzbScriptAccess::ReadWrite);
  t->SetDefaultPropery("Items");
  c.AddClassN(t, "TzbSpecialThing");
  c.AddClassN(c.FindClass("Exception"), "EzbBaseException");
  TzbScriptClass* out = c.AddClassN(c.FindClass("TObject"), "TzbSimpleOutputCache");
  out->RegisterMethod("Procedure Write( aText : Variant)");
  out->RegisterMethod("Procedure Flush");
  c.AddTypeS("TFlushEvent", "Procedure ( aSender : TObject; const aText : string) of object");
  out->RegisterProperty("OnFlush", "TFlushEvent", TzbScriptAccess::ReadWrite);
  c.AddDelphiFunction("procedure Raise(aErrorCode: Integer; const aErrorMessage: string)");
  c.AddDelphiFunction("function NotThere: Integer");
}

inline void Register(TzbScriptExec& x, TzbScriptClassImporter& im) {
  im.Add<TComponent>()->RegisterVirtualConstructor(zbScriptVirtualConstructor<TComponent, TComponent*>(),
                                                   "Create");
  TzbScriptRuntimeClass* sl = im.Add<TStringList>();
  sl->RegisterConstructor(zbScriptConstructor<TStringList>(), "Create");
  sl->RegisterMethod(zbScriptMethod(&TStringList::Add), "Add");
  sl->RegisterPropertyHelper(zbScriptMethod(&TStringList::Count), {}, "Count");
  TzbScriptRuntimeClass* t = im.Add<TzbThing>();
  t->RegisterVirtualConstructor(zbScriptVirtualConstructor<TzbThing, TComponent*>(), "Create");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Add), "Add");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Swap), "Swap");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Fail), "Fail");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Join), "Join");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Kinds), "Kinds");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Move), "Move");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Colors), "Colors");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Broken), "Broken");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Counter), "Counter");
  t->RegisterMethod(zbScriptMethod(&TzbThing::Boom), "Boom");
  t->RegisterVirtualMethod(zbScriptMethod(&TzbThing::Name), "Name");
  t->RegisterPropertyHelper(zbScriptMethod(&TzbThing::Color), zbScriptMethod(&TzbThing::SetColor), "Color");
  t->RegisterPropertyHelper(zbScriptMethod(&TzbThing::Item), zbScriptMethod(&TzbThing::SetItem), "Items");
  t->RegisterPropertyHelper({}, zbScriptFieldWrite(&TzbThing::Secret), "Secret");
  // Declared read and write, bound for reading only.
  t->RegisterPropertyHelper(zbScriptFieldRead(&TzbThing::Secret), {}, "Title");
  im.Add<TzbSpecialThing>();
  im.AddException<EzbBaseException>();
  im.Add<IzbCounter>("IzbCounter")->RegisterMethod(zbScriptMethod(&IzbCounter::Next), "Next");
  TzbScriptRuntimeClass* out = im.Add<TzbSimpleOutputCache>();
  out->RegisterMethod(zbScriptMethod(&TzbSimpleOutputCache::Write), "Write");
  out->RegisterMethod(zbScriptMethod(&TzbSimpleOutputCache::Flush), "Flush");
  out->RegisterPropertyHelper(zbScriptHelper([](TzbSimpleOutputCache* o) { return o->OnFlush(); }),
                              zbScriptMethod(&TzbSimpleOutputCache::SetOnFlush), "OnFlush");
  x.RegisterDelphiFunction(zbScriptRoutine([](int aCode, const std::string& aText) {
                             throw Exception("Error " + std::to_string(aCode) + ": " + aText);
                           }),
                           "Raise");
}

// A script component with the test host and Print; Out collects the lines.
struct TzbHost {
  TzbScript Script;
  // Run does not clear it, so a second run adds to the first one's lines.
  std::string Out;
  // Objects the host owns, as the variables Thing, Comp and List.
  TzbThing Thing;
  TComponent Comp{nullptr};
  TStringList List;
  TzbHost() {
    Script.SetOnCompImport([](TzbScript&, TzbScriptCompiler& c) { Declare(c); });
    Script.SetOnExecImport([](TzbScript&, TzbScriptExec& x, TzbScriptClassImporter& im) { Register(x, im); });
    // The callback holds this, so the host must stay at its address while the script can call it
    // or Print.
    Script.SetOnCompile([this](TzbScript& s) {
      s.AddFunction([this](const Variant& v) { Out += VarToStr(v) + "\n"; }, "procedure Print(v: Variant)");
      s.AddRegisteredVariable("Thing", "TzbThing");
      s.AddRegisteredVariable("Comp", "TComponent");
      s.AddRegisteredVariable("List", "TStringList");
    });
  }
  // Compiles and runs; the compiler's first message or the executor's error
  // on failure, with its place.
  bool Run(const std::string& aText) {
    Script.SetScript(aText);
    // The variables are registered during Compile, through the callback set in the constructor, so
    // their instances can be set only after it and have to be there before Execute. A failed
    // compile returns before that step.
    if (!Script.Compile()) return false;
    Script.SetVarToInstance("Thing", &Thing);
    Script.SetVarToInstance("Comp", &Comp);
    Script.SetVarToInstance("List", &List);
    return Script.Execute();
  }
  std::string Error() {
    if (Script.CompilerMessageCount() > 0) return "compile: " + Script.CompilerErrorToStr(0);
    return Script.ExecErrorToString();
  }
};

}  // namespace zbScriptTest
