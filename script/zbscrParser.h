#pragma once
// The parser of the script language: reads a program, a unit or a host's
// declaration text and checks it while it reads (one pass, declare before
// use), so the first error it meets is the first in text order. What it
// builds is the compiler's internal form: resolved expression and statement
// trees over the symbols of zbscrTypes.
//
// Grammar (braces repeat, brackets are optional):
//   program     = [ "program" ident ";" ] [ uses ] { decl } compound "."
//   unit        = "unit" ident ";" [ uses ] { decl } "end" "."
//   uses        = "uses" ident { "," ident } ";"
//   decl        = "const" { ident ( "=" constexpr | ":" typedef "=" typedconst ) ";" }
//               | "type" { ident "=" typedef ";" }
//               | "var" { identlist ":" typedef ";" }
//               | routine
//   routine     = ("procedure" | "function") ident [ params ] [ ":" typeref ] ";"
//                 { ( "overload" | "forward" ) ";" }
//                 [ { "var" ... | "const" ... | "type" ... | routine } compound ";" ]
//   params      = "(" [ group { ";" group } ] ")"
//   group       = [ "const" | "var" | "out" ] identlist ":" ptype [ "=" constexpr ]
//   ptype       = typeref | "array" "of" ( typeref | "const" )
//   typedef     = typeref | "(" identlist ")" | "set" "of" typedef
//               | [ "packed" ] "record" { identlist ":" typedef ";" } "end"
//               | "array" "of" typedef | [ "packed" ] "array" "[" index { "," index } "]" "of" typedef
//               | ("procedure" | "function") [ params ] [ ":" typeref ] [ "of" "object" ]
//   index       = constexpr ".." constexpr | typeref (an ordinal type)
//   typedconst  = constexpr | "(" typedconst { "," typedconst } ")"  (a static array, every element)
//               | "(" ident ":" typedconst { ";" ident ":" typedconst } [ ";" ] ")"  (a record)
//   compound    = "begin" stmtlist "end"
//   stmtlist    = stmt { ";" stmt }
//   stmt        = [ compound | designator [ ":=" expr ] | "if" expr "then" stmt [ "else" stmt ]
//               | "case" expr "of" branch { ";" branch } [ ";" ] [ "else" stmtlist ] "end"
//               | "for" ident ":=" expr ( "to" | "downto" ) expr "do" stmt
//               | "while" expr "do" stmt | "repeat" stmtlist "until" expr
//               | "try" stmtlist ( "finally" stmtlist | "except" handlers ) "end"
//               | "with" expr { "," expr } "do" stmt | "raise" [ expr ]
//               | "inherited" [ ident [ "(" args ")" ] ]
//               | "Exit" | "Break" | "Continue" ]
//   branch      = label { "," label } ":" stmt        label = constexpr [ ".." constexpr ]
//   handlers    = stmtlist | { "on" [ ident ":" ] typeref "do" stmt [ ";" ] } [ "else" stmtlist ]
//   expr        = simple [ relop simple ]      relop = "=" | "<>" | "<" | "<=" | ">" | ">=" | "in" | "is"
//   simple      = term { ( "+" | "-" | "or" | "xor" ) term }
//   term        = factor { ( "*" | "/" | "div" | "mod" | "and" | "shl" | "shr" | "as" ) factor }
//   factor      = ( "not" | "-" | "+" ) factor | "@" ident | number | string | "nil"
//               | "(" expr ")" { postfix } | "[" [ elem { "," elem } ] "]" | designator
//               | "inherited" ident [ "(" args ")" ]
//   designator  = ident { postfix }        postfix = "." ident | "[" expr { "," expr } "]" | "(" args ")"
//   elem        = expr [ ".." expr ]
//
// Inside "with", a name is first a field, property or method of the
// innermost with-expression's type. A nested routine sees the locals of the
// routines around it. Overloaded routines (each marked "overload") are told
// apart by their arguments: the version whose parameters take them with the
// fewest conversions is called. "inherited" calls the routine of the same
// name (or the one named) that the routine being compiled hides: the one
// its name means outside the scope that declares it; a bare "inherited"
// passes the routine's own parameters. A value of a procedure type called
// with arguments, or alone as a statement, calls the routine it holds.
// "raise E" raises the exception object E (a script's or the host's class
// descending from Exception); a bare "raise" inside an except part raises
// the exception being handled again.
//
// Accepted and refused programs are tabled in tests/script/zbscrCompilerTest.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "script/zbscrLexer.h"
#include "script/zbscrTypes.h"

enum class TzbScriptExprKind : uint8_t {
  Const,       // Value of Type
  Variable,    // Var
  Field,       // Args[0] a record, FieldIndex
  Index,       // Args[0] a string or array, Args[1] the index
  Property,    // Args[0] the object, Property, Args[1..] the indexes
  Call,        // Routine (a free routine), Args
  MethodCall,  // Args[0] the object or interface, Routine, Args[1..]
  Construct,   // Target the class, Routine the constructor, Args
  Intrinsic,   // Intrinsic, Args (High and Low of a type: Target)
  Unary,       // Op, Args[0]
  Binary,      // Op, Args[0], Args[1]
  SetCtor,     // elements (a Range node for "a..b")
  ArrayCtor,   // open array or array of const elements
  Range,       // Args[0] .. Args[1]
  Cast,        // Target, Args[0]
  Is,          // Args[0], Target
  As,          // Args[0], Target
  MethodRef,   // Routine
  Outer,       // Var of an enclosing routine, FieldIndex frames out
  Invoke,      // Args[0] a method value, Routine its signature, Args[1..] the arguments
  Aggregate,   // a typed constant's record (a field each) or static array (an element each)
};

struct TzbScriptExpr {
  TzbScriptExprKind Kind = TzbScriptExprKind::Const;
  const TzbScriptType* Type = nullptr;  // none for a procedure call
  uint32_t Row = 0, Col = 0;
  uint32_t Depth = 1;
  TzbScriptTok Op = TzbScriptTok::Eof;
  Variant Value;
  TzbScriptVariable* Var = nullptr;
  const TzbScriptRoutine* Routine = nullptr;
  const TzbScriptProperty* Property = nullptr;
  const TzbScriptType* Target = nullptr;
  TzbScriptIntrinsic Intrinsic = TzbScriptIntrinsic::Length;
  uint32_t FieldIndex = 0;
  std::vector<std::unique_ptr<TzbScriptExpr>> Args;
  // Set by the executor that loads the program: the native entry or class
  // a node calls, resolved once, and the node's compiled form where it has
  // one.
  mutable const void* Binding = nullptr;
  mutable const void* Compiled = nullptr;
};

enum class TzbScriptStmtKind : uint8_t {
  Empty, Compound, Assign, Call, If, Case, For, While, Repeat, TryExcept, TryFinally, Exit, Break, Continue,
  Raise  // Value the exception object; none raises the one being handled again
};

struct TzbScriptStatement;
using TzbScriptStmtList = std::vector<std::unique_ptr<TzbScriptStatement>>;

struct TzbScriptCaseBranch {
  std::vector<std::pair<int64_t, int64_t>> Labels;  // ranges, low to high
  std::unique_ptr<TzbScriptStatement> Body;
};

struct TzbScriptHandler {
  TzbScriptVariable* Var = nullptr;  // the "E" of "on E: T do", if named
  const TzbScriptClass* Class = nullptr;
  std::unique_ptr<TzbScriptStatement> Body;
};

struct TzbScriptStatement {
  TzbScriptStmtKind Kind = TzbScriptStmtKind::Empty;
  uint32_t Row = 0, Col = 0;
  // Assign: Target := Value; Call: Value; If, While, Repeat: Value is the
  // condition; For: Target the control variable, Value and Limit; Case:
  // Value the selector.
  std::unique_ptr<TzbScriptExpr> Target, Value, Limit;
  bool Down = false;
  TzbScriptStmtList Body;  // Compound, Repeat, the block of Try*
  TzbScriptStmtList Alt;   // Finally, the plain or "else" part of Except, the else of Case
  std::unique_ptr<TzbScriptStatement> Then, Else;  // If; loops keep their body in Then
  std::vector<TzbScriptCaseBranch> Branches;
  std::vector<TzbScriptHandler> Handlers;
  // Set by the executor that loads the program: the statement's compiled
  // form where it has one.
  mutable const void* Compiled = nullptr;
};

// A class member or routine of a host that a program uses: what a loader
// looks up among the run-time registrations.
struct TzbScriptUse {
  std::string ClassName;  // empty for a free routine
  std::string Name;
  bool operator<(const TzbScriptUse& aOther) const {
    return ClassName != aOther.ClassName ? ClassName < aOther.ClassName : Name < aOther.Name;
  }
};

// What a compile produces.
struct TzbScriptProgram {
  std::string Name;
  std::vector<std::string> Units;  // units compiled, in order
  std::vector<TzbScriptVariable*> Globals;
  std::vector<TzbScriptRoutine*> Routines;  // script routines, programs' and units'
  // The typed constants' values, assigned when the program is loaded.
  std::vector<std::unique_ptr<TzbScriptStatement>> Inits;
  std::unique_ptr<TzbScriptStatement> Main;
  std::set<TzbScriptUse> Uses;
};

struct TzbScriptBuiltins {
  const TzbScriptType* Integer = nullptr;
  const TzbScriptType* Int64 = nullptr;
  const TzbScriptType* Cardinal = nullptr;
  const TzbScriptType* Boolean = nullptr;
  const TzbScriptType* Char = nullptr;
  const TzbScriptType* String = nullptr;
  const TzbScriptType* Extended = nullptr;
  const TzbScriptType* Currency = nullptr;
  const TzbScriptType* Variant = nullptr;
  const TzbScriptType* Nil = nullptr;
  const TzbScriptType* EmptySet = nullptr;
  const TzbScriptType* ArrayOfConst = nullptr;
};

// What the parser needs of its compiler.
struct TzbScriptContext {
  TzbScriptTypeStore& Store;
  const TzbScriptBuiltins& Builtins;
  TzbScriptProgram& Program;
  // Makes the unit's names visible: compiles it when it is not compiled yet.
  std::function<void(const TzbScriptToken& aName)> UseUnit;
};

// A copy of an expression tree as the parser built it.
std::unique_ptr<TzbScriptExpr> zbScriptCloneExpr(const TzbScriptExpr& aExpr);

enum class TzbScriptParseMode : uint8_t { Program, Unit, Declaration };

class TzbScriptParser {
 public:
  // aScope receives what the text declares. In Declaration mode a name may
  // be declared again (the later wins) and a type the text names that is
  // not known throws UnknownType with the type's name.
  TzbScriptParser(TzbScriptContext& aContext, std::string_view aText, TzbScriptScope& aScope,
                  TzbScriptParseMode aMode);

  void ParseProgram();
  void ParseUnit(const std::string& aName);

  // Declaration texts of a host.
  const TzbScriptType* ParseTypeText(const std::string& aName);
  TzbScriptRoutine* ParseRoutineText(bool aMethod);  // "Constructor" only when aMethod
  void ParsePropertyTypeText(TzbScriptProperty& aProperty);
  // The name a declaration text was read up to; named in a dropped entry.
  const std::string& DeclaredName() const { return fDeclaredName; }

 private:
  struct Depth;

  const TzbScriptToken& Peek(size_t aAhead = 0) { return fLex.Peek(aAhead); }
  TzbScriptToken Next() { return fLex.Next(); }
  bool Accept(TzbScriptTok aKind);
  TzbScriptToken Expect(TzbScriptTok aKind);
  TzbScriptToken ExpectIdent();
  bool PeekWord(const char* aUpper, size_t aAhead = 0);
  [[noreturn]] void FailExpected(const char* aWhat);
  [[noreturn]] void FailAt(const TzbScriptToken& aAt, TzbScriptMsg aKind, std::string aArg1 = {},
                           std::string aArg2 = {});
  [[noreturn]] void FailAt(const TzbScriptExpr& aAt, TzbScriptMsg aKind, std::string aArg1 = {},
                           std::string aArg2 = {});

  void Declare(const TzbScriptToken& aName, const TzbScriptSymbol& aSymbol);
  // A variable of the routine being parsed (aLocal) or of the program, in its next slot.
  TzbScriptVariable* NewVariable(const std::string& aName, const TzbScriptType* aType, bool aLocal);
  const TzbScriptSymbol* Lookup(const std::string& aName) const { return fScope->Find(aName); }

  void ParseUses();
  void ParseDeclarations(bool aUnit);
  void ParseConstSection();
  void ParseTypeSection();
  void ParseVarSection(bool aLocal);
  void ParseRoutine();
  // The declarations between a routine's heading and its body.
  void ParseLocalDeclarations(const TzbScriptRoutine* aRoutine);
  TzbScriptSignature ParseParams();
  const TzbScriptType* ParseParamType();
  const TzbScriptType* ParseTypeRef();
  const TzbScriptType* ParseTypeDef(const std::string& aName);
  const TzbScriptType* ParseProcType(bool aFunction, const std::string& aName);
  const TzbScriptType* ParseStaticArray(const std::string& aName);
  // A typed constant's value of aType: a constant, or an aggregate of them.
  std::unique_ptr<TzbScriptExpr> ParseTypedConst(const TzbScriptType* aType);
  void CheckValueCount(const TzbScriptType* aType, const TzbScriptToken& aAt);

  std::unique_ptr<TzbScriptStatement> ParseStatement();
  void ParseStatementList(TzbScriptStmtList& aInto, std::initializer_list<TzbScriptTok> aEnds);
  std::unique_ptr<TzbScriptStatement> ParseCompound();
  std::unique_ptr<TzbScriptStatement> ParseIf();
  std::unique_ptr<TzbScriptStatement> ParseCase();
  std::unique_ptr<TzbScriptStatement> ParseFor();
  std::unique_ptr<TzbScriptStatement> ParseTry();
  std::unique_ptr<TzbScriptStatement> ParseSimpleStatement();
  std::unique_ptr<TzbScriptStatement> ParseWith();
  std::unique_ptr<TzbScriptStatement> ParseRaise();
  // "inherited" has been read: the call of the routine the current one hides.
  std::unique_ptr<TzbScriptExpr> ParseInherited(const TzbScriptToken& aAt);

  std::unique_ptr<TzbScriptExpr> ParseExpr();
  std::unique_ptr<TzbScriptExpr> ParseSimple();
  std::unique_ptr<TzbScriptExpr> ParseTerm();
  std::unique_ptr<TzbScriptExpr> ParseFactor();
  std::unique_ptr<TzbScriptExpr> ParseValue();  // a factor that may give no value
  std::unique_ptr<TzbScriptExpr> ParseDesignator();
  std::unique_ptr<TzbScriptExpr> ParsePostfix(std::unique_ptr<TzbScriptExpr> aBase);
  std::unique_ptr<TzbScriptExpr> ParseIdentifier();
  // aBase "." aMember: a field, property or method.
  std::unique_ptr<TzbScriptExpr> ParseMember(std::unique_ptr<TzbScriptExpr> aBase, const TzbScriptToken& aMember);
  // A member of a with-expression named aName, or nil.
  std::unique_ptr<TzbScriptExpr> WithMember(const TzbScriptToken& aName);
  bool IsWithMember(const std::string& aName) const;
  // A variable reference as seen from the routine being compiled.
  std::unique_ptr<TzbScriptExpr> MakeVariable(const TzbScriptToken& aAt, TzbScriptVariable* aVar);
  // A call of a method value aCallee (a procedure type), arguments parsed here.
  std::unique_ptr<TzbScriptExpr> MakeInvoke(std::unique_ptr<TzbScriptExpr> aCallee, bool aWithArgs);
  std::unique_ptr<TzbScriptExpr> ParseIntrinsic(const TzbScriptToken& aName, TzbScriptIntrinsic aWhich);
  std::unique_ptr<TzbScriptExpr> ParseConstructor(const TzbScriptToken& aAt, const TzbScriptType* aType);
  std::unique_ptr<TzbScriptExpr> ParseCast(const TzbScriptToken& aAt, const TzbScriptType* aType);
  std::unique_ptr<TzbScriptExpr> ParseSetCtor();
  std::unique_ptr<TzbScriptExpr> MakeCall(const TzbScriptToken& aAt, const TzbScriptRoutine* aRoutine,
                                          std::unique_ptr<TzbScriptExpr> aObject);
  // The call of aRoutine (or the version of it the arguments fit) with aArgs.
  std::unique_ptr<TzbScriptExpr> FinishCall(const TzbScriptToken& aAt, const TzbScriptRoutine* aRoutine,
                                            std::unique_ptr<TzbScriptExpr> aObject,
                                            std::vector<std::unique_ptr<TzbScriptExpr>> aArgs);
  // The version of an overloaded routine the arguments from aFirst on fit.
  const TzbScriptRoutine* ChooseOverload(const TzbScriptToken& aAt, const TzbScriptRoutine* aRoutine,
                                         std::vector<std::unique_ptr<TzbScriptExpr>>& aArgs, size_t aFirst);
  // How well aArg fits parameter aParam: 0 not at all, 1 converted, 2 as it is.
  int Fits(const TzbScriptExpr& aArg, const TzbScriptParam& aParam) const;
  std::unique_ptr<TzbScriptExpr> MakeBinary(const TzbScriptToken& aOp, std::unique_ptr<TzbScriptExpr> aLeft,
                                            std::unique_ptr<TzbScriptExpr> aRight);
  std::vector<std::unique_ptr<TzbScriptExpr>> ParseArgs(TzbScriptTok aClose);
  const TzbScriptType* ParseTypeOperand();

  std::unique_ptr<TzbScriptExpr> NewExpr(TzbScriptExprKind aKind, const TzbScriptToken& aAt);
  void Adopt(TzbScriptExpr& aParent, std::unique_ptr<TzbScriptExpr> aChild);
  std::unique_ptr<TzbScriptExpr> Value(std::unique_ptr<TzbScriptExpr> aExpr);  // must give a value
  // Checks that aExpr may be given where aTo is expected, settling the kind
  // of a bracket constructor.
  void Coerce(TzbScriptExpr& aExpr, const TzbScriptType* aTo);
  void CheckArgs(const TzbScriptToken& aAt, const TzbScriptRoutine& aRoutine,
                 std::vector<std::unique_ptr<TzbScriptExpr>>& aArgs, size_t aFirst);
  bool IsWritable(const TzbScriptExpr& aExpr, bool aForVarParam) const;
  void RequireWritable(const TzbScriptExpr& aExpr, bool aForVarParam);
  void RequireBoolean(const TzbScriptExpr& aExpr);
  void RequireOrdinal(const TzbScriptExpr& aExpr);
  int64_t ConstOrdinal(const TzbScriptExpr& aExpr);
  void NoteUse(const TzbScriptRoutine* aRoutine);
  const TzbScriptType* MakeSetOf(const TzbScriptType* aElement, const TzbScriptToken& aAt);

  TzbScriptContext& fCtx;
  const TzbScriptBuiltins& fB;
  TzbScriptLexer fLex;
  TzbScriptScope* fScope;
  TzbScriptParseMode fMode;
  std::set<std::string> fDeclared;  // this module's names, for duplicates
  TzbScriptRoutine* fRoutine = nullptr;  // the routine being compiled
  std::vector<TzbScriptVariable*>* fLocals = nullptr;
  // The scope each routine being compiled was declared in, outermost first.
  std::vector<const TzbScriptScope*> fRoutineScopes;
  struct TzbWith {
    const TzbScriptType* Type;
    std::unique_ptr<TzbScriptExpr> Base;  // copied into every member used
  };
  std::vector<TzbWith> fWith;  // innermost last
  uint32_t fDepth = 0;
  uint32_t fLoops = 0;
  uint32_t fHandlers = 0;  // except parts around the statement being read
  uint32_t fTemps = 0;     // hidden variables made
  std::string fDeclaredName;
};
