// Column lists, the name convention of name nodes, and the SQL name and type
// routines.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlBaseTestSupport.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// Counts its frees: tells whether the list released a column's Info.
class TzbTestInfo : public TObject {
 public:
  // fFreed is a reference, so one counter can serve several Info objects and must outlive them
  // all.
  explicit TzbTestInfo(int& aFreed) : fFreed(aFreed) {}
  // The count goes up before the delete, because fFreed is a member and may not be touched
  // afterwards. Only objects made with new may get this call.
  void Free() override {
    ++fFreed;
    delete this;
  }

 private:
  int& fFreed;
};

TEST(SqlColumnList, FindsNamesIgnoringCaseAndFreesOnlyHiddenInfo) {
  TzbSqlTestTokens tokens("SELECT \"Total\" FROM t");
  int freed = 0;
  // This Info lives on the stack, so the list must leave it alone; a Free call here would delete
  // an object that new never made.
  TzbTestInfo visible(freed);
  auto list = std::make_unique<TzbColumnList>();
  list->AddColumn("Amount", &visible);
  // A name that differs only in case is accepted as a further column. IndexOf then answers with
  // the first match, so "amount" gives 0 and not 1.
  list->AddColumn("AMOUNT", nullptr);
  // The last argument marks the column as hidden, and with that the list takes over the Info and
  // has to free it.
  list->AddColumn("Extra", new TzbTestInfo(freed), true);
  // Adding by token takes both the name and the place in the source. tokens[1] is the quoted
  // "Total": SELECT fills positions 1 to 6, the blank is 7, so the quote stands at 8.
  TzbColumn* byToken = list->AddColumn(tokens[1], nullptr);

  EXPECT_EQ(list->IndexOf("amount"), 0);
  EXPECT_EQ(list->IndexOf("TOTAL"), 3);
  EXPECT_TRUE(list->Exists("extra"));
  EXPECT_FALSE(list->Exists("none"));
  EXPECT_EQ(byToken->Name(), "Total");
  EXPECT_TRUE(byToken->HasLocation());
  EXPECT_EQ(byToken->Location(), " at line 1, pos 8");
  EXPECT_EQ(list->GetColumn(0)->Location(), "");
  // Four columns give the indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(list->GetColumn(4), ERangeError);

  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(freed, 1);  // the hidden column's Info only
  // The list can be filled again after Clear. Destroying it must release hidden Info as Clear
  // does, which takes the counter from 1 to 2.
  list->AddColumn("Again", new TzbTestInfo(freed), true);
  list.reset();
  EXPECT_EQ(freed, 2);
}

TEST(SqlColumnList, NameNodesAddTheirColumns) {
  TzbSqlBlock batch(nullptr);
  TzbSqlInsertItem item(&batch);
  item.ColumnName.SetStr("Qty");
  // The overrides exist only to make the abstract owner concrete. The test uses nothing but its
  // column list, so they return empty or neutral results.
  struct TOwner : TzbSqlColumnListOwner {
    using TzbSqlColumnListOwner::TzbSqlColumnListOwner;
    void Assign(const TzbSqlNode&) override {}
    std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode*) const override { return nullptr; }
    bool Equals(const TzbSqlNode*) const override { return false; }
    void LoadFromStream(TzbSqlPSMReader&) override {}
    void SaveToStream(TzbSqlPSMWriter&) const override {}
    std::string ToString() const override { return {}; }
    void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
    void Bind(bool, TzbSqlContext*) override {}
    uint32_t Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) override {
      return 0;
    }
    bool RefersTo(const std::string&) override { return false; }
    bool RefersTo2(const std::string&, const std::string&) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override {}
  } owner(&batch);
  // The insert item adds one column under its own name. It has no Info to offer, so that stays
  // null.
  item.AddColumnDef(owner);
  ASSERT_EQ(owner.Columns().Count(), 1);
  EXPECT_EQ(owner.Columns().GetColumn(0)->Name(), "Qty");
  EXPECT_EQ(owner.Columns().GetColumn(0)->Info(), nullptr);
  EXPECT_EQ(owner.T(), nullptr);
}

// A name keeps its token until a different text is set.
TEST(SqlNames, ANameKeepsItsTokenUntilADifferentTextIsSet) {
  TzbSqlTestTokens tokens("SELECT \"Order\" FROM t");
  TzbSqlBlock batch(nullptr);
  TzbSqlColumn column(&batch);
  column.ColumnName.SetToken(tokens[1]);
  EXPECT_EQ(column.ColumnNameStr(), "Order");
  // Setting the text the name already has is no change, so the token and its location survive.
  column.ColumnName.SetStr("Order");
  EXPECT_EQ(column.ColumnName.Token(), tokens[1]);
  EXPECT_EQ(column.ColumnName.Location(), " at line 1, pos 8");
  // The comparison is by exact case: "order" differs from "Order", which drops the token and
  // leaves the name without a location.
  column.ColumnName.SetStr("order");
  EXPECT_EQ(column.ColumnName.Token(), nullptr);
  EXPECT_EQ(column.ColumnNameStr(), "order");
  EXPECT_EQ(column.ColumnName.Location(), "");

  // The field reference keeps its name token the same way and remembers
  // that the name was quoted.
  TzbSqlFieldRef ref(&batch);
  ref.SetFieldName(tokens[1]);
  EXPECT_EQ(ref.FieldNameStr(), "Order");
  EXPECT_TRUE(ref.Quoted());
  EXPECT_EQ(ref.LocationStr(), " at line 1, pos 8");
  EXPECT_EQ(ref.ToString(), " \"Order\"");
  ref.SetFieldNameStr("Order");
  EXPECT_EQ(ref.FieldName(), tokens[1]);
  // A different text clears the quoted flag along with the token, since both described the old
  // name.
  ref.SetFieldNameStr("Amount");
  EXPECT_EQ(ref.FieldName(), nullptr);
  EXPECT_FALSE(ref.Quoted());
}

TEST(SqlNames, NodesPrintTheirNames) {
  TzbSqlBlock batch(nullptr);
  struct TCase {
    const char* Name;
    const char* Column;  // TzbSqlColumn's text
  };
  // Reserved words are quoted in upper and lower case alike, and so is a name with a blank. A
  // column prints a-b bare, while a field reference below quotes the same name.
  const TCase cases[] = {
      {"Amount", " Amount"}, {"ORDER", " \"ORDER\""}, {"order", " \"order\""},
      {"two words", " \"two words\""}, {"a-b", " a-b"},
  };
  for (const TCase& c : cases) {
    TzbSqlColumn column(&batch);
    column.ColumnName.SetStr(c.Name);
    EXPECT_EQ(column.ToString(), c.Column) << c.Name;
  }

  TzbSqlFieldRef ref(&batch);
  ref.TableName.SetStr("select");
  ref.SetFieldNameStr("a-b");
  // GetTitle gives the plain names with no leading blank and no quotes, even for the reserved word
  // select. ToString gives SQL text and quotes both parts.
  EXPECT_EQ(ref.GetTitle(false, false), "a-b");
  EXPECT_EQ(ref.GetTitle(true, false), "select.a-b");
  EXPECT_EQ(ref.ToString(), " \"select\".\"a-b\"");
  ref.DatabaseName.SetStr("db");
  EXPECT_EQ(ref.ToString(), " db.\"select\".\"a-b\"");
  TzbSqlFieldRef star(&batch);
  star.TableName.SetStr("t");
  // No field name is set here; the wildcard flag alone makes the reference print as a star after
  // its table.
  star.SetWasWildcard(true);
  EXPECT_EQ(star.ToString(), " t.*");
  EXPECT_EQ(star.GetTitle(true, true), "t.*");
  auto call = std::make_unique<TzbSqlFieldRef>(&batch);
  call->SetFieldNameStr("f");
  auto arg = std::make_unique<TzbSqlFieldRef>(call.get());
  arg->SetFieldNameStr("x");
  // The call takes ownership, so arg is empty from here on. The second argument gets its name
  // through GetArg for that reason.
  call->AddArg(std::move(arg));
  call->AddArg(std::make_unique<TzbSqlColumn>(call.get()));
  static_cast<TzbSqlColumn*>(call->GetArg(1))->ColumnName.SetStr("y");
  // Each node prints a leading blank of its own, as in " y", but the argument list shows just one
  // blank after the comma and none after the parenthesis.
  EXPECT_EQ(call->ToString(), " f(x, y)");

  TzbSqlInsertItem item(&batch);
  item.ColumnName.SetStr("Qty");
  EXPECT_EQ(item.ToString(), "Qty");

  TzbSqlSetPasswords passwords(&batch);
  EXPECT_EQ(passwords.ToString(), "SET PASSWORDS");
  passwords.SetMode(spRemoveList);
  passwords.AddPassword("secret");
  passwords.AddPassword("other");
  const std::string text = passwords.ToString();
  // rfind with position 0 can match only at the start, so this is a prefix test. The passwords
  // themselves must not show up in the printed text, which the next two checks cover.
  EXPECT_EQ(text.rfind("SET PASSWORDS REMOVE'", 0), 0u) << text;
  EXPECT_FALSE(zbContains(text, "secret"));
  EXPECT_FALSE(zbContains(text, "other"));
}

TEST(SqlNames, NameRoutines) {
  const struct {
    const char* In;
    const char* Unquoted;
    bool NeedsQuotes;
  } names[] = {
      {"\"a b\"", "a b", true}, {"'x'", "x", true},  {"\"x'", "\"x'", true}, {"\"", "\"", true},
      {"", "", false},          {"_a1", "_a1", false}, {"@v", "@v", false}, {"1a", "1a", true},
      {"a$", "a$", true},       {"\xC3\xA9", "\xC3\xA9", true},
  };
  for (const auto& n : names) {
    EXPECT_EQ(zbSqlUnquote(n.In), n.Unquoted) << n.In;
    // The raw input is tested here, not the unquoted text, so an input that still has its quotes
    // needs quoting itself. A leading underscore or @ is fine; a leading digit, a dollar sign and
    // a non-ASCII letter are not, and empty text needs no quotes.
    EXPECT_EQ(zbSqlNeedsQuotes(n.In), n.NeedsQuotes) << n.In;
  }
  EXPECT_TRUE(zbSqlIsReservedWord("select"));
  EXPECT_TRUE(zbSqlIsReservedWord("ORDER"));
  EXPECT_FALSE(zbSqlIsReservedWord("USER"));  // a non-reserved keyword
  EXPECT_FALSE(zbSqlIsReservedWord("Amount"));

  EXPECT_EQ(zbSqlSafeTableName("a b!#$%&()+-.@[]^_{}~9Z"), "a b!#$%&()+-.@[]^_{}~9Z");
  // Replacement goes by character and not by byte. After z come a two-byte letter, a three-byte
  // sign and the asterisk, which give three underscores and not six.
  EXPECT_EQ(zbSqlSafeTableName("x/y:z\xC3\xA9\xE2\x82\xAC*"), "x_y_z___");

  // Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(zbCharPos('.', "a.b"), 2);
  EXPECT_EQ(zbCharPos('.', "ab"), 0);
  std::string right;
  EXPECT_EQ(zbSqlSplitAtChar('.', "a.b", right), "a");
  EXPECT_EQ(right, "b");
  // Without the separator the whole text lands in the right part and the left part is empty, so an
  // optional prefix can be split off without a separate test.
  EXPECT_EQ(zbSqlSplitAtChar('.', "ab", right), "");
  EXPECT_EQ(right, "ab");

  TzbSqlTestTokens tokens("###g ##l #l x \"###q\"");
  EXPECT_NO_THROW(zbSqlCheckGlobalTempName(tokens[0]));
  // tokens[4] is the quoted "###q": the prefix is looked for in the name, not in front of the
  // quote.
  EXPECT_NO_THROW(zbSqlCheckGlobalTempName(tokens[4]));
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlCheckGlobalTempName(tokens[1]); }),
            "The name of a global temporary table must start with a ### prefix");
  EXPECT_NO_THROW(zbSqlCheckLocalTempName(tokens[1]));
  EXPECT_NO_THROW(zbSqlCheckLocalTempName(tokens[2]));
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlCheckLocalTempName(tokens[3]); }),
            "The name of a local temporary table must start with either a # or a ## prefix");
}

TEST(SqlNames, TypeDeclarations) {
  const struct {
    TzbFieldType Type;
    // Decimals stand before Size in this table, but the text prints them the other way round: 4
    // and 18 become DECIMAL(18, 4). Zero decimals are left out, as in REAL against REAL(2). The
    // sizes given for CHAR, NCHAR and BYTEARRAY do not appear in the text.
    int32_t Decimals, Size;
    const char* Text;
  } cases[] = {
      {zbtBoolean, 0, 0, " BOOL"},       {zbtChar, 0, 1, " CHAR"},
      {zbtWideChar, 0, 1, " NCHAR"},     {zbtByte, 0, 0, " TINYINT"},
      {zbtWord16, 0, 0, " WORD"},        {zbtWord32, 0, 0, " DWORD"},
      {zbtInt8, 0, 0, " SHORTINT"},      {zbtInt16, 0, 0, " SMALLINT"},
      {zbtInt32, 0, 0, " INT"},          {zbtInt64, 0, 0, " LARGEINT"},
      {zbtAutoInc, 0, 0, " AUTOINC"},    {zbtSingle, 0, 0, " FLOAT"},
      {zbtDouble, 0, 0, " REAL"},        {zbtDouble, 2, 0, " REAL(2)"},
      {zbtExtended, 3, 0, " EXTENDED(3)"}, {zbtCurrency, 4, 0, " MONEY(4)"},
      {zbtDate, 0, 0, " DATE"},          {zbtTime, 0, 0, " TIME"},
      {zbtDateTime, 0, 0, " DATETIME"},  {zbtInterval, 0, 0, " INTERVAL"},
      {zbtBlob, 0, 0, " BLOB"},          {zbtBlobMemo, 0, 0, " TEXT"},
      {zbtBlobGraphic, 0, 0, " IMAGE"},  {zbtByteArray, 0, 16, " BYTEARRAY"},
      {zbtShortString, 0, 20, " SHORTSTRING(20)"}, {zbtNullString, 0, 40, " NULLSTRING(40)"},
      {zbtWideString, 0, 10, " NVARCHAR(10)"}, {zbtRecRev, 0, 0, " RECREV"},
      {zbtGuid, 0, 0, " GUID"},          {zbtBCD, 4, 18, " DECIMAL(18, 4)"},
      {zbtBlobWideMemo, 0, 0, " NTEXT"}, {zbtFmtBCD, 2, 10, " FMTBCD(10, 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(zbSqlFieldTypeDecl(c.Type, c.Decimals, c.Size), c.Text);
}

}  // namespace
