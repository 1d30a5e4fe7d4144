// Running scripts: a table of small programs with what they print, the run
// errors with their places, the bridge into native classes, events back
// into scripts, the limits, and executors on many threads.

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <thread>

#include "tests/script/zbscrExecTestHost.h"

namespace {

using zbScriptTest::TzbHost;

struct TzbCase {
  const char* Text;
  const char* Out;  // the printed values, one a line
};

std::string Lines(std::initializer_list<std::string> aValues) {
  std::string s;
  for (const auto& v : aValues) s += v + "\n";
  return s;
}

const TzbCase kPrograms[] = {
    // Integer kinds wrap at their width; Int64 is exact to its ends.
    {"var b: Byte; i: Integer; s: SmallInt; c: Cardinal; w: Word; begin b := 255; b := b + 1; Print(b);\n"
     "i := 2147483647; i := i + 1; Print(i); s := -32768; s := s - 1; Print(s); c := 0; c := c - 1; Print(c);\n"
     "w := 65535; Inc(w); Print(w); i := 7; Print(i div 2); Print(-7 mod 3); i := 1; Print(i shl 31); end.",
     "0\n-2147483648\n32767\n4294967295\n0\n3\n-1\n-2147483648\n"},
    {"var x: Int64; begin x := 9223372036854775807; Print(x); x := x + 1; Print(x); Print(x div 3); end.",
     "9223372036854775807\n-9223372036854775808\n-3074457345618258602\n"},
    // Currency adds and multiplies exactly where a double would not.
    {"var c, d: Currency; i: Integer; begin c := 123456789012345; d := 0.0001; c := c + d; Print(c);\n"
     "d := 0; for i := 1 to 10 do d := d + 0.1; Print(d); d := 1.5; Print(d * 3); end.",
     "123456789012345.0001\n1\n4.5\n"},
    // Strings of 16-bit characters, indexed from 1.
    {"var s: string; begin s := 'abc'; s[2] := 'X'; Print(s); Print(Length(s)); Print(s[3]); s := s + #$263A;\n"
     "Print(Length(s)); Print(Ord(s[4])); SetLength(s, 2); Print(s + '.'); Print(High(s)); end.",
     "aXc\n3\nc\n4\n9786\naX.\n2\n"},
    // Sets, records copied by value, dynamic arrays shared by reference.
    {"type TE = (eA, eB, eC); TS = set of TE; var s: TS; begin s := [eA, eC]; Include(s, eB); Exclude(s, eA);\n"
     "Print(eB in s); Print(eA in s); Print(s = [eB, eC]); Print([eB] <= s); Print(s * [eA, eB] = [eB]); end.",
     "True\nFalse\nTrue\nTrue\nTrue\n"},
    {"type TR = record a: Integer; b: string; end;\n"
     "procedure Change(r: TR); begin r.a := 9; end;\n"
     "procedure ChangeVar(var r: TR); begin r.a := 8; end;\n"
     "var r, q: TR; begin r.a := 1; r.b := 'x'; q := r; q.a := 2; Change(r); Print(r.a); Print(q.a);\n"
     "ChangeVar(q); Print(q.a); end.",
     "1\n2\n8\n"},
    {"type TA = array of Integer; var a, b: TA; i: Integer; begin SetLength(a, 3);\n"
     "for i := Low(a) to High(a) do a[i] := i * 10; b := a; b[0] := 7; Print(a[0]); SetLength(a, 5);\n"
     "Print(High(a)); Print(a[4] + a[2]); Print(Length(b)); a := nil; Print(Length(a)); end.",
     "7\n4\n20\n3\n0\n"},
    // Enumerations with Ord, Succ, Pred, High and Low of the type.
    {"type TE = (eA, eB, eC); var e: TE; begin e := eA; e := Succ(e); Print(Ord(e)); e := Pred(eC);\n"
     "Print(Ord(e)); Print(Ord(High(TE))); Print(Ord(Low(TE))); Print(e = eB); Print(e < eC); end.",
     "1\n1\n2\n0\nTrue\nTrue\n"},
    // Short-circuit Boolean evaluation.
    {"function T(b: Boolean): Boolean; begin Print('t'); Result := b; end;\n"
     "begin if T(False) and T(True) then Print('x'); if T(True) or T(False) then Print('y'); end.",
     "t\nt\ny\n"},
    // Loops, case, Break, Continue and Exit.
    {"var i, n: Integer; begin n := 0; for i := 1 to 10 do begin if i mod 2 = 0 then Continue; if i > 7 then Break;\n"
     "n := n + i; end; Print(n); i := 0; while True do begin Inc(i); if i = 3 then Break; end; Print(i);\n"
     "repeat Dec(i) until i = 0; Print(i); case n of 1..10: Print('low'); 16: Print('sixteen'); else Print('other');\n"
     "end; for i := 3 downto 2 do Print(i); for i := 2 to 1 do Print('never'); end.",
     "16\n3\n0\nsixteen\n3\n2\n"},
    {"function F(i: Integer): Integer; begin Result := 1; if i > 0 then Exit; Result := 2; end;\n"
     "begin Print(F(1)); Print(F(0)); end.",
     "1\n2\n"},
    // try/finally runs in order on a normal exit, on Exit and on an exception.
    {"procedure P; begin try Print('a'); Exit; finally Print('b'); end; Print('c'); end;\n"
     "var i: Integer; begin P; for i := 1 to 3 do try if i = 2 then Break; finally Print(i); end;\n"
     "try try Raise(1, 'x'); finally Print('f'); end; except Print('e'); end; end.",
     "a\nb\n1\n2\nf\ne\n"},
    // on E: T picks the handler of the most derived class that matches.
    {"begin try Raise(7, 'bad'); except on E: Exception do Print(E.Message); end;\n"
     "try Raise(1, 'x'); except on E: EzbBaseException do Print('not this'); else Print('else'); end; end.",
     "Error 7: bad\nelse\n"},
    // Recursion and var parameters of script routines.
    {"function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end;\n"
     "procedure Twice(var x: Integer); begin x := x * 2; end;\n"
     "var a: array of Integer; begin Print(Fib(15)); SetLength(a, 1); a[0] := 4; Twice(a[0]); Print(a[0]); end.",
     "610\n8\n"},
    // A string extended by a constant, a character or itself; through a var
    // parameter too.
    {"procedure Grow(var x: string); begin x := x + '!'; end;\n"
     "var s, t: string; c: Char; i: Integer; begin s := 'ab'; t := s; s := s + 'c'; Print(t); Print(s);\n"
     "s := s + s; Print(s); c := 'z'; s := s + c; Print(s); t := ''; for i := 1 to 3 do t := t + #65; Print(t);\n"
     "Grow(t); Grow(t); Print(t); end.",
     "ab\nabc\nabcabc\nabcabcz\nAAA\nAAA!!\n"},
    // Loops of one assignment wrap at the target's width.
    {"var b: Byte; i: Integer; w: Word; begin b := 250; for i := 1 to 10 do b := b + 1; Print(b);\n"
     "w := 0; for i := 3 downto 1 do w := w - i; Print(w); Print(i); end.",
     "4\n65530\n1\n"},
    // An array is read as it was before its index was evaluated.
    {"var a: array of Integer; function F: Integer; begin SetLength(a, 1); a[0] := 5; Result := 0; end;\n"
     "begin SetLength(a, 2); a[0] := 1; a[1] := 2; Print(a[F()]); Print(a[0]); Print(Length(a)); end.",
     "1\n5\n1\n"},
    // Calls inside arguments, var parameters into a caller's locals, and
    // locals that start empty in every call.
    {"function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
     "procedure Inc2(var x: Integer); begin x := x + 2; end;\n"
     "procedure Outer; var k: Integer; begin Inc2(k); Inc2(k); Print(k); end;\n"
     "function S(n: Integer): string; var t: string; begin t := t + 'x'; if n > 0 then t := t + S(n - 1);\n"
     "Result := t; end;\n"
     "function C: Integer; var k: Integer; begin k := k + 1; Result := k; end;\n"
     "begin Print(Add(Add(1, 2), Add(Add(3, 4), C))); Outer; Outer; Print(S(3)); Print(C); end.",
     "11\n4\n4\nxxxx\n1\n"},
    // Records stored into arrays are copies; assigning a whole record keeps
    // a var parameter into one of its fields pointing at the field.
    {"type TR = record a: Integer; b: string; end;\n"
     "procedure SetAll(var v: Integer; var r: TR; const s: TR); begin r := s; v := 7; end;\n"
     "var x: array of TR; r, q: TR; begin SetLength(x, 2); r.a := 1; r.b := 'p'; x[0] := r; r.a := 2;\n"
     "x[1] := r; r.b := 'q'; Print(x[0].a); Print(x[1].a); Print(x[1].b); Print(r.b);\n"
     "SetAll(q.a, q, r); Print(q.a); Print(q.b); Print(r.a); end.",
     "1\n2\np\nq\n7\nq\n2\n"},
};

TEST(ScriptExec, ProgramsPrintWhatTheyCompute) {
  for (const TzbCase& c : kPrograms) {
    TzbHost h;
    ASSERT_TRUE(h.Run(c.Text)) << c.Text << "\n" << h.Error();
    EXPECT_EQ(h.Out, c.Out) << c.Text;
  }
}

TEST(ScriptExec, VariantArithmeticIsTheProjectVariants) {
  TzbHost h;
  ASSERT_TRUE(h.Run("var v, w: Variant; i: Integer; begin v := 1; w := '2'; Print(v + w); Print(v * 2.5);\n"
                    "w := 'a'; Print(w + 'b'); Print(v / 4); i := v + 41; Print(i); Print(v = '1'); end."))
      << h.Error();
  EXPECT_EQ(h.Out, Lines({VarToStr(VarAdd(Variant(int32_t(1)), Variant(u"2"))),
                          VarToStr(VarMultiply(Variant(int32_t(1)), Variant(2.5))), "ab",
                          VarToStr(VarDivide(Variant(int32_t(1)), Variant(int32_t(4)))), "42",
                          VarCompareValue(Variant(int32_t(1)), Variant(u"1")) == vrEqual ? "True" : "False"}));
}

struct TzbErrorCase {
  const char* Text;
  std::string Error;
  uint32_t Row, Col;  // of the statement that raised
};

TEST(ScriptExec, UnhandledErrorsEndTheRunWithTheirTextAndPlace) {
  const TzbErrorCase cases[] = {
      {"var a, b: Integer; begin b := 0;\n  a := 1 div b; end.", "Division by zero", 2, 3},
      {"var d: Double; begin d := 0;\n d := 1 / d; end.", "Division by zero", 2, 2},
      {"var s: string; c: Char; begin s := 'ab'; c := s[3]; end.", "Index out of bounds", 1, 42},
      {"var a: array of Integer; begin SetLength(a, 2); a[2] := 1; end.", "Index out of bounds", 1, 49},
      {"begin\n  Raise(7, 'bad');\nend.", "Error 7: bad", 2, 3},
      {"type TE = (eA, eB); var e: TE; begin e := eB; e := Succ(e); end.", "Value 2 is out of the range of TE", 1,
       47},
      {"procedure R; begin R; end; begin R; end.", "Stack overflow", 1, 20},
      {"var a: array of Integer; begin SetLength(a, 2000000000); end.", "Out of memory", 1, 32},
      {"var s: string; begin s := 'x'; while True do s := s + s; end.", "Out of memory", 1, 46},
      // A script handler's own error replaces the one it handled.
      {"begin try Raise(1, 'a'); except Raise(2, 'b'); end; end.", "Error 2: b", 1, 33},
      // An exception raised in a finally block's body leaves from its own place.
      {"begin try\n Raise(1, 'a');\nfinally\n Print(1);\nend; end.", "Error 1: a", 2, 2},
  };
  for (const auto& c : cases) {
    TzbHost h;
    EXPECT_FALSE(h.Run(c.Text)) << c.Text;
    EXPECT_EQ(h.Error(), c.Error) << c.Text;
    EXPECT_EQ(h.Script.ExecErrorRow(), c.Row) << c.Text;
    EXPECT_EQ(h.Script.ExecErrorCol(), c.Col) << c.Text;
  }
}

TEST(ScriptExec, ErrorTextsLiveInOneTable) {
  for (size_t i = 0; i < static_cast<size_t>(TzbScriptRunMsg::Count_); ++i)
    EXPECT_STRNE(zbScriptRunMsgTemplate(static_cast<TzbScriptRunMsg>(i)), "") << i;
  EXPECT_EQ(zbScriptRunMsgText(TzbScriptRunMsg::InvalidClass, "TzbTable", "TzbHTTPRequest"),
            "Invalid class: TzbTable expected, TzbHTTPRequest found");
}

// ---------------------------------------------------------------- loading

TEST(ScriptLoad, AMemberOrRoutineWithoutRunTimeBindingFailsTheLoad) {
  const std::pair<const char*, const char*> cases[] = {
      {"var t: TzbThing; begin t := TzbThing.Create(nil); t.Unbound; end.",
       "Cannot import \"TzbThing.Unbound\": it has no run-time binding"},
      {"var i: Integer; begin i := NotThere; end.", "Cannot import \"NotThere\": it has no run-time binding"},
      {"begin Thing.Title := 'x'; end.", "Cannot import \"TzbThing.Title\": it has no run-time binding"},
  };
  for (const auto& [text, error] : cases) {
    TzbHost h;
    h.Script.SetScript(text);
    EXPECT_FALSE(h.Script.Compile()) << text;
    EXPECT_EQ(h.Script.CompilerMessageCount(), 0u) << text;
    EXPECT_EQ(h.Script.ExecErrorToString(), error) << text;
  }
  // The declaration alone, unused, does not matter.
  TzbHost h;
  EXPECT_TRUE(h.Run("begin Print(1); end.")) << h.Error();
}

TEST(ScriptLoad, UnitsComeFromTheUnknownUnitEventAndAfterExecuteFollowsEveryRun) {
  TzbHost h;
  std::vector<std::string> asked;
  int after = 0;
  h.Script.SetOnUnknownUnit([&](const std::string& aName, std::string& aText) {
    asked.push_back(aName);
    aText = "unit " + aName + "; function Twice(i: Integer): Integer; begin Result := 2 * i; end; end.";
    return true;
  });
  h.Script.SetOnAfterExecute([&](TzbScript&) { ++after; });
  ASSERT_TRUE(h.Run("uses Lib; begin Print(Twice(Length(Thing.Title + 'abc'))); end.")) << h.Error();
  EXPECT_FALSE(h.Run("uses Lib; begin Print(Twice(1) div 0); end."));
  EXPECT_EQ(h.Out, "6\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"Lib", "Lib"}));
  EXPECT_EQ(after, 2);
}

TEST(ScriptLoad, NothingCarriesOverFromOneCompileToTheNext) {
  TzbHost h;
  h.Script.SetOnCompile([&](TzbScript& s) { s.AddRegisteredVariable("Extra", "TzbThing"); });
  h.Script.SetScript("begin Extra.Add(1, 2); end.");
  ASSERT_TRUE(h.Script.Compile());
  h.Script.SetOnCompile({});
  EXPECT_FALSE(h.Script.Compile());
  EXPECT_EQ(h.Script.CompilerErrorToStr(0).find("Extra") != std::string::npos, true) << h.Script.CompilerErrorToStr(0);
}

// ---------------------------------------------------------------- the bridge

TEST(ScriptBridge, ArgumentsAndResultsOfEveryKindCrossIntoNativeCode) {
  TzbHost h;
  ASSERT_TRUE(h.Run(
      "var t: TzbThing; a: Integer; s: string; p: TPoint; c: TColors; n: IzbCounter; o: TObject; begin\n"
      "  t := TzbThing.Create(nil); Print(t.Add(2, 3));\n"
      "  a := 4; s := 'x'; t.Swap(a, s); Print(a); Print(s);\n"
      "  Print(t.Join(['a', 'b', 'c'])); Print(t.Kinds([1, 'x', True, 2.5]));\n"
      "  p.x := 1; p.y := 2; p := t.Move(p, 10); Print(p.x); Print(p.y);\n"
      "  c := t.Colors; Print(clBlue in c); Print(clGreen in c);\n"
      "  Print(Ord(t.Color)); t.Color := clBlue; Print(Ord(t.Color));\n"
      "  t[2] := 'two'; Print(t.Items[2]); t.Secret := 'hidden';\n"
      "  n := t.Counter; Print(n.Next); Print(n.Next); n := nil;\n"
      "  o := TzbSpecialThing.Create(nil); Print(TzbThing(o).Name); Print(o is TzbSpecialThing); Print(o.ClassName);\n"
      "  Print(t is TzbSpecialThing); o.Free; t.Free;\n"
      "end."))
      << h.Error();
  EXPECT_EQ(h.Out, Lines({"5", "8", "x!", "a,b,c", "Integer:1;OleStr:x;Boolean:True;Double:2.5;", "11",
                          "-8", "True", "False", "1", "2", "two", "1", "2", "special", "True", "TzbSpecialThing",
                          "False"}));
  EXPECT_EQ(zbScriptTest::gCountersAlive.load(), 0);
}

TEST(ScriptBridge, WrongClassesFreedObjectsAndNativeErrorsBecomeScriptErrors) {
  const std::pair<const char*, const char*> cases[] = {
      // A cast that lies: the member checks the object and calls nothing.
      {"var o: TObject; begin o := Comp; TzbThing(o).Add(1, 2); end.",
       "Invalid class: TzbThing expected, TComponent found"},
      {"var o: TObject; begin o := List; TzbThing(o).Color := clRed; end.",
       "Invalid class: TzbThing expected, TStringList found"},
      {"var l: TStringList; m: TStringList; begin l := TStringList.Create; m := l; l.Free; m.Add('x'); end.",
       "Object was freed"},
      {"var l: TStringList; begin l := TStringList.Create; l.Free; l.Free; end.", "Object was freed"},
      // An argument that frees the object the method is called on.
      {"var l: TStringList; function Kill: string; begin l.Free; Result := 'x'; end;\n"
       "begin l := TStringList.Create; l.Add(Kill); end.",
       "Object was freed"},
      // The host's own objects are not the script's to free.
      {"begin List.Free; end.", "Invalid pointer operation"},
      {"var t: TzbThing; begin t := nil; t.Add(1, 2); end.", "Nil object reference"},
      {"begin Thing.Boom; end.", "Unexpected exception: boom"},
      {"var c: TColor; begin c := Thing.Broken; end.", "Value 7 is out of the range of TColor"},
      {"begin Thing.Color := TColor(5); end.", "Value 5 is out of the range of TColor"},
      {"var o: TObject; s: TStringList; begin o := Comp; s := o as TStringList; end.", "Invalid class typecast"},
  };
  for (const auto& [text, error] : cases) {
    TzbHost h;
    EXPECT_FALSE(h.Run(text)) << text;
    EXPECT_EQ(h.Error(), error) << text;
  }
}

TEST(ScriptBridge, NativeExceptionsKeepClassTextAndCodeAndLeaveVarArgumentsAlone) {
  TzbHost h;
  ASSERT_TRUE(h.Run("var t: TzbThing; a: Integer; begin t := TzbThing.Create(nil); a := 1;\n"
                    "  try t.Fail(a); except on E: Exception do Print('base');\n"
                    "    on E: EzbBaseException do begin Print(E.ClassName); Print(E.Message); end; end;\n"
                    "  Print(a); t.Free; end."))
      << h.Error();
  EzbBaseException expected(7, std::string("thing failed"));
  EXPECT_EQ(h.Out, Lines({"EzbBaseException", expected.Message(), "1"}));
}

// ---------------------------------------------------------------- events

TEST(ScriptEvents, ANativeObjectCallsTheScriptsRoutine) {
  TzbSimpleOutputCache cache(nullptr);
  TzbHost h;
  h.Script.SetOnCompile([&](TzbScript& s) {
    s.AddFunction([&h](const Variant& v) { h.Out += VarToStr(v) + "\n"; }, "procedure Print(v: Variant)");
    s.AddRegisteredVariable("Cache", "TzbSimpleOutputCache");
  });
  h.Script.SetScript(
      "procedure Flushed(aSender: TObject; const aText: string); begin Print('flushed ' + aText); end;\n"
      "procedure Fails(aSender: TObject; const aText: string); begin Raise(3, aText); end;\n"
      "begin Cache.OnFlush := @Flushed; Print(Cache.OnFlush = @Flushed); Cache.Write('a'); Cache.Flush;\n"
      "  Cache.OnFlush := @Fails; end.");
  ASSERT_TRUE(h.Script.Compile()) << h.Error();
  ASSERT_TRUE(h.Script.SetVarToInstance("Cache", &cache));
  ASSERT_TRUE(h.Script.Execute()) << h.Error();
  EXPECT_EQ(h.Out, Lines({"True", "flushed a"}));
  // A script error inside the event reaches the native caller.
  cache.Write("b");
  try {
    cache.Flush();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error 3: b");
  }
  // Once the program is gone the event does nothing.
  h.Script.SetScript("begin end.");
  ASSERT_TRUE(h.Script.Compile());
  EXPECT_NO_THROW(cache.Flush());
  cache.Write("c");
  {
    TzbHost gone;
    gone.Script.SetOnCompile([&](TzbScript& s) { s.AddRegisteredVariable("Cache", "TzbSimpleOutputCache"); });
    gone.Script.SetScript(
        "procedure F(aSender: TObject; const aText: string); begin Raise(1, 'late'); end;\n"
        "begin Cache.OnFlush := @F; end.");
    ASSERT_TRUE(gone.Script.Compile());
    gone.Script.SetVarToInstance("Cache", &cache);
    ASSERT_TRUE(gone.Script.Execute());
  }
  EXPECT_NO_THROW(cache.Flush());
  EXPECT_EQ(cache.Text(), "");
}

TEST(ScriptEventThreads, ACallFromAnotherThreadWaitsForTheRunningScript) {
  TzbSimpleOutputCache cache(nullptr);
  std::thread other;
  TzbHost h;
  h.Script.SetOnCompile([&](TzbScript& s) {
    s.AddFunction([&h](const Variant& v) { h.Out += VarToStr(v) + "\n"; }, "procedure Print(v: Variant)");
    s.AddRegisteredVariable("Cache", "TzbSimpleOutputCache");
    s.AddFunction([&] { other = std::thread([&] { cache.Flush(); }); }, "procedure FlushElsewhere");
  });
  h.Script.SetScript(
      "procedure Flushed(aSender: TObject; const aText: string); begin Print('event ' + aText); end;\n"
      "var i: Integer; begin Cache.OnFlush := @Flushed; Cache.Write('x'); FlushElsewhere;\n"
      "  for i := 1 to 1000 do ; Print('main done'); end.");
  ASSERT_TRUE(h.Script.Compile()) << h.Error();
  h.Script.SetVarToInstance("Cache", &cache);
  ASSERT_TRUE(h.Script.Execute()) << h.Error();
  other.join();
  EXPECT_EQ(h.Out, Lines({"main done", "event x"}));
}

// ---------------------------------------------------------------- limits

TEST(ScriptLimits, AHostCheckEndsARunThatNoHandlerCatches) {
  TzbHost h;
  int checks = 0;
  h.Script.SetScript("begin try while True do ; except Print('caught'); end; end.");
  ASSERT_TRUE(h.Script.Compile());
  h.Script.Exec().SetCheck([&] {
    if (++checks == 3) throw Exception("Time limit reached");
  });
  EXPECT_FALSE(h.Script.Execute());
  EXPECT_EQ(h.Script.ExecErrorToString(), "Time limit reached");
  EXPECT_EQ(h.Out, "");
  EXPECT_EQ(checks, 3);
}

// Runs aBody on a thread with a stack of its own size, so that the call
// depth, not the native stack, is what a deep recursion meets first.
template <class F>
void OnLargeStack(F aBody) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512u << 20);
  pthread_t thread;
  auto run = [](void* aArg) -> void* {
    (*static_cast<F*>(aArg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &aBody), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ScriptLimits, TheCallDepthEndsAtTwoThousandFrames) {
  const char* text =
      "function D(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := D(n - 1) + 1; end;\n"
      "var n: Integer; begin n := %d; Print(D(n)); end.";
  for (int depth : {1999, 2000}) {
    OnLargeStack([&] {
      TzbHost h;
      char program[512];
      std::snprintf(program, sizeof(program), text, depth);
      bool ok = h.Run(program);
      // D(n) runs n + 1 frames.
      EXPECT_EQ(ok, depth < 2000) << depth;
      EXPECT_EQ(ok ? h.Out : h.Error(), ok ? std::to_string(depth) + "\n" : "Stack overflow") << depth;
    });
  }
  // On an ordinary stack the interpreter stops before the stack runs out.
  TzbHost h;
  EXPECT_FALSE(h.Run("procedure R(s: string); begin R(s + 'x'); end; begin R(''); end."));
  EXPECT_EQ(h.Error(), "Stack overflow");
}

TEST(ScriptExec, CallFunctionRunsARoutineOfTheCompiledProgram) {
  TzbHost h;
  h.Script.SetScript(
      "var Calls: Integer;\n"
      "function Twice(x: Integer; const s: string): string; begin Inc(Calls); Result := s + IntToStr2(x * 2); end;\n"
      "function IntToStr2(i: Integer): string; begin Result := '#'; end;\n"
      "begin end.");
  // Routines must be declared before use: the text above does not compile.
  EXPECT_FALSE(h.Script.Compile());
  h.Script.SetScript(
      "var Calls: Integer;\n"
      "function Twice(x: Integer; const s: string): Variant; begin Inc(Calls); Result := x * 2; end;\n"
      "function Count: Integer; begin Result := Calls; end;\n"
      "procedure Fail; begin Raise(5, 'no'); end;\n"
      "begin end.");
  ASSERT_TRUE(h.Script.Compile()) << h.Error();
  EXPECT_EQ(h.Script.CallFunction("Twice", {Variant(int32_t(21)), Variant("x")}).AsInteger(), 42);
  EXPECT_EQ(h.Script.CallFunction("twice", {Variant(int32_t(1)), Variant("x")}).AsInteger(), 2);
  EXPECT_EQ(h.Script.CallFunction("Count", {}).AsInteger(), 2);
  EXPECT_THROW(h.Script.CallFunction("Fail", {}), Exception);
  EXPECT_EQ(h.Script.ExecErrorToString(), "Error 5: no");
  EXPECT_THROW(h.Script.CallFunction("Missing", {}), Exception);
  EXPECT_THROW(h.Script.CallFunction("Count", {Variant(1)}), Exception);
}

TEST(ScriptExecThreads, EightExecutorsRunAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> outs(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &outs] {
      TzbHost h;
      std::string text = "var i, n: Integer; l: TStringList; begin n := 0; l := TStringList.Create;\n"
                         "for i := 1 to 2000 do begin n := n + i * " + std::to_string(t) +
                         "; l.Add('x'); end; Print(n); Print(l.Count); l.Free; end.";
      if (h.Run(text)) outs[t] = h.Out;
      else outs[t] = h.Error();
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(outs[t], Lines({std::to_string(2001000 * t), "2000"})) << t;
}

}  // namespace
