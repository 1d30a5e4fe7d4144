// The query component: its parameter scanner, the statement's states and
// counts, parameters in and out, live results, failures and what the
// server's replies may not do to the reader; auto-increment fields numbering
// the rows of tables made by CREATE TABLE or by a table component.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/zbQuery.h"
#include "client/zbTable.h"
#include "foundation/zbllStreams.h"
#include "tests/client/zbQueryTestSupport.h"

namespace {

using namespace zbQueryTesting;

// Names come back in list order with repeats kept, so a comparison checks both the order of the
// parameters and how often a name was added.
std::vector<std::string> Names(const TParams& aParams) {
  std::vector<std::string> names;
  for (int i = 0; i < aParams.Count(); ++i) names.push_back(aParams.Items(i)->Name);
  return names;
}

TEST(QueryParamScanner, NamesBecomePlaceholdersOnlyOutsideQuotesAndComments) {
  struct Case {
    std::string Sql;
    std::string Text;
    std::vector<std::string> Names;
  };
  const Case cases[] = {
      {"SELECT * FROM T WHERE a = :a AND b = :b", "SELECT * FROM T WHERE a = ? AND b = ?", {"a", "b"}},
      {"SELECT ':x', \":y\" FROM T", "SELECT ':x', \":y\" FROM T", {}},
      {"SELECT 'it''s :x' FROM T", "SELECT 'it''s :x' FROM T", {}},
      {"SELECT 'say \"hi\"', :a", "SELECT 'say \"hi\"', ?", {"a"}},
      {"SELECT 1 -- :x\nFROM T WHERE a = :a", "SELECT 1 -- :x\nFROM T WHERE a = ?", {"a"}},
      {"SELECT 1 // :x\r\n, :a", "SELECT 1 // :x\r\n, ?", {"a"}},
      {"SELECT /* :x /* :y */ :z */ :a", "SELECT /* :x /* :y */ :z */ ?", {"a"}},
      {"SELECT a::INT, :b", "SELECT a::INT, ?", {"b"}},
      {"WHERE n = :\"my name\" AND m=:m", "WHERE n = ? AND m=?", {"my name", "m"}},
      {"WHERE a IN (:a,:b)", "WHERE a IN (?,?)", {"a", "b"}},
      {"SET a=:a;SET b=:a", "SET a=?;SET b=?", {"a", "a"}},
      {"WHERE a<:lo+1 OR a>:hi*2", "WHERE a<?+1 OR a>?*2", {"lo", "hi"}},
      {std::string("WHERE a = :a\0 AND b = :b", 25), "WHERE a = ?", {"a"}},
      {"WHERE a = ':unterminated", "WHERE a = ':unterminated", {}},
      // The other kind of quote inside a literal is an ordinary character.
      {"WHERE q = '\"' AND a = :a", "WHERE q = '\"' AND a = ?", {"a"}},
      {"WHERE \"it's\" = :a OR b = :b", "WHERE \"it's\" = ? OR b = ?", {"a", "b"}},
      {"WHERE q = '\"' || \"'\" || :a", "WHERE q = '\"' || \"'\" || ?", {"a"}},
      {"WHERE q = 'a''\":b' AND c = :c", "WHERE q = 'a''\":b' AND c = ?", {"c"}},
      {"WHERE \"x\"\":y\" = :z", "WHERE \"x\"\":y\" = ?", {"z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    // A fresh list for each row, so that no result depends on names an earlier row left behind.
    TParams params;
    EXPECT_EQ(TzbQuery::ParseSqlParams(c.Sql, &params), c.Text);
    EXPECT_EQ(Names(params), c.Names);
  }
}

TEST(QueryParamScanner, PlaceholdersAreNumberedOnlyOutsideQuotesAndComments) {
  // The opposite direction: question marks become :P1, :P2 and so on. Just the marks that are
  // replaced are counted, so the one in 'why?' uses up no number and the mark after it is still
  // :P1.
  const std::pair<std::string, std::string> cases[] = {
      {"UPDATE T SET a = ? WHERE b = ?", "UPDATE T SET a = :P1 WHERE b = :P2"},
      {"UPDATE T SET n = 'why?' WHERE b = ?", "UPDATE T SET n = 'why?' WHERE b = :P1"},
      {"SELECT \"a?\" /* ? */ -- ?\n, ?", "SELECT \"a?\" /* ? */ -- ?\n, :P1"},
      {"SELECT 1", "SELECT 1"},
      {"WHERE q = '\"?' AND a = ?", "WHERE q = '\"?' AND a = :P1"},
  };
  for (const auto& [sql, text] : cases) EXPECT_EQ(zbNumberSqlPlaceholders(sql), text) << sql;
}

TEST_F(QueryTest, ChangingSqlKeepsTheValuesOfSurvivingNames) {
  std::unique_ptr<TzbQuery> query = Query("SELECT * FROM T WHERE ID = :id AND Name = :name");
  query->ParamByName("id")->SetValue(Variant(7));
  query->ParamByName("name")->SetValue(Variant(std::string("n7")));
  // The parameter list is rebuilt from the new text and values are carried over by name, not by
  // position: name moves from second to first place and keeps n7, id disappears, and other starts
  // as null.
  query->SetSQLText("SELECT * FROM T WHERE Name = :name OR ID = :other");
  EXPECT_EQ(Names(query->Params()), (std::vector<std::string>{"name", "other"}));
  EXPECT_EQ(query->ParamByName("name")->Value().AsString(), "n7");
  EXPECT_TRUE(query->ParamByName("other")->IsNull());
  // SetSQLText was given no line break, yet Text() ends in one; a comparison with Text() has to
  // include it.
  EXPECT_EQ(query->Text(), "SELECT * FROM T WHERE Name = ? OR ID = ?\r\n");
}

TEST_F(QueryTest, RowsAffectedAndThePreparedState) {
  Fill(5);
  std::unique_ptr<TzbQuery> update = Query("UPDATE T SET Name = 'x' WHERE ID >= :from");
  // Before the first run the count is -1, which sets "not run yet" apart from a count of rows.
  EXPECT_EQ(update->RowsAffected(), -1);
  update->ParamByName("from")->SetValue(Variant(3));
  update->ExecSQL();
  // Of the five rows, ID >= 3 matches 3, 4 and 5.
  EXPECT_EQ(update->RowsAffected(), 3);
  EXPECT_EQ(Column("SELECT ID FROM T WHERE Name = 'x' ORDER BY ID"), (std::vector<std::string>{"3", "4", "5"}));

  // Unprepared: open and close leave it unprepared.
  std::unique_ptr<TzbQuery> select = Query("SELECT ID FROM T ORDER BY ID");
  // Open works without a Prepare call, but what it sets up for itself lasts just until Close.
  select->Open();
  EXPECT_EQ(select->FieldByName("ID")->AsInteger(), 1);
  select->Close();
  EXPECT_FALSE(select->Prepared());
  // Prepared first: it stays prepared across close and reopen.
  select->Prepare();
  ASSERT_TRUE(select->Prepared());
  // Kept for comparison after the reopening: the same pointer shows that Close left the prepared
  // statement alone and Open used it again instead of making another.
  TzbAbstractStatement* statement = select->AbstractStatement();
  select->Open();
  select->Close();
  EXPECT_TRUE(select->Prepared());
  select->Open();
  EXPECT_EQ(select->AbstractStatement(), statement);
  select->Last();
  EXPECT_EQ(select->FieldByName("ID")->AsInteger(), 5);
  select->Close();
  // Close did not end the prepared state above; it takes this explicit call.
  select->SetPrepared(false);
  EXPECT_FALSE(select->Prepared());

  // A prepared statement runs again with new values.
  update->Prepare();
  // With 5 as the lower limit just row 5 matches. The expected count of 1 also shows that a run
  // replaces the previous count of 3 and does not add to it.
  update->ParamByName("from")->SetValue(Variant(5));
  update->ExecSQL();
  EXPECT_EQ(update->RowsAffected(), 1);
}

TEST_F(QueryTest, ANullInputValueIsNullAtTheServerPreparedOrNot) {
  Fill(3);
  // The procedure turns what it receives into a number, 1 for NULL and 0 for anything else, so the
  // output shows whether a null arrived as a null or as some ordinary value such as zero.
  Exec("CREATE PROCEDURE isnullp (a INT, OUT s INT) BEGIN IF a IS NULL THEN SET s = 1; ELSE SET s = 0; END IF; END");
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    // The condition names no column, so it is the same for each row: all three are counted when
    // the server sees NULL, none when it sees a value.
    std::unique_ptr<TzbQuery> query = Query("SELECT COUNT(*) FROM T WHERE :p IS NULL");
    // The type is stated by hand because a cleared parameter has no value to take it from.
    query->ParamByName("p")->DataType = ftInteger;
    query->ParamByName("p")->Clear();
    if (prepared) query->Prepare();
    query->Open();
    EXPECT_EQ(query->Fields(0)->AsInteger(), 3);

    TzbStoredProc proc;
    proc.SetDatabase(fDatabase.get());
    proc.SetStoredProcName("isnullp");
    // No value is set before the first run, so the input goes to the server as null.
    proc.Params().CreateParam(ftInteger, "a", ptInput);
    proc.Params().CreateParam(ftInteger, "s", ptOutput);
    if (prepared) proc.Prepare();
    proc.ExecProc();
    EXPECT_EQ(proc.ParamByName("s")->Value().AsInteger(), 1);
    // Zero on the same component must now give 0. That fails if the null of the first run sticks
    // to the parameter, or if zero is mistaken for null.
    proc.ParamByName("a")->SetValue(Variant(0));
    proc.ExecProc();
    EXPECT_EQ(proc.ParamByName("s")->Value().AsInteger(), 0);
  }
}

TEST_F(QueryTest, ALiveResultOnlyWhenTheServerGrantsIt) {
  Fill(3);
  struct Case {
    std::string Sql;
    bool RequestLive;
    bool CanModify;
  };
  // RequestLive is no more than a wish. The result can be modified just where it was asked for and
  // the statement allows it; the COUNT(*) row asks and still opens, but read-only.
  const Case cases[] = {
      {"SELECT * FROM T", true, true},
      {"SELECT * FROM T", false, false},
      {"SELECT COUNT(*) FROM T", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::unique_ptr<TzbQuery> query = Query(c.Sql);
    query->SetRequestLive(c.RequestLive);
    query->Open();
    EXPECT_EQ(query->CanModify(), c.CanModify);
    // A result that is not live must refuse Edit at once, before a user has typed changes that
    // could not be posted.
    if (!c.CanModify) EXPECT_ANY_THROW(query->Edit());
  }
  std::unique_ptr<TzbQuery> query = Query("SELECT * FROM T");
  query->SetRequestLive(true);
  // ReadOnly outweighs RequestLive: the same statement was modifiable in the first row of the
  // table above.
  query->SetReadOnly(true);
  query->Open();
  EXPECT_FALSE(query->CanModify());
  // RequestLive cannot be changed while the query is open; it has to be set before Open.
  EXPECT_ANY_THROW(query->SetRequestLive(false));
}

TEST_F(QueryTest, AFailureCarriesTheServersCodeTextAndLogAndLeavesTheQueryAsItWas) {
  Fill(2);
  struct Case {
    std::string Sql;
    bool Prepare;
    std::string Format;  // the message's start
    std::string Server;  // in the message
  };
  // The first two rows send the same misspelt statement through Open and through Prepare, and both
  // must report a preparation failure. The last row is well formed and fails in its CAST, so it
  // must report an execution failure instead.
  const Case cases[] = {
      {"SELEC * FROM T WHERE ID = :id", false, "Query preparation failed:", ""},
      {"SELEC * FROM T WHERE ID = :id", true, "Query preparation failed:", ""},
      {"SELECT * FROM Missing WHERE ID = :id", false, "failed:", "Missing"},
      {"INSERT INTO T (ID, Name) VALUES (:id, CAST('abc' AS INTEGER))", false, "Query execution failed:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::unique_ptr<TzbQuery> query = Query(c.Sql);
    query->ParamByName("id")->SetValue(Variant(9));
    std::string message;
    // The code starts at 0 and stays so when nothing is raised, so the later check against 0 also
    // proves that an error came.
    uint32_t code = 0;
    try {
      if (c.Prepare) query->Prepare();
      else query->Open();
    } catch (const EzbDatabaseError& e) {
      message = e.Message();
      code = e.ErrorCode();
    }
    EXPECT_NE(code, 0u);
    EXPECT_NE(message.find(c.Format), std::string::npos) << message;
    EXPECT_NE(message.find(c.Server), std::string::npos) << message;
    // After the failure the query is closed and unprepared, but its parameter still holds 9, so a
    // caller can correct the text or try again without binding anew.
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    ASSERT_EQ(query->ParamCount(), 1);
    EXPECT_EQ(query->ParamByName("id")->Value().AsInteger(), 9);
  }
  // Still the two rows of Fill: the failed INSERT left no row behind.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM T"), std::vector<std::string>{"2"});

  std::unique_ptr<TzbQuery> empty = Query("");
  std::string message;
  try {
    empty->ExecSQL();
  } catch (const EzbDatabaseError& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find("No SQL statement specified"), std::string::npos) << message;
}

// Whether aLog holds a line that ends with aText.
bool HasLine(const TStringList& aLog, const std::string& aText) {
  // The size test must come first. For a line shorter than aText the subtraction would wrap round
  // to a huge position, and compare would throw std::out_of_range.
  for (const std::string& line : aLog.ToVector())
    if (line.size() >= aText.size() && line.compare(line.size() - aText.size(), aText.size(), aText) == 0) return true;
  return false;
}

TEST_F(QueryTest, AFailedExecutionKeepsTheServersLogLines) {
  Fill(2);
  // LOGMESSAGE runs before the INSERT fails, so its line already exists when the error is raised.
  // The test is that the line reaches Log() although the run as a whole ends in an exception.
  std::unique_ptr<TzbQuery> query =
      Query("#L+ LOGMESSAGE('first line'); INSERT INTO T (ID) VALUES (CAST('x' AS INTEGER))");
  std::string message;
  try {
    query->ExecSQL();
  } catch (const EzbDatabaseError& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find("Query execution failed:"), std::string::npos) << message;
  EXPECT_TRUE(HasLine(query->Log(), "first line")) << query->Log().Text();

  // The lines of a run that succeeds come from the exec reply.
  // Their 8-bit text is read in the code page the server writes it in.
  std::unique_ptr<TzbQuery> fine = Query("#L+ LOGMESSAGE('caf\u00e9'); UPDATE T SET Name = 'y'");
  fine->ExecSQL();
  EXPECT_TRUE(HasLine(fine->Log(), "caf\u00e9")) << fine->Log().Text();
  // Both rows are counted, though another statement runs ahead of the UPDATE. The count also shows
  // that the failed INSERT above added no third row.
  EXPECT_EQ(fine->RowsAffected(), 2);
}

}  // namespace

namespace {

using namespace zbQueryTesting;

TEST_F(QueryTest, ParametersThatDoNotFitThePlaceholdersFailBeforeAnythingRuns) {
  Fill(3);
  struct Case {
    bool ParamCheck;
    std::string Sql;
    int Params;
    bool Runs;
  };
  // In the third row the mark inside 'z?' is text, so there is one placeholder and one parameter
  // fits. That row writes 'z?' and not 'z', which keeps it out of the final count of rows changed
  // by the refused statements.
  const Case cases[] = {
      {false, "UPDATE T SET Name = 'z' WHERE ID = ?", 0, false},
      {false, "UPDATE T SET Name = 'z' WHERE ID = ?", 2, false},
      {false, "UPDATE T SET Name = 'z?' WHERE ID = ?", 1, true},
      {true, "UPDATE T SET Name = 'z' WHERE ID = :id", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql + " with " + std::to_string(c.Params));
    auto query = std::make_unique<TzbQuery>();
    query->SetDatabase(fDatabase.get());
    // Set before the text, since it decides whether SetSQLText scans that text for parameters.
    query->SetParamCheck(c.ParamCheck);
    query->SetSQLText(c.Sql);
    // Drops what the scanner made for :id. Without this the last row would have one parameter for
    // its one placeholder and nothing would be refused.
    query->Params().Clear();
    for (int i = 0; i < c.Params; ++i)
      query->Params().CreateParam(ftInteger, "p" + std::to_string(i), ptInput)->SetValue(Variant(1));
    for (const bool prepared : {false, true}) {
      // Outside the try block: preparing must succeed even where the parameters do not fit,
      // because the mismatch is reported by ExecSQL. The second pass uses the same query as the
      // first.
      if (prepared) query->Prepare();
      uint32_t code = 0;
      try {
        query->ExecSQL();
      } catch (const EzbDatabaseError& e) {
        code = e.ErrorCode();
      }
      EXPECT_EQ(code, c.Runs ? 0u : zbErr::InvalidParameter);
      // A refused run leaves the count at -1, as if the query had never been run.
      EXPECT_EQ(query->RowsAffected(), c.Runs ? 1 : -1);
    }
  }
  EXPECT_EQ(Column("SELECT COUNT(*) FROM T WHERE Name = 'z'"), std::vector<std::string>{"0"});
}

TEST_F(QueryTest, AMasterSourceFeedsUnboundParametersAndRefusesACircle) {
  Fill(4);
  std::unique_ptr<TzbQuery> master = Query("SELECT ID FROM T WHERE ID IN (2, 3) ORDER BY ID");
  TDataSource source(nullptr);
  source.SetName("MasterSource");
  source.SetDataSet(master.get());
  // No value is ever given to :ID; the detail takes it from the master's field of the same name.
  std::unique_ptr<TzbQuery> detail = Query("SELECT Name FROM T WHERE ID = :ID");
  detail->SetDataSource(&source);
  // The master opens first, so it already stands on row 2 when the detail asks for its value,
  // which gives n2.
  master->Open();
  detail->Open();
  EXPECT_EQ(detail->FieldByName("Name")->AsString(), "n2");
  // Moving the master is enough: the detail is neither closed nor reopened here, yet it shows the
  // row for ID 3.
  master->Next();
  EXPECT_EQ(detail->FieldByName("Name")->AsString(), "n3");

  TDataSource back(nullptr);
  back.SetName("DetailSource");
  back.SetDataSet(detail.get());
  std::string message;
  try {
    // The detail already follows the master through source. Letting the master follow the detail
    // through back would make each wait for the other, so the link is refused, and the message
    // names the data source that closes the circle.
    master->SetDataSource(&back);
  } catch (const EzbDatabaseError& e) {
    message = e.Message();
  }
  EXPECT_NE(message.find("Circular data link with data source [DetailSource]"), std::string::npos) << message;
  // The sources live on the stack: they are unlinked by hand.
  detail->SetDataSource(nullptr);
  back.SetDataSet(nullptr);
  source.SetDataSet(nullptr);
}

// --- Auto-increment fields -------------------------------------------------------

// Auto-increment fields number the rows they are not given a value for,
// whether the table was made by CREATE TABLE or by a table component from
// its field definitions, and a NOT NULL primary key never holds NULL.
class AutoIncTest : public QueryTest {
 protected:
  // The message of what aText raises; empty when it raises nothing.
  std::string Refusal(const std::string& aText) {
    // std::exception is caught, not just the database error types, so a refusal counts whatever
    // class it is raised as.
    try {
      Query(aText)->ExecSQL();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
};

TEST_F(AutoIncTest, CreateTableNumbersTheRowsFromItsStartByItsStep) {
  struct TCase {
    const char* Type;
    std::vector<std::string> Ids;
  };
  // AUTOINC(5, 2) starts at 5 and goes up by 2, giving 5, 7, 9; plain AUTOINC starts at 1 and goes
  // up by 1.
  for (const TCase& c : {TCase{"AUTOINC", {"1", "2", "3"}}, TCase{"AUTOINC(5, 2)", {"5", "7", "9"}}}) {
    SCOPED_TRACE(c.Type);
    Exec(std::string("CREATE TABLE A2 (ID ") + c.Type + " NOT NULL PRIMARY KEY, V INTEGER)");
    Exec("INSERT INTO A2 (V) VALUES (10)");
    Exec("INSERT INTO A2 (V) VALUES (20)");
    // A NULL given for the field is no value: the row is numbered as well.
    Exec("INSERT INTO A2 (ID, V) VALUES (NULL, 30)");
    // V grows with each insertion, so ordering by it compares the numbers in the order they were
    // handed out. Ordering by ID would hide numbers given in the wrong order.
    EXPECT_EQ(Column("SELECT ID FROM A2 ORDER BY V"), c.Ids);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM A2 WHERE ID IS NULL"), std::vector<std::string>{"0"});
    // The value reported is the last number handed out, 9 in the second case, and not the next
    // one, 11.
    EXPECT_EQ(std::to_string(fDatabase->GetAutoIncValue("A2", "")), c.Ids.back());
    // The next type creates a table of the same name, so this one has to go first.
    Exec("DROP TABLE A2");
  }
}

TEST_F(AutoIncTest, ATableComponentNumbersTheRowsItAppendsUnderAUniqueKey) {
  auto table = std::make_unique<TzbTable>();
  table->SetDatabase(fDatabase.get());
  table->SetTableName("Numbered");
  table->FieldDefs().Add("ID", ftAutoInc);
  table->FieldDefs().Add("Name", ftString, 20);
  table->IndexDefs().Add("ByID", "ID", ixPrimary | ixUnique);
  table->CreateTable();
  table->Open();
  for (const char* name : {"a", "b", "c"}) {
    // ID is never set. Under the unique key a number that was missing or repeated would make the
    // second Post fail, which is why each Post is checked by itself.
    table->Append();
    table->FieldByName("Name")->SetAsString(name);
    ASSERT_NO_THROW(table->Post()) << name;
  }
  std::vector<int32_t> ids;
  for (table->First(); !table->Eof(); table->Next()) ids.push_back(table->FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(fDatabase->GetAutoIncValue("Numbered", ""), 3u);
}

TEST_F(AutoIncTest, APrimaryKeyRefusesARowWithoutAValue) {
  // A primary key holds no NULL, also where NOT NULL is not written.
  for (const char* key : {"K INTEGER NOT NULL PRIMARY KEY", "K INTEGER PRIMARY KEY"}) {
    SCOPED_TRACE(key);
    Exec(std::string("CREATE TABLE P (") + key + ", V INTEGER)");
    for (const char* text : {"INSERT INTO P (V) VALUES (1)", "INSERT INTO P (K, V) VALUES (NULL, 1)"}) {
      SCOPED_TRACE(text);
      EXPECT_NE(Refusal(text), "");
    }
    // Checked before the table is dropped: a refused INSERT must not leave its row behind.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM P"), std::vector<std::string>{"0"});
    Exec("DROP TABLE P");
  }
}

}  // namespace
