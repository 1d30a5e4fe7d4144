// A component's list property as scripts edit it: every change reaches the
// component as the native property's change notification does.

#include <gtest/gtest.h>

#include <string>

#include "tests/bindings/zbuPSI_zbdbTestSupport.h"

namespace {

using zbScriptDatasetTesting::ScriptDatasetTest;

// A query's SQL changed through the list its property gives (Text, Add,
// Clear, an update bracket, a list held in a variable) takes the new text,
// parses its parameters and closes the open query; the bracket hands its
// changes over when it closes.
TEST_F(ScriptDatasetTest, AQuerysSqlListChangedInPlaceReachesTheQuery) {
  Exec("INSERT INTO T (ID, Name) VALUES (1, 'a')");
  Exec("INSERT INTO T (ID, Name) VALUES (2, 'b')");
  Exec("INSERT INTO T (ID, Name) VALUES (3, 'c')");
  ASSERT_TRUE(Run(WithDatabase(
      " Q: TzbQuery; L: TStrings;",
      "    Q := TzbQuery.Create(nil);\n"
      "    try\n"
      "      Q.Database := D;\n"
      "      Q.SQL.Text := 'SELECT Name FROM T WHERE ID > :Low ORDER BY ID';\n"
      "      Output.WriteLn(IntToStr(Q.ParamCount) + ' ' + Trim(Q.Text));\n"
      "      Q.ParamByName('Low').Value := 1;\n"
      "      Q.Open;\n"
      "      while not Q.Eof do begin Output.Write(Q.Fields[0].AsString); Q.Next; end;\n"
      "      Output.WriteLn('');\n"
      "      Q.SQL.Add('');\n"
      "      Output.WriteLn(IntToStr(Ord(Q.Active)));\n"
      "      Q.SQL.Clear;\n"
      "      Q.SQL.Add('SELECT ID FROM T');\n"
      "      Q.SQL.Add('ORDER BY ID DESC');\n"
      "      Output.WriteLn(IntToStr(Q.ParamCount) + ' ' + IntToStr(Q.SQL.Count));\n"
      "      Q.Open;\n"
      "      Output.WriteLn(Q.Fields[0].AsString);\n"
      "      L := Q.SQL;\n"
      "      L.BeginUpdate;\n"
      "      L.Clear;\n"
      "      L.Add('SELECT COUNT(*) FROM T');\n"
      "      Output.WriteLn(IntToStr(Ord(Q.Active)) + ' ' + IntToStr(Q.SQL.Count));\n"
      "      L.EndUpdate;\n"
      "      Output.WriteLn(IntToStr(Ord(Q.Active)) + ' ' + Trim(Q.Text));\n"
      "      Q.Open;\n"
      "      Output.WriteLn(Q.Fields[0].AsString);\n"
      "    finally\n"
      "      Q.Free;\n"
      "    end;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(),
            "1 SELECT Name FROM T WHERE ID > ? ORDER BY ID\r\nbc\r\n0\r\n0 2\r\n3\r\n1 1\r\n0 SELECT COUNT(*) FROM T\r\n"
            "3\r\n");
}

// The list outlives neither its query nor the script's use of it: read
// after the query is gone it is refused, not touched.
TEST_F(ScriptDatasetTest, AQuerysSqlListHeldPastItsQueryIsRefused) {
  ASSERT_FALSE(Run(WithDatabase(" Q: TzbQuery; L: TStrings;",
                                "    Q := TzbQuery.Create(nil);\n"
                                "    L := Q.SQL;\n"
                                "    Q.Free;\n"
                                "    L.Add('SELECT 1');")));
  // With an output cache the engine writes its error there.
  EXPECT_NE(Out().find("Object was freed"), std::string::npos) << Out();
}

}  // namespace
