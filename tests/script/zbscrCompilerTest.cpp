// The dialect as a table of accepted and refused programs, and the limits
// that keep bad input a compile error.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "script/zbscrCompiler.h"
#include "tests/script/zbscrTestHost.h"

namespace {

// Gives an empty text when there is no message, so it can be used whether or not the compile
// failed.
std::string FirstMessage(TzbScriptCompiler& c) { return c.Messages().empty() ? "" : c.Messages()[0].Text; }

// These programs are compiled and never run, so it does not matter that some would not end well: A
// and B in the forward declaration example call each other for ever, and a division by a variable
// that was never set is fine here. Names such as Output, CmdParams and ServerDecode are not part
// of the language; they come from the test host declared before each compile.
const char* const kAccepted[] = {
    // The smallest program, a name, comments of all three kinds.
    "begin end.",
    "program P; { braces } (* parens *) // line\nbegin end.",
    // Reserved words and identifiers without regard to case; hex, reals, strings.
    "VAR i: INTEGER; BEGIN I := $FF + 10 div 3 mod 2; END.",
    "var d: Double; s: string; begin d := 1.5e3 + 2.0; s := 'it''s' + #13#$0A + 'x'; end.",
    // Constants, types and variables in any order, routines with every kind of parameter.
    "type TE = (eA, eB, eC); const C = 3; var e: TE; type TS = set of TE; var s: TS;\n"
    "begin s := [eA, eC]; if eB in s then e := eB; Include(s, eB); Exclude(s, eA); end.",
    "procedure P(a, b: Integer; const c: string; var d: Integer; out e: WideString); begin d := a + b; e := c; end;\n"
    "var x: Integer; w: WideString; begin P(1, 2, 'c', x, w); end.",
    "function Sum(const a: array of Integer): Integer; var i: Integer;\n"
    "begin Result := 0; for i := Low(a) to High(a) do Result := Result + a[i]; end;\n"
    "begin Output.Write(Sum([1, 2, 3])); end.",
    "var s: string; begin s := Format('%d %s', [1, 'a']); s := Join(['a', 'b']); end.",
    // A forward declaration allows a call before the body.
    "procedure B(i: Integer); forward;\nprocedure A; begin B(1); end;\nprocedure B(i: Integer); begin if i > 0 then A; end;\n"
    "begin A; end.",
    // Records, dynamic arrays, method types.
    "type TR = record a: Integer; b: string; end; TA = array of TR;\n"
    "var r: TR; x: TA; begin SetLength(x, 2); x[0].a := 1; r := x[0]; r.b := IntToStr(r.a); end.",
    "type TF = function(a: Integer): Integer; TP = procedure of object; var f: TF; begin f := nil; end.",
    // Statements.
    "var i, j: Integer; begin\n"
    "  case i of 1: j := 1; 2, 3: j := 2; 4..9: j := 3; else j := 0; end;\n"
    "  for i := 10 downto 1 do begin if i = 5 then Continue; if i = 2 then Break; end;\n"
    "  while i < 10 do Inc(i); repeat Dec(i, 2) until i <= 0;\n"
    "  try i := 1 div j; except on E: Exception do Output.WriteLn(E.ClassName); else j := 1; end;\n"
    "  try i := 0; finally j := 0; end;\n"
    "  try i := 0; except j := 1; end;\n"
    "  if i > 0 then Exit;\n"
    "end.",
    // Any class in "on", since a host's exception classes may descend from TObject only.
    "begin try except on TStringList do ; end; end.",
    // Expressions: precedence, short-circuit Boolean operators, sets with ranges, chars.
    "var b: Boolean; i: Integer; c: Char; begin b := (i > 0) and not (i < 10) or (i = 5) xor True;\n"
    "  i := 1 shl 3 shr 1; c := Chr(Ord('a') + 1); b := c in ['a'..'z', '_']; c := Succ(Pred(c)); end.",
    "var cs: TzbCharSet; begin cs := ['a', #0, #255]; if 'b' in cs then ; end.",
    // Classes: constructors on the class name, properties, default and indexed properties, is/as, typecasts.
    "var l: TStringList; o: TObject; s: string; n: Integer; begin\n"
    "  l := TStringList.Create; l.Add('a'); l[0] := 'b'; s := l[0] + l.Strings[0]; n := l.Count;\n"
    "  o := l; if o is TStringList then TStringList(o).Clear; l := o as TStringList;\n"
    "  if Assigned(l) and (l <> nil) then l.Free;\n"
    "end.",
    "var c: TComponent; begin c := TComponent.Create(nil); c.Name := 'x'; end.",
    // "as" gives an interface of an object; interfaces assign to IUnknown.
    "var o: TObject; n: IzbSessionNotifier; u: IUnknown; begin n := o as IzbSessionNotifier; n.Disconnected; u := n; end.",
    // A method value for an event property.
    "procedure Changed(Sender: TObject); begin end;\n"
    "procedure Flushed(aSender: TObject; const aText: string); begin end;\n"
    "begin CmdParams.OnChange := @Changed; Output.OnFlush := @Flushed; CmdParams.OnChange := nil; end.",
    // Values of the simple types convert to and from Variant.
    "var i: Integer; s: string; v: Variant; begin Output.Write(i); v := i; s := v; i := v + 1; v := 'a' + s; end.",
    // Host constants, routines, types; a host routine named Raise; calls without parentheses.
    "var s: string; d: TDateTime; o: TSeekOrigin; begin s := csDefault + ServerDecode('a%20b'); d := Now;\n"
    "  o := soEnd; if BIAS_UNSPECIFIED > 0 then Raise(7, 'bad'); end.",
    // Strings index 16-bit characters.
    "var s: string; c: WideChar; i: Integer; begin s := 'abc'; c := s[1]; i := Length(s); SetLength(s, 2); end.",
    "var i: Int64; b: Byte; w: Word; begin i := -9223372036854775808; b := Byte(i); w := High(Word); end.",
    // Static arrays: ranges of constants or ordinal types, several indexes,
    // elements that are records, arrays passed as open arrays; typed
    // constants of every kind.
    "type TE = (eA, eB, eC); TM = array[1..2, 0..1] of Integer; TR = record a: array[TE] of string; end;\n"
    "const Names: array[TE] of string = ('a', 'b', 'c'); P: TPoint = (x: 1; y: 2); S: set of TE = [eA, eC];\n"
    "  N: Integer = 3; M: TM = ((1, 2), (3, 4));\n"
    "function Sum(const a: array of Integer): Integer; begin Result := Length(a); end;\n"
    "var mm: TM; r: TR; c: array['a'..'z'] of Boolean; i: Integer; b: packed array[Boolean] of Byte;\n"
    "begin mm[1, 0] := M[2][1]; r.a[eB] := Names[eC]; c['q'] := True;\n"
    "  i := Sum(mm[1]) + High(mm) + Low(TM) + Length(c);\n"
    "  i := SizeOf(TM) + SizeOf(i) + P.x + N; b[False] := 1; end.",
    // Nested routines see the locals around them; overloads, defaults,
    // inherited, with, raise and method values called.
    "function Outer(n: Integer): Integer; var k: Integer;\n"
    "  procedure Step; begin Inc(k, n); end;\n"
    "  function Twice(x: Integer): Integer; function Add(y: Integer): Integer; begin Result := y + k; end;\n"
    "    begin Result := Add(x) * 2; end;\n"
    "begin k := 0; Step; Step; Result := Twice(k); end;\n"
    "procedure Show(i: Integer); overload; begin end; procedure Show(s: string; t: string = ''); overload; begin end;\n"
    "function ServerDecode(aString: string): string; begin Result := inherited ServerDecode(aString); end;\n"
    "procedure Changed(Sender: TObject); begin end;\n"
    "var l: TStringList; p: TPoint; f: TNotifyEvent; begin Show(1); Show('a'); Show('a', 'b');\n"
    "  with l do begin Clear; Add('x'); end; with p, l do begin x := Count; y := 2; end;\n"
    "  f := @Changed; f(nil); if Assigned(f) then f(l);\n"
    "  try raise Exception.Create; except on E: Exception do raise; end;\n"
    "  try except raise; end; end.",
    "procedure Raising; begin Raise(1, 'x'); raise Exception.Create; end; begin Raising; end.",
    "var x: Extended; i: Integer; o: TStringList; begin x := Abs(-1.5) + Max(1, 2.5) + Min(3, 4) + Random;\n"
    "  i := Abs(-3) + Max(1, 2) + Random(10); Randomize; FreeAndNil(o); end.",
};

TEST(ScriptDialect, AcceptedPrograms) {
  for (const char* text : kAccepted) {
    // Each program gets a compiler of its own, so a type or routine declared by one cannot help or
    // disturb the next.
    TzbScriptCompiler c;
    zbDeclareTestHost(c);
    // The table calls IntToStr with an Integer, while the header takes Int64; the call compiles
    // only because the argument is widened.
    c.AddDelphiFunction("function IntToStr(i: Int64): string");
    // The operands after << are evaluated only when the expectation fails. After a successful
    // compile the message list may be empty, and reading its first entry would then be out of
    // range, so this must not be moved out of the macro.
    EXPECT_TRUE(c.Compile(text)) << text << "\n-> " << FirstMessage(c) << " at " << c.Messages()[0].Row << ":"
                                 << c.Messages()[0].Col;
    // A program exists only after a successful compile; the refused programs below check the
    // opposite.
    EXPECT_NE(c.Program(), nullptr);
  }
}

struct TzbRefused {
  const char* Text;
  // Compared as a whole, not searched for a part, so any change to the wording of a compiler
  // message has to be made here too.
  const char* Message;
  // Counted from 1. A 0 here makes the test skip both the row and the column of the entry.
  uint32_t Row;
  // Counted from 1 in characters. The column is that of the text the message blames: the value in
  // a type mismatch, the opening quote of an unterminated string, the routine's name for a wrong
  // number of arguments. At an unexpected end it is one past the last character, so "begin end"
  // with its nine characters gives 10.
  uint32_t Col;
};

// Where the place is not obvious, count it from the text. In "var i: Integer; begin i := 'abc';
// end." the quote follows 27 characters, so the column is 28. Size limits apply to the whole
// array: 0..999 by 0..999 makes 1000000 values, far above 65536, though each index alone would
// fit. P(1) is ambiguous because both overloads take an Integer first and have a default for the
// second parameter. An exception handler inside P does not allow a bare raise in the main block.
const TzbRefused kRefused[] = {
    {"begin\n  x := 1;\nend.", "Unknown identifier 'x'", 2, 3},
    {"var i: Integer;\nbegin\n  i := 'a' + ;\nend.", "'expression' expected but ';' found", 3, 14},
    {"begin\n  Output.Write(1)\n  Output.Write(2);\nend.", "';' expected but 'Output' found", 3, 3},
    {"begin end", "Unexpected end of text", 1, 10},
    {"var i: Integer; begin i := 'abc'; end.", "Incompatible types: 'string' and 'Integer'", 1, 28},
    {"var p: Pointer; begin end.", "Unknown type 'Pointer'", 1, 8},
    {"var o: TClass; begin end.", "Unknown type 'TClass'", 1, 8},
    {"var o: OleVariant; begin end.", "Unknown type 'OleVariant'", 1, 8},
    {"var i: Integer; i: string; begin end.", "Duplicate identifier 'i'", 1, 17},
    {"begin CmdParams.Count := 1; end.", "Property 'Count' is read only", 1, 17},
    {"var i: Integer; begin i := Output.Sink; end.", "Property 'Sink' is write only", 1, 35},
    {"begin Break; end.", "'Break' outside a loop", 1, 7},
    {"var s: string; begin s := 'abc; end.", "Unterminated string", 1, 27},
    {"begin { never closed end.", "Unterminated comment", 1, 7},
    {"begin ? end.", "Invalid character '?'", 1, 7},
    {"var i: Integer; begin if i then ; end.", "Boolean expression required", 1, 26},
    {"var s: set of Integer; begin end.", "Set element type has more than 256 values", 1, 8},
    {"begin CmdParams.Nothing; end.", "'TStringList' has no member 'Nothing'", 1, 17},
    {"procedure P(a: Integer); begin end; begin P; end.", "Wrong number of arguments for 'P'", 1, 43},
    {"procedure P; forward; begin end.", "Routine 'P' is declared forward but has no body", 1, 11},
    {"var i: Integer; begin case i of 1: ; 1: ; end; end.", "Duplicate case label", 1, 38},
    {"uses Missing; begin end.", "Unknown unit 'Missing'", 1, 6},
    // Refused features.
    {"type T = class(TObject) end; begin end.", "Classes cannot be declared in a script", 1, 10},
    {"type T = interface end; begin end.", "Interfaces cannot be declared in a script", 1, 10},
    {"begin goto 1; end.", "'goto' and labels are not supported", 1, 7},
    {"label 1; begin end.", "'goto' and labels are not supported", 1, 1},
    {"type P = ^Integer; begin end.", "Pointers are not supported", 1, 10},
    {"var i: Integer; begin i := @i; end.", "Pointers are not supported", 1, 29},
    {"type R = record case b: Boolean of end; begin end.", "Variant records are not supported", 1, 17},
    // The constructs' own rules.
    {"var i: Integer; begin with i do ; end.", "Record, object or interface type required for 'with'", 1, 28},
    {"type TP = procedure; procedure A; procedure B; begin end; var p: TP; begin p := @B; end; begin end.",
     "Nested routine 'B' cannot be used as a value", 1, 82},
    {"procedure A; procedure B; forward; begin end; begin end.", "Routine 'B' is declared forward but has no body", 1,
     24},
    {"var a: array[1..0] of Integer; begin end.", "Low bound above high bound", 1, 17},
    {"var a: array[0..70000] of Integer; begin end.", "Static array or record of more than 65536 values", 1, 17},
    {"var a: array[0..999, 0..999] of Integer; begin end.", "Static array or record of more than 65536 values", 1, 13},
    {"var a: array[0..2] of Integer; begin a[0] := 'x'; end.", "Incompatible types: 'Char' and 'Integer'", 1, 46},
    {"type TE = (eA, eB); var a: array[TE] of Integer; begin a[1] := 0; end.",
     "Incompatible types: 'Integer' and 'TE'", 1, 58},
    {"procedure P(const a: array of Integer); begin end; var s: array[0..1] of string; begin P(s); end.",
     "Incompatible types: 'array[0..1] of string' and 'array of Integer'", 1, 90},
    {"const A: array[0..2] of Integer = (1, 2); begin end.", "3 values expected, 2 given", 1, 35},
    {"type R = record a: Integer; end; const C: R = (b: 1); begin end.", "'R' has no member 'b'", 1, 48},
    {"var i: Integer; const C: Integer = i; begin end.", "Constant expression required", 1, 36},
    {"const C: Integer = 1; begin C := 2; end.", "Variable required", 1, 29},
    {"procedure P; begin end; procedure P(i: Integer); begin end; begin end.",
     "Routine 'P' is declared again without 'overload'", 1, 35},
    {"procedure P(i: Integer); overload; begin end; procedure P(j: Integer); overload; begin end; begin end.",
     "Duplicate identifier 'P'", 1, 57},
    {"procedure P(i: Integer); overload; begin end; procedure P(s: string); overload; begin end; begin P(1.5); end.",
     "There is no overloaded version of 'P' that can be called with these arguments", 1, 98},
    {"procedure P(i: Integer; s: string = ''); overload; begin end;\n"
     "procedure P(i: Integer; c: Char = 'x'); overload; begin end; begin P(1); end.",
     "Ambiguous overloaded call to 'P'", 2, 68},
    {"procedure P(var i: Integer = 1); begin end; begin end.", "Default value not allowed for parameter 'i'", 1, 28},
    {"procedure P(a, b: Integer = 1); begin end; begin end.", "Default value not allowed for parameter 'b'", 1, 27},
    {"procedure P(a: Integer = 1; b: Integer); begin end; begin end.", "Parameter 'b' needs a default value", 1, 29},
    {"var i: Integer; procedure P(a: Integer = i); begin end; begin end.", "Constant expression required", 1, 42},
    {"procedure P(a: Integer = 1); begin end; begin P(1, 2); end.", "Wrong number of arguments for 'P'", 1, 47},
    {"begin inherited; end.", "'inherited' is allowed only in a routine", 1, 7},
    {"procedure Mine; begin inherited; end; begin end.", "'inherited' needs a routine 'Mine' outside this one", 1,
     23},
    {"procedure Now; begin inherited Nothing; end; begin end.", "'inherited' needs a routine 'Nothing' outside this one",
     1, 32},
    {"begin raise; end.", "'raise' without an exception object outside an exception handler", 1, 7},
    {"procedure P; begin try except on E: Exception do ; end; end; begin raise; end.",
     "'raise' without an exception object outside an exception handler", 1, 68},
    {"var l: TStringList; begin raise l; end.", "Incompatible types: 'TStringList' and 'Exception'", 1, 33},
    {"var f: TNotifyEvent; begin f(nil, nil); end.", "Wrong number of arguments for 'f'", 1, 28},
    {"var f: TNotifyEvent; i: Integer; begin i := f(nil); end.", "'f' gives no value", 1, 45},
    {"procedure P; external 'lib.so'; begin end.", "External routines are not supported", 1, 14},
    {"{$I other.inc} begin end.", "Include directives are not supported; name the unit in 'uses'", 1, 1},
    {"{$INCLUDE other.inc} begin end.", "Include directives are not supported; name the unit in 'uses'", 1, 1},
};

TEST(ScriptDialect, RefusedProgramsReportTheFirstErrorWithItsPlace) {
  for (const TzbRefused& r : kRefused) {
    TzbScriptCompiler c;
    // The same host as for the accepted programs, so an entry is refused for the rule it shows and
    // not because a host name such as CmdParams is unknown.
    zbDeclareTestHost(c);
    EXPECT_FALSE(c.Compile(r.Text)) << r.Text;
    // The checks below read the first message, so an empty list has to end the test here.
    ASSERT_FALSE(c.Messages().empty()) << r.Text;
    EXPECT_EQ(c.Messages()[0].Text, r.Message) << r.Text;
    if (r.Row) {
      EXPECT_EQ(c.Messages()[0].Row, r.Row) << r.Text;
      EXPECT_EQ(c.Messages()[0].Col, r.Col) << r.Text;
    }
    // A refused text leaves no program behind, not even a partial one that a caller might go on to
    // load.
    EXPECT_EQ(c.Program(), nullptr);
  }
}

TEST(ScriptDialect, FirstErrorInTextOrderAndColumnsCountCharacters) {
  // One compiler serves the whole test on purpose: every compile here has to start clean after the
  // failure before it. No host is declared, so even a short name such as a is unknown.
  TzbScriptCompiler c;
  // Two errors: the unknown name on row 2 is reported, not the syntax error after it.
  EXPECT_FALSE(c.Compile("begin\n  a := 1;\n  b := ;\nend."));
  // Exactly one message: compiling stops at the first error, so the missing expression on row 3 is
  // not reported as well.
  ASSERT_EQ(c.Messages().size(), 1u);
  EXPECT_EQ(c.Messages()[0].Row, 2u);
  // A compile error on the third line reports row 3; CR LF and CR end lines as LF does.
  for (const char* text : {"begin\r\n\r\nx; end.", "begin\r\rx; end.", "begin\n\nx; end."}) {
    // In the first text each CR LF pair has to count as one line end. Counting CR and LF
    // separately would put x on row 5 instead of 3.
    EXPECT_FALSE(c.Compile(text));
    EXPECT_EQ(c.Messages()[0].Row, 3u) << text;
    // The line end itself takes no column on the new row, so x stands in column 1.
    EXPECT_EQ(c.Messages()[0].Col, 1u) << text;
  }
  // Columns count characters, not UTF-8 bytes.
  EXPECT_FALSE(c.Compile("var s: string; begin s := 'äöü'; q; end."));
  EXPECT_EQ(c.Messages()[0].Text, "Unknown identifier 'q'");
  // Up to the opening quote there are 26 characters, the quoted text takes 5, then come a
  // semicolon and a space, which puts q at 34. Each of the three umlauts takes two bytes in UTF-8,
  // so counting bytes would give 37.
  EXPECT_EQ(c.Messages()[0].Col, 34u);
  // A compiler stays usable after a failed compile.
  EXPECT_TRUE(c.Compile("begin end."));
  // The message of the failed compile before must not linger after a good one.
  EXPECT_TRUE(c.Messages().empty());
}

TEST(ScriptDialect, BuiltInTypesAreExactlyTheLanguageOnes) {
  // Nothing is declared to the compiler here, so a name that compiles is known to the language
  // itself.
  for (const char* name : {"Byte", "ShortInt", "Word", "SmallInt", "Cardinal", "LongWord", "Integer", "LongInt",
                           "Int64", "Boolean", "Char", "AnsiChar", "WideChar", "string", "AnsiString", "WideString",
                           "UnicodeString", "PChar", "Single", "Double", "Extended", "Currency", "Variant",
                           "IUnknown", "IInterface"}) {
    TzbScriptCompiler c;
    EXPECT_TRUE(c.Compile(std::string("var x: ") + name + "; begin end.")) << name;
  }
  // TDateTime and TObject are used by the accepted programs above, but there the test host
  // supplies them. A bare compiler has to refuse them like any other unknown name.
  for (const char* name : {"Pointer", "TClass", "OleVariant", "TDateTime", "TObject"}) {
    TzbScriptCompiler c;
    EXPECT_FALSE(c.Compile(std::string("var x: ") + name + "; begin end.")) << name;
    EXPECT_EQ(FirstMessage(c), std::string("Unknown type '") + name + "'");
  }
}

// ------------------------------------------------------------------ limits

TEST(ScriptLimits, BadInputIsACompileErrorWithItsPlace) {
  struct TzbCase {
    // A std::string, because most of the texts are generated and some run to megabytes.
    std::string Text;
    const char* Message;
  };
  // 300 levels go clearly past the limit of 256. The parentheses are balanced and the program is
  // otherwise correct, so nothing but the depth can be at fault.
  std::string deepParens = "var i: Integer; begin i := " + std::string(300, '(') + "1" + std::string(300, ')') + "; end.";
  std::string deepBlocks = "begin " + std::string(300 * 6, ' ');
  deepBlocks.clear();
  // The blocks are never closed. The depth error has to come first, at a block past the limit, and
  // not the complaint about the end of the text.
  for (int i = 0; i < 300; ++i) deepBlocks += "begin ";
  std::string deepNot = "var b: Boolean; begin b := ";
  // A chain of prefix operators nests as well, although no bracket is involved: each "not" takes
  // the rest as its operand.
  for (int i = 0; i < 300; ++i) deepNot += "not ";
  deepNot += "b; end.";
  // One character more than the longest identifier allowed; the text with 255 below is the other
  // side of the same bound.
  std::string longIdent = "var " + std::string(256, 'a') + ": Integer; begin end.";
  std::string manyTokens;
  // Room for the whole text up front: 6 characters for the first word and 2 for each of the
  // 1000001 rounds make 2000008.
  manyTokens.reserve(2100000);
  manyTokens = "begin ";
  // The semicolons alone are one more than the token limit. No closing "end." is needed, since the
  // limit is met before the end of the text.
  for (int i = 0; i < 1000001; ++i) manyTokens += "; ";
  // 16 MiB are 16777216 characters. The program takes 10 of them, and the spaces bring the text to
  // 16777217, one too many. Spaces add no tokens, so the token limit cannot be what refuses it.
  std::string longProgram = "begin end." + std::string((16u << 20) + 1 - 10, ' ');
  std::string longChain = "var i: Integer; begin i := i";
  // A flat sum has no parentheses, yet each further + takes the sum so far as its left operand, so
  // the expression grows 5000 operations deep. That is past 4096, and it is reported with a
  // message of its own rather than as nesting of levels.
  for (int i = 0; i < 5000; ++i) longChain += "+i";
  longChain += "; end.";
  // The last two entries are about values, not sizes: 99999999999999999999 is above the largest
  // Int64, 9223372036854775807, and 65536 is one more than a 16-bit character can hold.
  const TzbCase cases[] = {
      {deepParens, "Nesting deeper than 256 levels"},
      {deepBlocks, "Nesting deeper than 256 levels"},
      {deepNot, "Nesting deeper than 256 levels"},
      {longIdent, "Identifier longer than 255 characters"},
      {manyTokens, "Program of more than 1000000 tokens"},
      {longProgram, "Program text longer than 16 MiB"},
      {longChain, "Expression nested deeper than 4096 operations"},
      {"var i: Int64; begin i := 99999999999999999999; end.", "Integer constant out of range"},
      {"var s: string; begin s := #65536; end.", "Integer constant out of range"},
  };
  for (const TzbCase& k : cases) {
    TzbScriptCompiler c;
    // Only the first 60 characters are shown on failure, since some of these texts are megabytes
    // long.
    EXPECT_FALSE(c.Compile(k.Text)) << k.Text.substr(0, 60);
    EXPECT_EQ(FirstMessage(c), k.Message) << k.Text.substr(0, 60);
    // Where exactly a limit is met is left open; the test only asks that a place is given, and
    // rows and columns start at 1.
    EXPECT_GE(c.Messages()[0].Row, 1u);
    EXPECT_GE(c.Messages()[0].Col, 1u);
  }
  // Just inside the bounds compiles.
  std::string ident255 = "var " + std::string(255, 'a') + ": Integer; begin end.";
  // 200 levels stay well below the limit rather than right at it, so this shows that ordinary deep
  // nesting passes, not where the bound lies.
  std::string nested200 = "var i: Integer; begin i := " + std::string(200, '(') + "1" + std::string(200, ')') + "; end.";
  for (const std::string& text : {ident255, nested200}) {
    TzbScriptCompiler c;
    EXPECT_TRUE(c.Compile(text)) << FirstMessage(c);
  }
}

// Two compilers on two threads share nothing: each declares and compiles
// its own host and programs.
TEST(ScriptCompilerThreads, TwoCompilersCompileAtOnce) {
  // The lambda captures nothing and reports through the pointer, so the threads have no variable
  // in common; each gets the address of its own flag.
  auto work = [](int aSeed, bool* aOk) {
    *aOk = true;
    // A new compiler and a new host declaration in each round, so that declaring, and not just
    // compiling, happens on both threads at the same time.
    for (int round = 0; round < 20; ++round) {
      TzbScriptCompiler c;
      zbDeclareTestHost(c);
      // The loop bound differs between the threads and from round to round: seed 1 gives 1 to 20,
      // seed 2 gives 2 to 21. The same compiler then has to refuse a second text, and the message
      // is read only if it did, because && stops at the first false.
      std::string text = "var i: Integer; l: TStringList; begin l := TStringList.Create; for i := 1 to " +
                         std::to_string(aSeed + round) + " do l.Add('x'); end.";
      *aOk = *aOk && c.Compile(text) && !c.Compile("begin y; end.") && c.Messages()[0].Row == 1;
    }
  };
  // The flags live in this test's frame, and the threads write to them through pointers, so both
  // joins have to come before the flags are read and before the test returns.
  bool ok1 = false, ok2 = false;
  std::thread t1(work, 1, &ok1);
  std::thread t2(work, 2, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
