// Host declarations and their rules, and unit files.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "script/zbscrCompiler.h"
#include "tests/script/zbscrTestHost.h"

namespace {

bool Compiles(TzbScriptCompiler& c, const std::string& aText) { return c.Compile(aText); }

TEST(ScriptDeclarations, TextsOfTheBindingsAreRead) {
  TzbScriptCompiler c;
  zbDeclareTestHost(c);
  c.AddTypeS("TzbFieldType", "( zbftString, zbftInteger )");
  TzbScriptClass* ds = c.AddClassN(c.FindClass("TOBJECT"), "TzbDataset");
  EXPECT_TRUE(ds->RegisterMethod("procedure addfield( aName:string; aType:TzbFieldType;aDecimalPlaces:integer );"));
  EXPECT_TRUE(ds->RegisterMethod("Function   FindKey1 ( const aKeys : array of const ) : Boolean"));
  EXPECT_TRUE(ds->RegisterProperty("Cell", "Variant Integer string", TzbScriptAccess::ReadOnly));
  EXPECT_NE(c.AddTypeS("TzbEvent", "Function ( aItem : TObject; aCookie : Cardinal) : Boolean"), nullptr);
  EXPECT_NE(c.AddTypeS("TzbRange", "set of TzbFieldType"), nullptr);
  EXPECT_TRUE(c.DroppedDeclarations().empty());
  EXPECT_TRUE(Compiles(c, "var d: TzbDataset; v: Variant; begin d.AddField('a', zbftInteger, 2);\n"
                          "  if d.findkey1([1, 'x']) then v := d.Cell[1, 'y']; end."))
      << c.Messages()[0].Text;
  ASSERT_NE(c.Program(), nullptr);
  // What the program uses of the host, for the loader.
  EXPECT_TRUE(c.Program()->Uses.count({"TzbDataset", "addfield"}));
  EXPECT_TRUE(c.Program()->Uses.count({"TzbDataset", "FindKey1"}));
}

TEST(ScriptDeclarations, RulesOfTheDeclarationStep) {
  TzbScriptCompiler c;
  zbDeclareTestHost(c);
  TzbScriptClass* sl = c.FindClass("tstringlist");
  ASSERT_NE(sl, nullptr);

  // A declaration naming a type unknown at that moment is dropped; the step goes on.
  EXPECT_FALSE(sl->RegisterMethod("Procedure LoadFrom( aReader : TzbReader)"));
  EXPECT_FALSE(sl->RegisterProperty("Items", "array of string", TzbScriptAccess::ReadOnly));
  EXPECT_FALSE(sl->RegisterMethod("Function FindParentOfType( aClass : TClass; out aParent) : Boolean"));
  EXPECT_FALSE(sl->RegisterMethod("Function FindParent( out aParent) : Boolean"));
  EXPECT_EQ(c.AddTypeS("TzbBad", "set of TzbUnknown"), nullptr);
  EXPECT_EQ(c.AddDelphiFunction("function Later(a: TzbLater): Integer"), nullptr);
  EXPECT_TRUE(sl->RegisterMethod("Procedure Sort"));
  struct TzbDrop {
    const char* Name;
    const char* Class;
    const char* Type;
  };
  const TzbDrop expected[] = {{"LoadFrom", "TStringList", "TzbReader"},  {"Items", "TStringList", "array"},
                              {"FindParentOfType", "TStringList", "TClass"}, {"FindParent", "TStringList", "untyped"},
                              {"TzbBad", "", "TzbUnknown"},                {"Later", "", "TzbLater"}};
  ASSERT_EQ(c.DroppedDeclarations().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(c.DroppedDeclarations()[i].Name, expected[i].Name);
    EXPECT_EQ(c.DroppedDeclarations()[i].ClassName, expected[i].Class);
    EXPECT_EQ(c.DroppedDeclarations()[i].UnknownType, expected[i].Type);
  }
  EXPECT_FALSE(Compiles(c, "begin CmdParams.LoadFrom(nil); end."));
  EXPECT_EQ(c.Messages()[0].Text, "'TStringList' has no member 'LoadFrom'");
  EXPECT_TRUE(Compiles(c, "begin CmdParams.Sort; end."));

  // Of two declarations of one name in a class, the later is seen; the
  // ancestors come after the class itself.
  sl->RegisterMethod("Function Add( const S : string; aTwice : Boolean) : Integer");
  EXPECT_TRUE(Compiles(c, "begin CmdParams.Add('a', True); end."));
  EXPECT_FALSE(Compiles(c, "begin CmdParams.Add('a'); end."));
  c.FindClass("TObject")->RegisterMethod("Procedure Sort( aHow : Integer)");
  EXPECT_TRUE(Compiles(c, "begin CmdParams.Sort; end."));
  // Among routines too.
  c.AddDelphiFunction("function ServerDecode(aString: string; aPlus: Boolean): string;");
  EXPECT_TRUE(Compiles(c, "var s: string; begin s := ServerDecode('a', True); end."));

  // Declaring an existing class returns it and resets its parent; a parent
  // not declared leaves it as it was.
  TzbScriptClass* tc = c.AddClassN(c.FindClass("TOBJECT"), "TzbLate");
  EXPECT_EQ(tc->Parent, c.FindClass("TObject"));
  EXPECT_TRUE(tc->Methods.empty());
  EXPECT_EQ(c.AddClassN(c.FindClass("TComponent"), "TZBLATE"), tc);
  EXPECT_EQ(tc->Parent, c.FindClass("TComponent"));
  EXPECT_EQ(c.AddClassN(c.FindClass("TzbNotDeclared"), "TzbLate"), tc);
  EXPECT_EQ(tc->Parent, c.FindClass("TComponent"));
  // A class whose parent is not declared yet has none.
  TzbScriptClass* orphan = c.AddClassN(c.FindClass("EzbBaseException"), "EzbComponentException");
  EXPECT_EQ(orphan->Parent, nullptr);
  // A forward declaration with "TOBJECT" before TObject exists has no parent either.
  TzbScriptCompiler fresh;
  EXPECT_EQ(fresh.AddClassN(fresh.FindClass("TOBJECT"), "TzbSimpleOutputCache")->Parent, nullptr);

  // A type declared again replaces the earlier one; FindInterface follows an alias.
  TzbScriptInterface* unknown = c.FindInterface("IUnknown");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(c.FindInterface("IzbInterface"), unknown);
  c.AddTypeS("TzbNumber", "Integer");
  EXPECT_TRUE(Compiles(c, "var n: TzbNumber; begin n := 1; end."));
  c.AddTypeS("TzbNumber", "string");
  EXPECT_TRUE(Compiles(c, "var n: TzbNumber; begin n := 'one'; end."));
  EXPECT_FALSE(Compiles(c, "var n: TzbNumber; begin n := 1; end."));
  // Pointer and the like come only from declarations.
  EXPECT_FALSE(Compiles(c, "var p: Pointer; begin end."));
  c.AddTypeS("Pointer", "Cardinal");
  EXPECT_TRUE(Compiles(c, "var p: Pointer; begin end."));
}

TEST(ScriptDeclarations, BrokenTextsAreDroppedNotRaised) {
  TzbScriptCompiler c;
  zbDeclareTestHost(c);
  TzbScriptClass* sl = c.FindClass("TStringList");
  for (const char* text : {"", "Procedure", "Function F(", "Procedure P; junk", "Constructor", "((((", "'x",
                           "Procedure P(a : array of array of Integer)"})
    EXPECT_FALSE(sl->RegisterMethod(text)) << text;
  for (const char* text : {"", "(", "( a, )", "set of", "record a : Integer", "array", "Procedure ( a : )"})
    EXPECT_EQ(c.AddTypeS("TzbBroken", text), nullptr) << text;
  EXPECT_EQ(c.AddDelphiFunction("Constructor Create"), nullptr);
  EXPECT_TRUE(Compiles(c, "begin CmdParams.Clear; end."));
}

// ------------------------------------------------------------------ units

class ScriptUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    zbDeclareTestHost(fC);
    fC.SetOnUnknownUnit([this](const std::string& aName, std::string& aText) {
      fAsked.push_back(aName);
      auto it = fFiles.find(aName);
      if (it == fFiles.end()) return false;
      aText = it->second;
      return true;
    });
  }
  TzbScriptCompiler fC;
  std::map<std::string, std::string> fFiles;
  std::vector<std::string> fAsked;
};

TEST_F(ScriptUnits, AUnitsNamesAreVisibleAndItIsCompiledOnce) {
  fFiles["Base"] = "unit Base; const kBase = 2; type TKind = (kA, kB); end.";
  fFiles["Lib"] =
      "unit Lib;\nuses Base;\nvar Counter: Integer;\n"
      "function Twice(i: Integer): Integer; begin Result := i * kBase; end;\nend.";
  EXPECT_TRUE(fC.Compile("uses Lib, Base;\nvar k: TKind; begin Counter := Twice(kBase); k := kB; end."))
      << fC.Messages()[0].Text;
  EXPECT_EQ(fAsked, (std::vector<std::string>{"Lib", "Base"}));
  EXPECT_EQ(fC.Program()->Units, (std::vector<std::string>{"Base", "Lib"}));
  // A unit the imports supply asks no handler.
  fAsked.clear();
  fC.AddImportedUnit("SysUtils");
  EXPECT_TRUE(fC.Compile("uses sysutils; begin end."));
  EXPECT_TRUE(fAsked.empty());
}

TEST_F(ScriptUnits, ErrorsOfUnits) {
  fFiles["A"] = "unit A; uses B; end.";
  fFiles["B"] = "unit B; uses A; end.";
  fFiles["Bad"] = "unit Bad;\nvar x: Integer;\nprocedure P; begin y := 1; end;\nend.";
  fFiles["Wrong"] = "unit Other; end.";
  for (int i = 0; i < 40; ++i)
    fFiles["U" + std::to_string(i)] = "unit U" + std::to_string(i) + "; uses U" + std::to_string(i + 1) + "; end.";
  fFiles["U40"] = "unit U40; end.";
  struct TzbCase {
    const char* Text;
    const char* Message;
    const char* Unit;
    uint32_t Row;
  };
  const TzbCase cases[] = {
      {"uses A; begin end.", "Circular unit reference between 'B' and 'A'", "B", 1},
      {"uses Bad; begin end.", "Unknown identifier 'y'", "Bad", 3},
      {"uses Wrong; begin end.", "Unit 'Wrong' declares itself as 'Other'", "Wrong", 1},
      {"uses U0; begin end.", "Units nested deeper than 32 levels", "U31", 1},
      {"begin end.\n", nullptr, "", 0},
      {"uses\n  Nowhere; begin end.", "Unknown unit 'Nowhere'", "", 2},
  };
  for (const TzbCase& k : cases) {
    bool ok = fC.Compile(k.Text);
    if (!k.Message) {
      EXPECT_TRUE(ok);
      continue;
    }
    ASSERT_FALSE(ok) << k.Text;
    EXPECT_EQ(fC.Messages()[0].Text, k.Message);
    EXPECT_EQ(fC.Messages()[0].Unit, k.Unit);
    EXPECT_EQ(fC.Messages()[0].Row, k.Row);
  }
  // The handler gets identifiers only: no path can be formed from "uses".
  fAsked.clear();
  EXPECT_FALSE(fC.Compile("uses ../etc; begin end."));
  EXPECT_FALSE(fC.Compile("uses 'x/y'; begin end."));
  EXPECT_TRUE(fAsked.empty());
}

}  // namespace
