/*
 * Reads a program, a unit or a single declaration from tokens and builds typed trees in one pass.
 * Section methods fill the scope and the shared program; statement methods build on the expression
 * methods, which go from ParseExpr down to ParseValue and give each node its type as it is made. A
 * name must therefore be declared before it is used. fScope, fRoutine and fLocals say where a new
 * name goes, while fWith, fLoops and fHandlers say what surrounds the current statement. Errors
 * are thrown through zbScriptFail, so a method that returns has succeeded.
 */
#include "script/zbscrParser.h"

#include <algorithm>
#include <cstdint>
#include <limits>

using K = TzbScriptTypeKind;
using T = TzbScriptTok;
using E = TzbScriptExprKind;

namespace {

// Limits the height of an expression tree, which kScriptMaxNesting does not: a + b + c nests no
// deeper in the parser, yet each operator puts the tree so far under a new node. Recursive walks
// such as zbScriptCloneExpr go as deep as the tree.
constexpr uint32_t kMaxExprDepth = 4096;

bool IsClass(const TzbScriptType* t) { return t && t->Kind == K::Class; }
bool ParserIsIntf(const TzbScriptType* t) { return t && t->Kind == K::Interface; }
bool IsCharKind(const TzbScriptType* t) { return t && (t->Kind == K::Char || t->Kind == K::AnsiChar); }
bool IsStrLike(const TzbScriptType* t) { return zbScriptIsString(t) || IsCharKind(t); }
bool IsVariant(const TzbScriptType* t) { return t && t->Kind == K::Variant; }
bool IsConst(const TzbScriptExpr& e) { return e.Kind == E::Const; }

bool ParserIsStaticArray(const TzbScriptType* t) { return t && t->Kind == K::StaticArray; }

// Whether a token ends a statement: what may follow a bare "raise" or
// "inherited".
bool ParserEndsStatement(T k) {
  return k == T::Semicolon || k == T::kwEnd || k == T::kwElse || k == T::kwUntil || k == T::kwExcept ||
         k == T::kwFinally || k == T::Eof;
}

// The bytes a value of aType takes in the native form the dialect gives
// (64-bit references, fields at their natural alignment).
int64_t ParserSizeOf(const TzbScriptType* t);

// A record takes the strictest alignment among its fields and a static array that of its element.
// A set is aligned by its size when that is 1, 2 or 4, and to single bytes otherwise. The type
// must not be null, unlike in ParserSizeOf.
int64_t ParserAlignOf(const TzbScriptType* t) {
  switch (t->Kind) {
    case K::Record: {
      int64_t align = 1;
      for (const TzbScriptField& f : t->Fields) align = std::max(align, ParserAlignOf(f.Type));
      return align;
    }
    case K::StaticArray: return ParserAlignOf(t->Element);
    case K::Extended: case K::Variant: return 8;
    case K::Set: {
      const int64_t n = ParserSizeOf(t);
      return n == 1 || n == 2 || n == 4 ? n : 1;
    }
    default: return std::min<int64_t>(ParserSizeOf(t), 8);
  }
}

// Goes into what is stored in place, that is, record fields and static array elements; a dynamic
// array counts as the 8 bytes of its reference.
int64_t ParserSizeOf(const TzbScriptType* t) {
  if (!t) return 0;
  switch (t->Kind) {
    case K::Byte: case K::ShortInt: case K::Boolean: case K::AnsiChar: return 1;
    case K::Word: case K::SmallInt: case K::Char: return 2;
    case K::Cardinal: case K::Integer: case K::Single: return 4;
    // 256 names have the values 0 to 255 and fit one byte; the 257th makes the size 2.
    case K::Enum: return t->EnumNames.size() <= 256 ? 1 : t->EnumNames.size() <= 65536 ? 2 : 4;
    case K::Int64: case K::Double: case K::Currency: return 8;
    case K::Extended: return 10;
    case K::Variant: return 24;
    case K::Set: {
      const uint64_t n = t->Element ? zbScriptOrdinalCount(t->Element) : 0;
      if (t->Element && t->Element->Kind == K::Char) return 32;
      // One bit for each element value, in 1, 2 or 4 bytes while that is enough and in whole bytes
      // above: 40 values take 5 bytes.
      return n <= 8 ? 1 : n <= 16 ? 2 : n <= 32 ? 4 : static_cast<int64_t>((n + 7) / 8);
    }
    case K::Record: {
      int64_t size = 0;
      for (const TzbScriptField& f : t->Fields) {
        const int64_t align = ParserAlignOf(f.Type);
        // Rounds the offset up to the field's alignment before adding the field. For a Byte
        // followed by an Integer the size is 1, (1 + 3) / 4 * 4 gives 4, and the Integer ends at
        // 8.
        size = (size + align - 1) / align * align + ParserSizeOf(f.Type);
      }
      const int64_t align = ParserAlignOf(t);
      // Padding at the end keeps the elements of an array of records aligned: an Integer followed
      // by a Byte takes 8 bytes, not 5.
      return (size + align - 1) / align * align;
    }
    case K::StaticArray: return static_cast<int64_t>(t->Count) * ParserSizeOf(t->Element);
    case K::ProcType: return t->OfObject ? 16 : 8;
    default: return 8;  // strings, arrays, objects and interfaces are references
  }
}

// What a message shows for an unexpected token: names and numbers as written, a fixed phrase for a
// string, whose contents may be long, and the table's spelling for the rest.
std::string Found(const TzbScriptToken& t) {
  switch (t.Kind) {
    case T::Ident: case T::Integer: case T::Real: return t.Text;
    case T::String: return "string constant";
    default: return zbScriptTokSpelling(t.Kind);
  }
}

}  // namespace

// Copies the node with its whole subtree, so the copy can be adopted elsewhere or changed by
// Coerce without touching the original. Variables, routines, properties and types are pointed at,
// not copied. A field added to TzbScriptExpr has to be added here too.
std::unique_ptr<TzbScriptExpr> zbScriptCloneExpr(const TzbScriptExpr& aExpr) {
  auto e = std::make_unique<TzbScriptExpr>();
  e->Kind = aExpr.Kind;
  e->Type = aExpr.Type;
  e->Row = aExpr.Row;
  e->Col = aExpr.Col;
  e->Depth = aExpr.Depth;
  e->Op = aExpr.Op;
  e->Value = aExpr.Value;
  e->Var = aExpr.Var;
  e->Routine = aExpr.Routine;
  e->Property = aExpr.Property;
  e->Target = aExpr.Target;
  e->Intrinsic = aExpr.Intrinsic;
  e->FieldIndex = aExpr.FieldIndex;
  e->Args.reserve(aExpr.Args.size());
  for (const auto& a : aExpr.Args) e->Args.push_back(zbScriptCloneExpr(*a));
  return e;
}

// Counts one level of recursion for as long as the guard lives, so that deeply nested text ends in
// an error and not in an exhausted stack. A parenthesis costs one level, through ParseValue; a
// nested "begin" costs two, through ParseStatement and ParseCompound.
struct TzbScriptParser::Depth {
  TzbScriptParser& P;
  Depth(TzbScriptParser& aParser) : P(aParser) {
    if (++P.fDepth > kScriptMaxNesting) {
      const TzbScriptToken& t = P.Peek();
      zbScriptFail(TzbScriptMsg::NestingTooDeep, t.Row, t.Col);
    }
  }
  ~Depth() { --P.fDepth; }
};

// Keeps the address of aScope, which must outlive the parser. A text above the size limit already
// fails here, in the lexer's constructor.
TzbScriptParser::TzbScriptParser(TzbScriptContext& aContext, std::string_view aText, TzbScriptScope& aScope,
                                 TzbScriptParseMode aMode)
    : fCtx(aContext), fB(aContext.Builtins), fLex(aText), fScope(&aScope), fMode(aMode) {}

// ---------------------------------------------------------------- helpers

bool TzbScriptParser::Accept(TzbScriptTok aKind) {
  if (Peek().Kind != aKind) return false;
  Next();
  return true;
}

// Does not return. The end of the text gets its own message, as there is no token to show as
// found.
void TzbScriptParser::FailExpected(const char* aWhat) {
  const TzbScriptToken& t = Peek();
  if (t.Kind == T::Eof) zbScriptFail(TzbScriptMsg::UnexpectedEnd, t.Row, t.Col);
  zbScriptFail(TzbScriptMsg::Expected, t.Row, t.Col, aWhat, Found(t));
}

TzbScriptToken TzbScriptParser::Expect(TzbScriptTok aKind) {
  if (Peek().Kind != aKind) FailExpected(zbScriptTokSpelling(aKind));
  return Next();
}

TzbScriptToken TzbScriptParser::ExpectIdent() { return Expect(T::Ident); }

// Tests for a word that is not reserved, such as "overload", which scripts may also use as a name.
// aUpper must be in upper case. Both strings must end together, so neither OVER nor OVERLOADED
// matches OVERLOAD.
bool TzbScriptParser::PeekWord(const char* aUpper, size_t aAhead) {
  const TzbScriptToken& t = Peek(aAhead);
  if (t.Kind != T::Ident) return false;
  // zbScriptKey(t.Text) == aUpper, without a copy of the text per peek.
  size_t i = 0;
  for (; i < t.Text.size() && aUpper[i]; ++i) {
    const char c = t.Text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != aUpper[i]) return false;
  }
  return i == t.Text.size() && aUpper[i] == 0;
}

void TzbScriptParser::FailAt(const TzbScriptToken& aAt, TzbScriptMsg aKind, std::string aArg1, std::string aArg2) {
  zbScriptFail(aKind, aAt.Row, aAt.Col, std::move(aArg1), std::move(aArg2));
}

void TzbScriptParser::FailAt(const TzbScriptExpr& aAt, TzbScriptMsg aKind, std::string aArg1, std::string aArg2) {
  zbScriptFail(aKind, aAt.Row, aAt.Col, std::move(aArg1), std::move(aArg2));
}

// Adds a name to the current scope and refuses one already taken. Inside a routine FindHere
// decides. At module level fDeclared holds the keys this text has declared, so a name that came
// from another module may be replaced. Declaration mode skips the test and replaces an earlier
// symbol.
void TzbScriptParser::Declare(const TzbScriptToken& aName, const TzbScriptSymbol& aSymbol) {
  if (fMode != TzbScriptParseMode::Declaration) {
    std::string key = zbScriptKey(aName.Text);
    bool duplicate = fRoutine ? fScope->FindHere(aName.Text) != nullptr : !fDeclared.insert(key).second;
    if (duplicate) FailAt(aName, TzbScriptMsg::DuplicateIdentifier, aName.Text);
  }
  fScope->Set(aName.Text, aSymbol);
}

// Makes a variable but enters no name in a scope; callers do that, or leave it out for hidden
// variables. The slot is the index in the list the variable joins, so that list must keep its
// order. aLocal needs fLocals to be set, which holds while a routine's body or local declarations
// are parsed.
TzbScriptVariable* TzbScriptParser::NewVariable(const std::string& aName, const TzbScriptType* aType, bool aLocal) {
  auto* v = fCtx.Store.Make<TzbScriptVariable>();
  v->Name = aName;
  v->Type = aType;
  if (aLocal) {
    v->Scope = TzbScriptVarScope::Local;
    v->Slot = static_cast<uint32_t>(fLocals->size());
    v->Owner = fRoutine;
    fLocals->push_back(v);
  } else {
    v->Scope = TzbScriptVarScope::Global;
    v->Slot = static_cast<uint32_t>(fCtx.Program.Globals.size());
    fCtx.Program.Globals.push_back(v);
  }
  return v;
}

std::unique_ptr<TzbScriptExpr> TzbScriptParser::NewExpr(TzbScriptExprKind aKind, const TzbScriptToken& aAt) {
  auto e = std::make_unique<TzbScriptExpr>();
  e->Kind = aKind;
  e->Row = aAt.Row;
  e->Col = aAt.Col;
  return e;
}

// Attaches a child and keeps the parent's Depth at least one above it. The child must be finished,
// because later growth would not reach the parent. Args follows the order of the calls, and
// readers rely on it: IsWritable takes Args[0] as the base of a field or an index.
void TzbScriptParser::Adopt(TzbScriptExpr& aParent, std::unique_ptr<TzbScriptExpr> aChild) {
  if (aChild->Depth + 1 > aParent.Depth) aParent.Depth = aChild->Depth + 1;
  if (aParent.Depth > kMaxExprDepth) FailAt(aParent, TzbScriptMsg::ExpressionTooComplex);
  aParent.Args.push_back(std::move(aChild));
}

// Passes on an expression that has a type. The call of a procedure has none and fails here
// wherever a value is needed. ParseSimpleStatement leaves this check out for its first expression,
// since such a call is a proper statement.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::Value(std::unique_ptr<TzbScriptExpr> aExpr) {
  if (!aExpr->Type) {
    std::string name = aExpr->Routine ? aExpr->Routine->Name : std::string();
    FailAt(*aExpr, TzbScriptMsg::NoResult, name);
  }
  return aExpr;
}

// Records native routines under the name of their class or interface, or under an empty owner when
// they have neither. Routines written in the script have Native false and are skipped.
void TzbScriptParser::NoteUse(const TzbScriptRoutine* aRoutine) {
  if (!aRoutine->Native) return;
  std::string owner = aRoutine->OwnerClass       ? aRoutine->OwnerClass->Name
                      : aRoutine->OwnerInterface ? aRoutine->OwnerInterface->Name
                                                 : std::string();
  fCtx.Program.Uses.insert({owner, aRoutine->Name});
}

void TzbScriptParser::RequireBoolean(const TzbScriptExpr& aExpr) {
  if (!aExpr.Type || (aExpr.Type->Kind != K::Boolean && !IsVariant(aExpr.Type)))
    FailAt(aExpr, TzbScriptMsg::BooleanRequired);
}

void TzbScriptParser::RequireOrdinal(const TzbScriptExpr& aExpr) {
  if (!zbScriptIsOrdinal(aExpr.Type)) FailAt(aExpr, TzbScriptMsg::OrdinalRequired);
}

// Gives a constant's ordinal number, for array bounds and case labels. Character constants are
// held as strings, so the number is that of the first 16-bit unit: 'A' gives 65, and an empty
// string gives 0.
int64_t TzbScriptParser::ConstOrdinal(const TzbScriptExpr& aExpr) {
  if (!IsConst(aExpr)) FailAt(aExpr, TzbScriptMsg::ConstantRequired);
  RequireOrdinal(aExpr);
  if (IsCharKind(aExpr.Type)) {
    std::u16string s = aExpr.Value.AsWideString();
    return s.empty() ? 0 : s[0];
  }
  return aExpr.Value.AsInt64();
}

// Tells whether aExpr may be assigned to or, with aForVarParam, passed by reference. A field is as
// writable as the record that holds it, so a.b.c asks about a in the end. A property can be
// assigned unless it is read only, but it cannot be passed by reference. Calls, constants and
// casts are not writable.
bool TzbScriptParser::IsWritable(const TzbScriptExpr& aExpr, bool aForVarParam) const {
  switch (aExpr.Kind) {
    case E::Variable: case E::Outer:
      return aExpr.Var->Mode != TzbScriptParamMode::Const;
    case E::Field:
      return IsWritable(*aExpr.Args[0], aForVarParam);
    case E::Index:
      // A dynamic array's elements are writable through any reference to
      // it; a string's characters and a static array's elements only
      // through a variable.
      return aExpr.Args[0]->Type->Kind == K::DynArray || aExpr.Args[0]->Type->Kind == K::OpenArray ||
             IsWritable(*aExpr.Args[0], aForVarParam);
    case E::Property:
      return !aForVarParam && aExpr.Property->Access != TzbScriptAccess::ReadOnly;
    default:
      return false;
  }
}

// The read-only test comes first to give that case its own message; IsWritable alone would lead to
// the general one.
void TzbScriptParser::RequireWritable(const TzbScriptExpr& aExpr, bool aForVarParam) {
  if (aExpr.Kind == E::Property && aExpr.Property->Access == TzbScriptAccess::ReadOnly)
    FailAt(aExpr, TzbScriptMsg::ReadOnlyProperty, aExpr.Property->Name);
  if (!IsWritable(aExpr, aForVarParam)) FailAt(aExpr, TzbScriptMsg::VariableRequired);
}

const TzbScriptType* TzbScriptParser::MakeSetOf(const TzbScriptType* aElement, const TzbScriptToken& aAt) {
  if (!zbScriptIsOrdinal(aElement)) FailAt(aAt, TzbScriptMsg::OrdinalRequired);
  // "set of Char" holds the characters 0 to 255.
  if (aElement->Kind != K::Char && zbScriptOrdinalCount(aElement) - 1 > 255)
    FailAt(aAt, TzbScriptMsg::SetTooLarge);
  // A negative low bound is refused, except for ShortInt, whose 256 values run from -128 to 127.
  if (aElement->Kind != K::Char && zbScriptOrdinalLow(aElement) < 0 && aElement->Kind != K::ShortInt)
    FailAt(aAt, TzbScriptMsg::SetTooLarge);
  auto* set = fCtx.Store.Make<TzbScriptType>(K::Set);
  set->Element = aElement;
  return set;
}

// ---------------------------------------------------------------- modules

void TzbScriptParser::ParseProgram() {
  TzbScriptProgram& prog = fCtx.Program;
  if (Accept(T::kwProgram)) {
    prog.Name = ExpectIdent().Text;
    Expect(T::Semicolon);
  }
  // "uses" is accepted in this one place; a later one ends ParseDeclarations with an error.
  if (Peek().Kind == T::kwUses) ParseUses();
  ParseDeclarations(false);
  prog.Main = ParseCompound();
  // Nothing after the final dot is read here.
  Expect(T::Dot);
}

// A unit has no statements of its own: "end" and a dot follow its declarations. The heading must
// repeat aName, in upper or lower case.
void TzbScriptParser::ParseUnit(const std::string& aName) {
  Expect(T::kwUnit);
  TzbScriptToken name = ExpectIdent();
  if (zbScriptKey(name.Text) != zbScriptKey(aName))
    FailAt(name, TzbScriptMsg::UnitNameMismatch, aName, name.Text);
  Expect(T::Semicolon);
  if (Peek().Kind == T::kwUses) ParseUses();
  ParseDeclarations(true);
  Expect(T::kwEnd);
  Expect(T::Dot);
}

void TzbScriptParser::ParseUses() {
  Expect(T::kwUses);
  do {
    TzbScriptToken name = ExpectIdent();
    fCtx.UseUnit(name);
  } while (Accept(T::Comma));
  Expect(T::Semicolon);
}

// Takes the sections in any order and number until a token that starts none, which must be "begin"
// for a program and "end" for a unit. Forward declarations are checked at that point, because the
// body may stand in any later section; ParseRoutine clears Forward when the body arrives.
void TzbScriptParser::ParseDeclarations(bool aUnit) {
  for (;;) {
    switch (Peek().Kind) {
      case T::kwConst: ParseConstSection(); break;
      case T::kwType: ParseTypeSection(); break;
      case T::kwVar: ParseVarSection(false); break;
      case T::kwProcedure: case T::kwFunction: ParseRoutine(); break;
      default: {
        if (PeekWord("LABEL")) FailAt(Peek(), TzbScriptMsg::NoGoto);
        if (aUnit ? Peek().Kind != T::kwEnd : Peek().Kind != T::kwBegin) {
          FailExpected(aUnit ? "end" : "begin");
        }
        for (TzbScriptRoutine* r : fCtx.Program.Routines)
          if (r->Forward) zbScriptFail(TzbScriptMsg::ForwardWithoutBody, r->Row, r->Col, r->Name);
        return;
      }
    }
  }
}

void TzbScriptParser::ParseConstSection() {
  Expect(T::kwConst);
  do {
    TzbScriptToken name = ExpectIdent();
    if (Accept(T::Colon)) {
      // A typed constant: a variable scripts cannot change, given its value
      // when the program is loaded. One declared in a routine keeps it
      // between calls, as a program's does.
      const TzbScriptType* type = ParseTypeDef({});
      Expect(T::Equal);
      // Parsed before the name is declared, so inside its own value the name is unknown or still
      // means an outer declaration.
      auto value = ParseTypedConst(type);
      TzbScriptVariable* v = NewVariable(name.Text, type, false);
      // The mode makes IsWritable refuse later assignments by the script. The one built below is
      // put together by hand and does not pass that check.
      v->Mode = TzbScriptParamMode::Const;
      auto init = std::make_unique<TzbScriptStatement>();
      init->Kind = TzbScriptStmtKind::Assign;
      init->Row = name.Row;
      init->Col = name.Col;
      init->Target = NewExpr(E::Variable, name);
      init->Target->Var = v;
      init->Target->Type = type;
      init->Value = std::move(value);
      fCtx.Program.Inits.push_back(std::move(init));
      TzbScriptSymbol sym;
      sym.Kind = TzbScriptSymbolKind::Variable;
      sym.Variable = v;
      Declare(name, sym);
      Expect(T::Semicolon);
      continue;
    }
    Expect(T::Equal);
    // The constant takes the type of its value: 5 gives an Integer, 'a' a Char and 'ab' a String.
    // The expression must end up as a Const node, that is, a literal, another constant or
    // something folded on the way.
    auto value = Value(ParseExpr());
    if (!IsConst(*value)) FailAt(*value, TzbScriptMsg::ConstantRequired);
    auto* c = fCtx.Store.Make<TzbScriptConstant>();
    c->Name = name.Text;
    c->Type = value->Type;
    c->Value = value->Value;
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Constant;
    sym.Constant = c;
    Declare(name, sym);
    Expect(T::Semicolon);
  } while (Peek().Kind == T::Ident);
}

void TzbScriptParser::ParseTypeSection() {
  Expect(T::kwType);
  do {
    TzbScriptToken name = ExpectIdent();
    Expect(T::Equal);
    // The type is complete before its name is declared, so a record cannot hold itself. A plain
    // type name on the right gives back the existing type, which makes the new name an alias and
    // not a type of its own.
    const TzbScriptType* type = ParseTypeDef(name.Text);
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Type;
    sym.Type = type;
    Declare(name, sym);
    Expect(T::Semicolon);
  } while (Peek().Kind == T::Ident);
}

void TzbScriptParser::ParseVarSection(bool aLocal) {
  Expect(T::kwVar);
  do {
    std::vector<TzbScriptToken> names;
    do names.push_back(ExpectIdent());
    while (Accept(T::Comma));
    Expect(T::Colon);
    // One type object serves the whole group: in "a, b: array of Byte" both variables have the
    // same type, while two groups written alike get two types.
    const TzbScriptType* type = ParseTypeDef({});
    for (const TzbScriptToken& n : names) {
      TzbScriptVariable* v = NewVariable(n.Text, type, aLocal);
      TzbScriptSymbol sym;
      sym.Kind = TzbScriptSymbolKind::Variable;
      sym.Variable = v;
      Declare(n, sym);
    }
    if (Peek().Kind == T::Equal) FailExpected(";");
    Expect(T::Semicolon);
  } while (Peek().Kind == T::Ident);
}

namespace {

// Whether two headings take the same parameters (results aside).
bool ParserSameParams(const TzbScriptSignature& aA, const TzbScriptSignature& aB) {
  // Works on copies, so that the results can be blanked without touching the routines. Two
  // versions that differ in their result alone thus count as the same.
  TzbScriptSignature a = aA, b = aB;
  a.Result = b.Result = nullptr;
  return zbScriptSameSignature(a, b);
}

}  // namespace

// Parses a heading and, unless it is forward, the body. The heading may open a new routine, give
// the body of an earlier forward one, or add a version to a chain linked by PrevOverload, newest
// first. Routines stand among declarations, so no loop, handler or "with" is open around one, and
// the state for these needs no saving.
void TzbScriptParser::ParseRoutine() {
  Depth guard(*this);
  bool isFunction = Next().Kind == T::kwFunction;
  TzbScriptToken name = ExpectIdent();
  TzbScriptSignature sig = ParseParams();
  if (isFunction) {
    Expect(T::Colon);
    sig.Result = ParseTypeRef();
  }
  Expect(T::Semicolon);
  bool forward = false;
  bool overload = false;
  for (;;) {
    if (Accept(T::kwForward)) {
      forward = true;
      Expect(T::Semicolon);
    } else if (PeekWord("OVERLOAD")) {
      Next();
      overload = true;
      Expect(T::Semicolon);
    } else if (PeekWord("EXTERNAL")) {
      FailAt(Peek(), TzbScriptMsg::NoExternal);
    } else {
      break;
    }
  }
  TzbScriptRoutine* routine = nullptr;
  const TzbScriptRoutine* previous = nullptr;  // the versions declared before, for an overload
  const TzbScriptSymbol* existing = fScope->FindHere(name.Text);
  // In a routine every local name is its own; a module's scope holds other
  // modules' names too.
  if (existing && (fRoutine || fDeclared.count(zbScriptKey(name.Text)))) {
    if (existing->Kind != TzbScriptSymbolKind::Routine)
      FailAt(name, TzbScriptMsg::DuplicateIdentifier, name.Text);
    // Looks through the versions for a forward one with these parameters. The result is left out
    // of the search, so that a different result is reported as a heading mismatch and not taken
    // for a new version.
    for (const TzbScriptRoutine* r = existing->Routine; r && !routine; r = r->PrevOverload)
      if (r->Forward && ParserSameParams(r->Signature, sig)) routine = const_cast<TzbScriptRoutine*>(r);
    if (routine && !forward) {
      if (!zbScriptSameSignature(routine->Signature, sig)) FailAt(name, TzbScriptMsg::HeadingMismatch, name.Text);
      // The body names the parameters as its heading does now; defaults
      // the heading leaves out are the forward declaration's.
      for (size_t i = 0; i < sig.Params.size(); ++i)
        if (!sig.Params[i].Default) sig.Params[i].Default = routine->Signature.Params[i].Default;
      routine->Signature = sig;
    } else if (routine) {
      FailAt(name, TzbScriptMsg::DuplicateIdentifier, name.Text);
    } else {
      // Another version needs "overload" on both headings. If the existing one is a plain forward
      // declaration, the new heading reads as its body with other parameters, and the message says
      // so.
      if (!overload || !existing->Routine->Overloaded) {
        if (!overload && existing->Routine->Forward && !existing->Routine->Overloaded)
          FailAt(name, TzbScriptMsg::HeadingMismatch, name.Text);
        FailAt(name, TzbScriptMsg::OverloadRequired, name.Text);
      }
      // No forward version matched, but one that has its body may take the same parameters, and a
      // call could not tell the two apart.
      for (const TzbScriptRoutine* r = existing->Routine; r; r = r->PrevOverload)
        if (ParserSameParams(r->Signature, sig)) FailAt(name, TzbScriptMsg::DuplicateIdentifier, name.Text);
      previous = existing->Routine;
    }
  }
  if (!routine) {
    routine = fCtx.Store.Make<TzbScriptRoutine>();
    routine->Name = name.Text;
    routine->Kind = isFunction ? TzbScriptRoutineKind::Function : TzbScriptRoutineKind::Procedure;
    routine->Signature = sig;
    routine->Native = false;
    routine->Overloaded = overload;
    routine->PrevOverload = previous;
    routine->Parent = fRoutine;
    // Counts the routines around this one: 0 at module level, 1 for a routine inside such a one.
    // MakeVariable subtracts levels to find how many frames out a variable lies.
    routine->Level = fRoutine ? fRoutine->Level + 1 : 0;
    routine->Row = name.Row;
    routine->Col = name.Col;
    fCtx.Program.Routines.push_back(routine);
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Routine;
    sym.Routine = routine;
    if (previous)
      fScope->Set(name.Text, sym);  // the newest version heads the chain
    else
      Declare(name, sym);
  }
  // Cleared before the body is parsed. The name is already in the scope, so the body can call the
  // routine itself.
  routine->Forward = forward;
  if (forward) return;

  // From here to the restoring lines below, new names and variables belong to this routine. The
  // new scope lives in this call, so fScope must be set back before returning. fRoutineScopes
  // keeps the declaring scope for ParseInherited.
  TzbScriptScope local(fScope);
  TzbScriptScope* outer = fScope;
  TzbScriptRoutine* outerRoutine = fRoutine;
  std::vector<TzbScriptVariable*>* outerLocals = fLocals;
  fRoutineScopes.push_back(outer);
  fScope = &local;
  fRoutine = routine;
  fLocals = &routine->Locals;
  routine->Locals.clear();
  auto addLocal = [&](const std::string& aName, const TzbScriptType* aType, TzbScriptParamMode aMode,
                      const TzbScriptToken& aAt) {
    auto* v = fCtx.Store.Make<TzbScriptVariable>();
    v->Name = aName;
    v->Type = aType;
    v->Scope = TzbScriptVarScope::Local;
    v->Mode = aMode;
    v->Owner = routine;
    v->Slot = static_cast<uint32_t>(routine->Locals.size());
    routine->Locals.push_back(v);
    TzbScriptSymbol sym;
    sym.Kind = TzbScriptSymbolKind::Variable;
    sym.Variable = v;
    // Errors about a parameter are placed at the routine's name, for instance when a function has
    // a parameter called Result.
    TzbScriptToken at = aAt;
    at.Text = aName;
    Declare(at, sym);
  };
  // Fixes the layout of Locals: the parameters in order, then Result, then what the var sections
  // add. ParseInherited relies on it when it takes Locals[i] as parameter i.
  for (const TzbScriptParam& p : routine->Signature.Params) addLocal(p.Name, p.Type, p.Mode, name);
  if (routine->Signature.Result) addLocal("Result", routine->Signature.Result, TzbScriptParamMode::Value, name);
  ParseLocalDeclarations(routine);
  routine->Body = ParseCompound();
  Expect(T::Semicolon);
  fScope = outer;
  fRoutine = outerRoutine;
  fLocals = outerLocals;
  fRoutineScopes.pop_back();
}

// Any token that starts no section ends the loop without an error; ParseCompound then reports a
// missing "begin". Only forward routines directly inside aRoutine are checked, as those further
// out may still get their body.
void TzbScriptParser::ParseLocalDeclarations(const TzbScriptRoutine* aRoutine) {
  for (;;) {
    switch (Peek().Kind) {
      case T::kwVar: ParseVarSection(true); break;
      case T::kwConst: ParseConstSection(); break;
      case T::kwType: ParseTypeSection(); break;
      case T::kwProcedure: case T::kwFunction: ParseRoutine(); break;
      default:
        for (const TzbScriptRoutine* r : fCtx.Program.Routines)
          if (r->Parent == aRoutine && r->Forward) zbScriptFail(TzbScriptMsg::ForwardWithoutBody, r->Row, r->Col, r->Name);
        return;
    }
  }
}

TzbScriptSignature TzbScriptParser::ParseParams() {
  TzbScriptSignature sig;
  if (!Accept(T::LParen)) return sig;
  if (Accept(T::RParen)) return sig;
  // Duplicates are found here across all groups, because a forward heading or a procedural type
  // opens no scope for its parameters.
  std::set<std::string> names;
  for (;;) {
    TzbScriptParamMode mode = TzbScriptParamMode::Value;
    if (Accept(T::kwConst)) mode = TzbScriptParamMode::Const;
    else if (Accept(T::kwVar)) mode = TzbScriptParamMode::Var;
    else if (Accept(T::kwOut)) mode = TzbScriptParamMode::Out;
    std::vector<TzbScriptToken> group;
    do {
      TzbScriptToken n = ExpectIdent();
      if (!names.insert(zbScriptKey(n.Text)).second) FailAt(n, TzbScriptMsg::DuplicateIdentifier, n.Text);
      group.push_back(std::move(n));
    } while (Accept(T::Comma));
    const TzbScriptType* type = nullptr;
    if (Peek().Kind != T::Colon && fMode == TzbScriptParseMode::Declaration) {
      // An untyped parameter: the declaration is dropped like one naming an
      // unknown type.
      zbScriptFail(TzbScriptMsg::UnknownType, Peek().Row, Peek().Col, "untyped");
    }
    Expect(T::Colon);
    type = ParseParamType();
    // Shared, because signatures are copied; CheckArgs clones the tree for each call that leaves
    // the argument out.
    std::shared_ptr<const TzbScriptExpr> byDefault;
    if (Peek().Kind == T::Equal) {
      // One value or const parameter may take a default, a constant.
      if (group.size() != 1 || mode == TzbScriptParamMode::Var || mode == TzbScriptParamMode::Out)
        FailAt(Peek(), TzbScriptMsg::DefaultNotAllowed, group.back().Text);
      Next();
      auto value = Value(ParseExpr());
      // An empty "[]" is no Const node, but it holds nothing that could vary.
      if (!IsConst(*value) && !(value->Kind == E::SetCtor && value->Args.empty()))
        FailAt(*value, TzbScriptMsg::ConstantRequired);
      Coerce(*value, type);
      byDefault = std::move(value);
    } else if (!sig.Params.empty() && sig.Params.back().Default) {
      // Once one parameter has a default, those after it need one too. The arguments a call leaves
      // out are then a run at the end, and CheckArgs and ChooseOverload can decide by looking at a
      // single parameter.
      FailAt(group.front(), TzbScriptMsg::DefaultRequired, group.front().Text);
    }
    for (const TzbScriptToken& n : group) sig.Params.push_back({n.Text, mode, type, byDefault});
    if (Accept(T::RParen)) break;
    Expect(T::Semicolon);
  }
  return sig;
}

// Each open array group gets a type of its own, with an element type given by name. "array of
// const" uses the one built-in type, which Coerce and Fits know by its kind.
const TzbScriptType* TzbScriptParser::ParseParamType() {
  if (Peek().Kind != T::kwArray) return ParseTypeRef();
  Next();
  // A static array parameter names its type.
  Expect(T::kwOf);
  if (Accept(T::kwConst)) return fB.ArrayOfConst;
  auto* open = fCtx.Store.Make<TzbScriptType>(K::OpenArray);
  open->Element = ParseTypeRef();
  return open;
}

const TzbScriptType* TzbScriptParser::ParseTypeRef() {
  if (Peek().Kind == T::Caret) FailAt(Peek(), TzbScriptMsg::NoPointers);
  if (Peek().Kind != T::Ident) {
    // In a host's declaration a reserved word in place of a type name counts as an unknown type.
    // The comparison works because the reserved words are the last part of the token enumeration.
    if (fMode == TzbScriptParseMode::Declaration && Peek().Kind >= T::kwAnd)
      zbScriptFail(TzbScriptMsg::UnknownType, Peek().Row, Peek().Col, Peek().Text);
    FailExpected("type");
  }
  TzbScriptToken name = Next();
  const TzbScriptSymbol* sym = Lookup(name.Text);
  if (!sym) FailAt(name, TzbScriptMsg::UnknownType, name.Text);
  if (sym->Kind != TzbScriptSymbolKind::Type) FailAt(name, TzbScriptMsg::NotAType, name.Text);
  return sym->Type;
}

const TzbScriptType* TzbScriptParser::ParseProcType(bool aFunction, const std::string& aName) {
  auto* proc = fCtx.Store.Make<TzbScriptType>(K::ProcType);
  proc->Name = aName;
  proc->Signature = ParseParams();
  if (aFunction) {
    Expect(T::Colon);
    proc->Signature.Result = ParseTypeRef();
  }
  // "object" is not reserved, so it is tested as a word one token ahead; "of" is taken just when
  // "object" follows.
  if (Peek().Kind == T::kwOf && PeekWord("OBJECT", 1)) {
    Next();
    Next();
    proc->OfObject = true;
  }
  return proc;
}

// Tells the kinds of type apart by the first token and leaves what it does not know, plain names
// included, to ParseTypeRef. aName goes into a type made here and is empty for one written in
// place.
const TzbScriptType* TzbScriptParser::ParseTypeDef(const std::string& aName) {
  Depth guard(*this);
  const TzbScriptToken& t = Peek();
  switch (t.Kind) {
    case T::LParen: {
      Next();
      auto* en = fCtx.Store.Make<TzbScriptType>(K::Enum);
      en->Name = aName;
      std::vector<TzbScriptToken> names;
      do {
        names.push_back(ExpectIdent());
        if (Peek().Kind == T::Equal) FailExpected(")");
      } while (Accept(T::Comma));
      Expect(T::RParen);
      for (const TzbScriptToken& n : names) {
        auto* c = fCtx.Store.Make<TzbScriptConstant>();
        c->Name = n.Text;
        c->Type = en;
        // The length of the list before the push is the ordinal, so the first name gets 0 and the
        // second 1. The constants are declared in the scope around the type.
        c->Value = Variant(static_cast<int32_t>(en->EnumNames.size()));
        en->EnumNames.push_back(n.Text);
        TzbScriptSymbol sym;
        sym.Kind = TzbScriptSymbolKind::Constant;
        sym.Constant = c;
        Declare(n, sym);
      }
      return en;
    }
    case T::kwSet: {
      TzbScriptToken at = Next();
      Expect(T::kwOf);
      const TzbScriptType* element = ParseTypeDef({});
      auto* set = const_cast<TzbScriptType*>(MakeSetOf(element, at));
      set->Name = aName;
      return set;
    }
    case T::kwRecord: {
      Next();
      auto* rec = fCtx.Store.Make<TzbScriptType>(K::Record);
      rec->Name = aName;
      // Summed from the fields and tested after each name, so it cannot climb far past the limit
      // before the error.
      rec->ValueCount = 0;
      std::set<std::string> names;
      while (Peek().Kind != T::kwEnd) {
        if (Peek().Kind == T::kwCase) FailAt(Peek(), TzbScriptMsg::NoVariantRecords);
        std::vector<TzbScriptToken> group;
        do {
          TzbScriptToken n = ExpectIdent();
          if (!names.insert(zbScriptKey(n.Text)).second) FailAt(n, TzbScriptMsg::DuplicateIdentifier, n.Text);
          group.push_back(std::move(n));
        } while (Accept(T::Comma));
        Expect(T::Colon);
        const TzbScriptType* ft = ParseTypeDef({});
        for (const TzbScriptToken& n : group) {
          rec->Fields.push_back({n.Text, ft});
          rec->ValueCount += ft->ValueCount;
          CheckValueCount(rec, n);
        }
        if (!Accept(T::Semicolon)) break;
      }
      Expect(T::kwEnd);
      return rec;
    }
    case T::kwArray: {
      Next();
      if (Peek().Kind == T::LBracket) return ParseStaticArray(aName);
      Expect(T::kwOf);
      auto* arr = fCtx.Store.Make<TzbScriptType>(K::DynArray);
      arr->Name = aName;
      arr->Element = ParseTypeDef({});
      return arr;
    }
    case T::kwProcedure:
    case T::kwFunction: {
      bool fn = Next().Kind == T::kwFunction;
      return ParseProcType(fn, aName);
    }
    case T::Caret:
      FailAt(t, TzbScriptMsg::NoPointers);
    case T::Ident: {
      std::string key = zbScriptKey(t.Text);
      // "class", "interface" and "packed" are not reserved, so they have their meaning here only
      // while no symbol of that name is visible.
      if (!Lookup(t.Text)) {
        if (key == "CLASS") FailAt(t, TzbScriptMsg::NoClassDeclaration);
        if (key == "INTERFACE" || key == "DISPINTERFACE") FailAt(t, TzbScriptMsg::NoInterfaceDeclaration);
        if (key == "PACKED" && (Peek(1).Kind == T::kwRecord || Peek(1).Kind == T::kwArray)) {
          // Packing changes nothing a script can see.
          Next();
          return ParseTypeDef(aName);
        }
      }
      return ParseTypeRef();
    }
    default:
      return ParseTypeRef();
  }
}

void TzbScriptParser::CheckValueCount(const TzbScriptType* aType, const TzbScriptToken& aAt) {
  if (aType->ValueCount > kScriptMaxStaticValues) FailAt(aAt, TzbScriptMsg::ArrayTooLarge);
}

// Collects all indexes first and then builds the nested types from the inside out, since an outer
// array needs its finished element type.
const TzbScriptType* TzbScriptParser::ParseStaticArray(const std::string& aName) {
  struct TzbIndex {
    const TzbScriptType* Type;
    int64_t Low;
    uint64_t Count;
  };
  TzbScriptToken at = Expect(T::LBracket);
  std::vector<TzbIndex> indexes;
  do {
    const TzbScriptToken& t = Peek();
    const TzbScriptSymbol* sym = t.Kind == T::Ident ? Lookup(t.Text) : nullptr;
    if (sym && sym->Kind == TzbScriptSymbolKind::Type && Peek(1).Kind != T::DotDot) {
      // An ordinal type: every one of its values.
      TzbScriptToken typeAt = Next();
      if (!zbScriptIsOrdinal(sym->Type)) FailAt(typeAt, TzbScriptMsg::OrdinalRequired);
      const uint64_t count = zbScriptOrdinalCount(sym->Type);
      if (count == 0 || count > kScriptMaxStaticValues) FailAt(typeAt, TzbScriptMsg::ArrayTooLarge);
      indexes.push_back({sym->Type, zbScriptOrdinalLow(sym->Type), count});
      continue;
    }
    auto lo = Value(ParseSimple());
    Expect(T::DotDot);
    auto hi = Value(ParseSimple());
    const int64_t low = ConstOrdinal(*lo);
    const int64_t high = ConstOrdinal(*hi);
    const TzbScriptType* lt = lo->Type;
    const TzbScriptType* ht = hi->Type;
    bool same = (zbScriptIsInteger(lt) && zbScriptIsInteger(ht)) || (IsCharKind(lt) && IsCharKind(ht)) || lt == ht;
    if (!same) FailAt(*hi, TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(lt), zbScriptTypeName(ht));
    if (high < low) FailAt(*hi, TzbScriptMsg::InvalidArrayBounds);
    // Unsigned subtraction is right even where a signed one would overflow: -5..5 gives 11. The
    // full range of Int64 wraps to 0, which is why 0 is refused as too large.
    const uint64_t count = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
    if (count == 0 || count > kScriptMaxStaticValues) FailAt(*hi, TzbScriptMsg::ArrayTooLarge);
    // Integer bounds do not keep their own type: the index is an Integer when both fit 32 bits and
    // an Int64 otherwise. Low and High give values of this type.
    const TzbScriptType* indexType = zbScriptIsInteger(lt) ? (low >= INT32_MIN && high <= INT32_MAX ? fB.Integer
                                                                                                   : fB.Int64)
                                     : IsCharKind(lt)      ? fB.Char
                                                           : lt;
    indexes.push_back({indexType, low, count});
  } while (Accept(T::Comma));
  Expect(T::RBracket);
  Expect(T::kwOf);
  const TzbScriptType* element = ParseTypeDef({});
  // "array[a, b] of T" is "array[a] of array[b] of T".
  for (size_t i = indexes.size(); i-- > 0;) {
    // For array[0..1, 0..2] the inner array of 3 is made first and the outer array of 2 around it,
    // so with elements that count as 1 ValueCount is 3 and then 6. The name goes to the outermost
    // array, made last.
    auto* arr = fCtx.Store.Make<TzbScriptType>(K::StaticArray);
    if (i == 0) arr->Name = aName;
    arr->Element = element;
    arr->IndexType = indexes[i].Type;
    arr->Low = indexes[i].Low;
    arr->Count = indexes[i].Count;
    // Both factors are at most 65536 when they are multiplied, so the product cannot wrap before
    // it is checked.
    arr->ValueCount = element->ValueCount > kScriptMaxStaticValues ? element->ValueCount
                                                                    : arr->Count * element->ValueCount;
    CheckValueCount(arr, at);
    element = arr;
  }
  return element;
}

// Follows the type, not the text: an array type wants a list in parentheses, a record type its
// named fields, and other types one constant expression. Args of an Aggregate node match the
// elements or fields one to one.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseTypedConst(const TzbScriptType* aType) {
  Depth guard(*this);
  // A copy, because the token is still needed for errors after Next has removed it from the queue.
  const TzbScriptToken at = Peek();
  if (ParserIsStaticArray(aType) || aType->Kind == K::Record) {
    Expect(T::LParen);
    auto e = NewExpr(E::Aggregate, at);
    e->Type = aType;
    if (ParserIsStaticArray(aType)) {
      do Adopt(*e, ParseTypedConst(aType->Element));
      while (Accept(T::Comma));
      if (e->Args.size() != aType->Count)
        FailAt(at, TzbScriptMsg::ElementCountMismatch, std::to_string(aType->Count), std::to_string(e->Args.size()));
    } else {
      // Fields by name; those not named take their default.
      std::vector<std::unique_ptr<TzbScriptExpr>> fields(aType->Fields.size());
      while (Peek().Kind != T::RParen) {
        TzbScriptToken field = ExpectIdent();
        size_t index = aType->Fields.size();
        for (size_t i = 0; i < aType->Fields.size(); ++i)
          if (zbScriptKey(aType->Fields[i].Name) == zbScriptKey(field.Text)) index = i;
        if (index == aType->Fields.size())
          FailAt(field, TzbScriptMsg::NoSuchMember, zbScriptTypeName(aType), field.Text);
        if (fields[index]) FailAt(field, TzbScriptMsg::DuplicateIdentifier, field.Text);
        Expect(T::Colon);
        fields[index] = ParseTypedConst(aType->Fields[index].Type);
        if (!Accept(T::Semicolon)) break;
      }
      for (size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i]) {
          fields[i] = NewExpr(E::Const, at);
          fields[i]->Type = aType->Fields[i].Type;
        }
        // Adopted in the order of the type, whatever the order in the text, so Args[i] is the
        // value of Fields[i].
        Adopt(*e, std::move(fields[i]));
      }
    }
    Expect(T::RParen);
    return e;
  }
  auto value = Value(ParseExpr());
  bool constant = IsConst(*value);
  if (value->Kind == E::SetCtor) {
    // A set of constant elements and ranges.
    constant = std::all_of(value->Args.begin(), value->Args.end(), [](const std::unique_ptr<TzbScriptExpr>& a) {
      return a->Kind == E::Range ? IsConst(*a->Args[0]) && IsConst(*a->Args[1]) : IsConst(*a);
    });
  }
  if (!constant) FailAt(*value, TzbScriptMsg::ConstantRequired);
  // Coerce can turn a SetCtor into an ArrayCtor, so the test for constant elements has to come
  // before it.
  Coerce(*value, aType);
  return value;
}

// ---------------------------------------------------------------- declaration texts

const TzbScriptType* TzbScriptParser::ParseTypeText(const std::string& aName) {
  fDeclaredName = aName;
  const TzbScriptType* type = ParseTypeDef(aName);
  Accept(T::Semicolon);
  if (Peek().Kind != T::Eof) FailExpected("end of text");
  return type;
}

// Reads one heading without a body. The routine is handed to the caller and put neither in a scope
// nor in the program's list, so the check for missing bodies does not see it. "constructor" is
// accepted only with aMethod.
TzbScriptRoutine* TzbScriptParser::ParseRoutineText(bool aMethod) {
  TzbScriptRoutineKind kind;
  if (Peek().Kind == T::kwProcedure) kind = TzbScriptRoutineKind::Procedure;
  else if (Peek().Kind == T::kwFunction) kind = TzbScriptRoutineKind::Function;
  else if (aMethod && PeekWord("CONSTRUCTOR")) kind = TzbScriptRoutineKind::Constructor;
  else FailExpected("procedure");
  Next();
  TzbScriptToken name = ExpectIdent();
  fDeclaredName = name.Text;
  TzbScriptSignature sig = ParseParams();
  if (kind == TzbScriptRoutineKind::Function) {
    Expect(T::Colon);
    sig.Result = ParseTypeRef();
  }
  Accept(T::Semicolon);
  if (Peek().Kind != T::Eof) FailExpected("end of text");
  auto* r = fCtx.Store.Make<TzbScriptRoutine>();
  r->Name = name.Text;
  r->Kind = kind;
  r->Signature = std::move(sig);
  return r;
}

// The text is a list of type names: first the property's type, then its index types in order. A
// single name makes a property without indexes, and the commas may be left out.
void TzbScriptParser::ParsePropertyTypeText(TzbScriptProperty& aProperty) {
  fDeclaredName = aProperty.Name;
  aProperty.Type = ParseTypeRef();
  while (Peek().Kind != T::Eof) {
    Accept(T::Comma);
    aProperty.IndexTypes.push_back(ParseTypeRef());
  }
}

// ---------------------------------------------------------------- statements

std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseCompound() {
  Depth guard(*this);
  auto s = std::make_unique<TzbScriptStatement>();
  TzbScriptToken at = Expect(T::kwBegin);
  s->Kind = TzbScriptStmtKind::Compound;
  s->Row = at.Row;
  s->Col = at.Col;
  ParseStatementList(s->Body, {T::kwEnd});
  Expect(T::kwEnd);
  return s;
}

// Reads statements up to one of aEnds and leaves that token to the caller. A semicolon before the
// end is allowed, because ParseStatement then gives an Empty statement, which is dropped here.
// Each round takes a semicolon or leaves the loop, so it cannot stand still.
void TzbScriptParser::ParseStatementList(TzbScriptStmtList& aInto, std::initializer_list<TzbScriptTok> aEnds) {
  auto isEnd = [&] { return std::find(aEnds.begin(), aEnds.end(), Peek().Kind) != aEnds.end(); };
  for (;;) {
    auto s = ParseStatement();
    if (s->Kind != TzbScriptStmtKind::Empty) aInto.push_back(std::move(s));
    if (Accept(T::Semicolon)) continue;
    if (isEnd()) return;
    FailExpected(";");
  }
}

std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseStatement() {
  Depth guard(*this);
  const TzbScriptToken& t = Peek();
  switch (t.Kind) {
    case T::kwBegin: return ParseCompound();
    case T::kwIf: return ParseIf();
    case T::kwCase: return ParseCase();
    case T::kwFor: return ParseFor();
    case T::kwTry: return ParseTry();
    case T::kwWhile: {
      auto s = std::make_unique<TzbScriptStatement>();
      TzbScriptToken at = Next();
      s->Kind = TzbScriptStmtKind::While;
      s->Row = at.Row;
      s->Col = at.Col;
      s->Value = Value(ParseExpr());
      RequireBoolean(*s->Value);
      Expect(T::kwDo);
      // Break and Continue are accepted while fLoops is above 0; it covers the body but not the
      // condition.
      ++fLoops;
      s->Then = ParseStatement();
      --fLoops;
      return s;
    }
    case T::kwRepeat: {
      auto s = std::make_unique<TzbScriptStatement>();
      TzbScriptToken at = Next();
      s->Kind = TzbScriptStmtKind::Repeat;
      s->Row = at.Row;
      s->Col = at.Col;
      ++fLoops;
      ParseStatementList(s->Body, {T::kwUntil});
      --fLoops;
      Expect(T::kwUntil);
      s->Value = Value(ParseExpr());
      RequireBoolean(*s->Value);
      return s;
    }
    // An empty statement takes no token; this one belongs to the construct around it.
    case T::Semicolon: case T::kwEnd: case T::kwElse: case T::kwUntil: case T::kwExcept: case T::kwFinally: {
      auto s = std::make_unique<TzbScriptStatement>();
      s->Row = t.Row;
      s->Col = t.Col;
      return s;
    }
    case T::Ident:
    case T::LParen:
      return ParseSimpleStatement();
    default:
      if (t.Kind == T::Eof) zbScriptFail(TzbScriptMsg::UnexpectedEnd, t.Row, t.Col);
      zbScriptFail(TzbScriptMsg::StatementExpected, t.Row, t.Col, Found(t));
  }
}

// Handles statements that begin with a name or a parenthesis. A call and the left side of an
// assignment start alike, so the expression is parsed first and the token after it decides.
std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseSimpleStatement() {
  const TzbScriptToken& t = Peek();
  auto s = std::make_unique<TzbScriptStatement>();
  s->Row = t.Row;
  s->Col = t.Col;
  // These words are not reserved. They count only while no symbol and no member of an open "with"
  // has the name, so a script's own variable of that name still works.
  if (t.Kind == T::Ident && !Lookup(t.Text) && !IsWithMember(t.Text)) {
    std::string key = zbScriptKey(t.Text);
    if (key == "WITH") return ParseWith();
    if (key == "GOTO") FailAt(t, TzbScriptMsg::NoGoto);
    if (key == "INHERITED") {
      TzbScriptToken at = Next();
      s->Kind = TzbScriptStmtKind::Call;
      s->Value = ParseInherited(at);
      return s;
    }
  }
  if (t.Kind == T::Ident && PeekWord("RAISE") && !IsWithMember(t.Text)) {
    // A host's routine Raise called with arguments stays that routine.
    const TzbScriptSymbol* sym = Lookup(t.Text);
    // A symbol named Raise that is not a routine is used as such, even without a parenthesis.
    if (!sym || (sym->Kind == TzbScriptSymbolKind::Routine && Peek(1).Kind != T::LParen)) return ParseRaise();
  }
  if (t.Kind == T::Ident) {
    const TzbScriptSymbol* sym = Lookup(t.Text);
    if (sym && sym->Kind == TzbScriptSymbolKind::Intrinsic &&
        (sym->Intrinsic == TzbScriptIntrinsic::Exit || sym->Intrinsic == TzbScriptIntrinsic::Break ||
         sym->Intrinsic == TzbScriptIntrinsic::Continue)) {
      TzbScriptToken name = Next();
      if (sym->Intrinsic == TzbScriptIntrinsic::Exit) {
        s->Kind = TzbScriptStmtKind::Exit;
      } else {
        if (fLoops == 0) FailAt(name, TzbScriptMsg::OutsideLoop, name.Text);
        s->Kind = sym->Intrinsic == TzbScriptIntrinsic::Break ? TzbScriptStmtKind::Break
                                                              : TzbScriptStmtKind::Continue;
      }
      return s;
    }
    if (Peek(1).Kind == T::Colon && !sym && !IsWithMember(t.Text)) FailAt(t, TzbScriptMsg::NoGoto);
  }
  // ParseValue and not ParseFactor, which would refuse the call of a procedure for having no type.
  auto target = ParseValue();
  if (Accept(T::Assign)) {
    if (target->Kind == E::Property && target->Property->Access == TzbScriptAccess::ReadOnly)
      FailAt(*target, TzbScriptMsg::ReadOnlyProperty, target->Property->Name);
    if (!target->Type) FailAt(*target, TzbScriptMsg::VariableRequired);
    RequireWritable(*target, false);
    auto value = Value(ParseExpr());
    Coerce(*value, target->Type);
    s->Kind = TzbScriptStmtKind::Assign;
    s->Target = std::move(target);
    s->Value = std::move(value);
    return s;
  }
  // A method value alone calls the routine it holds.
  if (target->Type && target->Type->Kind == K::ProcType && target->Kind != E::Call &&
      target->Kind != E::MethodCall && target->Kind != E::Invoke)
    target = MakeInvoke(std::move(target), false);
  // What is left must have an effect by itself. A lone variable or constant gets the message that
  // ':=' was expected.
  switch (target->Kind) {
    case E::Call: case E::MethodCall: case E::Construct: case E::Intrinsic: case E::Invoke:
      s->Kind = TzbScriptStmtKind::Call;
      s->Value = std::move(target);
      return s;
    default:
      FailExpected(":=");
  }
}

// Becomes a Compound: assignments to hidden variables, then the body. Each entry joins fWith
// before the next expression is parsed, so in "with a, b do" b may be a member of a. WithMember
// then resolves plain names in the body.
std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseWith() {
  TzbScriptToken at = Next();
  auto s = std::make_unique<TzbScriptStatement>();
  s->Kind = TzbScriptStmtKind::Compound;
  s->Row = at.Row;
  s->Col = at.Col;
  size_t pushed = 0;
  do {
    auto e = Value(ParseExpr());
    const TzbScriptType* type = e->Type;
    if (!IsClass(type) && !ParserIsIntf(type) && type->Kind != K::Record)
      FailAt(*e, TzbScriptMsg::WithTypeRequired);
    if (type->Kind == K::Record && IsWritable(*e, false)) {
      // Its fields are written where the record lies: every use names it.
      fWith.push_back({type, std::move(e)});
    } else {
      // The object, or a record value, is taken once.
      TzbScriptVariable* v = NewVariable("$with" + std::to_string(++fTemps), type, fLocals != nullptr);
      // The name of the hidden variable begins with '$', which the lexer never puts in an
      // identifier, and no scope holds it, so a script can neither reach it nor clash with it.
      auto assign = std::make_unique<TzbScriptStatement>();
      assign->Kind = TzbScriptStmtKind::Assign;
      assign->Row = e->Row;
      assign->Col = e->Col;
      assign->Target = MakeVariable(at, v);
      assign->Value = std::move(e);
      s->Body.push_back(std::move(assign));
      fWith.push_back({type, MakeVariable(at, v)});
    }
    ++pushed;
  } while (Accept(T::Comma));
  Expect(T::kwDo);
  auto body = ParseStatement();
  // Takes off the entries of this statement alone; those of an enclosing "with" stay.
  fWith.resize(fWith.size() - pushed);
  if (body->Kind != TzbScriptStmtKind::Empty) s->Body.push_back(std::move(body));
  return s;
}

std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseRaise() {
  TzbScriptToken at = Next();
  auto s = std::make_unique<TzbScriptStatement>();
  s->Kind = TzbScriptStmtKind::Raise;
  s->Row = at.Row;
  s->Col = at.Col;
  // A bare "raise" passes on the exception being handled, so it needs an open except part around
  // it, which fHandlers counts.
  if (ParserEndsStatement(Peek().Kind)) {
    if (fHandlers == 0) FailAt(at, TzbScriptMsg::RaiseOutsideHandler);
    return s;
  }
  auto e = Value(ParseExpr());
  // Found by name: a class Exception must be visible, or no "raise" with an object is accepted.
  const TzbScriptSymbol* base = Lookup("Exception");
  const TzbScriptType* exception = base && base->Kind == TzbScriptSymbolKind::Type ? base->Type : nullptr;
  if (!IsClass(e->Type) || !IsClass(exception) ||
      !static_cast<const TzbScriptClass*>(e->Type)->InheritsFrom(static_cast<const TzbScriptClass*>(exception)))
    FailAt(*e, TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(e->Type), "Exception");
  // "raise E at Address" names a code address.
  if (PeekWord("AT")) FailAt(Peek(), TzbScriptMsg::NoPointers);
  s->Value = std::move(e);
  return s;
}

std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseInherited(const TzbScriptToken& aAt) {
  const bool named = Peek().Kind == T::Ident;
  TzbScriptToken name = aAt;
  if (named) name = Next();
  else if (fRoutine) name.Text = fRoutine->Name;
  if (!fRoutine || fRoutineScopes.empty()) FailAt(aAt, TzbScriptMsg::InheritedOutsideRoutine);
  // What the name means outside the scope that declares this routine.
  const TzbScriptScope* outside = fRoutineScopes.back()->Parent();
  // The search starts outside the scope that declares the current routine, so it passes over that
  // routine and finds the one it hides.
  const TzbScriptSymbol* sym = outside ? outside->Find(name.Text) : nullptr;
  if (!sym || sym->Kind != TzbScriptSymbolKind::Routine)
    FailAt(name, TzbScriptMsg::NoInheritedRoutine, name.Text);
  if (named) return MakeCall(name, sym->Routine, nullptr);
  // A bare "inherited" passes this routine's parameters on.
  std::vector<std::unique_ptr<TzbScriptExpr>> args;
  for (size_t i = 0; i < fRoutine->Signature.Params.size(); ++i) args.push_back(MakeVariable(aAt, fRoutine->Locals[i]));
  // FinishCall and not MakeCall, as the arguments are made here and none are read from the text.
  return FinishCall(aAt, sym->Routine, nullptr, std::move(args));
}

std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseIf() {
  auto s = std::make_unique<TzbScriptStatement>();
  TzbScriptToken at = Next();
  s->Kind = TzbScriptStmtKind::If;
  s->Row = at.Row;
  s->Col = at.Col;
  s->Value = Value(ParseExpr());
  RequireBoolean(*s->Value);
  Expect(T::kwThen);
  s->Then = ParseStatement();
  // The inner ParseStatement has already taken an "else" of its own, so an "else" belongs to the
  // nearest "if". Each "else if" of a chain nests one level deeper.
  if (Accept(T::kwElse)) s->Else = ParseStatement();
  return s;
}

std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseCase() {
  auto s = std::make_unique<TzbScriptStatement>();
  TzbScriptToken at = Next();
  s->Kind = TzbScriptStmtKind::Case;
  s->Row = at.Row;
  s->Col = at.Col;
  s->Value = Value(ParseExpr());
  RequireOrdinal(*s->Value);
  Expect(T::kwOf);
  std::vector<std::pair<int64_t, int64_t>> seen;
  while (Peek().Kind != T::kwElse && Peek().Kind != T::kwEnd) {
    TzbScriptCaseBranch branch;
    do {
      auto lo = Value(ParseSimple());
      Coerce(*lo, s->Value->Type);
      int64_t low = ConstOrdinal(*lo), high = low;
      if (Accept(T::DotDot)) {
        auto hi = Value(ParseSimple());
        Coerce(*hi, s->Value->Type);
        high = ConstOrdinal(*hi);
      }
      // Two ranges overlap if each begins no later than the other ends. After 1..5, the label 5
      // gives 5 <= 5 and 1 <= 5 and is refused. The list covers the earlier branches too.
      for (auto& r : seen)
        if (low <= r.second && r.first <= high) FailAt(*lo, TzbScriptMsg::DuplicateCaseLabel);
      seen.emplace_back(low, high);
      branch.Labels.emplace_back(low, high);
    } while (Accept(T::Comma));
    Expect(T::Colon);
    branch.Body = ParseStatement();
    s->Branches.push_back(std::move(branch));
    if (!Accept(T::Semicolon)) break;
  }
  if (Accept(T::kwElse)) ParseStatementList(s->Alt, {T::kwEnd});
  Expect(T::kwEnd);
  return s;
}

// The loop variable must be a plain name: Lookup is asked directly, so members of an open "with"
// are not considered. Start and limit must both be assignable to its type.
std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseFor() {
  auto s = std::make_unique<TzbScriptStatement>();
  TzbScriptToken at = Next();
  s->Kind = TzbScriptStmtKind::For;
  s->Row = at.Row;
  s->Col = at.Col;
  TzbScriptToken name = ExpectIdent();
  const TzbScriptSymbol* sym = Lookup(name.Text);
  if (!sym) FailAt(name, TzbScriptMsg::UnknownIdentifier, name.Text);
  if (sym->Kind != TzbScriptSymbolKind::Variable) FailAt(name, TzbScriptMsg::VariableRequired);
  s->Target = MakeVariable(name, sym->Variable);
  RequireOrdinal(*s->Target);
  // Refuses const parameters, typed constants and the variable of an exception handler, whose Mode
  // is Const.
  RequireWritable(*s->Target, true);
  Expect(T::Assign);
  s->Value = Value(ParseExpr());
  Coerce(*s->Value, s->Target->Type);
  if (Accept(T::kwDownto)) s->Down = true;
  else Expect(T::kwTo);
  s->Limit = Value(ParseExpr());
  Coerce(*s->Limit, s->Target->Type);
  Expect(T::kwDo);
  ++fLoops;
  s->Then = ParseStatement();
  --fLoops;
  return s;
}

// Body holds the guarded statements. Alt holds the finally part, a plain except part, or the
// "else" after the "on" handlers, so a TryExcept without Handlers has its whole handler in Alt.
std::unique_ptr<TzbScriptStatement> TzbScriptParser::ParseTry() {
  auto s = std::make_unique<TzbScriptStatement>();
  TzbScriptToken at = Next();
  s->Row = at.Row;
  s->Col = at.Col;
  ParseStatementList(s->Body, {T::kwExcept, T::kwFinally});
  if (Accept(T::kwFinally)) {
    s->Kind = TzbScriptStmtKind::TryFinally;
    ParseStatementList(s->Alt, {T::kwEnd});
    Expect(T::kwEnd);
    return s;
  }
  Expect(T::kwExcept);
  s->Kind = TzbScriptStmtKind::TryExcept;
  // Allows a bare "raise" in a plain except part, in the "on" handlers and in their "else".
  ++fHandlers;
  if (Peek().Kind != T::kwOn) {
    ParseStatementList(s->Alt, {T::kwEnd});
    --fHandlers;
    Expect(T::kwEnd);
    return s;
  }
  while (Peek().Kind == T::kwOn) {
    Next();
    TzbScriptHandler h;
    TzbScriptScope local(fScope);
    TzbScriptScope* outer = fScope;
    TzbScriptToken varName;
    // "on E: TError do" and "on TError do" both start with a name; the colon tells them apart.
    bool named = Peek(1).Kind == T::Colon;
    if (named) {
      varName = ExpectIdent();
      Expect(T::Colon);
    }
    TzbScriptToken typeAt = Peek();
    const TzbScriptType* type = ParseTypeRef();
    if (!IsClass(type)) FailAt(typeAt, TzbScriptMsg::NotAClass);
    h.Class = static_cast<const TzbScriptClass*>(type);
    if (named) {
      // The variable takes a slot like any other, but its name goes into the handler's own scope
      // and is visible in this body alone. Setting it there without Declare lets several handlers
      // use the same name.
      TzbScriptVariable* v = NewVariable(varName.Text, type, fLocals != nullptr);
      v->Mode = TzbScriptParamMode::Const;
      TzbScriptSymbol sym;
      sym.Kind = TzbScriptSymbolKind::Variable;
      sym.Variable = v;
      local.Set(varName.Text, sym);
      h.Var = v;
      fScope = &local;
    }
    Expect(T::kwDo);
    h.Body = ParseStatement();
    // The handler's scope ends with this round of the loop, so fScope must leave it first.
    fScope = outer;
    s->Handlers.push_back(std::move(h));
    if (!Accept(T::Semicolon)) break;
  }
  if (Accept(T::kwElse)) ParseStatementList(s->Alt, {T::kwEnd});
  --fHandlers;
  Expect(T::kwEnd);
  return s;
}

// ---------------------------------------------------------------- expressions

namespace {

bool IsRelational(T k) {
  return k == T::Equal || k == T::NotEqual || k == T::Less || k == T::LessEqual || k == T::Greater ||
         k == T::GreaterEqual || k == T::kwIn || k == T::kwIs;
}
bool IsAdditive(T k) { return k == T::Plus || k == T::Minus || k == T::kwOr || k == T::kwXor; }
bool IsMultiplicative(T k) {
  return k == T::Star || k == T::Slash || k == T::kwDiv || k == T::kwMod || k == T::kwAnd || k == T::kwShl ||
         k == T::kwShr || k == T::kwAs;
}

}  // namespace

// There are three levels of operators, loosest first: relational here, additive in ParseSimple,
// multiplicative in ParseTerm. "and" counts as multiplying, so "a = 1 and b = 2" is read as (a =
// (1 and b)) = 2 and needs parentheses around each comparison. Operators of one level join from
// the left.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseExpr() {
  auto left = ParseSimple();
  while (IsRelational(Peek().Kind)) {
    TzbScriptToken op = Next();
    // "is" has a type name on its right, which is no value by itself, so it is handled here and
    // does not reach MakeBinary.
    if (op.Kind == T::kwIs) {
      left = Value(std::move(left));
      auto e = NewExpr(E::Is, op);
      const TzbScriptType* target = ParseTypeOperand();
      if (!IsClass(left->Type) || !IsClass(target)) FailAt(op, TzbScriptMsg::NotAClass);
      e->Target = target;
      e->Type = fB.Boolean;
      Adopt(*e, std::move(left));
      left = std::move(e);
      continue;
    }
    left = MakeBinary(op, Value(std::move(left)), Value(ParseSimple()));
  }
  return left;
}

std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseSimple() {
  auto left = ParseTerm();
  while (IsAdditive(Peek().Kind)) {
    TzbScriptToken op = Next();
    left = MakeBinary(op, Value(std::move(left)), Value(ParseTerm()));
  }
  return left;
}

std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseTerm() {
  auto left = ParseFactor();
  while (IsMultiplicative(Peek().Kind)) {
    TzbScriptToken op = Next();
    if (op.Kind == T::kwAs) {
      auto e = NewExpr(E::As, op);
      const TzbScriptType* target = ParseTypeOperand();
      left = Value(std::move(left));
      bool objectSide = IsClass(left->Type) || ParserIsIntf(left->Type);
      if (!objectSide || !(IsClass(target) || ParserIsIntf(target))) FailAt(op, TzbScriptMsg::NotAClass);
      // A class can only become an interface, or a class related to it.
      e->Target = target;
      e->Type = target;
      Adopt(*e, std::move(left));
      left = std::move(e);
      continue;
    }
    left = MakeBinary(op, Value(std::move(left)), Value(ParseFactor()));
  }
  return left;
}

const TzbScriptType* TzbScriptParser::ParseTypeOperand() {
  TzbScriptToken at = Peek();
  if (at.Kind != T::Ident) FailExpected("type");
  const TzbScriptSymbol* sym = Lookup(at.Text);
  if (!sym) FailAt(at, TzbScriptMsg::UnknownIdentifier, at.Text);
  if (sym->Kind != TzbScriptSymbolKind::Type) FailAt(at, TzbScriptMsg::NotAType, at.Text);
  Next();
  return sym->Type;
}

std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseFactor() { return Value(ParseValue()); }

// Parses one operand: a literal, a parenthesis, a bracket list, a unary operator with its operand,
// or a name with what follows it. The result has no type when it is the call of a procedure;
// ParseFactor is the form that refuses this.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseValue() {
  Depth guard(*this);
  const TzbScriptToken& t = Peek();
  switch (t.Kind) {
    case T::Integer: {
      TzbScriptToken tok = Next();
      auto e = NewExpr(E::Const, tok);
      int64_t v = static_cast<int64_t>(tok.IntValue);  // 2^63 wraps, as its negation needs
      e->Value = Variant(v);
      // 2147483647 is an Integer, 2147483648 an Int64. The unsigned token value is compared, so
      // $FFFFFFFFFFFFFFFF is not taken for a small number: it becomes -1 of type Int64.
      e->Type = tok.IntValue <= INT32_MAX ? fB.Integer : fB.Int64;
      return e;
    }
    case T::Real: {
      TzbScriptToken tok = Next();
      auto e = NewExpr(E::Const, tok);
      e->Value = Variant(tok.RealValue);
      e->Type = fB.Extended;
      return e;
    }
    case T::String: {
      TzbScriptToken tok = Next();
      auto e = NewExpr(E::Const, tok);
      // A literal of one 16-bit unit is a Char; an empty or longer one is a String. The length is
      // read before the next line moves the text out.
      e->Type = tok.StrValue.size() == 1 ? fB.Char : fB.String;
      e->Value = Variant(std::move(tok.StrValue));
      return e;
    }
    case T::kwNil: {
      auto e = NewExpr(E::Const, Next());
      e->Type = fB.Nil;
      return e;
    }
    case T::LParen: {
      Next();
      auto inner = Value(ParseExpr());
      Expect(T::RParen);
      return ParsePostfix(std::move(inner));
    }
    case T::LBracket:
      return ParseSetCtor();
    case T::kwNot: case T::Minus: case T::Plus: {
      TzbScriptToken op = Next();
      // The operator applies to the next operand with its postfixes: -a * b is (-a) * b, and -a.b
      // negates the field.
      auto operand = ParseFactor();
      const TzbScriptType* ot = operand->Type;
      auto e = NewExpr(E::Unary, op);
      e->Op = op.Kind;
      if (op.Kind == T::kwNot) {
        if (!(ot->Kind == K::Boolean || zbScriptIsInteger(ot) || IsVariant(ot)))
          FailAt(op, TzbScriptMsg::TypeMismatch);
      } else if (!zbScriptIsNumeric(ot) && !IsVariant(ot)) {
        FailAt(op, TzbScriptMsg::TypeMismatch);
      }
      e->Type = ot;
      if (IsConst(*operand) && op.Kind != T::kwNot && zbScriptIsNumeric(ot)) {
        if (op.Kind == T::Minus) {
          if (zbScriptIsInteger(ot)) {
            // Negated as unsigned, which wraps where a signed negation would overflow. The literal
            // 9223372036854775808 is already held as the lowest Int64, and negating it gives that
            // same number, as wanted.
            uint64_t neg = 0 - static_cast<uint64_t>(operand->Value.AsInt64());
            operand->Value = Variant(static_cast<int64_t>(neg));
          } else {
            operand->Value = Variant(-operand->Value.AsDouble());
          }
        }
        operand->Row = op.Row;
        operand->Col = op.Col;
        return operand;
      }
      if (IsConst(*operand) && op.Kind == T::kwNot && ot->Kind == K::Boolean) {
        operand->Value = Variant(!operand->Value.AsBoolean());
        return operand;
      }
      Adopt(*e, std::move(operand));
      return e;
    }
    case T::At: {
      TzbScriptToken at = Next();
      TzbScriptToken name = ExpectIdent();
      const TzbScriptSymbol* sym = Lookup(name.Text);
      if (!sym) FailAt(name, TzbScriptMsg::UnknownIdentifier, name.Text);
      if (sym->Kind != TzbScriptSymbolKind::Routine) FailAt(name, TzbScriptMsg::NoPointers);
      // Its frame would be gone when the value is called.
      if (sym->Routine->Parent) FailAt(name, TzbScriptMsg::NestedRoutineValue, name.Text);
      auto e = NewExpr(E::MethodRef, at);
      // For an overloaded name this is the newest version; Coerce replaces it by the one whose
      // heading fits the target type.
      e->Routine = sym->Routine;
      auto* proc = fCtx.Store.Make<TzbScriptType>(K::ProcType);
      proc->Signature = sym->Routine->Signature;
      proc->OfObject = true;
      e->Type = proc;
      return e;
    }
    case T::Caret:
      FailAt(t, TzbScriptMsg::NoPointers);
    case T::Ident:
      return ParseDesignator();
    default:
      if (t.Kind == T::Eof) zbScriptFail(TzbScriptMsg::UnexpectedEnd, t.Row, t.Col);
      FailExpected("expression");
  }
}

// Brackets can mean a set, an array or the list for "array of const", and the target is not known
// yet. The node therefore gets a provisional type, which Coerce settles later. Items are not
// compared with each other here.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseSetCtor() {
  TzbScriptToken at = Expect(T::LBracket);
  auto e = NewExpr(E::SetCtor, at);
  const TzbScriptType* element = nullptr;
  bool ordinal = true;
  if (Peek().Kind != T::RBracket) {
    do {
      auto item = Value(ParseExpr());
      if (Accept(T::DotDot)) {
        auto hi = Value(ParseExpr());
        RequireOrdinal(*item);
        RequireOrdinal(*hi);
        auto range = NewExpr(E::Range, at);
        range->Type = item->Type;
        Adopt(*range, std::move(item));
        Adopt(*range, std::move(hi));
        item = std::move(range);
      }
      if (!zbScriptIsOrdinal(item->Type)) ordinal = false;
      else if (!element) element = item->Type;
      Adopt(*e, std::move(item));
    } while (Accept(T::Comma));
  }
  Expect(T::RBracket);
  if (!ordinal || !element) {
    // Not a set (or an empty one): it becomes what the context expects.
    e->Type = ordinal ? fB.EmptySet : fB.ArrayOfConst;
    return e;
  }
  // Integer items make a set of Integer whatever their exact type; Byte alone is kept.
  if (zbScriptIsInteger(element) && element->Kind != K::Byte) element = fB.Integer;
  auto* set = fCtx.Store.Make<TzbScriptType>(K::Set);
  set->Element = element;
  e->Type = set;
  return e;
}

// Checks that aExpr can go where aTo is wanted, and settles the nodes whose meaning depends on the
// target: bracket lists and routine references. These are changed in place. For other expressions
// no node is added, and aExpr keeps its own type.
void TzbScriptParser::Coerce(TzbScriptExpr& aExpr, const TzbScriptType* aTo) {
  if (aExpr.Kind == E::SetCtor) {
    if (aTo->Kind == K::ArrayOfConst) {
      for (auto& a : aExpr.Args)
        if (a->Kind == E::Range || !(zbScriptIsSimple(a->Type) || IsClass(a->Type) || ParserIsIntf(a->Type) ||
                                     a->Type->Kind == K::Nil))
          FailAt(*a, TzbScriptMsg::TypeMismatch);
      aExpr.Kind = E::ArrayCtor;
      aExpr.Type = aTo;
      return;
    }
    if (aTo->Kind == K::OpenArray || aTo->Kind == K::DynArray) {
      for (auto& a : aExpr.Args) {
        if (a->Kind == E::Range) FailAt(*a, TzbScriptMsg::TypeMismatch);
        // The recursion lets brackets nest: [[1, 2], [3]] fits an array of arrays of Integer.
        Coerce(*a, aTo->Element);
      }
      aExpr.Kind = E::ArrayCtor;
      aExpr.Type = aTo;
      return;
    }
    if (aTo->Kind == K::Set) {
      for (auto& a : aExpr.Args) {
        const TzbScriptType* et = a->Type;
        bool ok = zbScriptIsOrdinal(et) &&
                  (et == aTo->Element || (zbScriptIsInteger(et) && zbScriptIsInteger(aTo->Element)) ||
                   (IsCharKind(et) && IsCharKind(aTo->Element)));
        if (!ok) FailAt(*a, TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(et), zbScriptTypeName(aTo->Element));
      }
      aExpr.Type = aTo;
      return;
    }
    if (IsVariant(aTo) && aExpr.Type->Kind == K::ArrayOfConst)
      FailAt(aExpr, TzbScriptMsg::IncompatibleTypes, "array", zbScriptTypeName(aTo));
  }
  if (aExpr.Kind == E::MethodRef && aTo->Kind == K::ProcType) {
    // Of overloaded routines, the version of the type's heading.
    const TzbScriptRoutine* match = nullptr;
    for (const TzbScriptRoutine* r = aExpr.Routine; r && !match; r = r->PrevOverload)
      if (zbScriptSameSignature(aTo->Signature, r->Signature)) match = r;
    if (!match) FailAt(aExpr, TzbScriptMsg::IncompatibleTypes, aExpr.Routine->Name, zbScriptTypeName(aTo));
    aExpr.Routine = match;
    aExpr.Type = aTo;
    return;
  }
  // A one-character string constant is a Char where one is expected.
  if (zbScriptAssignable(aTo, aExpr.Type)) return;
  FailAt(aExpr, TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(aExpr.Type), zbScriptTypeName(aTo));
}

// Finds the result type or reports a mismatch at the operator, then folds constants, and otherwise
// builds a Binary node. With a Variant on either side both sides must be simple; arithmetic and
// logic then give a Variant, comparisons a Boolean.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::MakeBinary(const TzbScriptToken& aOp,
                                                           std::unique_ptr<TzbScriptExpr> aLeft,
                                                           std::unique_ptr<TzbScriptExpr> aRight) {
  const TzbScriptType* l = aLeft->Type;
  const TzbScriptType* r = aRight->Type;
  const TzbScriptType* result = nullptr;
  bool variant = IsVariant(l) || IsVariant(r);
  auto mismatch = [&] {
    FailAt(aOp, TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(l), zbScriptTypeName(r));
  };
  // A real on either side makes the result Extended. Among integers Cardinal leads to Int64 as
  // Int64 itself does, since Integer cannot hold its upper half: Cardinal + Integer is an Int64,
  // Byte + Word an Integer.
  auto numeric = [&]() -> const TzbScriptType* {
    // Currency with Currency or an integer stays exact, except in a quotient.
    bool lc = l->Kind == K::Currency, rc = r->Kind == K::Currency;
    if ((lc || rc) && (lc || zbScriptIsInteger(l)) && (rc || zbScriptIsInteger(r)) && aOp.Kind != T::Slash)
      return fB.Currency;
    if (zbScriptIsReal(l) || zbScriptIsReal(r)) return fB.Extended;
    return (l->Kind == K::Int64 || r->Kind == K::Int64 || l->Kind == K::Cardinal || r->Kind == K::Cardinal)
               ? fB.Int64 : fB.Integer;
  };
  // A bracket list takes the type of the set on the other side, as in s + [1]. l and r are read
  // again, because the checks below and the lambdas above, which hold them by reference, need the
  // new types.
  if (aRight->Kind == E::SetCtor && l->Kind == K::Set) Coerce(*aRight, l), r = aRight->Type;
  if (aLeft->Kind == E::SetCtor && r->Kind == K::Set) Coerce(*aLeft, r), l = aLeft->Type;
  switch (aOp.Kind) {
    case T::Plus: case T::Minus: case T::Star:
      if (variant) {
        if (!(zbScriptIsSimple(l) && zbScriptIsSimple(r))) mismatch();
        result = fB.Variant;
      } else if (zbScriptIsNumeric(l) && zbScriptIsNumeric(r)) {
        result = numeric();
      } else if (aOp.Kind == T::Plus && IsStrLike(l) && IsStrLike(r)) {
        result = fB.String;
      } else if (l->Kind == K::Set && r->Kind == K::Set && zbScriptAssignable(l, r)) {
        result = l;
      } else {
        mismatch();
      }
      break;
    case T::Slash:
      if (variant && zbScriptIsSimple(l) && zbScriptIsSimple(r)) result = fB.Variant;
      else if (zbScriptIsNumeric(l) && zbScriptIsNumeric(r)) result = fB.Extended;
      else mismatch();
      break;
    case T::kwDiv: case T::kwMod: case T::kwShl: case T::kwShr:
      if (variant && zbScriptIsSimple(l) && zbScriptIsSimple(r)) result = fB.Variant;
      else if (zbScriptIsInteger(l) && zbScriptIsInteger(r)) result = numeric();
      else mismatch();
      break;
    case T::kwAnd: case T::kwOr: case T::kwXor:
      if (variant && zbScriptIsSimple(l) && zbScriptIsSimple(r)) result = fB.Variant;
      else if (l->Kind == K::Boolean && r->Kind == K::Boolean) result = fB.Boolean;
      else if (zbScriptIsInteger(l) && zbScriptIsInteger(r)) result = numeric();
      else mismatch();
      break;
    case T::kwIn:
      if (r->Kind != K::Set || !zbScriptIsOrdinal(l)) mismatch();
      if (r->Element && !(l == r->Element || (zbScriptIsInteger(l) && zbScriptIsInteger(r->Element)) ||
                          (IsCharKind(l) && IsCharKind(r->Element))))
        mismatch();
      result = fB.Boolean;
      break;
    default: {  // comparisons
      bool ok = false;
      // Objects, interfaces, procedural values, dynamic arrays and nil compare for equality alone,
      // and one side must be assignable to the other. Sets have "<=" and ">=" besides equality,
      // but not "<" or ">". Two enumerations must be the same type.
      bool equality = aOp.Kind == T::Equal || aOp.Kind == T::NotEqual;
      if (variant) ok = zbScriptIsSimple(l) && zbScriptIsSimple(r);
      else if (zbScriptIsNumeric(l) && zbScriptIsNumeric(r)) ok = true;
      else if (IsStrLike(l) && IsStrLike(r)) ok = true;
      else if (zbScriptIsOrdinal(l) && (l == r || (l->Kind == r->Kind && l->Kind != K::Enum))) ok = true;
      else if (l->Kind == K::Set && r->Kind == K::Set) ok = aOp.Kind != T::Less && aOp.Kind != T::Greater &&
                                                           (zbScriptAssignable(l, r) || zbScriptAssignable(r, l));
      else if (equality && (IsClass(l) || ParserIsIntf(l) || l->Kind == K::ProcType || l->Kind == K::DynArray ||
                            l->Kind == K::Nil))
        ok = zbScriptAssignable(l, r) || zbScriptAssignable(r, l) || (l->Kind == K::Nil && r->Kind == K::Nil);
      if (!ok) mismatch();
      result = fB.Boolean;
      break;
    }
  }
  // Fold integer and string constants.
  if (IsConst(*aLeft) && IsConst(*aRight) && !variant) {
    if (zbScriptIsInteger(result) && zbScriptIsInteger(l) && zbScriptIsInteger(r)) {
      int64_t a = aLeft->Value.AsInt64(), b = aRight->Value.AsInt64();
      // The work is done unsigned, where overflow wraps and is well defined, and the result is
      // cast back.
      uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
      bool folded = true;
      uint64_t v = 0;
      switch (aOp.Kind) {
        case T::Plus: v = ua + ub; break;
        case T::Minus: v = ua - ub; break;
        case T::Star: v = ua * ub; break;
        case T::kwAnd: v = ua & ub; break;
        case T::kwOr: v = ua | ub; break;
        case T::kwXor: v = ua ^ ub; break;
        // A shift by 64 or more is undefined in C++, so the count is taken modulo 64: 1 shl 64
        // gives 1.
        case T::kwShl: v = ua << (ub & 63); break;
        case T::kwShr: v = ua >> (ub & 63); break;
        case T::kwDiv: case T::kwMod:
          // Dividing by zero, or the lowest Int64 by -1, is undefined in C++. These are not folded
          // and stay in the tree as Binary nodes.
          if (b == 0 || (b == -1 && a == std::numeric_limits<int64_t>::min())) folded = false;
          else v = static_cast<uint64_t>(aOp.Kind == T::kwDiv ? a / b : a % b);
          break;
        default: folded = false;
      }
      if (folded) {
        aLeft->Value = Variant(static_cast<int64_t>(v));
        int64_t sv = static_cast<int64_t>(v);
        // The type comes from the result and not from the operands: 2147483647 + 1 gives
        // 2147483648, an Int64. The left node is reused, so the constant has the left operand's
        // place.
        aLeft->Type = (sv >= INT32_MIN && sv <= INT32_MAX) ? fB.Integer : fB.Int64;
        return aLeft;
      }
    } else if (result == fB.String && aOp.Kind == T::Plus) {
      std::u16string s = aLeft->Value.AsWideString() + aRight->Value.AsWideString();
      if (s.size() > kScriptMaxString) FailAt(aOp, TzbScriptMsg::StringTooLong);
      aLeft->Value = Variant(std::move(s));
      aLeft->Type = fB.String;
      return aLeft;
    }
  }
  auto e = NewExpr(E::Binary, aOp);
  e->Op = aOp.Kind;
  e->Type = result;
  Adopt(*e, std::move(aLeft));
  Adopt(*e, std::move(aRight));
  return e;
}

std::vector<std::unique_ptr<TzbScriptExpr>> TzbScriptParser::ParseArgs(TzbScriptTok aClose) {
  std::vector<std::unique_ptr<TzbScriptExpr>> args;
  if (Accept(aClose)) return args;
  do {
    args.push_back(Value(ParseExpr()));
    if (args.size() > 65535) FailAt(*args.back(), TzbScriptMsg::ExpressionTooComplex);
  } while (Accept(T::Comma));
  Expect(aClose);
  return args;
}

// Completes the arguments with defaults and checks them against the heading. aFirst is the number
// of entries before the first argument: 1 where Args[0] is the object or the called value,
// otherwise 0.
void TzbScriptParser::CheckArgs(const TzbScriptToken& aAt, const TzbScriptRoutine& aRoutine,
                                std::vector<std::unique_ptr<TzbScriptExpr>>& aArgs, size_t aFirst) {
  const auto& params = aRoutine.Signature.Params;
  const size_t given = aArgs.size() - aFirst;
  // With parameters (a; b = 1; c = 2) and one argument, given is 1 and params[1] has a default, so
  // the call is complete. Defaults form a run at the end, so looking at that one is enough.
  if (given > params.size() || (given < params.size() && !params[given].Default))
    FailAt(aAt, TzbScriptMsg::WrongArgumentCount, aRoutine.Name);
  // The parameters left out take their defaults.
  for (size_t i = given; i < params.size(); ++i) aArgs.push_back(zbScriptCloneExpr(*params[i].Default));
  for (size_t i = 0; i < params.size(); ++i) {
    TzbScriptExpr& arg = *aArgs[aFirst + i];
    const TzbScriptParam& p = params[i];
    if (p.Mode == TzbScriptParamMode::Var || p.Mode == TzbScriptParamMode::Out) {
      RequireWritable(arg, true);
      // A var open array works on a dynamic array's own elements.
      if (p.Type->Kind == K::OpenArray && ParserIsStaticArray(arg.Type))
        FailAt(arg, TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(arg.Type), zbScriptTypeName(p.Type));
      if (!(zbScriptAssignable(p.Type, arg.Type) && zbScriptAssignable(arg.Type, p.Type)) &&
          p.Type->Kind != K::OpenArray)
        FailAt(arg, TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(arg.Type), zbScriptTypeName(p.Type));
    } else {
      Coerce(arg, p.Type);
    }
  }
}

std::unique_ptr<TzbScriptExpr> TzbScriptParser::MakeCall(const TzbScriptToken& aAt, const TzbScriptRoutine* aRoutine,
                                                         std::unique_ptr<TzbScriptExpr> aObject) {
  std::vector<std::unique_ptr<TzbScriptExpr>> args;
  if (Accept(T::LParen)) args = ParseArgs(T::RParen);
  return FinishCall(aAt, aRoutine, std::move(aObject), std::move(args));
}

// The order matters: the arguments are adopted before ChooseOverload looks at their types, and
// CheckArgs adds the defaults of the version chosen. NoteUse comes last, so it records the version
// called. The node's type is the result type, null for a procedure.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::FinishCall(const TzbScriptToken& aAt, const TzbScriptRoutine* aRoutine,
                                                           std::unique_ptr<TzbScriptExpr> aObject,
                                                           std::vector<std::unique_ptr<TzbScriptExpr>> aArgs) {
  auto e = NewExpr(aObject ? E::MethodCall : E::Call, aAt);
  if (aObject) Adopt(*e, std::move(aObject));
  size_t first = e->Args.size();
  for (auto& a : aArgs) Adopt(*e, std::move(a));
  if (aRoutine->Overloaded) aRoutine = ChooseOverload(aAt, aRoutine, e->Args, first);
  e->Routine = aRoutine;
  e->Type = aRoutine->Signature.Result;
  CheckArgs(aAt, *aRoutine, e->Args, first);
  NoteUse(aRoutine);
  return e;
}

// Rates one argument for ChooseOverload: 0 does not fit, 1 fits by conversion, 2 fits as it is.
// Unlike Coerce it changes nothing, since the same argument is tried against several versions.
int TzbScriptParser::Fits(const TzbScriptExpr& aArg, const TzbScriptParam& aParam) const {
  const TzbScriptType* p = aParam.Type;
  const TzbScriptType* a = aArg.Type;
  if (!p || !a) return 0;
  if (aParam.Mode == TzbScriptParamMode::Var || aParam.Mode == TzbScriptParamMode::Out) {
    if (!IsWritable(aArg, true)) return 0;
    if (p->Kind == K::OpenArray)
      return (a->Kind == K::DynArray || a->Kind == K::OpenArray) && zbScriptAssignable(p, a) ? 2 : 0;
    return zbScriptAssignable(p, a) && zbScriptAssignable(a, p) ? 2 : 0;
  }
  if (aArg.Kind == E::SetCtor) {
    if (a->Kind == K::ArrayOfConst) return p->Kind == K::ArrayOfConst || p->Kind == K::OpenArray ? 1 : 0;
    // A bracket list rates higher as a set than as an array, so with versions for both the set is
    // preferred.
    if (p->Kind == K::Set) return zbScriptAssignable(p, a) || !a->Element ? 2 : 0;
    return p->Kind == K::ArrayOfConst || p->Kind == K::OpenArray || p->Kind == K::DynArray ? 1 : 0;
  }
  if (aArg.Kind == E::MethodRef) return p->Kind == K::ProcType && zbScriptSameSignature(p->Signature, a->Signature) ? 2 : 0;
  if (p == a || (p->Kind == a->Kind && zbScriptIsSimple(p))) return 2;
  return zbScriptAssignable(p, a) ? 1 : 0;
}

const TzbScriptRoutine* TzbScriptParser::ChooseOverload(const TzbScriptToken& aAt, const TzbScriptRoutine* aRoutine,
                                                        std::vector<std::unique_ptr<TzbScriptExpr>>& aArgs,
                                                        size_t aFirst) {
  const size_t given = aArgs.size() - aFirst;
  const TzbScriptRoutine* best = nullptr;
  bool tie = false;
  // The score: how many arguments fit as they are, then how few defaults
  // fill in; a version any argument does not fit is out.
  std::pair<size_t, size_t> bestScore{0, 0};
  for (const TzbScriptRoutine* r = aRoutine; r; r = r->PrevOverload) {
    const auto& params = r->Signature.Params;
    if (given > params.size() || (given < params.size() && !params[given].Default)) continue;
    size_t exact = 0;
    bool fits = true;
    for (size_t i = 0; i < given && fits; ++i) {
      const int f = Fits(*aArgs[aFirst + i], params[i]);
      fits = f > 0;
      if (f == 2) ++exact;
    }
    if (!fits) continue;
    // Pairs compare by the first part, then by the second. Counting down from SIZE_MAX makes fewer
    // defaults score higher: with one exact argument f(a) has {1, SIZE_MAX} and beats f(a; b = 1)
    // with {1, SIZE_MAX - 1}.
    const std::pair<size_t, size_t> score{exact, SIZE_MAX - (params.size() - given)};
    if (!best || score > bestScore) {
      best = r;
      bestScore = score;
      tie = false;
    } else if (score == bestScore) {
      tie = true;
    }
  }
  if (!best) FailAt(aAt, TzbScriptMsg::NoOverloadMatch, aRoutine->Name);
  if (tie) FailAt(aAt, TzbScriptMsg::AmbiguousOverload, aRoutine->Name);
  return best;
}

std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseDesignator() { return ParsePostfix(ParseIdentifier()); }

std::unique_ptr<TzbScriptExpr> TzbScriptParser::MakeVariable(const TzbScriptToken& aAt, TzbScriptVariable* aVar) {
  auto e = NewExpr(E::Variable, aAt);
  e->Var = aVar;
  e->Type = aVar->Type;
  if (aVar->Scope == TzbScriptVarScope::Local && aVar->Owner && fRoutine && aVar->Owner != fRoutine) {
    // A local of a routine around this one: its frame, so many levels out.
    e->Kind = E::Outer;
    // FieldIndex carries the number of frames to go out: a local of a level 0 routine used at
    // level 2 gives 2. Globals and the routine's own locals stay Variable nodes.
    e->FieldIndex = fRoutine->Level - aVar->Owner->Level;
  }
  return e;
}

// Calls through a value of procedural type. A routine is made to carry its name and signature, so
// that CheckArgs can treat this like other calls. The called value is Args[0], so the arguments
// start at 1. With aWithArgs false no parenthesis is looked for.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::MakeInvoke(std::unique_ptr<TzbScriptExpr> aCallee, bool aWithArgs) {
  const TzbScriptType* type = aCallee->Type;
  auto* routine = fCtx.Store.Make<TzbScriptRoutine>();
  routine->Name = aCallee->Kind == E::Variable || aCallee->Kind == E::Outer ? aCallee->Var->Name
                                                                            : zbScriptTypeName(type);
  routine->Kind = type->Signature.Result ? TzbScriptRoutineKind::Function : TzbScriptRoutineKind::Procedure;
  routine->Signature = type->Signature;
  routine->Native = false;
  TzbScriptToken at;
  at.Row = aCallee->Row;
  at.Col = aCallee->Col;
  auto e = NewExpr(E::Invoke, at);
  e->Routine = routine;
  e->Type = type->Signature.Result;
  Adopt(*e, std::move(aCallee));
  if (aWithArgs && Accept(T::LParen))
    for (auto& a : ParseArgs(T::RParen)) Adopt(*e, std::move(a));
  CheckArgs(at, *routine, e->Args, 1);
  return e;
}

namespace {

// Must agree with what ParseMember finds, because WithMember goes on to ParseMember once this
// gives true.
bool ParserHasMember(const TzbScriptType* aType, const std::string& aName) {
  if (aType->Kind == K::Record) {
    for (const TzbScriptField& f : aType->Fields)
      if (zbScriptKey(f.Name) == zbScriptKey(aName)) return true;
    return false;
  }
  if (IsClass(aType)) {
    const auto* cls = static_cast<const TzbScriptClass*>(aType);
    return cls->FindProperty(aName) || cls->FindMethod(aName);
  }
  return ParserIsIntf(aType) && static_cast<const TzbScriptInterface*>(aType)->FindMethod(aName);
}

}  // namespace

bool TzbScriptParser::IsWithMember(const std::string& aName) const {
  for (const TzbWith& w : fWith)
    if (ParserHasMember(w.Type, aName)) return true;
  return false;
}

// Goes from the last entry to the first, so the innermost "with" wins. The base is cloned because
// each use becomes part of another tree. Null means that no entry has the name, and the ordinary
// look-up follows.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::WithMember(const TzbScriptToken& aName) {
  for (size_t i = fWith.size(); i-- > 0;)
    if (ParserHasMember(fWith[i].Type, aName.Text)) return ParseMember(zbScriptCloneExpr(*fWith[i].Base), aName);
  return nullptr;
}

// Members of an open "with" hide ordinary symbols, so they are tried first. A constant is replaced
// by its value, which lets it be folded like a literal. "inherited" is a plain word, recognised
// when no symbol has that name.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseIdentifier() {
  TzbScriptToken name = Next();
  if (auto member = WithMember(name)) return member;
  const TzbScriptSymbol* sym = Lookup(name.Text);
  if (!sym) {
    if (zbScriptKey(name.Text) == "INHERITED") return ParseInherited(name);
    FailAt(name, TzbScriptMsg::UnknownIdentifier, name.Text);
  }
  switch (sym->Kind) {
    case TzbScriptSymbolKind::Constant: {
      auto e = NewExpr(E::Const, name);
      e->Type = sym->Constant->Type;
      e->Value = sym->Constant->Value;
      return e;
    }
    case TzbScriptSymbolKind::Variable:
      return MakeVariable(name, sym->Variable);
    case TzbScriptSymbolKind::Routine:
      return MakeCall(name, sym->Routine, nullptr);
    case TzbScriptSymbolKind::Intrinsic:
      // Intrinsics from Exit onwards in their enumeration have no place in an expression.
      if (sym->Intrinsic >= TzbScriptIntrinsic::Exit) FailExpected("expression");
      return ParseIntrinsic(name, sym->Intrinsic);
    case TzbScriptSymbolKind::Type:
      // A type name can open a cast or, for a class, a constructor call; alone it is no value.
      if (Peek().Kind == T::LParen) return ParseCast(name, sym->Type);
      if (Peek().Kind == T::Dot && IsClass(sym->Type)) return ParseConstructor(name, sym->Type);
      FailAt(name, TzbScriptMsg::UnknownIdentifier, name.Text);
  }
  FailAt(name, TzbScriptMsg::UnknownIdentifier, name.Text);
}

std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseConstructor(const TzbScriptToken& aAt, const TzbScriptType* aType) {
  Expect(T::Dot);
  TzbScriptToken member = ExpectIdent();
  const auto* cls = static_cast<const TzbScriptClass*>(aType);
  const TzbScriptRoutine* ctor = cls->FindMethod(member.Text);
  if (!ctor) FailAt(member, TzbScriptMsg::NoSuchMember, cls->Name, member.Text);
  if (ctor->Kind != TzbScriptRoutineKind::Constructor) FailAt(member, TzbScriptMsg::NotCallable, member.Text);
  auto e = NewExpr(E::Construct, aAt);
  e->Target = cls;
  e->Routine = ctor;
  e->Type = cls;
  if (Accept(T::LParen))
    for (auto& a : ParseArgs(T::RParen)) Adopt(*e, std::move(a));
  // There is no object yet, so the arguments start at 0, unlike in a method call.
  CheckArgs(member, *ctor, e->Args, 0);
  NoteUse(ctor);
  return e;
}

// Besides what is assignable, a cast allows ordinals among each other, one class to another,
// characters to strings and numbers to reals, and a Variant to ordinals, interfaces, strings and
// reals.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseCast(const TzbScriptToken& aAt, const TzbScriptType* aType) {
  Expect(T::LParen);
  auto arg = Value(ParseExpr());
  Expect(T::RParen);
  const TzbScriptType* from = arg->Type;
  bool ok = (zbScriptIsOrdinal(aType) && (zbScriptIsOrdinal(from) || IsVariant(from))) ||
            (IsClass(aType) && (IsClass(from) || from->Kind == K::Nil)) ||
            (ParserIsIntf(aType) && (ParserIsIntf(from) || from->Kind == K::Nil || IsVariant(from))) ||
            (zbScriptIsString(aType) && (IsStrLike(from) || IsVariant(from))) ||
            (zbScriptIsReal(aType) && (zbScriptIsNumeric(from) || IsVariant(from))) ||
            (IsVariant(aType) && (zbScriptIsSimple(from) || ParserIsIntf(from))) || zbScriptAssignable(aType, from);
  if (!ok) FailAt(aAt, TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(from), zbScriptTypeName(aType));
  // An ordinal constant stays a Const node and just changes its type, so it can still serve as a
  // label or a bound. Characters are left out, because their constants are held as strings.
  if (IsConst(*arg) && zbScriptIsOrdinal(aType) && zbScriptIsOrdinal(from) && !IsCharKind(from) &&
      !IsCharKind(aType)) {
    arg->Type = aType;
    return ParsePostfix(std::move(arg));
  }
  auto e = NewExpr(E::Cast, aAt);
  e->Target = aType;
  e->Type = aType;
  Adopt(*e, std::move(arg));
  return ParsePostfix(std::move(e));
}

// Checks the arguments by hand, since several of these accept whole families of types, and sets
// the result type. Randomize, FreeAndNil, SetLength, Inc, Dec, Include and Exclude set none, so
// Value refuses them inside an expression.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseIntrinsic(const TzbScriptToken& aName, TzbScriptIntrinsic aWhich) {
  using I = TzbScriptIntrinsic;
  auto e = NewExpr(E::Intrinsic, aName);
  e->Intrinsic = aWhich;
  // Random and Randomize are also called without parentheses.
  if ((aWhich == I::Random || aWhich == I::Randomize) && Peek().Kind != T::LParen) {
    if (aWhich == I::Random) e->Type = fB.Extended;
    return e;
  }
  Expect(T::LParen);
  auto constant = [&](const TzbScriptType* aType, int64_t aValue) {
    auto c = NewExpr(E::Const, aName);
    c->Type = aType;
    c->Value = Variant(aValue);
    return c;
  };
  // High and Low also take an ordinal or static array type, SizeOf any type.
  if ((aWhich == I::High || aWhich == I::Low || aWhich == I::SizeOf) && Peek().Kind == T::Ident) {
    // A type name is no expression, so it has to be caught before ParseArgs. The closing
    // parenthesis must follow at once, so that a cast as in High(Byte(x)) is still read as an
    // expression.
    const TzbScriptSymbol* sym = Lookup(Peek().Text);
    if (sym && sym->Kind == TzbScriptSymbolKind::Type && Peek(1).Kind == T::RParen) {
      TzbScriptToken at = Next();
      Next();
      if (aWhich == I::SizeOf) return constant(fB.Integer, ParserSizeOf(sym->Type));
      if (ParserIsStaticArray(sym->Type)) {
        const TzbScriptType* a = sym->Type;
        // For array[5..9] Low is 5 and Count is 5, so High is 5 + 5 - 1 = 9.
        return constant(a->IndexType, aWhich == I::Low ? a->Low : a->Low + static_cast<int64_t>(a->Count) - 1);
      }
      if (!zbScriptIsOrdinal(sym->Type)) FailAt(at, TzbScriptMsg::OrdinalRequired);
      e->Target = sym->Type;
      e->Type = sym->Type;
      return e;
    }
  }
  for (auto& a : ParseArgs(T::RParen)) Adopt(*e, std::move(a));
  auto argc = [&](size_t aLo, size_t aHi) {
    if (e->Args.size() < aLo || e->Args.size() > aHi) FailAt(aName, TzbScriptMsg::WrongArgumentCount, aName.Text);
  };
  auto arrayOrString = [&](const TzbScriptType* t) {
    return zbScriptIsString(t) || t->Kind == K::DynArray || t->Kind == K::OpenArray || IsVariant(t);
  };
  // A static array's bounds are known now.
  if ((aWhich == I::Length || aWhich == I::High || aWhich == I::Low) && e->Args.size() == 1 &&
      ParserIsStaticArray(e->Args[0]->Type)) {
    const TzbScriptType* a = e->Args[0]->Type;
    // The argument's tree is dropped and not evaluated: for array[0..2] Length is the constant 3.
    if (aWhich == I::Length) return constant(fB.Integer, static_cast<int64_t>(a->Count));
    return constant(a->IndexType, aWhich == I::Low ? a->Low : a->Low + static_cast<int64_t>(a->Count) - 1);
  }
  switch (aWhich) {
    case I::Length:
      argc(1, 1);
      if (!arrayOrString(e->Args[0]->Type)) FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      e->Type = fB.Integer;
      break;
    case I::Abs: {
      argc(1, 1);
      const TzbScriptType* t = e->Args[0]->Type;
      if (zbScriptIsInteger(t)) e->Type = t->Kind == K::Int64 || t->Kind == K::Cardinal ? fB.Int64 : fB.Integer;
      else if (t->Kind == K::Currency) e->Type = fB.Currency;
      else if (zbScriptIsReal(t)) e->Type = fB.Extended;
      else if (IsVariant(t)) e->Type = fB.Variant;
      else FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      break;
    }
    case I::Max: case I::Min: {
      argc(2, 2);
      const TzbScriptType* l = e->Args[0]->Type;
      const TzbScriptType* r = e->Args[1]->Type;
      if (!zbScriptIsNumeric(l)) FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      if (!zbScriptIsNumeric(r)) FailAt(*e->Args[1], TzbScriptMsg::TypeMismatch);
      if (zbScriptIsReal(l) || zbScriptIsReal(r)) e->Type = fB.Extended;
      else if (l->Kind == K::Int64 || r->Kind == K::Int64 || l->Kind == K::Cardinal || r->Kind == K::Cardinal)
        e->Type = fB.Int64;
      else e->Type = fB.Integer;
      break;
    }
    case I::Random:
      argc(0, 1);
      if (e->Args.empty()) {
        e->Type = fB.Extended;
        break;
      }
      if (!zbScriptIsInteger(e->Args[0]->Type)) FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      e->Type = fB.Integer;
      break;
    case I::Randomize:
      argc(0, 0);
      break;
    case I::SizeOf:
      argc(1, 1);
      // The type's size; the expression is not evaluated.
      return constant(fB.Integer, ParserSizeOf(e->Args[0]->Type));
    case I::FreeAndNil:
      argc(1, 1);
      if (!IsClass(e->Args[0]->Type)) FailAt(*e->Args[0], TzbScriptMsg::NotAClass);
      RequireWritable(*e->Args[0], true);
      break;
    case I::SetLength:
      argc(2, 2);
      if (!(zbScriptIsString(e->Args[0]->Type) || e->Args[0]->Type->Kind == K::DynArray))
        FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      RequireWritable(*e->Args[0], true);
      Coerce(*e->Args[1], fB.Integer);
      break;
    case I::High: case I::Low: {
      argc(1, 1);
      const TzbScriptType* t = e->Args[0]->Type;
      if (arrayOrString(t) && !IsVariant(t)) e->Type = fB.Integer;
      else if (zbScriptIsOrdinal(t)) e->Type = t;
      else FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      break;
    }
    case I::Ord:
      argc(1, 1);
      RequireOrdinal(*e->Args[0]);
      e->Type = e->Args[0]->Type->Kind == K::Int64 ? fB.Int64 : fB.Integer;
      break;
    case I::Chr:
      argc(1, 1);
      if (!zbScriptIsInteger(e->Args[0]->Type)) FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      e->Type = fB.Char;
      break;
    case I::Succ: case I::Pred:
      argc(1, 1);
      RequireOrdinal(*e->Args[0]);
      e->Type = e->Args[0]->Type;
      break;
    case I::Inc: case I::Dec:
      argc(1, 2);
      RequireOrdinal(*e->Args[0]);
      // Passing true refuses a property here, although a plain assignment to it may be allowed.
      RequireWritable(*e->Args[0], true);
      if (e->Args.size() == 2 && !zbScriptIsInteger(e->Args[1]->Type)) FailAt(*e->Args[1], TzbScriptMsg::TypeMismatch);
      break;
    case I::Include: case I::Exclude: {
      argc(2, 2);
      const TzbScriptType* s = e->Args[0]->Type;
      if (s->Kind != K::Set) FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      RequireWritable(*e->Args[0], true);
      const TzbScriptType* el = e->Args[1]->Type;
      // The same rule as for sets in Coerce: integers mix, characters mix, and other ordinals must
      // be the element type itself.
      if (!(el == s->Element || (zbScriptIsInteger(el) && zbScriptIsInteger(s->Element)) ||
            (IsCharKind(el) && IsCharKind(s->Element))))
        FailAt(*e->Args[1], TzbScriptMsg::IncompatibleTypes, zbScriptTypeName(el), zbScriptTypeName(s->Element));
      break;
    }
    case I::Assigned: {
      argc(1, 1);
      K k = e->Args[0]->Type->Kind;
      if (!(k == K::Class || k == K::Interface || k == K::ProcType || k == K::DynArray || k == K::Variant))
        FailAt(*e->Args[0], TzbScriptMsg::TypeMismatch);
      e->Type = fB.Boolean;
      break;
    }
    default:
      FailExpected("expression");
  }
  return e;
}

// Resolves a member whose name has already been read, both after a dot and for a "with". The base
// becomes Args[0] of the new node. A property is looked for before a method.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParseMember(std::unique_ptr<TzbScriptExpr> aBase,
                                                           const TzbScriptToken& aMember) {
  const TzbScriptToken& member = aMember;
  aBase = Value(std::move(aBase));
  const TzbScriptType* bt = aBase->Type;
  if (bt->Kind == K::Record) {
    auto e = NewExpr(E::Field, member);
    bool found = false;
    for (size_t i = bt->Fields.size(); i-- > 0;) {
      if (zbScriptKey(bt->Fields[i].Name) == zbScriptKey(member.Text)) {
        e->FieldIndex = static_cast<uint32_t>(i);
        e->Type = bt->Fields[i].Type;
        found = true;
        break;
      }
    }
    if (!found) FailAt(member, TzbScriptMsg::NoSuchMember, zbScriptTypeName(bt), member.Text);
    Adopt(*e, std::move(aBase));
    return e;
  }
  if (IsClass(bt)) {
    const auto* cls = static_cast<const TzbScriptClass*>(bt);
    if (const TzbScriptProperty* prop = cls->FindProperty(member.Text)) {
      auto e = NewExpr(E::Property, member);
      e->Property = prop;
      e->Type = prop->Type;
      Adopt(*e, std::move(aBase));
      // An indexed property needs its brackets at once. The indexes follow the object, from
      // Args[1] on.
      if (!prop->IndexTypes.empty()) {
        Expect(T::LBracket);
        auto idx = ParseArgs(T::RBracket);
        if (idx.size() != prop->IndexTypes.size()) FailAt(member, TzbScriptMsg::WrongArgumentCount, prop->Name);
        for (size_t i = 0; i < idx.size(); ++i) {
          Coerce(*idx[i], prop->IndexTypes[i]);
          Adopt(*e, std::move(idx[i]));
        }
      }
      return e;
    }
    if (const TzbScriptRoutine* m = cls->FindMethod(member.Text)) return MakeCall(member, m, std::move(aBase));
    FailAt(member, TzbScriptMsg::NoSuchMember, cls->Name, member.Text);
  }
  if (ParserIsIntf(bt)) {
    const auto* intf = static_cast<const TzbScriptInterface*>(bt);
    if (const TzbScriptRoutine* m = intf->FindMethod(member.Text)) return MakeCall(member, m, std::move(aBase));
    FailAt(member, TzbScriptMsg::NoSuchMember, intf->Name, member.Text);
  }
  FailAt(member, TzbScriptMsg::NoSuchMember, zbScriptTypeName(bt), member.Text);
}

// Wraps the base once for each dot, parenthesis or bracket that follows, so in a.b[1].c the node
// for a ends up innermost. The token is peeked at anew in each round, since the reference ends
// when Next takes it.
std::unique_ptr<TzbScriptExpr> TzbScriptParser::ParsePostfix(std::unique_ptr<TzbScriptExpr> aBase) {
  for (;;) {
    const TzbScriptToken& t = Peek();
    if (t.Kind == T::Caret) FailAt(t, TzbScriptMsg::NoPointers);
    if (t.Kind == T::Dot) {
      Next();
      TzbScriptToken member = ExpectIdent();
      aBase = ParseMember(std::move(aBase), member);
      continue;
    }
    if (t.Kind == T::LParen && aBase->Type && aBase->Type->Kind == K::ProcType && aBase->Kind != E::MethodRef) {
      aBase = MakeInvoke(std::move(aBase), true);
      continue;
    }
    if (t.Kind == T::LBracket) {
      TzbScriptToken at = Next();
      aBase = Value(std::move(aBase));
      const TzbScriptType* bt = aBase->Type;
      auto idx = ParseArgs(T::RBracket);
      if (idx.empty()) FailAt(at, TzbScriptMsg::NotIndexable);
      if (IsClass(bt)) {
        // All indexes go to the default property in one node, so list[1, 2] needs a property with
        // two index types.
        const TzbScriptProperty* prop = static_cast<const TzbScriptClass*>(bt)->FindDefaultProperty();
        if (!prop) FailAt(at, TzbScriptMsg::NotIndexable);
        if (idx.size() != prop->IndexTypes.size()) FailAt(at, TzbScriptMsg::WrongArgumentCount, prop->Name);
        auto e = NewExpr(E::Property, at);
        e->Property = prop;
        e->Type = prop->Type;
        Adopt(*e, std::move(aBase));
        for (size_t i = 0; i < idx.size(); ++i) {
          Coerce(*idx[i], prop->IndexTypes[i]);
          Adopt(*e, std::move(idx[i]));
        }
        aBase = std::move(e);
        continue;
      }
      // For strings and arrays each index wraps the result of the one before, so a[1, 2] is the
      // same as a[1][2].
      for (auto& i : idx) {
        const TzbScriptType* ct = aBase->Type;
        auto e = NewExpr(E::Index, at);
        const TzbScriptType* indexType = fB.Integer;
        if (zbScriptIsString(ct)) e->Type = fB.Char;
        else if (ct->Kind == K::DynArray || ct->Kind == K::OpenArray) e->Type = ct->Element;
        else if (ParserIsStaticArray(ct)) e->Type = ct->Element, indexType = ct->IndexType;
        else FailAt(at, TzbScriptMsg::NotIndexable);
        Coerce(*i, indexType);
        Adopt(*e, std::move(aBase));
        Adopt(*e, std::move(i));
        aBase = std::move(e);
      }
      continue;
    }
    // Reached when nothing more follows the base. A write-only property may stand here just before
    // ':='; anywhere else it would be read.
    if (aBase->Kind == E::Property && aBase->Type && aBase->Property->Access == TzbScriptAccess::WriteOnly &&
        t.Kind != T::Assign)
      FailAt(*aBase, TzbScriptMsg::WriteOnlyProperty, aBase->Property->Name);
    return aBase;
  }
}
