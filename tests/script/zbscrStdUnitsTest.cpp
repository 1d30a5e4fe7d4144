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
  bool Run(const std::string& aText) {
    Out.clear();
    Script.SetScript(aText);
    return Script.Compile() && Script.Execute();
  }
  std::string Error() {
    if (Script.CompilerMessageCount() > 0) return "compile: " + Script.CompilerErrorToStr(0);
    return Script.ExecErrorToString();
  }
};

struct TzbExprCase {
  const char* Expr;
  std::string Expected;
};

TEST(ScriptStdUnits, SystemUtilitiesGiveThePlatformsResults) {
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
  ASSERT_TRUE(h.Run("var s: string; begin s := 'abcdef'; Delete(s, 2, 3); Print(s); Delete(s, 9, 1); Print(s);\n"
                    "  Insert('XY', s, 2); Print(s); Insert('<', s, 0); Insert('>', s, 99); Print(s); end."))
      << h.Error();
  EXPECT_EQ(h.Out, "aef\naef\naXYef\n<aXYef>\n");
  // The platform's conversion errors reach the script as exceptions.
  ASSERT_TRUE(h.Run("begin try StrToInt('x'); except on E: Exception do Print('caught'); end;\n"
                    "  try Format('%d', ['a']); except on E: Exception do Print('caught'); end; end."))
      << h.Error();
  EXPECT_EQ(h.Out, "caught\ncaught\n");
}

TEST(ScriptStdUnits, DatesAndTimesUseTheProcessClock) {
  const TDateTime stamp = EncodeDate(2024, 2, 29) + EncodeTime(13, 4, 5, 600);
  static TDateTime gStamp;
  gStamp = stamp;
  TzbNowSource previous = zbSetNowSource([] { return gStamp; });
  TzbStdHost h;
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
  EXPECT_EQ(h.Out, "2024\n2\n29\n13\n4\n5\n600\nTrue\n2024-02-29 13:04:05\n" + DateToStr(stamp) + "\n" +
                       TimeToStr(stamp) + "\n" + DateTimeToStr(stamp) + "\n2001-12-31 01:02:03\nbad date\n");
}

TEST(ScriptStdUnits, StringListsComponentsAndLists) {
  TzbStdHost h;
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
  EXPECT_EQ(h.Out,
            "3\nc=3\na=1\nb\n1\n3\n1\nB=2,a=1,d=4\na=1\r\nB=2\r\nd=4\r\n\nTObject\n2\ny z\n4\nTStringList\n0\nindex\n");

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
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zbscr_std_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string d = dir.string() + "/";
  TzbStdHost h;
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
  const std::string size = std::to_string(expected.Text().size());
  EXPECT_EQ(h.Out, "True\nTrue\nFalse\nFalse\n2\ntw\xc3\xb6\n" + size + "\n2\n" + size + "\nno file\nno list\n");
  std::filesystem::remove_all(dir);
}

TEST(ScriptStdUnits, ExternalRoutinesDoNotCompile) {
  TzbStdHost h(kzbHostPascalScriptEngine);
  EXPECT_FALSE(h.Run("function MessageBox(a: Integer): Integer; external 'user32.dll';\nbegin end."));
  EXPECT_EQ(h.Error(), "compile: External routines are not supported");
}

}  // namespace
