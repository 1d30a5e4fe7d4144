// The row-range model over real table proxies: the rows a key range of a
// stored index reads, then tested by the condition, are the rows a full scan
// of the table accepts, for every key kind and direction of the in-memory
// model. Here the key engine, the range keys the proxy builds and the
// record buffers are the server's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "sql/expr/zbsqlCondExpCondition.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"
#include "tests/sql/zbsqlRowRangeTestSupport.h"

namespace {

// The model's values that the stored key engine orders as the model does:
// without a NaN (a stored double key compares NaN unequal to everything, so
// an index holding one has no order to range over) and without trailing
// blanks (a stored text key counts them, where SQL comparison ignores
// them).
TKind StoredKind(TKind aKind) {
  auto trailingBlank = [](const std::string& aLiteral) {
    return aLiteral.size() >= 2 && aLiteral.back() == '\'' && aLiteral[aLiteral.size() - 2] == ' ';
  };
  std::erase_if(aKind.Rows, [](const Variant& aValue) {
    const TzbVarType kind = aValue.VarType() & varTypeMask;
    if (kind == varDouble) return std::isnan(aValue.AsDouble());
    if (kind != varOleStr) return false;
    const std::u16string text = aValue.AsWideString();
    return !text.empty() && text.back() == u' ';
  });
  std::erase_if(aKind.Literals, trailingBlank);
  std::erase_if(aKind.Prefixes, trailingBlank);
  return aKind;
}

// A proxy test's world (engine, database, database proxy), started and
// stopped around each test of the row-range fixture.
class TProxyWorld : public zbProxyTest::TProxyTest {
 public:
  void Start() { SetUp(); }
  void Stop() { TearDown(); }
  void TestBody() override {}
  TzbServerDatabase* Database() const { return fDb; }
  TzbSqlDatabaseProxy* Proxy() const { return fProxy; }
};

class SqlProxyRowRangeModel : public TzbRowRangeTest, public ::testing::WithParamInterface<TModelConfig> {
 protected:
  void SetUp() override {
    TzbRowRangeTest::SetUp();
    fWorld.Start();
  }
  void TearDown() override {
    delete fTable;
    fTable = nullptr;
    fWorld.Stop();
    TzbRowRangeTest::TearDown();
  }

  // The model's table as a stored one: CHAR(n) is fixed-length text of n
  // characters, the model's VARCHAR variable-length text; index i<n> over
  // the leading columns in the model's directions.
  void BuildTable(const TModelConfig& aConfig) {
    TzbDataDictionary dict;
    for (const TColumnDef& column : aConfig.Columns) {
      const bool text = column.Type == zbtChar || column.Type == zbtNullString;
      dict.FieldsDescriptor()->AddField(column.Name, "", text ? zbtNullString : column.Type, text ? column.Size : 0,
                                        column.Type == zbtChar ? column.Size : 0, false);
    }
    for (size_t i = 0; i < aConfig.Indices.size(); ++i) {
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex("i" + std::to_string(i), 0, idAll, "",
                         TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      for (size_t f = 0; f < aConfig.Indices[i].size(); ++f)
        key->Add(aConfig.Columns[f].Name)->SetAscend(aConfig.Indices[i][f]);
    }
    if (aConfig.Indices.empty()) dict.RemoveIndicesDescriptor();
    ASSERT_EQ(0u, fWorld.Database()->Folder()->sfTableBuild(false, "Model", "", false, &dict, tsPersistent));
    fTable = fWorld.Proxy()->TableByName(nullptr, "", "Model", "", somWriteShared, true);
    for (const TColumnDef& column : aConfig.Columns)
      Statement.ProxyColumns[column.Name] = fTable->FieldByName(column.Name);
  }

  // The references of the records a join over aRange alone writes.
  std::vector<int64_t> Read(std::unique_ptr<TzbSqlRowRange> aRange, TzbSqlCondTerm& aTerm, bool aReversed) {
    TzbSqlRowRangeList list(nullptr);
    list.Add(std::move(aRange));
    struct TCollect {
      TzbSqlTableProxy* Table;
      std::vector<int64_t> Refs;
      static bool Call(void* aObject, void*) {
        auto& self = *static_cast<TCollect*>(aObject);
        self.Refs.push_back(self.Table->GetCurrentRecordID());
        return true;
      }
    } collect{fTable, {}};
    list.Join(&Context, &aTerm, TzbSqlRowBuilderCallback{&TCollect::Call, &collect}, nullptr, aReversed);
    std::sort(collect.Refs.begin(), collect.Refs.end());
    return collect.Refs;
  }

  // The references of the records aTerm accepts, by a scan in record order.
  std::vector<int64_t> ScanAccepted(TzbSqlCondTerm& aTerm) {
    fTable->SetIndex("");
    fTable->ClearRange();
    std::vector<int64_t> refs;
    for (bool more = fTable->First(); more; more = fTable->Next())
      if (aTerm.AsBoolean(&Context) == tsbTrue) refs.push_back(fTable->GetCurrentRecordID());
    std::sort(refs.begin(), refs.end());
    return refs;
  }

  TProxyWorld fWorld;
  TzbSqlTableProxy* fTable = nullptr;
};

TEST_P(SqlProxyRowRangeModel, RowsReadThroughTheRangeAreTheRowsAFullScanAccepts) {
  const TModelConfig& config = GetParam();
  BuildTable(config);
  ASSERT_NE(fTable, nullptr);
  std::mt19937 random(20261219);
  std::vector<TKind> kinds;
  for (const auto& column : config.Columns) kinds.push_back(StoredKind(KindOf(column.Type)));
  for (int row = 0; row < 40; ++row) {
    fTable->Insert();
    for (size_t c = 0; c < kinds.size(); ++c) {
      const Variant value = random() % 7 == 0 ? Variant::Null() : kinds[c].Rows[random() % kinds[c].Rows.size()];
      fTable->FieldNC(static_cast<int32_t>(c))->SetValue(value, false, false);
    }
    fTable->Post();
  }

  for (int round = 0; round < 250; ++round) {
    TzbSqlCondExp condition(&Statement);
    AddRandomFactors(condition, config.Columns, kinds, random);
    TzbSqlCondTerm& term = *condition.GetCondTerm(0);
    const std::string text = condition.ToString();
    std::vector<int64_t> expected;
    try {
      expected = ScanAccepted(term);
    } catch (const Exception&) {
      continue;  // a condition the comparison rules refuse
    }
    for (size_t i = 0; i <= config.Indices.size(); ++i) {
      const bool reversed = random() % 2 == 0;
      std::unique_ptr<TzbSqlRowRange> range = std::make_unique<TzbSqlRowRange>(fTable);
      if (i < config.Indices.size()) {
        range->SetKeyRelation(KeyRelationFor(*fTable, "i" + std::to_string(i), term));
      } else {
        auto filters = std::make_unique<std::vector<std::unique_ptr<TzbSqlCondFactor>>>();
        for (TzbSqlCondFactor* factor : term.CondFactorList())
          filters->emplace_back(static_cast<TzbSqlCondFactor*>(factor->Clone(&Statement).release()));
        range->SetGlobalFilters(std::move(filters));
      }
      ASSERT_EQ(Read(std::move(range), term, reversed), expected)
          << config.Name << ":" << text << " through "
          << (i < config.Indices.size() ? "index i" + std::to_string(i) : "the filters");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SqlProxyRowRangeModel, ::testing::ValuesIn(zbRowRangeModelConfigs()),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
