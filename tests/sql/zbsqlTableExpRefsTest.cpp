// Table references and the FROM list: registering with a SELECT (aliases,
// generated names), resolving to stored tables, look-ups by name and
// alias, table functions and their reuse, and the rewriting of joins into
// plain entries.
#include <gtest/gtest.h>

#include <utility>

#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSetOps.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"
#include "tests/sql/zbsqlRowRangeTestSupport.h"

namespace {

// Builds a reference that belongs to no list yet; an empty alias means the table goes by its own
// name. From() puts it into the FROM list.
std::unique_ptr<TzbSqlTableRef> Named(TzbSqlNode* aParent, const std::string& aTable, const std::string& aAlias = "") {
  auto ref = std::make_unique<TzbSqlTableRef>(aParent);
  ref->FTablename.SetStr(aTable);
  ref->FAlias.SetStr(aAlias);
  return ref;
}

// aRef with the column list AS alias (names...).
std::unique_ptr<TzbSqlTableRef> Renamed(std::unique_ptr<TzbSqlTableRef> aRef, const std::vector<std::string>& aNames) {
  // Names apply by position: {"p", "q"} over a table with a and b calls a p and b q. The list
  // belongs to the reference and each item has the list as its parent.
  aRef->FColumnList = std::make_unique<TzbSqlNodeList>(aRef.get());
  for (const std::string& name : aNames) {
    auto item = std::make_unique<TzbSqlInsertItem>(aRef->FColumnList.get());
    item->ColumnName.SetStr(name);
    aRef->FColumnList->Add(std::move(item));
  }
  return aRef;
}

// A derived table whose result is given, reading column d.c and context
// variables, and simplified once.
class TGivenResult : public TzbSqlTableExp {
  ZB_CLASS(TGivenResult, TzbSqlTableExp)

 public:
  using TzbSqlTableExp::TzbSqlTableExp;
  TzbSqlTableProxy* GetResultTable(TzbSqlContext*, bool) override { return Result; }
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override {
    return aTableName == "d" && aColumnName == "c";
  }
  bool RefersToContextVars(TzbSqlContext*) override { return true; }
  // True on the first call and false afterwards, as a rewriting step reports whether it changed
  // something. That lets a test see FlattenJoin return true once and then settle.
  bool Simplify() override { return !std::exchange(Simplified, true); }
  TzbSqlTableProxy* Result = nullptr;
  bool Simplified = false;
};

// A SELECT over the proxy world's database with tables t (a, b) and u (a).
class SqlTableRefs : public zbProxyTest::TProxyTest {
 protected:
  void SetUp() override {
    zbProxyTest::TProxyTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so the failure has to be tested
    // here before fProxy is used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}, {"b", zbtInt32}}));
    ASSERT_EQ(0u, BuildTable("u", {{"a", zbtInt32}}));
    // The lists that a binding fills are created by hand, so that references can be registered and
    // resolved one step at a time without parsing or binding a statement.
    Select = std::make_unique<TzbSqlSELECT>(nullptr);
    Select->SetDatabase(fProxy);
    Select->FTableRefList = std::make_unique<TzbSqlTableRefList>(Select.get());
    Select->TablesReferencedByOrder = std::make_unique<TzbInternalTableRefList>();
    Select->TableAliases = std::make_unique<TzbFastStringListIC>();
    Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
  }
  // Select is still null when SetUp stopped early, hence the test. Release runs while the SELECT
  // and the context exist, and the view opener is reset because it is global and would reach the
  // next test.
  void TearDown() override {
    if (Select) Release();
    Select.reset();
    Context.reset();
    zbSqlSetViewOpener(nullptr);
    zbProxyTest::TProxyTest::TearDown();
  }
  // Moves ownership into the FROM list and returns the list's pointer, which is good until the
  // list is cleared or a join is flattened away.
  TzbSqlTableRef* From(std::unique_ptr<TzbSqlTableRef> aRef) {
    aRef->SetParent(Select->FTableRefList.get());
    return static_cast<TzbSqlTableRef*>(Select->FTableRefList->Add(aRef.release()));
  }
  TzbSqlTableRefList& List() { return *Select->FTableRefList; }

  // Registers every FROM entry and opens the named ones, as the SELECT's
  // binding does.
  void Bind() {
    // Old entries and aliases go first, so a test can bind the same FROM list again without its
    // own aliases counting as ambiguous.
    Select->TablesReferencedByOrder->Clear();
    Select->TableAliases->Clear();
    // All references are registered before the first table opens. An entry is therefore made from
    // what its reference knows at that moment, which the view test depends on.
    for (int32_t i = 0; i < List().Count(); ++i) List().GetTableRef(i)->AddTableReference(Context.get(), Select.get());
    // Entries flagged UnNamed, the derived tables, are passed over. GetTable may return null for
    // an unknown name, and the entry then simply holds no table.
    for (int32_t i = 0; i < Select->TablesReferencedByOrder->Count(); ++i) {
      TzbInternalTableRef* entry = Select->TablesReferencedByOrder->GetItem(i);
      if (!entry->UnNamed)
        entry->SetTable(entry->TableRef2->GetTable(Context.get(), Select.get(), somReadOnly), false);
    }
  }
  TzbInternalTableRef& Entry(int32_t aIndex) { return *Select->TablesReferencedByOrder->GetItem(aIndex); }
  // Empties the FROM list as the SELECT lets go of its tables: what it owns
  // goes with the entry or the reference that holds it.
  void Release() {
    // Entries are emptied before the list of references. A proxy owned by the SELECT is first
    // handed to its entry, so that letting go of it there also disposes of it instead of leaving
    // it to the SELECT.
    for (int32_t i = 0; i < Select->TablesReferencedByOrder->Count(); ++i) {
      TzbInternalTableRef& entry = Entry(i);
      if (entry.Table() && entry.Table()->OwnerObject() == Select.get()) entry.Table()->SetOwner(&entry);
      entry.SetTable(nullptr, false);
    }
    Select->TablesReferencedByOrder->Clear();
    Select->TableAliases->Clear();
    // A reference can still hold a proxy that no entry had, for example one opened by a look-up
    // without a binding. It gets the same change of owner before the list is cleared.
    for (int32_t i = 0; Select->FTableRefList && i < List().Count(); ++i)
      if (TzbSqlTableProxy* table = List().GetTableRef(i)->Table())
        if (table->OwnerObject() == Select.get()) table->SetOwner(List().GetTableRef(i));
    if (Select->FTableRefList) List().Clear();
  }

  void Insert(const std::string& aTable, const std::vector<std::vector<int32_t>>& aRows) {
    // Writes through a proxy of its own, closed on return, so a cursor that the test already holds
    // on the table is not moved by the inserts. Values go to the columns by position.
    std::unique_ptr<TzbSqlTableProxy> table(Open(aTable));
    for (const auto& row : aRows) {
      table->Insert();
      for (size_t c = 0; c < row.size(); ++c)
        table->FieldC(static_cast<int32_t>(c))->SetValue(Variant(row[c]), false, false);
      table->Post();
    }
  }
  // A result of columns a and b holding aRows, registered as the local
  // temporary table aName (replacing one of that name).
  void MakeTemp(const std::string& aName, const std::vector<std::vector<int32_t>>& aRows) {
    TzbSqlFieldDefList defs;
    for (const char* name : {"a", "b"})
      defs.AddField(name, "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    TzbSqlTableProxy* table = fProxy->CreateTemporaryTableWithoutIndex(nullptr, &defs);
    for (const auto& row : aRows) {
      table->Insert();
      for (size_t c = 0; c < row.size(); ++c)
        table->FieldNC(static_cast<int32_t>(c))->SetValue(Variant(row[c]), false, false);
      table->Post();
    }
    // The cursor is detached before the proxy is deleted, because the rows live in it and it must
    // survive to be registered under aName.
    TzbSqlAbstractCursor* cursor = table->Cursor();
    table->ReleaseCursor();
    delete table;
    fProxy->MakeTempFromCursor(aName, cursor);
  }
  // The rows of aTable from its first, "1|10" each.
  static std::vector<std::string> Rows(TzbSqlTableProxy* aTable) {
    // Moves the table's own cursor and leaves it past the last row, so a caller that reads a field
    // afterwards has to position the table again.
    std::vector<std::string> rows;
    for (bool more = aTable->First(); more; more = aTable->Next()) {
      std::string row;
      for (int32_t c = 0; c < aTable->FieldCount(); ++c)
        row += (c ? "|" : "") + VarToStr(aTable->FieldC(c)->GetValue(false));
      rows.push_back(row);
    }
    return rows;
  }
  static std::string FieldNames(TzbSqlTableProxy* aTable) {
    std::string names;
    for (int32_t c = 0; c < aTable->FieldCount(); ++c) names += (c ? " " : "") + aTable->FieldC(c)->Name();
    return names;
  }

  std::unique_ptr<TzbSqlSELECT> Select;
  std::unique_ptr<TzbSqlContext> Context;
};

TEST_F(SqlTableRefs, TwoAliasesEqualIgnoringCaseAreAnAmbiguousReferenceNamingTheSecond) {
  From(Named(&List(), "t", "x"))->AddTableReference(Context.get(), Select.get());
  // The alias differs from the first only in case, and the message must carry the spelling of the
  // second, X.
  TzbSqlTableRef* second = From(Named(&List(), "u", "X"));
  const zbProxyTest::TFailure failure =
      zbProxyTest::FailureOf([&] { second->AddTableReference(Context.get(), Select.get()); });
  EXPECT_NE(failure.Text.find("Error in statement: Ambiguous table reference:X"), std::string::npos) << failure.Text;
  // The failing reference has already been added to the entries when its alias is refused, so
  // there are two entries but only one alias.
  EXPECT_EQ(Select->TablesReferencedByOrder->Count(), 2);
  EXPECT_EQ(Select->TableAliases->Count(), 1);
}

TEST_F(SqlTableRefs, DerivedTablesGetGeneratedNamesAndATableFunctionAfterThemTheNext) {
  // Registration only hands out names and opens nothing, so the table function needs no opener
  // here.
  zbSqlSetFunctionTableOpener(nullptr);
  for (int i = 0; i < 3; ++i) {
    auto derived = std::make_unique<TzbSqlTableRef>(&List());
    derived->FTableExp = std::make_unique<TGivenResult>(derived.get());
    From(std::move(derived))->AddTableReference(Context.get(), Select.get());
  }
  auto function = std::make_unique<TzbSqlTableRef>(&List());
  function->FFuncName.SetStr("f");
  From(std::move(function))->AddTableReference(Context.get(), Select.get());
  From(Named(&List(), "t"))->AddTableReference(Context.get(), Select.get());
  TzbInternalTableRefList& entries = *Select->TablesReferencedByOrder;
  ASSERT_EQ(entries.Count(), 5);
  // The first generated name has no number and the next continues with 2. The function takes
  // number 4 from the same sequence, and the stored table keeps its own name.
  const char* const names[] = {"$$UNNAMED", "$$UNNAMED_2", "$$UNNAMED_3", "$$UNNAMED_4", "t"};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entries.GetItem(i)->Name, names[i]);
    // The function's entry has a generated name but is not flagged UnNamed, so the two must not be
    // taken for the same thing: the flag marks the three derived tables only.
    EXPECT_EQ(entries.GetItem(i)->UnNamed, i < 3) << i;
  }
  // Entry names are looked up ignoring case, and an unknown name gives -1 rather than an
  // exception.
  EXPECT_EQ(entries.IndexOf("", "$$unnamed_3"), 2);
  EXPECT_EQ(entries.IndexOf("", "v"), -1);
  EXPECT_EQ(List().GetTableRef(0)->SQLName(), "UNNAMED");
  TzbInternalTableRefList empty;
  EXPECT_THROW(empty.GetItem(0), EzbInternalSQLException);
}

TEST_F(SqlTableRefs, AnAliasedTableIsFoundUnderItsAliasOnlyAndStillByNameAsATable) {
  TzbSqlTableRef* x = From(Named(&List(), "t", "x"));
  TzbSqlTableRef* u = From(Named(&List(), "u"));
  // Nothing has been bound in this test; the look-up itself opens the table and leaves the proxy
  // with the reference, which is why x->Table() can be compared below.
  TzbSqlFieldProxy* field = List().FindField(Context.get(), "", "x", "b");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->Table(), x->Table());
  EXPECT_EQ(x->Table()->Alias(), "x");
  // The alias hides the table name for column look-ups, so t.b is not found although the table
  // behind x has a column b.
  EXPECT_EQ(List().FindField(Context.get(), "", "t", "b"), nullptr);
  EXPECT_EQ(List().FindField(Context.get(), "", "u", "b"), nullptr);
  EXPECT_NE(List().FindField(Context.get(), "", "U", "A"), nullptr);
  // FindTable goes by the stored table's name, and so finds t behind the alias x where FindField
  // did not.
  EXPECT_EQ(List().FindTable(Context.get(), x, "", "t"), x->Table());
  EXPECT_EQ(List().FindTable(Context.get(), u, "", "u"), u->Table());
  EXPECT_EQ(List().FindTable(Context.get(), x, "", "v"), nullptr);
  EXPECT_TRUE(List().HasSuchAlias("X"));
  // The empty alias is found because u was given none. The name t is not an alias, so it is not
  // found below.
  EXPECT_TRUE(List().HasSuchAlias(""));
  EXPECT_FALSE(List().HasSuchAlias("t"));
  EXPECT_TRUE(x->HasColumn("B"));
  EXPECT_TRUE(List().IsResultTable(u->Table()));
  // The proxy a reference opened for itself goes with its unbinding.
  List().Unbind();
  EXPECT_EQ(x->Table(), nullptr);
}

TEST_F(SqlTableRefs, TheFieldListOfATableIsEveryFieldInOrder) {
  // u stands first, so the look-up has to pass over an entry that does not match before it reaches
  // x.
  From(Named(&List(), "u"));
  TzbSqlTableRef* x = From(Named(&List(), "t", "x"));
  std::vector<TzbSqlFieldProxy*> fields;
  TzbSqlTableProxy* table = List().FieldListFromTable(Context.get(), "X", fields);
  EXPECT_EQ(table, x->Table());
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]->Name(), "a");
  EXPECT_EQ(fields[1]->Name(), "b");
  // Emptied by hand, so that the check after the failed look-up shows that an unknown name adds no
  // fields.
  fields.clear();
  EXPECT_EQ(List().FieldListFromTable(Context.get(), "v", fields), nullptr);
  EXPECT_TRUE(fields.empty());
}

TEST_F(SqlTableRefs, BadNamesAreRefusedBeforeAnyTableOpens) {
  TzbSqlTableRef* missing = From(Named(&List(), "nosuch"));
  // A table that does not exist is reported as null, not as an exception; the two cases below do
  // throw.
  EXPECT_EQ(missing->GetResultTable(Context.get()), nullptr);

  // This SELECT has no database of its own. The context does have one, so the error shows that
  // GetTable takes the database from the statement it is given.
  TzbSqlSELECT lone(nullptr);
  lone.FTableRefList = std::make_unique<TzbSqlTableRefList>(&lone);
  auto* ref = static_cast<TzbSqlTableRef*>(lone.FTableRefList->Add(Named(lone.FTableRefList.get(), "t").release()));
  zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { ref->GetTable(Context.get(), &lone, somReadOnly); });
  EXPECT_EQ(failure.Text, "Database is nil!!");
  EXPECT_EQ(failure.Class, "EzbSqlDatabaseProxyException");

  auto function = std::make_unique<TzbSqlTableRef>(&List());
  function->FFuncName.SetStr("nofunc");
  TzbSqlTableRef* call = From(std::move(function));
  failure = zbProxyTest::FailureOf([&] { call->GetResultTable(Context.get()); });
  EXPECT_EQ(failure.Text, "Function \"nofunc\" not found");
}

TEST_F(SqlTableRefs, TempNamesAreStatementTablesButCatalogueTablesAreNot) {
  // One leading # makes the name a statement's temporary table, while ## does not. RefersTo below
  // compares whole names ignoring case, so T finds t.
  EXPECT_TRUE(From(Named(&List(), "#t"))->RefersToTemp());
  EXPECT_FALSE(From(Named(&List(), "##t"))->RefersToTemp());
  EXPECT_FALSE(From(Named(&List(), "t"))->RefersToTemp());
  EXPECT_TRUE(List().RefersTo("T"));
  EXPECT_FALSE(List().RefersTo("u"));
}

TEST_F(SqlTableRefs, ColumnsContextVariablesAndSimplificationAreTheNestedExpressionsToAnswer) {
  From(Named(&List(), "t"));
  // With only a stored table in the list there is no nested expression to ask, so all three
  // answers are false even for d.c.
  EXPECT_FALSE(List().RefersTo("d", "c"));
  EXPECT_FALSE(List().RefersToContextVars(Context.get()));
  EXPECT_FALSE(List().FlattenJoin());
  auto derived = std::make_unique<TzbSqlTableRef>(&List());
  derived->FTableExp = std::make_unique<TGivenResult>(derived.get());
  From(std::move(derived));
  EXPECT_TRUE(List().RefersTo("d", "c"));
  EXPECT_FALSE(List().RefersTo("d", "x"));
  EXPECT_TRUE(List().RefersToContextVars(Context.get()));
  // The first call returns true because the derived table's Simplify does so once; nothing changes
  // in the second call, which returns false.
  EXPECT_TRUE(List().FlattenJoin());
  EXPECT_FALSE(List().FlattenJoin());
}

TEST_F(SqlTableRefs, AColumnListGivesAFreshRenamedCopyUnderTheAliasAtEveryResolution) {
  Insert("t", {{1, 10}, {2, 20}});
  TzbSqlTableRef* x = From(Renamed(Named(&List(), "t", "x"), {"p", "q"}));
  Bind();
  // The entry and the reference share one proxy, the renamed temporary copy, and not the stored
  // table it was filled from.
  TzbSqlTableProxy* first = Entry(0).Table();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(x->Table(), first);
  EXPECT_TRUE(first->IsTemp());
  EXPECT_EQ(FieldNames(first), "p q");
  EXPECT_EQ(Rows(first), (std::vector<std::string>{"1|10", "2|20"}));
  // The copy stands for x: the stored table's name does not reach it.
  EXPECT_EQ(first->Alias(), "x");

  // Resolving again copies again and frees the copy held before, which the
  // entry hears of.
  TzbSqlTableProxy* second = x->GetTable(Context.get(), Select.get(), somReadOnly);
  ASSERT_NE(second, nullptr);
  // The entry held the copy that was just freed. It must have been set to null, or it would keep a
  // dangling pointer; a refresh or a new SetTable has to supply the new copy.
  EXPECT_EQ(Entry(0).Table(), nullptr);
  EXPECT_EQ(x->Table(), second);
  EXPECT_EQ(FieldNames(second), "p q");
  EXPECT_EQ(Rows(second), (std::vector<std::string>{"1|10", "2|20"}));

  TzbSqlFieldProxy* q = List().FindField(Context.get(), "", "x", "q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Table(), x->Table());
  EXPECT_EQ(q->Table()->Alias(), "x");
  // Only the new column names exist under x: a is gone there, and p cannot be reached through the
  // stored table's name.
  EXPECT_EQ(List().FindField(Context.get(), "", "x", "a"), nullptr);
  EXPECT_EQ(List().FindField(Context.get(), "", "t", "p"), nullptr);
}

// Before each run an entry over a temporary table resolves its reference
// anew and takes over the new cursor, so the proxy and the fields bound to
// it stay and read the table as it is now; other tables are kept as they
// are.
TEST_F(SqlTableRefs, ARunRefreshesTemporaryTablesInPlaceAndLeavesOthersAlone) {
  // Reference builds the FROM entry before the binding and Change alters the data between binding
  // and refresh. Resolved says whether the refresh is expected to resolve the reference anew, and
  // After holds the rows read afterwards.
  struct TCase {
    const char* Name;
    std::function<TzbSqlTableRef*()> Reference;
    std::function<void()> Change;
    bool Resolved;
    std::vector<std::string> After;
  };
  // The lambdas capture this by reference and read it when called, so each run uses the table name
  // assigned in the loop and not the empty string present when the cases are built.
  std::string base;
  const std::vector<TCase> cases = {
      {"renamed copy", [&] { return From(Renamed(Named(&List(), base, "x"), {"p", "q"})); },
       [&] { Insert(base, {{3, 30}}); }, true, {"1|10", "3|30"}},
      {"local temporary table", [&] {
         MakeTemp("#w", {{1, 10}});
         return From(Named(&List(), "#w"));
       },
       [&] { MakeTemp("#w", {{1, 10}, {3, 30}}); }, true, {"1|10", "3|30"}},
      // A look-up opened the table before the binding: the reference owns it.
      {"temporary table the reference opened", [&] {
         MakeTemp("#w", {{1, 10}});
         TzbSqlTableRef* ref = From(Named(&List(), "#w"));
         ref->GetResultTable(Context.get());
         return ref;
       },
       [&] { MakeTemp("#w", {{1, 10}, {3, 30}}); }, true, {"1|10", "3|30"}},
      {"stored table", [&] { return From(Named(&List(), base)); }, [&] { Insert(base, {{3, 30}}); }, false,
       {"1|10", "3|30"}},
      {"catalogue table", [&] { return From(Named(&List(), "#dummy")); }, [] {}, false, {""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Drops the entry of the case before, so that Entry(0) is always the one under test.
    Release();
    // The position of c in the vector gives each case its own table, s0 to s4. This works because
    // c is a reference to the element and not a copy.
    base = std::string("s") + std::to_string(&c - cases.data());
    ASSERT_EQ(0u, BuildTable(base, {{"a", zbtInt32}, {"b", zbtInt32}}));
    Insert(base, {{1, 10}});
    TzbSqlTableRef* ref = c.Reference();
    Bind();
    TzbSqlTableProxy* table = Entry(0).Table();
    ASSERT_NE(table, nullptr);
    // Kept from before the change: the refresh must leave the proxy and this field in place, as
    // expressions bound to them hold such pointers.
    TzbSqlFieldProxy* first = table->FieldC(0);
    TzbSqlAbstractCursor* cursor = table->Cursor();
    c.Change();
    Entry(0).Refresh(Context.get());
    ASSERT_EQ(Entry(0).Table(), table);
    EXPECT_EQ(table->FieldC(0), first);
    EXPECT_EQ(Rows(table), c.After);
    // An entry that is not resolved anew must keep its very cursor. The stored table still shows
    // the inserted row 3|30, because that cursor reads the table itself and not a copy.
    if (!c.Resolved) {
      EXPECT_EQ(table->Cursor(), cursor);
      EXPECT_EQ(ref->Table(), table);
    }
  }
}

// A stand-in view: the table whose name sViewSource holds, opened anew on
// every call.
std::string sViewSource;
int32_t sViewOpens = 0;
// Names other than v give null before the counter moves, so the unknown table in the test below
// does not add to sViewOpens.
TzbSqlTableProxy* OpenViewStandIn(TzbSqlTableRef& aRef, TzbSqlBlock*, TzbSqlContext*, TzbSqlDatabaseProxy* aDatabase,
                                  const std::string& aName) {
  if (aName != "v") return nullptr;
  ++sViewOpens;
  return aDatabase->TableByName(&aRef, "", sViewSource, "", somReadOnly, true);
}

TEST_F(SqlTableRefs, AReferenceBoundAgainAfterOpeningAViewRefreshesItFromTheViewBeforeEachRun) {
  ASSERT_EQ(0u, BuildTable("v1", {{"a", zbtInt32}, {"b", zbtInt32}}));
  ASSERT_EQ(0u, BuildTable("v2", {{"a", zbtInt32}, {"b", zbtInt32}}));
  Insert("v1", {{1, 10}});
  Insert("v2", {{2, 20}, {3, 30}});
  zbSqlSetViewOpener(&OpenViewStandIn);
  sViewSource = "v1";
  sViewOpens = 0;
  // The second entry, nosuch, checks that a name the opener does not know leaves its reference
  // unmarked as a view.
  TzbSqlTableRef* v = From(Named(&List(), "v", "y"));
  From(Named(&List(), "nosuch"));

  // The first binding learns that v is a view: its entry has no refresher.
  Bind();
  EXPECT_TRUE(v->IsView);
  EXPECT_EQ(Entry(1).Table(), nullptr);
  EXPECT_FALSE(List().GetTableRef(1)->IsView);
  ASSERT_NE(Entry(0).Table(), nullptr);
  EXPECT_EQ(sViewOpens, 1);
  // The entry was registered before the opening revealed the view, so it has nothing to refresh
  // with, and the count stays at 1.
  Entry(0).Refresh(Context.get());
  EXPECT_EQ(sViewOpens, 1);

  // Bound again, the entry reopens the view before a run, into the proxy
  // it holds.
  Bind();
  TzbSqlTableProxy* table = Entry(0).Table();
  ASSERT_EQ(table, v->Table());
  TzbSqlFieldProxy* b = table->FieldByName("b");
  // The source changes only after the second binding. Rows from v2 together with a count of 2 show
  // that the refresh did the one further opening, and that binding again kept the table the
  // reference had.
  sViewSource = "v2";
  Entry(0).Refresh(Context.get());
  EXPECT_EQ(sViewOpens, 2);
  EXPECT_EQ(Entry(0).Table(), table);
  EXPECT_EQ(v->Table(), table);
  EXPECT_EQ(Rows(table), (std::vector<std::string>{"2|20", "3|30"}));
  // Rows() ran the cursor to its end, so it is set back to the first row, 2|20. The field b was
  // fetched before the refresh and must now read from the new cursor.
  table->First();
  EXPECT_EQ(b->GetValue(false).AsInteger(), 20);
  EXPECT_EQ(table->Alias(), "y");
}

// --- Rewriting joins ------------------------------------------------------------

class SqlFlattenJoin : public SqlTableRefs {
 protected:
  // (left JOIN right), of the kind given.
  TzbSqlTableRef* Join(TzbSqlJoinType aType, const std::string& aLeft, const std::string& aRight,
                       const std::vector<std::string>& aOnTerms = {}) {
    // A join sits two levels down: the FROM entry holds a query expression, and that holds the
    // join with its two operands. Without ON terms FCondExp stays null.
    auto entry = std::make_unique<TzbSqlTableRef>(&List());
    entry->FTableExp = std::make_unique<TzbSqlTableExp>(entry.get());
    entry->FTableExp->FJoinTableExp = std::make_unique<TzbSqlJoinTableExp>(entry->FTableExp.get());
    TzbSqlJoinTableExp& join = *entry->FTableExp->FJoinTableExp;
    join.FJoinType = aType;
    join.SetTableRef1(Named(&join, aLeft));
    join.SetTableRef2(Named(&join, aRight));
    if (!aOnTerms.empty()) {
      join.FCondExp = std::make_unique<TzbSqlCondExp>(&join);
      // Each text becomes a condition term of its own with a single factor. Terms are
      // alternatives, so one text is a plain ON condition and two texts are joined by OR.
      for (const std::string& text : aOnTerms) {
        TzbSqlCondTerm* term = join.FCondExp->AddCondTerm(std::make_unique<TzbSqlCondTerm>(join.FCondExp.get()));
        auto factor = std::make_unique<TzbSqlCondFactor>(term);
        auto predicate = std::make_unique<TzbSqlCPSimple>(factor.get());
        // "a.k=b.k" is cut at the equals sign into a.k on the left and b.k on the right.
        predicate->SetSimpleExp1(Column(predicate.get(), text.substr(0, text.find('='))));
        predicate->SetRelOp(roEQ);
        predicate->SetSimpleExp2(Column(predicate.get(), text.substr(text.find('=') + 1)));
        factor->SetCondPrimary(std::move(predicate));
        term->AddCondFactor(std::move(factor));
      }
    }
    return From(std::move(entry));
  }
  // Wraps one column reference in the layers the parser's tree has: expression, term, factor,
  // field reference. aName must contain a dot, since the part before it becomes the table and the
  // part after it the field.
  std::unique_ptr<TzbSqlSimpleExpression> Column(TzbSqlNode* aParent, const std::string& aName) {
    auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
    TzbSqlTerm* term = zbTestAddTerm(*expression);
    auto column = std::make_unique<TzbSqlFacColumn>(term);
    auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
    ref->TableName.SetStr(aName.substr(0, aName.find('.')));
    ref->SetFieldNameStr(aName.substr(aName.find('.') + 1));
    column->SetChild(std::move(ref));
    term->AddFactor(std::move(column));
    return expression;
  }
  std::string Text() { return List().ToString(); }
  std::string Names() {
    std::string names;
    for (int32_t i = 0; i < List().Count(); ++i) names += (i ? " " : "") + List().GetTableRef(i)->TablenameStr();
    return names;
  }
};

TEST_F(SqlFlattenJoin, CrossAndInnerJoinsBecomeEntriesInTheWrittenOrder) {
  // The join is followed by c, and in the second half c comes first, so both orders show that the
  // operands take the join's own place in the list.
  Join(jtCross, "a", "b");
  From(Named(&List(), "c"));
  EXPECT_TRUE(List().FlattenJoin());
  EXPECT_EQ(Names(), "a b c");
  // No join is left, so a second pass reports no change. A cross join has no condition, and so no
  // WHERE is created.
  EXPECT_FALSE(List().FlattenJoin());
  EXPECT_EQ(Select->FCondExpWhere, nullptr);

  List().Clear();
  From(Named(&List(), "c"));
  Join(jtInner, "a", "b", {"a.k=b.k"});
  EXPECT_TRUE(List().FlattenJoin());
  EXPECT_EQ(Names(), "c a b");
  // The SELECT had no WHERE, so one is created with a single term that takes over the ON factor.
  ASSERT_NE(Select->FCondExpWhere, nullptr);
  ASSERT_EQ(Select->FCondExpWhere->CondTermCount(), 1);
  EXPECT_EQ(Select->FCondExpWhere->GetCondTerm(0)->CondFactorCount(), 1);
  EXPECT_NE(Select->FCondExpWhere->ToString().find("a.k"), std::string::npos) << Select->FCondExpWhere->ToString();
}

TEST_F(SqlFlattenJoin, TheOnFactorsJoinEveryWhereTerm) {
  Select->FCondExpWhere = std::make_unique<TzbSqlCondExp>(Select.get());
  // Two empty terms stand for WHERE T1 OR T2. The join condition must hold whichever alternative
  // is met, so it has to be added to both: (T1 AND on) OR (T2 AND on). Each term then counts one
  // factor.
  for (int i = 0; i < 2; ++i) Select->FCondExpWhere->AddCondTerm(std::make_unique<TzbSqlCondTerm>(Select->FCondExpWhere.get()));
  Join(jtInner, "a", "b", {"a.k=b.k"});
  EXPECT_TRUE(List().FlattenJoin());
  for (int32_t t = 0; t < 2; ++t) EXPECT_EQ(Select->FCondExpWhere->GetCondTerm(t)->CondFactorCount(), 1);
}

TEST_F(SqlFlattenJoin, OuterUsingNaturalOrOnWithOrAliasedAndRenamedJoinsStay) {
  struct TCase {
    const char* Name;
    std::function<void()> Build;
  };
  // Each case has one feature that keeps the join from being written as plain entries plus WHERE
  // factors. An outer join, for one, also returns rows without a match, which a WHERE condition
  // would drop.
  const std::vector<TCase> cases = {
      {"left", [&] { Join(jtLeftOuter, "a", "b", {"a.k=b.k"}); }},
      {"full", [&] { Join(jtFullOuter, "a", "b", {"a.k=b.k"}); }},
      {"using", [&] {
         TzbSqlJoinTableExp& join = *Join(jtInner, "a", "b")->FTableExp->FJoinTableExp;
         join.FUsingList = std::make_unique<TzbSqlUsingList>(&join);
       }},
      {"natural", [&] { Join(jtInner, "a", "b", {"a.k=b.k"})->FTableExp->FJoinTableExp->FNatural = true; }},
      {"on with or", [&] { Join(jtInner, "a", "b", {"a.k=b.k", "a.j=b.j"}); }},
      {"inner without on", [&] { Join(jtInner, "a", "b"); }},
      {"aliased", [&] { Join(jtCross, "a", "b")->FAlias.SetStr("j"); }},
      {"set operation", [&] {
         TzbSqlTableRef* entry = Join(jtCross, "a", "b");
         // The added set term means the expression is more than its join, so replacing the entry
         // by the join's operands would lose a part of it.
         entry->FTableExp->AddSetTerm(std::make_unique<TzbSqlNonJoinTableTerm>(entry->FTableExp.get()));
       }},
      {"renamed", [&] {
         TzbSqlTableRef* entry = Join(jtCross, "a", "b");
         entry->FColumnList = std::make_unique<TzbSqlNodeList>(entry);
       }},
  };
  for (const TCase& c : cases) {
    List().Clear();
    c.Build();
    // The text of the whole list is compared as well as the return value, so a refusal that had
    // already altered the join would show.
    const std::string before = Text();
    EXPECT_FALSE(List().FlattenJoin()) << c.Name;
    EXPECT_EQ(Text(), before) << c.Name;
    EXPECT_EQ(Select->FCondExpWhere, nullptr) << c.Name;
  }
}

TEST_F(SqlFlattenJoin, AnEntryTellsWhetherItIsAnOuterJoin) {
  struct TCase {
    TzbSqlJoinType Type;
    bool Full, LeftOrRight;
  };
  for (const TCase& c : {TCase{jtCross, false, false}, TCase{jtInner, false, false},
                         TCase{jtLeftOuter, false, true}, TCase{jtRightOuter, false, true},
                         TCase{jtFullOuter, true, false}}) {
    TzbSqlTableRef* entry = Join(c.Type, "a", "b");
    // Starts as null in every case, while the check at the end expects the join for all five
    // types: the out argument is filled even where both answers are false.
    TzbSqlJoinTableExp* join = nullptr;
    EXPECT_EQ(entry->IsFullJoin(join), c.Full) << c.Type;
    EXPECT_EQ(entry->IsLeftOrRightJoin(join), c.LeftOrRight) << c.Type;
    EXPECT_EQ(join, entry->FTableExp->FJoinTableExp.get());
  }
  TzbSqlJoinTableExp* none = nullptr;
  EXPECT_FALSE(From(Named(&List(), "t"))->IsFullJoin(none));
}

TEST_F(SqlFlattenJoin, AJoinOverACatalogueTableKnowsItsBase) {
  TzbSqlJoinTableExp& plain = *Join(jtCross, "t", "u")->FTableExp->FJoinTableExp;
  // The same kind of join as the plain one, but with the catalogue table #dummy on the right, so
  // the different answers come from that operand alone.
  TzbSqlJoinTableExp& meta = *Join(jtCross, "t", "#dummy")->FTableExp->FJoinTableExp;
  // The joined table opens its operands as their owner.
  std::vector<std::unique_ptr<TzbSqlTableProxy>> opened;
  // The operands are opened with the join as their owner, and the vector's unique_ptrs delete the
  // proxies. The database is set on each join's query expression first, since GetTable needs one.
  for (TzbSqlJoinTableExp* join : {&plain, &meta}) {
    // The join's query expression is a statement of its own.
    join->Owner()->SetDatabase(fProxy);
    for (TzbSqlTableRef* operand : {join->TableRef1(), join->TableRef2()}) {
      opened.emplace_back(operand->GetTable(Context.get(), join, somReadOnly));
      ASSERT_NE(opened.back(), nullptr);
    }
  }
  EXPECT_FALSE(plain.HasMetaTableBase());
  EXPECT_TRUE(meta.HasMetaTableBase());
  // The left operand is the stored table t, yet its proxy opened for this join answers true, while
  // the same table in the plain join leaves that join's answer false.
  EXPECT_TRUE(meta.TableRef1()->Table()->HasMetaTableBase());
  // Deleting the proxies must reset the references that held them, so that none is left pointing
  // to a freed table.
  opened.clear();
  EXPECT_EQ(meta.TableRef2()->Table(), nullptr);
}

// --- Table functions ----------------------------------------------------------------

int32_t sCalls = 0;
// Not owned: it points to the fixture's Result, which the opener returns at every call.
TzbSqlTableProxy* sResult = nullptr;
std::vector<Variant> sArguments;
// Stands in for running the function. It counts the call and keeps a copy of the arguments, so the
// tests can tell a reused result from a new call and see what was passed.
TzbSqlTableProxy* CountingOpener(TzbSqlAbstractFunc&, const std::vector<Variant>& aArguments, TzbSqlContext*) {
  ++sCalls;
  sArguments = aArguments;
  return sResult;
}

class SqlTableFunction : public ::testing::Test {
 protected:
  // The opener and the counters are global, so each test sets them anew. Function f is declared
  // with one integer parameter, which the argument checks rely on.
  SqlTableFunction() {
    Proxy = std::make_unique<TzbRefProxy>(World.Log, World.Database);
    Proxy->Hub = Resolver;
    Statement.SetDatabase(Proxy.get());
    Resolver->Functions["f"] = TzbSqlFuncRef(new TzbRefStoredFunc({zbtInt32}));
    zbSqlSetFunctionTableOpener(&CountingOpener);
    sCalls = 0;
    sResult = &Result;
  }
  // The references go first, because they can hold the function they resolved. Resolver is a raw
  // pointer freed here by hand, so waiting for the members' own destruction would come too late.
  ~SqlTableFunction() override {
    zbSqlSetFunctionTableOpener(nullptr);
    Refs.clear();
    Resolver->Functions.clear();
    Resolver->Free();
  }
  // TABLE(f(aArgument)): an integer or a column of the statement.
  TzbSqlTableRef& Call(const std::string& aArgument) {
    // Refs holds pointers, so the reference returned stays valid when later calls make the vector
    // grow.
    Refs.push_back(std::make_unique<TzbSqlTableRef>(&Statement));
    TzbSqlTableRef& ref = *Refs.back();
    ref.FFuncName.SetStr("f");
    auto expression = std::make_unique<TzbSqlSimpleExpression>(&ref);
    TzbSqlTerm* term = zbTestAddTerm(*expression);
    // The first character decides: "8" becomes an integer literal, while "x" or "L" becomes a
    // column reference without a table name.
    if (std::isdigit(static_cast<unsigned char>(aArgument[0]))) {
      auto lit = std::make_unique<TzbSqlFacLit>(term);
      auto number = std::make_unique<TzbSqlIntegerLiteral>(lit.get());
      number->FValue = std::stoll(aArgument);
      lit->SetChild(std::move(number));
      term->AddFactor(std::move(lit));
    } else {
      auto column = std::make_unique<TzbSqlFacColumn>(term);
      auto fieldRef = std::make_unique<TzbSqlFieldRef>(column.get());
      fieldRef->SetFieldNameStr(aArgument);
      column->SetChild(std::move(fieldRef));
      term->AddFactor(std::move(column));
    }
    ref.AddParm(std::move(expression));
    return ref;
  }

  TzbBatchWorld World;
  std::unique_ptr<TzbRefProxy> Proxy;
  TzbRefResolver* Resolver = new TzbRefResolver();
  TzbColumnsStatement Statement;
  TzbMemTable Result;
  std::vector<std::unique_ptr<TzbSqlTableRef>> Refs;
};

TEST_F(SqlTableFunction, AConstantCallRunsOncePerGenerationAColumnCallWhenRecordsReadMove) {
  TzbSqlContext context(Proxy.get(), 0, nullptr);
  auto column = std::make_unique<TzbRefField>(zbtInt32, Variant(int32_t(3)));
  Statement.Columns["x"] = std::move(column);

  // A constant argument cannot change with the row, so the first result serves until the
  // generation changes. Moving RecordsRead by 5 causes no call, and IncGeneration causes the
  // second.
  TzbSqlTableRef& constant = Call("1");
  EXPECT_EQ(constant.GetResultTable(&context), &Result);
  EXPECT_EQ(constant.GetResultTable(&context), &Result);
  context.RecordsRead += 5;
  constant.GetResultTable(&context);
  EXPECT_EQ(sCalls, 1);
  context.IncGeneration();
  constant.GetResultTable(&context);
  EXPECT_EQ(sCalls, 2);

  sCalls = 0;
  // The value of a column may differ once another record has been read. The result is therefore
  // reused only while RecordsRead stands still: two requests make one call, and a step of 1 makes
  // the second.
  TzbSqlTableRef& byColumn = Call("x");
  byColumn.GetResultTable(&context);
  byColumn.GetResultTable(&context);
  EXPECT_EQ(sCalls, 1);
  context.RecordsRead += 1;
  byColumn.GetResultTable(&context);
  EXPECT_EQ(sCalls, 2);
  EXPECT_NE(byColumn.TargetFunc(), nullptr);
}

TEST_F(SqlTableFunction, ACallWithTheWrongNumberOfArgumentsIsRefusedBeforeTheCall) {
  TzbSqlContext context(Proxy.get(), 0, nullptr);
  TzbSqlTableRef& call = Call("1");
  // Now there are two arguments against one declared parameter. The added one is null, which does
  // no harm since the count is refused before the opener is called.
  call.AddParm(nullptr);
  // Caught by hand because the message is checked too; FAIL covers the case in which nothing is
  // thrown.
  try {
    call.GetResultTable(&context);
    FAIL() << "called";
  } catch (const EzbInternalSQLException& e) {
    EXPECT_NE(std::string(e.what()).find("Incorrect number of arguments between declaration and use:f"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(sCalls, 0);
}

// A local handed to an OUT parameter arrives as Null; to IN and INOUT
// parameters with its value, as does any other expression to any mode.
TEST_F(SqlTableFunction, ALocalArrivesAsNullForAnOutParameterAndWithItsValueOtherwise) {
  // The list and the definition are declared before the context that is given them, so they are
  // destroyed after it.
  TzbFastStringListIC locals;
  TzbSqlParmDef local;
  local.NameStr = "L";
  locals.AddObject("L", &local);
  TzbSqlContext context(Proxy.get(), 0, nullptr);
  context.DefineLocals(locals);
  context.SetValue("L", Variant(int32_t{5}), nullptr);
  struct TCase {
    TzbSqlParmMode Mode;
    const char* Argument;
    const char* Arrives;
  };
  // The last case hands a literal to an OUT parameter: it is no local, so its value 8 arrives and
  // not Null.
  for (const TCase& c : {TCase{pmIn, "L", "5"}, TCase{pmOut, "L", "Null"}, TCase{pmInOut, "L", "5"},
                         TCase{pmOut, "8", "8"}}) {
    SCOPED_TRACE(std::to_string(c.Mode) + " " + c.Argument);
    auto* routine = new TzbRefStoredFunc({zbtInt32});
    routine->Parms[0]->Mode = c.Mode;
    // Replaces the function under the same name. The Call below builds a new reference each time,
    // so it resolves this routine and not the one of the case before.
    Resolver->Functions["f"] = TzbSqlFuncRef(routine);
    // Cleared so that arguments left from the case before cannot satisfy the checks if the opener
    // is not called.
    sArguments.clear();
    Call(c.Argument).GetResultTable(&context);
    ASSERT_EQ(sArguments.size(), 1u);
    EXPECT_EQ(sArguments[0].IsNull() ? std::string("Null") : VarToStr(sArguments[0]), c.Arrives);
  }
  // Passing Null for the OUT case must not write to the local itself, which still holds 5 after
  // all four calls.
  EXPECT_EQ(context.GetValue("L").AsInteger(), 5);
}

}  // namespace
