// The standard units as scripts see them: each routine gives what the
// platform's routine of its name gives, and the classes work on their native
// objects.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "script/zbscrBinding.h"
#include "script/zbscrScript.h"
#include "script/zbscrStdClasses.h"

namespace {

// A page processor's imports of the standard units, and Print.
struct TzbStdHost {
  TzbScript Script;
  std::string Out;
  // aHost is captured by reference in both import callbacks, so it must outlive this object; a
  // temporary would not do. Both callbacks take the same host and the same unit list, which keeps
  // what the compiler accepts in step with what the executor can call.
  explicit TzbStdHost(const TzbBindingHost& aHost = kzbHostScriptProcessor) {
    Script.SetOnCompImport(
        [&aHost](TzbScript&, TzbScriptCompiler& c) { zbBindingCompImport(aHost, zbScriptStdUnits(), c); });
    Script.SetOnExecImport([&aHost](TzbScript&, TzbScriptExec& x, TzbScriptClassImporter& im) {
      zbBindingExecImport(aHost, zbScriptStdUnits(), x, im);
    });
    Script.SetOnCompile([this](TzbScript& s) {
      s.AddFunction([this](const Variant& v) { Out += VarToStr(v) + "\n"; }, "procedure Print(v: Variant)");
    });
  }
  // Clearing Out first makes each run's output stand alone, so one host can serve many scripts. A
  // text that does not compile is never executed, and after a failing run Out still holds the
  // lines printed before the failure.
  bool Run(const std::string& aText) {
    Out.clear();
    Script.SetScript(aText);
    return Script.Compile() && Script.Execute();
  }
  std::string Error() {
    // A compile that left messages is reported with the prefix, which lets a test tell a refused
    // text from a failed run.
    if (Script.CompilerMessageCount() > 0) return "compile: " + Script.CompilerErrorToStr(0);
    return Script.ExecErrorToString();
  }
};

struct TzbExprCase {
  const char* Expr;
  std::string Expected;
};

// Some expected values come from the native routine, others are spelled out to pin edge cases.
// StrToInt reads a $ prefix as hexadecimal and skips a leading space, so '$10' and ' 7' give 16 +
// 7 = 23. IntToHex's second argument is a least width: -1 with 2 still gives all eight digits.
// UpperCase and LowerCase change ASCII letters and leave the accented ones alone.
TEST(ScriptStdUnits, SystemUtilitiesGiveThePlatformsResults) {
  // Copy counts characters, not bytes: the three taken from position 2 begin with a two-byte
  // letter. A start of 0 acts as 1, the count is cut at the end, and a start past the end gives
  // nothing. Pos gives 0 for an empty or missing needle, so 3, 0 and 0 read as 300. Replaced text
  // is not searched again, so 'aaa' with 'aa' for 'a' ends at six letters. The expected UpperCase
  // text is split into two literals because an 'a' right after \xa9 would be read as another hex
  // digit.
  const TzbExprCase cases[] = {
      {"IntToStr(-42)", IntToStr(-42)},
      {"StrToInt('$10') + StrToInt(' 7')", "23"},
      {"StrToIntDef('1q', 9)", "9"},
      {"StrToIntDef('12', 9)", "12"},
      {"IntToHex(255, 4)", "00FF"},
      {"IntToHex(-1, 2)", "FFFFFFFF"},
      {"FloatToStr(0.1)", FloatToStr(0.1L)},
      {"FloatToStr(StrToFloat('2.5') * 2)", "5"},
      {"Format('%d|%s|%.2f|%x', [3, 'ab', 1.5, 255])", Format("%d|%s|%.2f|%x", {3, "ab", 1.5, 255})},
      {"'[' + Trim(#9'  a b '#13#10) + ']'", "[a b]"},
      {"'[' + TrimLeft('  a ') + '|' + TrimRight('  a ') + ']'", "[a |  a]"},
      {"UpperCase('aZ\xc3\xa9') + LowerCase('Az\xc3\x89')", "AZ\xc3\xa9" "az\xc3\x89"},
      {"CompareText('abc', 'ABD') < 0", "True"},
      {"SameText('Abc', 'aBC')", "True"},
      {"Copy('h\xc3\xa9llo', 2, 3) + '|' + Copy('abc', 0, 2) + '|' + Copy('abc', 3, 9) + '|' + Copy('abc', 4, 1)",
       "\xc3\xa9ll|ab|c|"},
      {"IntToStr(Pos('l', 'hello')) + IntToStr(Pos('', 'a')) + IntToStr(Pos('z', 'a'))", "300"},
      {"StringReplace('aXbxc', 'x', '-', [])", "aXb-c"},
      {"StringReplace('aXbxc', 'x', '-', [rfReplaceAll, rfIgnoreCase])", "a-b-c"},
      {"StringReplace('aaa', 'a', 'aa', [rfReplaceAll])", "aaaaaa"},
      {"QuotedStr('it''s')", "'it''s'"},
      {"ExtractFileName('/srv/pages/a.zbscript') + '|' + ExtractFilePath('/srv/pages/a.zbscript')",
       "a.zbscript|/srv/pages/"},
      {"ExtractFileName('plain') + '|' + ExtractFilePath('plain')", "plain|"},
      {"IncludeTrailingPathDelimiter('/srv') + IncludeTrailingPathDelimiter('/srv/')", "/srv//srv/"},
      {"VarIsNull(Null)", "True"},
      {"VarIsNull(Unassigned)", "False"},
  };
  TzbStdHost h;
  for (const TzbExprCase& k : cases) {
    ASSERT_TRUE(h.Run(std::string("begin Print(") + k.Expr + "); end.")) << k.Expr << ": " << h.Error();
    EXPECT_EQ(h.Out, k.Expected + "\n") << k.Expr;
  }
  // Positions out of range raise nothing: Delete at 9 leaves the three letters 'aef' as they are,
  // Insert at 0 puts its text in front and Insert at 99 puts it at the end.
  ASSERT_TRUE(h.Run("var s: string; begin s := 'abcdef'; Delete(s, 2, 3); Print(s); Delete(s, 9, 1); Print(s);\n"
                    "  Insert('XY', s, 2); Print(s); Insert('<', s, 0); Insert('>', s, 99); Print(s); end."))
      << h.Error();
  EXPECT_EQ(h.Out, "aef\naef\naXYef\n<aXYef>\n");
  // The platform's conversion errors reach the script as exceptions.
  ASSERT_TRUE(h.Run("begin try StrToInt('x'); except on E: Exception do Print('caught'); end;\n"
                    "  try Format('%d', ['a']); except on E: Exception do Print('caught'); end; end."))
      << h.Error();
  // Once for text that is no number, once for a string handed to %d.
  EXPECT_EQ(h.Out, "caught\ncaught\n");
}

TEST(ScriptStdUnits, DatesAndTimesUseTheProcessClock) {
  // A leap day with an afternoon hour and 600 milliseconds: each of the seven parts decoded below
  // has a value of its own, so mixed-up var parameters would show.
  const TDateTime stamp = EncodeDate(2024, 2, 29) + EncodeTime(13, 4, 5, 600);
  // Static, so the lambda below can read it without a capture.
  static TDateTime gStamp;
  gStamp = stamp;
  // The old source is kept because the replacement outlasts this call and must be undone before
  // the test ends.
  TzbNowSource previous = zbSetNowSource([] { return gStamp; });
  TzbStdHost h;
  // The result is kept instead of asserted here: ASSERT_TRUE leaves the test on failure and would
  // skip the restoring call, so later tests would see a stopped clock. The script compares Date
  // with a bare EncodeDate, which holds only if Date drops the time of day, and the 29th of
  // February 2023 has to raise.
  bool ok = h.Run(
      "var y, m, d, hh, mm, ss, ms: Word; t: TDateTime; begin\n"
      "  DecodeDate(Now, y, m, d); Print(y); Print(m); Print(d);\n"
      "  DecodeTime(Time, hh, mm, ss, ms); Print(hh); Print(mm); Print(ss); Print(ms);\n"
      "  Print(Date = EncodeDate(2024, 2, 29));\n"
      "  Print(FormatDateTime('yyyy-mm-dd hh:nn:ss', Now));\n"
      "  Print(DateToStr(Now)); Print(TimeToStr(Now)); Print(DateTimeToStr(Now));\n"
      "  t := StrToDateTime(DateTimeToStr(EncodeDate(2001, 12, 31) + EncodeTime(1, 2, 3, 0)));\n"
      "  Print(FormatDateTime('yyyy-mm-dd hh:nn:ss', t));\n"
      "  try EncodeDate(2023, 2, 29); except on E: Exception do Print('bad date'); end;\n"
      "end.");
  zbSetNowSource(previous);
  ASSERT_TRUE(ok) << h.Error();
  // The three texts printed without a picture are taken from the native routines; those with a
  // picture are spelled out. In the picture nn stands for minutes, as mm is the month.
  EXPECT_EQ(h.Out, "2024\n2\n29\n13\n4\n5\n600\nTrue\n2024-02-29 13:04:05\n" + DateToStr(stamp) + "\n" +
                       TimeToStr(stamp) + "\n" + DateTimeToStr(stamp) + "\n2001-12-31 01:02:03\nbad date\n");
}

TEST(ScriptStdUnits, StringListsComponentsAndLists) {
  TzbStdHost h;
  // The list starts as c=3, b=2, a=1, since Insert at 0 goes in front. Setting Values for the
  // unknown name d appends d=4 at index 3. Sorted is turned off before AddObject, so 'obj' goes to
  // the end, where Count - 1 finds it. s and c are the same object, so Assign through s gives c
  // the four lines of l, and ClassName names the real class, not the declared TStrings.
  ASSERT_TRUE(h.Run(
      "var l, c: TStringList; s: TStrings; o: TObject; begin\n"
      "  l := TStringList.Create; l.Add('b=2'); l.Add('a=1'); l.Insert(0, 'c=3');\n"
      "  Print(l.Count); Print(l[0]); Print(l.Strings[2]); Print(l.Names[1]); Print(l.Values['a']);\n"
      "  l.Values['d'] := '4'; Print(l.IndexOfName('d')); Print(l.IndexOf('b=2'));\n"
      "  l.Delete(0); l[0] := 'B=2'; Print(l.CommaText);\n"
      "  l.Sorted := True; Print(l.Text);\n"
      "  o := TObject.Create; l.Sorted := False; l.AddObject('obj', o); Print(l.Objects[l.Count - 1].ClassName);\n"
      "  c := TStringList.Create; c.CommaText := 'x,\"y z\"'; Print(c.Count); Print(c[1]);\n"
      "  s := c; s.Assign(l); Print(c.Count); Print(s.ClassName);\n"
      "  c.Clear; Print(c.Count);\n"
      "  try Print(l[99]); except on E: Exception do Print('index'); end;\n"
      "  o.Free; l.Free; c.Free;\n"
      "end."))
      << h.Error();
  // Text ends each line, the last one too, with CR LF, and Print adds its own line feed, hence the
  // extra one before TObject. B=2 comes between a=1 and d=4, so the sort ignores case.
  EXPECT_EQ(h.Out,
            "3\nc=3\na=1\nb\n1\n3\n1\nB=2,a=1,d=4\na=1\r\nB=2\r\nd=4\r\n\nTObject\n2\ny z\n4\nTStringList\n0\nindex\n");

  // p is k's owner, so k shows up in p.Components, and the script frees only p at the end.
  // FindComponent ignores case and gives nil for an unknown name, while an index past the last
  // component raises.
  ASSERT_TRUE(h.Run(
      "var p, k: TComponent; l: TList; ol: TObjectList; begin\n"
      "  p := TComponent.Create(nil); p.Name := 'Parent';\n"
      "  k := TComponent.Create(p); k.Name := 'Child';\n"
      "  Print(p.ComponentCount); Print(p.Components[0].Name); Print(k.Owner.Name);\n"
      "  Print(p.FindComponent('CHILD') = k); Print(p.FindComponent('none') = nil);\n"
      "  try Print(p.Components[1].Name); except on E: Exception do Print('index'); end;\n"
      "  l := TList.Create; Print(l.Count); l.Free;\n"
      "  ol := TObjectList.Create; Print(ol.Count); ol.Free;\n"
      "  p.Free;\n"
      "end."))
      << h.Error();
  EXPECT_EQ(h.Out, "1\nChild\nParent\nTrue\nTrue\nindex\n0\n0\n");
}

// Files are the server's own: scripts write and read them with its rights,
// and what they write is read back here by a reader of our own.
TEST(ScriptStdUnits, FilesAndStreams) {
  // The process id keeps test processes running at the same time out of each other's folder.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zbscr_std_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The trailing slash lets file names be appended directly, and it also puts the existence checks
  // on a folder path that ends in one.
  const std::string d = dir.string() + "/";
  TzbStdHost h;
  // FileExists is false for a folder and DirectoryExists for a file, so the first four lines are
  // True, True, False, False. Setting the memory stream's Size to 3 cuts it before it is saved, so
  // short.txt keeps the first three bytes. Opening a missing file raises, for a stream and for a
  // list.
  ASSERT_TRUE(h.Run(
      "var l: TStringList; f: TFileStream; m: TMemoryStream; begin\n"
      "  l := TStringList.Create; l.Add('one'); l.Add('tw\xc3\xb6'); l.SaveToFile('" + d + "list.txt'); l.Free;\n"
      "  Print(FileExists('" + d + "list.txt')); Print(DirectoryExists('" + d + "'));\n"
      "  Print(FileExists('" + d + "')); Print(DirectoryExists('" + d + "list.txt'));\n"
      "  l := TStringList.Create; l.LoadFromFile('" + d + "list.txt'); Print(l.Count); Print(l[1]); l.Free;\n"
      "  f := TFileStream.Create('" + d + "list.txt', fmOpenRead); Print(f.Size); f.Position := 2;\n"
      "  Print(f.Position); f.Free;\n"
      "  m := TMemoryStream.Create; m.LoadFromFile('" + d + "list.txt'); Print(m.Size);\n"
      "  m.Size := 3; m.SaveToFile('" + d + "short.txt'); m.Free;\n"
      "  try f := TFileStream.Create('" + d + "missing.txt', fmOpenRead); except on E: Exception do Print('no file'); end;\n"
      "  l := TStringList.Create;\n"
      "  try l.LoadFromFile('" + d + "missing.txt'); except on E: Exception do Print('no list'); end; l.Free;\n"
      "end."))
      << h.Error();
  std::ifstream in(d + "list.txt", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  TStringList expected;
  expected.Add("one");
  expected.Add("tw\xc3\xb6");
  EXPECT_EQ(bytes.str(), expected.Text());
  std::ifstream shortIn(d + "short.txt", std::ios::binary);
  std::stringstream shortBytes;
  shortBytes << shortIn.rdbuf();
  EXPECT_EQ(shortBytes.str(), "one");
  // Counted from the native text rather than typed in: with CR LF ends, 'one' takes 5 bytes and
  // the second line, whose last letter is two bytes long, takes 6. The file stream and the memory
  // stream must both report this total.
  const std::string size = std::to_string(expected.Text().size());
  EXPECT_EQ(h.Out, "True\nTrue\nFalse\nFalse\n2\ntw\xc3\xb6\n" + size + "\n2\n" + size + "\nno file\nno list\n");
  std::filesystem::remove_all(dir);
}

// Folders and files made and removed as the server would: a relative path
// resolves against the server's current folder; DeleteFile removes files,
// never folders, and says whether it did.
TEST(ScriptStdUnits, ForceDirectoriesAndDeleteFile) {
  const std::string rel = "zbscr_dirs_" + std::to_string(::getpid());
  // The same folder by its full path. The script makes it by the relative name and checks it by
  // this one, which shows where the relative name was resolved.
  const std::filesystem::path abs = std::filesystem::current_path() / rel;
  std::filesystem::remove_all(abs);
  const std::string d = abs.string() + "/";
  TzbStdHost h;
  // ForceDirectories says True for a folder that is already there and False for an empty name.
  // DeleteFile refuses the folder a/b, which still exists afterwards; it removes f.txt by the
  // relative name, and says False when asked again because the file is gone.
  ASSERT_TRUE(h.Run("var l: TStringList; begin\n"
                    "  Print(ForceDirectories('" + rel + "/a/b')); Print(DirectoryExists('" + d + "a/b'));\n"
                    "  Print(ForceDirectories('" + d + "a/b')); Print(ForceDirectories(''));\n"
                    "  l := TStringList.Create; l.Add('x'); l.SaveToFile('" + d + "a/f.txt'); l.Free;\n"
                    "  Print(DeleteFile('" + d + "a/b')); Print(DirectoryExists('" + d + "a/b'));\n"
                    "  Print(DeleteFile('" + rel + "/a/f.txt')); Print(FileExists('" + d + "a/f.txt'));\n"
                    "  Print(DeleteFile('" + d + "a/f.txt')); end."))
      << h.Error();
  EXPECT_EQ(h.Out, "True\nTrue\nTrue\nFalse\nFalse\nTrue\nTrue\nFalse\nFalse\n");
  std::filesystem::remove_all(abs);
}

// Programs of the dialect as ordinary scripts write them, each with what it
// prints: the constructs of the language and the routines and classes of the
// standard units.
struct TzbScriptCase {
  const char* Name;
  const char* Text;
  // Compared whole, so the line feed Print adds after each value belongs in it.
  const char* Out;
};

// Some results need working out. Sum(2) adds k * n for k from 1 to 3, 2 + 4 + 6 = 12, with n read
// from two routines further out. Round goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4,
// but FormatFloat rounds a half away from zero, so -2.25 prints as (2.3). IncMonth stops at the
// month's last day: 31 January 2024 plus one month is 29 February. Find('kiwi') fails but still
// sets i to 2, the place where it would go.
const TzbScriptCase kLanguageCases[] = {
    {"raise with an exception object",
     "begin try raise Exception.Create('boom'); except on E: Exception do Print(E.Message + '|' + E.ClassName); end;\n"
     "end.",
     "boom|Exception\n"},
    {"a bare raise raises the handled exception again",
     "procedure Inner; begin\n"
     "  try raise Exception.Create('inner'); except on E: Exception do begin Print('seen ' + E.Message); raise; end; end;\n"
     "end;\n"
     "begin try Inner; except on X: Exception do Print('outer ' + X.Message); end;\n"
     "  try try StrToInt('q'); except raise; end; except Print('native again'); end; end.",
     "seen inner\nouter inner\nnative again\n"},
    {"finally runs on the way of a raise",
     "begin try try raise Exception.Create('x'); finally Print('finally'); end;\n"
     "  except on E: Exception do Print('caught ' + E.Message); end; end.",
     "finally\ncaught x\n"},
    {"static arrays copy by value and check their bounds",
     "type TE = (eRed, eGreen, eBlue);\n"
     "var a, b: array[1..3] of Integer; n: array[TE] of string; m: array[0..1, 0..2] of Integer; i, j: Integer;\n"
     "begin for i := Low(a) to High(a) do a[i] := i * 10;\n"
     "  b := a; b[1] := 99; Print(IntToStr(a[1]) + ' ' + IntToStr(b[1]) + ' ' + IntToStr(Length(a)));\n"
     "  n[eGreen] := 'g'; Print(n[eGreen] + '|' + n[eRed] + '|' + IntToStr(Ord(High(n))));\n"
     "  for i := 0 to 1 do for j := 0 to 2 do m[i, j] := i * 3 + j; Print(m[1][2] + m[0, 1]);\n"
     "  i := 4; try a[i] := 1; except on E: Exception do Print(E.Message); end; end.",
     "10 99 3\ng||2\n6\nIndex out of bounds\n"},
    {"a static array passed as an open array, and records in one",
     "type TP = record Name: string; Age: Integer; end;\n"
     "function Total(const v: array of Integer): Integer; var i: Integer;\n"
     "begin Result := 0; for i := 0 to High(v) do Result := Result + v[i]; end;\n"
     "var a: array[5..7] of Integer; people: array[0..1] of TP;\n"
     "begin a[5] := 1; a[6] := 2; a[7] := 3; Print(Total(a));\n"
     "  people[1].Name := 'Bo'; people[1].Age := 4; Print(people[1].Name + IntToStr(people[1].Age) +\n"
     "  IntToStr(people[0].Age)); end.",
     "6\nBo40\n"},
    {"typed constants of every kind",
     "type TE = (eA, eB, eC); TP = record X, Y: Integer; end;\n"
     "const Names: array[TE] of string = ('alpha', 'beta', 'gamma'); Origin: TP = (X: 3; Y: 4);\n"
     "  Limit: Integer = 10; Grid: array[0..1, 0..1] of Integer = ((1, 2), (3, 4));\n"
     "function Counter: Integer; const Base: Integer = 100; begin Result := Base + 1; end;\n"
     "begin Print(Names[eB] + ' ' + IntToStr(Origin.X * Origin.Y) + ' ' + IntToStr(Limit) + ' ' +\n"
     "  IntToStr(Grid[1, 0]) + ' ' + IntToStr(Counter)); end.",
     "beta 12 10 3 101\n"},
    {"nested routines reach the locals around them",
     "function Fib(n: Integer): Integer;\n"
     "  var memo: array[0..30] of Integer;\n"
     "  function Go(k: Integer): Integer;\n"
     "  begin\n"
     "    if k < 2 then begin Result := k; Exit; end;\n"
     "    if memo[k] = 0 then memo[k] := Go(k - 1) + Go(k - 2);\n"
     "    Result := memo[k];\n"
     "  end;\n"
     "begin Result := Go(n); end;\n"
     "function Sum(n: Integer): Integer;\n"
     "  var total: Integer;\n"
     "  procedure AddAll;\n"
     "    procedure AddOne(k: Integer); begin total := total + k * n; end;\n"
     "    var i: Integer;\n"
     "  begin for i := 1 to 3 do AddOne(i); end;\n"
     "begin total := 0; AddAll; Result := total; end;\n"
     "begin Print(Fib(20)); Print(Sum(2)); end.",
     "6765\n12\n"},
    {"with names the members of records and objects",
     "type TP = record X, Y: Integer; end;\n"
     "var p: TP; l: TStringList;\n"
     "begin with p do begin X := 1; Y := X + 1; end; Print(IntToStr(p.X) + ',' + IntToStr(p.Y));\n"
     "  l := TStringList.Create; with l do begin Add('a'); Add('b'); Print(Count); end;\n"
     "  with p, l do Print(IntToStr(X) + Strings[1]); l.Free; end.",
     "1,2\n2\n1b\n"},
    {"default parameters and overloads",
     "function Greet(const Name: string; const Greeting: string = 'Hello'): string;\n"
     "begin Result := Greeting + ', ' + Name; end;\n"
     "function Describe(i: Integer): string; overload; begin Result := 'int ' + IntToStr(i); end;\n"
     "function Describe(const s: string): string; overload; begin Result := 'text ' + s; end;\n"
     "function Describe(x: Extended): string; overload; begin Result := 'real'; end;\n"
     "function Describe(a, b: Integer): string; overload; begin Result := 'pair'; end;\n"
     "begin Print(Greet('Ann')); Print(Greet('Bo', 'Hi')); Print(Describe(3)); Print(Describe('x'));\n"
     "  Print(Describe(1.5)); Print(Describe(1, 2));\n"
     "  Print(FormatDateTime('yyyy-mm-dd', IncMonth(EncodeDate(2024, 1, 31))));\n"
     "  Print(FormatDateTime('yyyy-mm-dd', IncMonth(EncodeDate(2024, 1, 31), -2))); end.",
     "Hello, Ann\nHi, Bo\nint 3\ntext x\nreal\npair\n2024-02-29\n2023-11-30\n"},
    {"inherited calls the routine a script's routine hides",
     "function IntToStr(i: Int64): string; begin Result := '[' + inherited IntToStr(i) + ']'; end;\n"
     "function Trim(S: string): string; begin Result := '<' + inherited + '>'; end;\n"
     "begin Print(IntToStr(5)); Print(Trim('  x ')); end.",
     "[5]\n<x>\n"},
    {"method values called, alone and with arguments",
     "type TOp = function(a, b: Integer): Integer; TProc = procedure;\n"
     "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
     "function Mul(a, b: Integer): Integer; begin Result := a * b; end;\n"
     "procedure Hello; begin Print('hello'); end;\n"
     "var op: TOp; p: TProc; ops: array[0..1] of TOp; i: Integer;\n"
     "begin op := @Add; Print(op(2, 3)); op := @Mul; Print(op(2, 3)); p := @Hello; p; p();\n"
     "  ops[0] := @Add; ops[1] := @Mul; for i := 0 to 1 do Print(ops[i](4, 5));\n"
     "  p := nil; try p; except on E: Exception do Print(E.Message); end; end.",
     "5\n6\nhello\nhello\n9\n20\nNil object reference\n"},
    {"arithmetic",
     "begin Print(Abs(-7)); Print(Abs(-2.5)); Print(Round(2.5)); Print(Round(3.5)); Print(Round(-2.5));\n"
     "  Print(Trunc(-2.7)); Print(Int(2.7)); Print(Frac(2.5)); Print(Sqrt(16)); Print(Odd(3)); Print(Odd(-4));\n"
     "  Print(Max(3, 8)); Print(Min(2.5, 1)); Print(SizeOf(Integer) + SizeOf(Int64));\n"
     "  try Sqrt(-1); except on E: Exception do Print(E.Message); end;\n"
     "  try Trunc(1E30); except on E: Exception do Print('range'); end; end.",
     "7\n2.5\n2\n4\n-2\n-2\n2\n0.5\n4\nTrue\nFalse\n8\n1\n12\nInvalid floating point operation\nrange\n"},
    {"random numbers stay in their range",
     "var i, n: Integer; ok: Boolean; x: Extended;\n"
     "begin ok := True; for i := 1 to 200 do begin n := Random(6); if (n < 0) or (n > 5) then ok := False;\n"
     "  x := Random; if (x < 0) or (x >= 1) then ok := False; end; Randomize; Print(ok); Print(Random(1));\n"
     "  Print(Random(0)); end.",
     "True\n0\n0\n"},
    {"strings and number pictures",
     "begin Print(StringOfChar('-', 3) + '|'); Print(AnsiUpperCase('grüne')); Print(AnsiLowerCase('ÀB'));\n"
     "  Print(CompareStr('a', 'b') < 0); Print(CompareStr('B', 'a') < 0); Print(CompareText('abc', 'ABC'));\n"
     "  Print(FormatFloat('0.00', 3.14159)); Print(FormatFloat('#,##0.0', 1234567.25)); Print(FormatFloat('000', 7));\n"
     "  Print(FormatFloat('#.##', 0.5)); Print(FormatFloat('0.0;(0.0);zero', -2.25));\n"
     "  Print(FormatFloat('0.0;(0.0);zero', 0)); Print(FormatFloat('0.00E+00', 12345));\n"
     "  Print(FormatFloat('\"$\"#,##0.00', -1234.5)); Print(FormatFloat('', 0.25)); end.",
     "---|\nGRÜNE\nàb\nTrue\nTrue\n0\n3.14\n1,234,567.3\n007\n.5\n(2.3)\nzero\n1.23E+04\n-$1,234.50\n0.25\n"},
    {"variants and conversions",
     "var v: Variant; i: Integer; o: TStringList;\n"
     "begin Print(VarToStr(Null) + '|' + VarToStr(Unassigned) + '|' + VarToStr(12)); Print(VarIsEmpty(v)); v := 3;\n"
     "  Print(VarIsEmpty(v)); Print(VarType(v)); v := 'x'; Print(VarType(v) = VarType('y'));\n"
     "  Print(TryStrToInt('42', i)); Print(i); Print(TryStrToInt('4x', i)); Print(i); Print(StrToIntDef('q', -1));\n"
     "  o := TStringList.Create; FreeAndNil(o); Print(Assigned(o)); end.",
     "||12\nTrue\nFalse\n3\nTrue\nTrue\n42\nFalse\n0\n-1\nFalse\n"},
    {"dates",
     "begin Print(DayOfWeek(EncodeDate(2024, 2, 29))); Print(IsLeapYear(2000)); Print(IsLeapYear(1900));\n"
     "  Print(FormatDateTime('yyyy-mm-dd', StrToDate(DateToStr(EncodeDate(2023, 7, 4))))); end.",
     "5\nTrue\nFalse\n2023-07-04\n"},
    {"file names",
     "begin Print(ExtractFileExt('/srv/a.b/c.txt') + '|' + ExtractFileExt('/srv/a.b/c') + '|' +\n"
     "  ChangeFileExt('/srv/c.txt', '.bak') + '|' + ChangeFileExt('c', '.x')); end.",
     ".txt||/srv/c.bak|c.x\n"},
    {"string lists",
     "var l, m: TStringList; i: Integer; s: TMemoryStream;\n"
     "begin l := TStringList.Create; m := TStringList.Create;\n"
     "  l.Add('pear'); l.Add('Apple'); l.Append('fig'); l.Sort; Print(l.CommaText);\n"
     "  l.Sorted := True; Print(l.Find('fig', i)); Print(i); Print(l.Find('kiwi', i)); Print(i);\n"
     "  l.Sorted := False; l.Exchange(0, 2); l.Move(0, 1); Print(l.CommaText);\n"
     "  l.CaseSensitive := True; Print(l.IndexOf('apple')); l.CaseSensitive := False; Print(l.IndexOf('apple'));\n"
     "  m.Sorted := True; m.Duplicates := dupIgnore; m.Add('a'); m.Add('a'); Print(m.Count);\n"
     "  m.Duplicates := dupError; try m.Add('a'); except on E: Exception do Print('duplicate'); end;\n"
     "  m.Sorted := False; m.Clear; m.Delimiter := ';'; m.DelimitedText := 'x;y z;\"w;v\"'; Print(m.Count);\n"
     "  Print(m[2]); m.Add('q r'); Print(m.DelimitedText); m.AddStrings(l); Print(m.Count);\n"
     "  m.Clear; m.Add('k=v'); m.Add('n=m'); Print(m.ValueFromIndex[1]); m.ValueFromIndex[0] := 'w'; Print(m[0]);\n"
     "  m.BeginUpdate; m.Add('z'); m.EndUpdate; Print(m.Count);\n"
     "  s := TMemoryStream.Create; m.SaveToStream(s); s.Position := 0; l.LoadFromStream(s); Print(l.CommaText);\n"
     "  s.Free; l.Free; m.Free; end.",
     "Apple,fig,pear\nTrue\n1\nFalse\n2\nfig,pear,Apple\n-1\n2\n1\nduplicate\n4\nz\nx;y;z;\"w;v\";\"q r\"\n8\nm\nk=w\n"
     "3\nk=w,n=m,z\n"},
    {"streams",
     "var a, b: TMemoryStream; s: string; n: Integer;\n"
     "begin a := TMemoryStream.Create; b := TMemoryStream.Create;\n"
     "  Print(a.Write('hello world', 5)); a.WriteBuffer(#0#255'!', 3); Print(a.Size);\n"
     "  Print(a.Seek(0, soFromBeginning)); n := a.Read(s, 100);\n"
     "  Print(IntToStr(n) + ' ' + IntToStr(Length(s)) + ' ' + Copy(s, 1, 5) + ' ' + IntToStr(Ord(s[7])));\n"
     "  Print(a.Seek(-3, soFromEnd)); a.ReadBuffer(s, 1); Print(Ord(s[1]));\n"
     "  try a.ReadBuffer(s, 10); except on E: Exception do Print('short'); end;\n"
     "  a.Position := 0; Print(b.CopyFrom(a, 0)); Print(b.Size);\n"
     "  try a.Write(#300, 1); except on E: Exception do Print(E.Message); end; a.Free; b.Free; end.",
     "5\n8\n0\n8 8 hello 255\n5\n0\nshort\n8\n8\nValue 300 is out of the range of a byte\n"},
    {"lists, and object lists that free what they hold",
     "var l: TList; ol: TObjectList; a, b, c: TStringList;\n"
     "begin a := TStringList.Create; b := TStringList.Create; c := TStringList.Create;\n"
     "  l := TList.Create; l.Add(a); l.Add(b); l.Add(a); Print(l.Count); Print(l.IndexOf(b)); Print(l.Remove(a));\n"
     "  Print(l.Count); Print(l.IndexOf(a)); l.Delete(0); Print(l.Items[0] = a); Print(l.IndexOf(c)); l.Free;\n"
     "  ol := TObjectList.Create; ol.Add(a); ol.Add(b); ol.Add(c); ol.Delete(0); Print(ol.Count);\n"
     "  Print(ol.Remove(c)); Print(ol.Count); try a.Add('x'); except on E: Exception do Print(E.Message); end;\n"
     "  b.Add('kept'); ol.OwnsObjects := False; ol.Delete(0); Print(b[0]); ol.Free; b.Free; end.",
     "3\n1\n0\n2\n1\nTrue\n-1\n2\n1\n1\nObject was freed\nkept\n"},
};

// More results traced. Unquoted spaces split DelimitedText as the delimiter does, so x, y, z and
// the quoted w;v make four items. In the streams case 5 bytes and then 3 are written, so byte 7 is
// 255, and the seek to 3 before the end lands at 5, on the zero byte. In the object list case
// Delete and Remove free a and c; using a then raises, and b survives because OwnsObjects is off
// before it is deleted.
TEST(ScriptStdUnits, ProgramsOfTheDialectPrintWhatTheyShould) {
  // One host runs all the programs, so nothing a program declares may last into the next: one
  // hides IntToStr with its own, and later ones count on the standard routine.
  TzbStdHost h;
  for (const TzbScriptCase& c : kLanguageCases) {
    SCOPED_TRACE(c.Name);
    // EXPECT and not ASSERT, so one failing program does not keep the rest from running.
    EXPECT_TRUE(h.Run(c.Text)) << h.Error();
    EXPECT_EQ(h.Out, c.Out);
  }
}

// The raise statement is the language's: every host's compile and run of
// the standard units takes it, and what a script does not handle ends the
// run with the object's message and place.
TEST(ScriptStdUnits, RaiseWorksInEveryHost) {
  for (const TzbBindingHost* host : zbBindingHosts()) {
    SCOPED_TRACE(host->Name);
    // The imports are tied to one binding host in the constructor, so each binding host needs a
    // script object of its own.
    TzbStdHost h(*host);
    ASSERT_TRUE(h.Run("begin try raise Exception.Create('a'); except on E: Exception do Print(E.Message); end; end."))
        << h.Error();
    EXPECT_EQ(h.Out, "a\n");
    // This text compiles; it is the run that fails, as the 1 printed before the raise shows.
    EXPECT_FALSE(h.Run("begin\n  Print(1);\n  raise Exception.Create('not handled');\nend."));
    EXPECT_EQ(h.Out, "1\n");
    // The message is searched for, not compared whole, so the error text may say more than that.
    EXPECT_EQ(h.Script.ExecErrorToString().find("not handled") != std::string::npos, true) << h.Error();
    // Rows count from 1: the raise stands on the third line of the text.
    EXPECT_EQ(h.Script.ExecErrorRow(), 3u);
  }
}

// Random gives the same numbers after every load until Randomize.
TEST(ScriptStdUnits, RandomRepeatsUntilRandomize) {
  TzbStdHost h;
  // Five draws from 0 to 999 allow a thousand to the fifth power of sequences, so two runs would
  // hardly agree by chance. The script must not call Randomize, which would end the repetition.
  const char* text = "var i: Integer; s: string; begin for i := 1 to 5 do s := s + IntToStr(Random(1000)) + ' '; Print(s); end.";
  ASSERT_TRUE(h.Run(text)) << h.Error();
  // A copy, because the next Run clears Out.
  const std::string first = h.Out;
  ASSERT_TRUE(h.Run(text)) << h.Error();
  EXPECT_EQ(h.Out, first);
}

TEST(ScriptStdUnits, ExternalRoutinesDoNotCompile) {
  TzbStdHost h(kzbHostPascalScriptEngine);
  // The declaration alone is refused; the program never calls the routine.
  EXPECT_FALSE(h.Run("function MessageBox(a: Integer): Integer; external 'user32.dll';\nbegin end."));
  // The prefix from Error shows that the compiler refused the text, so nothing was executed.
  EXPECT_EQ(h.Error(), "compile: External routines are not supported");
}

}  // namespace
