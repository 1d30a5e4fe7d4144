// The table proxy's indices, sorting and copies over real tables: index
// refusals that change nothing, the block-size rule, external indices,
// limited and unique copies, duplicates, ordering over BLOBs and clones.
#include <gtest/gtest.h>

#include <memory>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

class SqlTableProxyIndicesTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("Items", {{"A", zbtInt32}, {"B", zbtInt32}, {"S", zbtNullString, 12}},
                             {{"ByABS", {"A", "B", "S"}}}));
    std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
    for (int32_t i = 1; i <= 10; ++i) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(i), false, false);
      table->FieldNC(1)->SetValue(Variant((11 - i) * 10), false, false);
      table->FieldNC(2)->SetValue(Variant("s" + std::to_string(i)), false, false);
      table->Post();
    }
  }

  // A temporary table (A, B) holding aRows; an empty optional is Null.
  std::unique_ptr<TzbSqlTableProxy> Pairs(const std::vector<std::pair<Variant, Variant>>& aRows) {
    TzbSqlFieldDefList defs;
    defs.AddField("A", "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    defs.AddField("B", "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->CreateTemporaryTableWithoutIndex(nullptr, &defs));
    for (const auto& row : aRows) {
      table->Insert();
      table->FieldNC(0)->SetValue(row.first, false, false);
      table->FieldNC(1)->SetValue(row.second, false, false);
      table->Post();
    }
    return table;
  }
  static std::vector<int32_t> Column(TzbSqlTableProxy* aTable, int32_t aField) {
    std::vector<int32_t> values;
    for (bool more = aTable->First(); more; more = aTable->Next()) {
      const Variant value = aTable->FieldNC(aField)->GetValue(false);
      values.push_back(value.IsNull() ? -1 : value.AsInteger());
    }
    return values;
  }
  static std::vector<std::string> IndexNames(TzbSqlTableProxy* aTable) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < aTable->IndexCount(); ++i) names.push_back(aTable->IndexName(i));
    return names;
  }
  static std::vector<TzbIndexFieldDef> Segments(std::initializer_list<int32_t> aFields) {
    std::vector<TzbIndexFieldDef> segments;
    for (int32_t f : aFields) segments.emplace_back(f, false, false, false, false, false, false, 0, false, nbTop);
    return segments;
  }
};

TEST_F(SqlTableProxyIndicesTest, IndexRefusalsLeaveTheTableAsItWas) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  table->AddIndex("PK", idNone, true, Segments({0}), "PK_ITEMS");
  EXPECT_EQ(table->DefaultIndex(), "PK");
  EXPECT_EQ(table->IndexNameByProperty("pk_items", false), "PK");
  table->SetIndex("PK");
  EXPECT_EQ(Column(table.get(), 0), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const std::vector<std::string> before = IndexNames(table.get());

  struct TCase {
    const char* What;
    std::function<void()> Work;
    std::string Text;
  } const cases[] = {
      {"a taken constraint name", [&] { table->AddIndex("Other", idAll, false, Segments({1}), "PK_ITEMS"); },
       "Constraint name already in use: \"PK_ITEMS\""},
      {"a second primary key", [&] { table->AddIndex("PK2", idNone, true, Segments({1}), ""); },
       "Table Items already has a primary key"},
      {"a taken external name", [&] { table->AddExternalIndex("ByABS", {"B"}); },
       "An index named ByABS already exists on this table"},
      {"an unknown column", [&] { table->AddIndex("ByX", {"X"}, idAll, false, false); },
       "Error in AddIndex list. Unknown column:X"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(FailureOf(c.Work).Text, c.Text);
    EXPECT_EQ(IndexNames(table.get()), before);
    EXPECT_FALSE(table->HasExternalIndices());
  }
}

TEST_F(SqlTableProxyIndicesTest, AKeyFitsWhenFourKeysOrThreeWithReferencesFitABlock) {
  // max(4 * 100 + 60, 3 * 108 + 40) = 460 for a key without duplicates.
  EXPECT_FALSE(TzbSqlTableProxy::zbIndexFits(100, false, false, 460));
  EXPECT_TRUE(TzbSqlTableProxy::zbIndexFits(100, false, false, 461));
  // Duplicates add 32 bytes per key node: 492.
  EXPECT_FALSE(TzbSqlTableProxy::zbIndexFits(100, true, false, 492));
  EXPECT_TRUE(TzbSqlTableProxy::zbIndexFits(100, true, false, 493));
  // A key over 32 bytes counts in steps of four.
  EXPECT_EQ(TzbSqlTableProxy::zbIndexFits(33, false, false, 197), TzbSqlTableProxy::zbIndexFits(36, false, false, 197));
}

TEST_F(SqlTableProxyIndicesTest, ExternalIndicesAreBuiltOnlyWhereNoIndexServes) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  const std::vector<std::string> before = IndexNames(table.get());
  EXPECT_FALSE(table->AddExternalIndex("ByAB", {"A", "B"})) << "(a, b, c) already leads with (a, b)";
  EXPECT_FALSE(table->AddExternalIndex("Four", {"A", "B", "S", "A"}));
  EXPECT_FALSE(table->HasExternalIndices());
  ASSERT_TRUE(table->AddExternalIndex("ByB", {"B"}));
  ASSERT_TRUE(table->HasExternalIndices());
  TzbSqlTableProxy* external = table->ExternalIndices.front().second;
  // The index table walks the base rows in key order, each with its
  // reference.
  EXPECT_EQ(Column(external, 0), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  for (bool more = external->First(); more; more = external->Next()) {
    ASSERT_EQ(0u, table->GetRecordByID(external->FieldNC(1)->GetValue(false).AsInt64(), zbltNoLock));
    EXPECT_EQ(table->FieldNC(1)->GetValue(false).AsInteger(), external->FieldNC(0)->GetValue(false).AsInteger());
  }
  EXPECT_EQ(FailureOf([&] { table->AddExternalIndex("ByB", {"S"}); }).Text,
            "An index named ByB already exists on this table");
  std::unique_ptr<TzbSqlTableProxy> again(Open("Items"));
  EXPECT_EQ(IndexNames(again.get()), before) << "the base table is unchanged";
  table->RemoveExternalIndices();
  EXPECT_FALSE(table->HasExternalIndices());
  EXPECT_EQ(IndexNames(table.get()), before);
}

// An external index is one of the table's indices by number and by name,
// and once chosen its ranges and walks go through its index table to the
// base rows, each with its own record ID.
TEST_F(SqlTableProxyIndicesTest, AChosenExternalIndexOrdersAndLimitsTheBaseRows) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  std::vector<std::string> names = IndexNames(table.get());
  ASSERT_TRUE(table->AddExternalIndex("ByB", {"B"}));
  names.push_back("ByB");
  EXPECT_EQ(IndexNames(table.get()), names) << "the table's indices, then the external one";
  EXPECT_NE(FailureOf([&] { table->IndexName(table->IndexCount()); }).Text, "");
  EXPECT_TRUE(table->IndexExists("byb"));
  EXPECT_FALSE(table->AddExternalIndex("AlsoByB", {"B"})) << "the external index already leads with B";
  bool dups = false, filtered = true;
  int32_t count = 0;
  TzbSqlIndexSegmentInfoArray segments;
  std::string constraint = "stale";
  table->GetIndexProperties("ByB", dups, filtered, count, segments, constraint);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(segments[0].FieldNo, 1) << "the base table's number of B";
  EXPECT_TRUE(dups);
  EXPECT_FALSE(filtered);
  EXPECT_EQ(constraint, "");

  struct TWalk {
    TzbSqlTableProxy* Table;
    std::vector<int32_t> As;
    std::vector<int64_t> IDs;
  } walk{table.get(), {}, {}};
  auto rows = [&](bool aBackward) {
    walk.As.clear();
    walk.IDs.clear();
    table->Iterate(TzbSqlTableIterator{[](void* aObject, void*) {
                                         auto* w = static_cast<TWalk*>(aObject);
                                         w->As.push_back(w->Table->FieldNC(0)->GetValue(false).AsInteger());
                                         w->IDs.push_back(w->Table->GetCurrentRecordID());
                                         return true;
                                       },
                                       &walk},
                   nullptr, aBackward, false);
    return walk.As;
  };
  table->SetIndex("ByB");
  EXPECT_EQ(table->GetSegments(), 1);
  // B is (11 - A) * 10: B from 30 to 60 are the rows 8 down to 5.
  table->SetRange({Variant(30)}, {Variant(60)}, 1, 1, true, true, 0);
  EXPECT_EQ(rows(false), (std::vector<int32_t>{8, 7, 6, 5}));
  EXPECT_EQ(table->GetCurrentRecordID(), 0) << "no row is current after the walk";
  for (size_t i = 0; i < walk.IDs.size(); ++i) {
    std::unique_ptr<TzbSqlTableProxy> reader(Open("Items"));
    ASSERT_EQ(0u, reader->GetRecordByID(walk.IDs[i], zbltNoLock));
    EXPECT_EQ(reader->FieldNC(0)->GetValue(false).AsInteger(), walk.As[i]);
  }
  EXPECT_EQ(rows(true), (std::vector<int32_t>{5, 6, 7, 8}));
  table->ClearRange();
  EXPECT_EQ(rows(false), (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  // A real index again: the cursor's own order, without the index table's
  // range.
  table->SetIndex("ByB");
  table->SetRange({Variant(30)}, {Variant(60)}, 1, 1, true, true, 0);
  table->SetIndex("ByABS");
  EXPECT_EQ(rows(false), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(SqlTableProxyIndicesTest, CopiesCutAndDeduplicate) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  table->SetIndex("ByABS");
  table->Cursor()->sbcSetToBegin();
  std::unique_ptr<TzbSqlTableProxy> limited(table->CopyLimited(nullptr, 5, 3, false, false));
  EXPECT_EQ(Column(limited.get(), 0), (std::vector<int32_t>{3, 4, 5, 6, 7}));
  std::unique_ptr<TzbSqlTableProxy> none(table->CopyLimited(nullptr, 0, 0, false, false));
  EXPECT_EQ(none->GetRecordCount(), 0u);

  const Variant null = Variant::Null();
  struct TCase {
    std::vector<std::pair<Variant, Variant>> Rows;
    size_t Unique;
    bool Duplicates;
  } const cases[] = {
      {{{Variant(1), null}, {Variant(1), null}}, 1, false},
      {{{Variant(1), null}, {Variant(1), Variant(2)}}, 2, false},
      {{{null, Variant(1)}, {null, Variant(1)}}, 1, false},
      {{{Variant(2), Variant(1)}, {Variant(2), Variant(1)}}, 1, true},
      {{{Variant(2), Variant(1)}, {Variant(1), Variant(1)}, {Variant(2), Variant(1)}}, 2, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<TzbSqlTableProxy> pairs = Pairs(cases[i].Rows);
    std::unique_ptr<TzbSqlTableProxy> unique(pairs->CopyUnique(nullptr, true, false, false, false, false));
    EXPECT_EQ(Column(unique.get(), 0).size(), cases[i].Unique);
    std::unique_ptr<TzbSqlTableProxy> again = Pairs(cases[i].Rows);
    EXPECT_EQ(again->HasDuplicates(true), cases[i].Duplicates);
  }
}

TEST_F(SqlTableProxyIndicesTest, OrderingOverALargeObjectIsRefused) {
  TzbSqlFieldDefList defs;
  defs.AddField("A", "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
  defs.AddField("Doc", "", zbtBlob, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
  std::unique_ptr<TzbSqlTableProxy> table(fProxy->CreateTemporaryTableWithoutIndex(nullptr, &defs));
  const TFailure failure = FailureOf([&] { table->CopyUnique(nullptr, true, false, false, false, false); });
  EXPECT_EQ(failure.Text, "Columns of large object type are not allowed in contexts where ordering is required: Doc.");
  EXPECT_EQ(table->IndexCount(), 0);
  // Skipping them, the rest orders the rows.
  std::unique_ptr<TzbSqlTableProxy> unique(table->CopyUnique(nullptr, true, false, true, false, false));
  EXPECT_EQ(unique->GetRecordCount(), 0u);
}

TEST_F(SqlTableProxyIndicesTest, ACloneReplacesATableOfItsNameWithAThinCopy) {
  ASSERT_EQ(0u, BuildTable("Target", {{"X", zbtInt32}}, {{"ByX", {"X"}}}));
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  table->CloneTable("", "Target", true, nullptr, true);
  std::unique_ptr<TzbSqlTableProxy> clone(Open("Target"));
  EXPECT_EQ(IndexNames(clone.get()), (std::vector<std::string>{"Sequential Access Index"}));
  ASSERT_EQ(clone->FieldCount(), 3);
  EXPECT_EQ(clone->FieldNC(0)->Name(), "A");
  EXPECT_EQ(Column(clone.get(), 0), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  clone.reset();

  table->CloneTable("", "#Local", true, nullptr, true);
  std::unique_ptr<TzbSqlTableProxy> local(fProxy->OpenLocalTempTable(nullptr, "#Local"));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->IndexCount(), 0);
  EXPECT_EQ(local->GetRecordCount(), 10u);
}

TEST_F(SqlTableProxyIndicesTest, ACloneOntoATableThatCannotGoFailsAndLeavesThatTable) {
  ASSERT_EQ(0u, BuildTable("Held", {{"X", zbtInt32}}, {{"ByX", {"X"}}}));
  std::unique_ptr<TzbSqlTableProxy> held(Open("Held", somWriteExclusive));
  held->Insert();
  held->FieldNC(0)->SetValue(Variant(7), false, false);
  held->Post();
  const std::vector<std::string> indices = IndexNames(held.get());
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  const TFailure failure = FailureOf([&] { table->CloneTable("", "Held", true, nullptr, true); });
  EXPECT_EQ(failure.Class, "EzbSqlDatabaseProxyException");
  EXPECT_NE(failure.Code, 0u);
  const std::string tail = " (Tablename: Held)";
  ASSERT_GT(failure.Text.size(), tail.size()) << failure.Text;
  EXPECT_EQ(failure.Text.substr(failure.Text.size() - tail.size()), tail) << failure.Text;
  EXPECT_EQ(IndexNames(held.get()), indices);
  EXPECT_EQ(Column(held.get(), 0), (std::vector<int32_t>{7}));

  const TFailure reserved = FailureOf([&] { table->CloneTable("", "#TABLES", true, nullptr, true); });
  EXPECT_EQ(reserved.Class, "EzbSqlProxyException");
  EXPECT_EQ(reserved.Text, "\"#TABLES\" is a reserved table name");
}

TEST_F(SqlTableProxyIndicesTest, IndicesStandForAColumnOnlyWhereTheyMeetTheQuerysDemands) {
  ASSERT_EQ(0u, BuildTable("Texts", {{"S", zbtNullString, 12}, {"N", zbtInt32}, {"M", zbtInt32}}));
  std::unique_ptr<TzbSqlTableProxy> table(Open("Texts"));
  auto segment = [](int32_t aField, bool aIgnoreCase, uint32_t aLocale, TzbNullBehaviour aNulls = nbTop) {
    return std::vector<TzbIndexFieldDef>{
        TzbIndexFieldDef(aField, false, aIgnoreCase, false, false, false, false, aLocale, false, aNulls)};
  };
  table->AddIndex("CS", idAll, false, segment(0, false, 0), "");
  table->AddIndex("CI", idAll, false, segment(0, true, 0), "");
  table->AddIndex("Loc", idAll, false, segment(0, false, 1031), "");
  table->AddIndex("LocCI", idAll, false, segment(0, true, 1031), "");
  table->AddIndex("NFirst", idAll, false, segment(1, false, 0), "");
  table->AddIndex("NNoNull", idAll, false, segment(1, false, 0, nbFilterNull), "");
  table->AddIndex("NAfter", idAll, false, segment(1, false, 0), "");
  ASSERT_TRUE(table->AddExternalIndex("ExtM", {"M"}));

  using TNames = std::vector<std::string>;
  struct TCase {
    const char* What;
    int32_t Field;
    bool CaseInsensitive, Nulls, Ranges;
    TNames Expected;
  } const cases[] = {
      {"any index on S", 0, false, false, false, {"CS", "CI", "Loc", "LocCI"}},
      // S has no locale of its own: an index ordered by another locale does
      // not serve it case-insensitively.
      {"case-insensitive", 0, true, false, false, {"CI"}},
      {"ranges: no locale with letter case", 0, false, false, true, {"CS", "CI", "LocCI"}},
      {"an index without null keys ends the scan", 1, false, false, false, {"NFirst"}},
      {"with nulls it is only passed over", 1, false, true, false, {"NFirst", "NAfter"}},
      {"an external index", 2, false, false, false, {"ExtM"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TzbSqlTableProxy::TzbSqlStringArray refs{"stale"};
    EXPECT_EQ(table->IndexesOnField(table->FieldNC(c.Field), c.CaseInsensitive, c.Nulls, c.Ranges, refs),
              static_cast<int32_t>(c.Expected.size()));
    EXPECT_EQ(refs, c.Expected);
  }

  TzbSqlTableProxy::TzbSqlStringArray refs{"stale"};
  TzbSqlFieldProxy* s = table->FieldNC(0);
  EXPECT_EQ(table->IndexOnFields({s}, false, false, false, refs, false), "CS");
  EXPECT_TRUE(refs.empty());
  EXPECT_EQ(table->IndexOnFields({s}, true, false, false, refs, false), "CI");
  EXPECT_EQ(table->IndexOnFields({s}, false, false, true, refs, true), "CS");
  EXPECT_EQ(table->IndexOnFields({table->FieldNC(1)}, false, true, false, refs, false), "NFirst");
  EXPECT_EQ(table->IndexOnFields({s, table->FieldNC(1)}, false, false, false, refs, false), "");
  EXPECT_EQ(table->IndexOnFields({table->FieldNC(2)}, false, false, false, refs, false), "")
      << "external indices are not searched";
  EXPECT_EQ(table->IndexOnFields({}, false, false, false, refs, false), "");
}

TEST_F(SqlTableProxyIndicesTest, AnIndexHasReferencesWhereAForeignKeyOfAnotherTableNamesIt) {
  TzbDataDictionary detail;
  detail.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  detail.RemoveIndicesDescriptor();
  TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&detail)->AddReference();
  static_cast<TzbTableTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName("Items");
  reference->SetTargetIndex("ByABS");
  ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, "Detail", "", false, &detail, tsPersistent));

  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  table->AddIndex("PK", idNone, true, Segments({0}), "");
  std::string referring = "stale";
  EXPECT_TRUE(table->IndexHasReferences("byabs", referring));
  EXPECT_EQ(referring, "Detail");
  referring.clear();
  EXPECT_FALSE(table->IndexHasReferences("PK", referring));
  EXPECT_EQ(referring, "");
  EXPECT_EQ(FailureOf([&] { table->IndexHasReferences("Nope", referring); }).Text,
            "Index descriptor for index \"Nope\" not found");
}

}  // namespace
