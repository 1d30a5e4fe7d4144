/*
 * Turns what a host declares, and then one program text, into the types, symbols and trees of a
 * TzbScriptProgram. A host declaration is parsed at once by a short-lived TzbScriptParser and
 * entered in fImportScope; one that fails goes to Drop and leaves the messages alone. Compile
 * stacks a unit scope and a program scope on the import scope, and the parser calls back into
 * UseUnit for the units a text names. Declarations live in fImportStore until Clear, while
 * fProgramStore is emptied by each Compile, so nothing in the first may point into the second.
 */
#include "script/zbscrCompiler.h"

#include <exception>

using K = TzbScriptTypeKind;

namespace {

// One row of the table below. Rows that share a Kind end up sharing one type object, which carries
// the name of the first of them.
struct TzbBuiltinType {
  const char* Name;
  K Kind;
};

// The built-in type names; the second of two names of one kind is an alias.
constexpr TzbBuiltinType kBuiltinTypes[] = {
    {"Byte", K::Byte},          {"ShortInt", K::ShortInt},     {"Word", K::Word},
    {"SmallInt", K::SmallInt},  {"Cardinal", K::Cardinal},     {"LongWord", K::Cardinal},
    {"Integer", K::Integer},    {"LongInt", K::Integer},       {"Int64", K::Int64},
    {"Boolean", K::Boolean},    {"Char", K::Char},             {"WideChar", K::Char},
    {"AnsiChar", K::AnsiChar},  {"string", K::String},         {"UnicodeString", K::String},
    {"AnsiString", K::AnsiString}, {"WideString", K::WideString}, {"PChar", K::PChar},
    {"Single", K::Single},      {"Double", K::Double},         {"Extended", K::Extended},
    {"Currency", K::Currency},  {"Variant", K::Variant},       {"IUnknown", K::Interface},
    {"IInterface", K::Interface},
};

struct TzbIntrinsicName {
  const char* Name;
  TzbScriptIntrinsic Which;
};

// These become symbols of their own kind in the builtin scope. A host declaration of the same name
// goes into the import scope built on it, so it leaves the entry here untouched.
constexpr TzbIntrinsicName kIntrinsics[] = {
    {"Length", TzbScriptIntrinsic::Length},   {"SetLength", TzbScriptIntrinsic::SetLength},
    {"High", TzbScriptIntrinsic::High},       {"Low", TzbScriptIntrinsic::Low},
    {"Ord", TzbScriptIntrinsic::Ord},         {"Chr", TzbScriptIntrinsic::Chr},
    {"Succ", TzbScriptIntrinsic::Succ},       {"Pred", TzbScriptIntrinsic::Pred},
    {"Inc", TzbScriptIntrinsic::Inc},         {"Dec", TzbScriptIntrinsic::Dec},
    {"Include", TzbScriptIntrinsic::Include}, {"Exclude", TzbScriptIntrinsic::Exclude},
    {"Assigned", TzbScriptIntrinsic::Assigned}, {"Abs", TzbScriptIntrinsic::Abs},
    {"Max", TzbScriptIntrinsic::Max},         {"Min", TzbScriptIntrinsic::Min},
    {"Random", TzbScriptIntrinsic::Random},   {"Randomize", TzbScriptIntrinsic::Randomize},
    {"SizeOf", TzbScriptIntrinsic::SizeOf},   {"FreeAndNil", TzbScriptIntrinsic::FreeAndNil},
    {"Exit", TzbScriptIntrinsic::Exit},
    {"Break", TzbScriptIntrinsic::Break},     {"Continue", TzbScriptIntrinsic::Continue},
};

}  // namespace

// Without a Compiler the call returns false and leaves no entry among the dropped declarations.
// AddClassN sets the link on the classes it makes.
bool TzbScriptClass::RegisterMethod(const std::string& aText) {
  return Compiler && Compiler->DeclareMember(this, nullptr, aText);
}

bool TzbScriptClass::RegisterProperty(const std::string& aName, const std::string& aTypeText,
                                      TzbScriptAccess aAccess) {
  return Compiler && Compiler->DeclareProperty(this, aName, aTypeText, aAccess);
}

// Works like the class version with the two owner arguments swapped; here AddInterface supplies
// the Compiler link.
bool TzbScriptInterface::RegisterMethod(const std::string& aText) {
  return Compiler && Compiler->DeclareMember(nullptr, this, aText);
}

TzbScriptCompiler::TzbScriptCompiler() { InitBuiltins(); }

TzbScriptCompiler::~TzbScriptCompiler() = default;

// Fills the builtin scope and fBuiltins from the two tables, then opens an empty import scope on
// top. It expects empty stores, as in the constructor and at the end of Clear, because the objects
// it makes go into fImportStore next to the host's own.
void TzbScriptCompiler::InitBuiltins() {
  fBuiltinScope = std::make_unique<TzbScriptScope>();
  // One slot for each kind number up to Nil. A kind used in the table or in the lookups below must
  // not be numbered higher than Nil, or the index would run past the array.
  const TzbScriptType* byKind[static_cast<size_t>(K::Nil) + 1] = {};
  for (const TzbBuiltinType& b : kBuiltinTypes) {
    const TzbScriptType*& type = byKind[static_cast<size_t>(b.Kind)];
    // LongWord comes after Cardinal with the same kind, so it finds the slot filled and its symbol
    // leads to the type already named Cardinal. Code that compares types by pointer thus sees one
    // type under both names.
    if (!type) {
      // An interface needs the derived object, since a type of this kind is later cast to
      // TzbScriptInterface to reach its parent and methods.
      TzbScriptType* made = b.Kind == K::Interface ? fImportStore.Make<TzbScriptInterface>()
                                                   : fImportStore.Make<TzbScriptType>(b.Kind);
      made->Name = b.Name;
      type = made;
    }
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Type;
    sym.Type = type;
    fBuiltinScope->Set(b.Name, sym);
  }
  // Gives null for a kind with no row in the table; the kinds asked for below have one.
  auto kind = [&](K k) { return byKind[static_cast<size_t>(k)]; };
  fBuiltins.Integer = kind(K::Integer);
  fBuiltins.Int64 = kind(K::Int64);
  fBuiltins.Cardinal = kind(K::Cardinal);
  fBuiltins.Boolean = kind(K::Boolean);
  fBuiltins.Char = kind(K::Char);
  fBuiltins.String = kind(K::String);
  fBuiltins.Extended = kind(K::Extended);
  fBuiltins.Currency = kind(K::Currency);
  fBuiltins.Variant = kind(K::Variant);
  // Nil, the empty set and the array of const get no symbol in the scope. They are published
  // through fBuiltins alone.
  auto* nil = fImportStore.Make<TzbScriptType>(K::Nil);
  nil->Name = "nil";
  fBuiltins.Nil = nil;
  fBuiltins.EmptySet = fImportStore.Make<TzbScriptType>(K::Set);
  fBuiltins.ArrayOfConst = fImportStore.Make<TzbScriptType>(K::ArrayOfConst);
  // True and False are plain constants of the Boolean type, so this has to follow the lookup that
  // sets fBuiltins.Boolean.
  for (bool value : {false, true}) {
    auto* c = fImportStore.Make<TzbScriptConstant>();
    c->Name = value ? "True" : "False";
    c->Type = fBuiltins.Boolean;
    c->Value = Variant(value);
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Constant;
    sym.Constant = c;
    fBuiltinScope->Set(c->Name, sym);
  }
  for (const TzbIntrinsicName& i : kIntrinsics) {
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Intrinsic;
    sym.Intrinsic = i.Which;
    fBuiltinScope->Set(i.Name, sym);
  }
  // The import scope is built on a bare pointer to the builtin scope, which therefore has to
  // outlive it. Clear drops them in the matching order.
  fImportScope = std::make_unique<TzbScriptScope>(fBuiltinScope.get());
}

// Scopes and the program go before the stores whose objects they refer to, inner scopes before
// outer ones. Pointers handed out earlier are dead afterwards, and so is a program an executor may
// still have loaded. The unknown-unit handler stays set.
void TzbScriptCompiler::Clear() {
  fProgramScope.reset();
  fUnitScope.reset();
  fProgram.reset();
  fCompiled = false;
  fImportScope.reset();
  fBuiltinScope.reset();
  fProgramStore.Clear();
  fImportStore.Clear();
  fDeclarationProgram = TzbScriptProgram();
  fHostVariables.clear();
  fImportedUnits.clear();
  fMessages.clear();
  fDropped.clear();
  fBuiltins = TzbScriptBuiltins();
  InitBuiltins();
}

// Objects parsed for the host go to the import store. The last member is the callback for a used
// unit, which Compile fills with UseUnit and which does nothing for a declaration.
TzbScriptContext TzbScriptCompiler::DeclarationContext() {
  return TzbScriptContext{fImportStore, fBuiltins, fDeclarationProgram, [](const TzbScriptToken&) {}};
}

// An UnknownType error carries the missing type's name in Arg1. For other errors UnknownType stays
// empty, and Text is what tells the host which declaration failed.
void TzbScriptCompiler::Drop(const TzbScriptError& aError, std::string aName, std::string aClass,
                             const std::string& aText) {
  TzbScriptDroppedDeclaration d;
  d.Name = std::move(aName);
  d.ClassName = std::move(aClass);
  if (aError.Kind == TzbScriptMsg::UnknownType) d.UnknownType = aError.Arg1;
  d.Text = aText;
  fDropped.push_back(std::move(d));
}

// The constant is made before its type is read, so the result is not null even on failure. The
// host can go on to set its value, but no scope knows the constant.
TzbScriptConstant* TzbScriptCompiler::AddConstantN(const std::string& aName, const std::string& aTypeName) {
  auto* c = fImportStore.Make<TzbScriptConstant>();
  c->Name = aName;
  TzbScriptContext ctx = DeclarationContext();
  try {
    TzbScriptParser parser(ctx, aTypeName, *fImportScope, TzbScriptParseMode::Declaration);
    // The parser for property types reads the type name here, and holder merely catches the
    // result. That parser also accepts index parameters, which make no sense for a constant, so
    // the check below refuses them and ends in Drop like other errors.
    TzbScriptProperty holder;
    holder.Name = aName;
    parser.ParsePropertyTypeText(holder);
    if (!holder.IndexTypes.empty()) zbScriptFail(TzbScriptMsg::Expected, 1, 1, "type", aTypeName);
    c->Type = holder.Type;
  } catch (const TzbScriptError& e) {
    Drop(e, aName, {}, aTypeName);
    return c;
  }
  TzbScriptSymbol sym;
  sym.Kind = TzbScriptSymbolKind::Constant;
  sym.Constant = c;
  fImportScope->Set(aName, sym);
  return c;
}

// The symbol is set after the text has parsed. A text that fails takes the catch path instead,
// which records it and returns null.
const TzbScriptType* TzbScriptCompiler::AddTypeS(const std::string& aName, const std::string& aText) {
  TzbScriptContext ctx = DeclarationContext();
  try {
    TzbScriptParser parser(ctx, aText, *fImportScope, TzbScriptParseMode::Declaration);
    const TzbScriptType* type = parser.ParseTypeText(aName);
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Type;
    sym.Type = type;
    fImportScope->Set(aName, sym);
    return type;
  } catch (const TzbScriptError& e) {
    Drop(e, aName, {}, aText);
    return nullptr;
  }
}

// Gives null for an unknown name, for a symbol that is no type and for a type that is no class.
// Symbols hold const types, yet the host goes on adding members to a class it looks up, hence the
// const_cast.
TzbScriptClass* TzbScriptCompiler::FindClass(const std::string& aName) const {
  const TzbScriptSymbol* sym = fImportScope->Find(aName);
  if (!sym || sym->Kind != TzbScriptSymbolKind::Type || !sym->Type || sym->Type->Kind != K::Class) return nullptr;
  return const_cast<TzbScriptClass*>(static_cast<const TzbScriptClass*>(sym->Type));
}

// Calling twice with one name returns the same object, so a host can reopen a class to add
// members. A name that belongs to something other than a class is taken over by the new one.
TzbScriptClass* TzbScriptCompiler::AddClassN(TzbScriptClass* aParent, const std::string& aName) {
  TzbScriptClass* cls = FindClass(aName);
  if (!cls) {
    cls = fImportStore.Make<TzbScriptClass>();
    cls->Name = aName;
    cls->Compiler = this;
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Type;
    sym.Type = cls;
    fImportScope->Set(aName, sym);
  }
  // A parent that descends from the class would close a loop; it is refused
  // like an undeclared one.
  if (aParent && !aParent->InheritsFrom(cls)) cls->Parent = aParent;
  return cls;
}

TzbScriptInterface* TzbScriptCompiler::FindInterface(const std::string& aName) const {
  const TzbScriptSymbol* sym = fImportScope->Find(aName);
  if (!sym || sym->Kind != TzbScriptSymbolKind::Type || !sym->Type || sym->Type->Kind != K::Interface)
    return nullptr;
  return const_cast<TzbScriptInterface*>(static_cast<const TzbScriptInterface*>(sym->Type));
}

TzbScriptInterface* TzbScriptCompiler::AddInterface(TzbScriptInterface* aParent, const std::string& aGuid,
                                                    const std::string& aName) {
  TzbScriptInterface* intf = nullptr;
  const TzbScriptSymbol* sym = fImportScope->FindHere(aName);
  // The name is compared too, because a symbol can lead to an interface of another name, as
  // IInterface leads to the object named IUnknown. Reusing such an object would change the Guid
  // and the parent of a type that other names share.
  if (sym && sym->Kind == TzbScriptSymbolKind::Type && sym->Type->Kind == K::Interface &&
      zbScriptKey(sym->Type->Name) == zbScriptKey(aName))
    intf = const_cast<TzbScriptInterface*>(static_cast<const TzbScriptInterface*>(sym->Type));
  if (!intf) {
    intf = fImportStore.Make<TzbScriptInterface>();
    intf->Name = aName;
    intf->Compiler = this;
    TzbScriptSymbol s;
    s.Kind = TzbScriptSymbolKind::Type;
    s.Type = intf;
    fImportScope->Set(aName, s);
  }
  // Set on each call, so a repeated declaration replaces the GUID, whereas a null or refused
  // parent leaves the old parent in place.
  intf->Guid = aGuid;
  if (aParent && !aParent->InheritsFrom(intf)) intf->Parent = aParent;
  return intf;
}

// One of aClass and aIntf is set and the other is null; the error path relies on this when it
// picks the owner's name.
bool TzbScriptCompiler::DeclareMember(TzbScriptClass* aClass, TzbScriptInterface* aIntf, const std::string& aText) {
  TzbScriptContext ctx = DeclarationContext();
  // Declared outside the try block because the handler asks the parser for the name it had read
  // when it failed.
  TzbScriptParser parser(ctx, aText, *fImportScope, TzbScriptParseMode::Declaration);
  try {
    TzbScriptRoutine* r = parser.ParseRoutineText(aClass != nullptr);
    if (aClass) {
      r->OwnerClass = aClass;
      aClass->Methods.push_back(r);
    } else {
      r->OwnerInterface = aIntf;
      aIntf->Methods.push_back(r);
    }
    return true;
  } catch (const TzbScriptError& e) {
    Drop(e, parser.DeclaredName(), aClass ? aClass->Name : aIntf->Name, aText);
    return false;
  }
}

// The property is built in a local and moved into the class after its type has parsed, so a failed
// declaration leaves the class as it was.
bool TzbScriptCompiler::DeclareProperty(TzbScriptClass* aClass, const std::string& aName,
                                        const std::string& aTypeText, TzbScriptAccess aAccess) {
  TzbScriptContext ctx = DeclarationContext();
  try {
    TzbScriptParser parser(ctx, aTypeText, *fImportScope, TzbScriptParseMode::Declaration);
    TzbScriptProperty prop;
    prop.Name = aName;
    prop.Access = aAccess;
    parser.ParsePropertyTypeText(prop);
    aClass->Properties.push_back(std::move(prop));
    return true;
  } catch (const TzbScriptError& e) {
    Drop(e, aName, aClass->Name, aTypeText);
    return false;
  }
}

// The name comes out of the parsed text. The executor looks up the native entry under this same
// name when a program loads, so the text and the name given to RegisterDelphiFunction must agree
// in their zbScriptKey.
TzbScriptRoutine* TzbScriptCompiler::AddDelphiFunction(const std::string& aText) {
  TzbScriptContext ctx = DeclarationContext();
  TzbScriptParser parser(ctx, aText, *fImportScope, TzbScriptParseMode::Declaration);
  try {
    TzbScriptRoutine* r = parser.ParseRoutineText(false);
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Routine;
    sym.Routine = r;
    fImportScope->Set(r->Name, sym);
    return r;
  } catch (const TzbScriptError& e) {
    Drop(e, parser.DeclaredName(), {}, aText);
    return nullptr;
  }
}

TzbScriptVariable* TzbScriptCompiler::AddRegisteredVariable(const std::string& aName, const std::string& aTypeName) {
  TzbScriptContext ctx = DeclarationContext();
  try {
    TzbScriptParser parser(ctx, aTypeName, *fImportScope, TzbScriptParseMode::Declaration);
    TzbScriptProperty holder;
    holder.Name = aName;
    parser.ParsePropertyTypeText(holder);
    if (!holder.IndexTypes.empty()) zbScriptFail(TzbScriptMsg::Expected, 1, 1, "type", aTypeName);
    // Made after the type is known, so a dropped variable takes no slot.
    auto* v = fImportStore.Make<TzbScriptVariable>();
    v->Name = aName;
    v->Type = holder.Type;
    v->Scope = TzbScriptVarScope::Host;
    // The slot is the position in fHostVariables: the third variable gets 2. LoadProgram fills the
    // host values in the order of the list it is given, so entries must not be removed or moved.
    v->Slot = static_cast<uint32_t>(fHostVariables.size());
    fHostVariables.push_back(v);
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Variable;
    sym.Variable = v;
    fImportScope->Set(aName, sym);
    return v;
  } catch (const TzbScriptError& e) {
    Drop(e, aName, {}, aTypeName);
    return nullptr;
  }
}

void TzbScriptCompiler::AddImportedUnit(const std::string& aName) { fImportedUnits.insert(zbScriptKey(aName)); }

// Called back by the parser for a name in a uses clause. The unit's own parser gets the same
// callback, so nested units are compiled by recursion before the unit that asked goes on.
void TzbScriptCompiler::UseUnit(const TzbScriptToken& aName) {
  std::string key = zbScriptKey(aName.Text);
  // A unit two others use is compiled for the first of them; the second request ends here.
  if (fImportedUnits.count(key) || fUnitsDone.count(key)) return;
  // The chain holds the units still being compiled, outermost first. If A uses B and B uses A, it
  // reads A, B when A is asked for again, and the error names B as the user of A.
  for (const std::string& open : fUnitChain) {
    if (zbScriptKey(open) == key) {
      std::string user = fUnitChain.empty() ? aName.Text : fUnitChain.back();
      zbScriptFail(TzbScriptMsg::CircularUnit, aName.Row, aName.Col, user, aName.Text);
    }
  }
  // Tested after the search for a cycle, so that a cycle is reported as one whatever its depth.
  if (fUnitChain.size() >= kScriptMaxUnitDepth) zbScriptFail(TzbScriptMsg::TooManyNestedUnits, aName.Row, aName.Col);
  std::string text;
  if (!fOnUnknownUnit || !fOnUnknownUnit(aName.Text, text))
    zbScriptFail(TzbScriptMsg::UnknownUnit, aName.Row, aName.Col, aName.Text);
  // Pushed before parsing so that nested requests can see this unit. The normal path and the error
  // path both have to pop it.
  fUnitChain.push_back(aName.Text);
  try {
    TzbScriptContext ctx{fProgramStore, fBuiltins, *fProgram, [this](const TzbScriptToken& t) { UseUnit(t); }};
    TzbScriptParser parser(ctx, text, *fUnitScope, TzbScriptParseMode::Unit);
    parser.ParseUnit(aName.Text);
  } catch (TzbScriptError& e) {
    // The innermost unit fills in its name, and the levels around it find the field set, so the
    // message names the unit that holds the error.
    if (e.Unit.empty()) e.Unit = aName.Text;
    fUnitChain.pop_back();
    throw;
  }
  fUnitChain.pop_back();
  // Reached on success alone. As nested units finish first, Units lists a unit after the ones it
  // uses.
  fUnitsDone.insert(key);
  fProgram->Units.push_back(aName.Text);
}

// Starts over for the program and its units but keeps the host's declarations, so one set of
// imports serves many compiles.
bool TzbScriptCompiler::Compile(std::string_view aText) {
  fMessages.clear();
  fCompiled = false;
  // Scopes and the old program refer to objects in fProgramStore and go before it is cleared.
  // Whoever still uses the previous Program(), such as an executor that loaded it, must have let
  // go of it by now.
  fProgramScope.reset();
  fUnitScope.reset();
  fProgram = std::make_unique<TzbScriptProgram>();
  fProgramStore.Clear();
  fUnitsDone.clear();
  fUnitChain.clear();
  fUnitScope = std::make_unique<TzbScriptScope>(fImportScope.get());
  fProgramScope = std::make_unique<TzbScriptScope>(fUnitScope.get());
  // Throws the half-built program away together with its objects. fCompiled is still false at this
  // point, so Program() gives null.
  auto fail = [&](TzbScriptMsg aKind, std::string aText, uint32_t aRow, uint32_t aCol, std::string aUnit) {
    fMessages.push_back({aKind, std::move(aText), aRow, aCol, std::move(aUnit)});
    fProgram.reset();
    fProgramStore.Clear();
    return false;
  };
  try {
    TzbScriptContext ctx{fProgramStore, fBuiltins, *fProgram, [this](const TzbScriptToken& t) { UseUnit(t); }};
    TzbScriptParser parser(ctx, aText, *fProgramScope, TzbScriptParseMode::Program);
    parser.ParseProgram();
  } catch (const TzbScriptError& e) {
    return fail(e.Kind, zbScriptMsgText(e.Kind, e.Arg1, e.Arg2), e.Row, e.Col, e.Unit);
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the text, so it goes on to the caller. As bad_alloc
    // is a std::exception, this clause has to stand before the next one, which would report a type
    // mismatch.
    throw;
  } catch (const std::exception&) {
    // A host constant whose value does not fit its declared type.
    return fail(TzbScriptMsg::TypeMismatch, zbScriptMsgText(TzbScriptMsg::TypeMismatch), 1, 1, {});
  }
  fCompiled = true;
  return true;
}
