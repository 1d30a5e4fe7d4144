// Key relations and row ranges: the rows a range reads, then tested by the
// condition, are the rows a full scan accepts; the ranges of the edge
// cases; known values during and after a read.
#include <gtest/gtest.h>

#include <random>

#include "tests/sql/zbsqlRowRangeTestSupport.h"

namespace {

class SqlRowRange : public TzbRowRangeTest {
 protected:
  // Reads aRange alone through a join on aTerm; the row numbers written.
  std::vector<int64_t> Read(TzbMemTable& aTable, std::unique_ptr<TzbSqlRowRange> aRange,
                            TzbSqlCondTerm& aTerm, bool aReversed = false,
                            std::function<bool()> aOnRow = {}) {
    TzbSqlRowRangeList list(nullptr);
    list.Add(std::move(aRange));
    TCollector collector;
    collector.Tables = {&aTable};
    collector.OnRow = std::move(aOnRow);
    list.Join(&Context, &aTerm, collector.Callback(), nullptr, aReversed);
    LastRecordsRead = list.RecordsRead();
    std::vector<int64_t> rows;
    for (const auto& row : collector.Rows) rows.push_back(row[0]);
    return rows;
  }

  std::unique_ptr<TzbSqlRowRange> KeyRange(TzbMemTable& aTable, const std::string& aIndex,
                                           TzbSqlCondTerm& aTerm) {
    auto range = std::make_unique<TzbSqlRowRange>(&aTable);
    range->SetKeyRelation(KeyRelationFor(aTable, aIndex, aTerm));
    return range;
  }

  std::unique_ptr<TzbSqlRowRange> FilterRange(TzbMemTable& aTable, TzbSqlCondTerm& aTerm) {
    auto range = std::make_unique<TzbSqlRowRange>(&aTable);
    auto filters = std::make_unique<std::vector<std::unique_ptr<TzbSqlCondFactor>>>();
    for (TzbSqlCondFactor* factor : aTerm.CondFactorList()) {
      std::unique_ptr<TzbSqlNode> copy = factor->Clone(&Statement);
      filters->emplace_back(static_cast<TzbSqlCondFactor*>(copy.release()));
    }
    range->SetGlobalFilters(std::move(filters));
    return range;
  }

  // The ranges a read set, one per SetRange: "S=a,b incl E=c excl P3",
  // "-" for an open end; "nothing" when no row was read without a range,
  // "scan" when rows were read without one.
  std::string Ranges(TzbMemTable& aTable) {
    if (aTable.RangeLog.empty()) return LastRecordsRead == 0 ? "nothing" : "scan";
    std::string text;
    auto values = [](const TzbSqlVariantArray& aValues) {
      std::string out;
      for (const Variant& v : aValues) out += (out.empty() ? "" : ",") + (v.IsNull() ? "NULL" : v.AsString());
      return out.empty() ? std::string("-") : out;
    };
    for (const auto& call : aTable.RangeLog) {
      if (!text.empty()) text += " | ";
      text += "S=" + values(call.Start) + (call.IncludeLow ? " incl" : " excl") + " E=" + values(call.End) +
              (call.IncludeHigh ? " incl" : " excl");
      if (call.PartialLength) text += " P" + std::to_string(call.PartialLength);
    }
    return text;
  }

  int64_t LastRecordsRead = 0;
};

// --- The model test ---------------------------------------------------------------

struct TModelConfig {
  const char* Name;
  std::vector<TzbRowRangeTest::TColumnDef> Columns;
  std::vector<std::vector<bool>> Indices;  // per index: ascending per leading column
};

// Row values and literals of each key kind.
struct TKind {
  std::vector<Variant> Rows;
  std::vector<std::string> Literals;
  std::vector<std::string> Prefixes;  // LIKE patterns; text only
};

TKind KindOf(TzbFieldType aType) {
  const double nan = std::nan("");
  switch (aType) {
    case zbtByte:
      return {{Variant(uint8_t(0)), Variant(uint8_t(1)), Variant(uint8_t(2)), Variant(uint8_t(3)),
               Variant(uint8_t(254)), Variant(uint8_t(255))},
              {"0", "1", "2", "3", "255", "300", "-5", "2.5", "-0.5", "254.5", "256", "NULL", "TRUE"},
              {}};
    case zbtInt32:
      return {{Variant(int32_t(-3)), Variant(int32_t(-1)), Variant(int32_t(0)), Variant(int32_t(1)),
               Variant(int32_t(2)), Variant(int32_t(3)), Variant(int32_t(2147483647)),
               Variant(int32_t(-2147483647 - 1))},
              {"-3", "0", "1", "2", "2.5", "-2.5", "3000000000", "-3000000000", "2147483647", "NULL",
               "FALSE", "TRUE"},
              {}};
    case zbtDouble:
      return {{Variant(-1.0), Variant(0.0), Variant(0.5), Variant(0.5 + 3e-11), Variant(1.0), Variant(2.5),
               Variant(nan)},
              {"0.5", "0", "1", "2.5", "-1", "3", "0.50000000003", "0.49999999999", "NULL"},
              {}};
    case zbtChar:
      return {{Variant(u""), Variant(u"a"), Variant(u"ab"), Variant(u"abc"), Variant(u"abd"), Variant(u"b")},
              {"'a'", "'ab'", "'abc'", "'abcd'", "'ab '", "'b'", "'aa'", "'abd'", "NULL"},
              {"'a%'", "'ab%'", "'abc%'", "'abcd%'", "'a_c%'", "'%'"}};
    default:  // VARCHAR
      return {{Variant(u"a"), Variant(u"a "), Variant(u"ab"), Variant(u"ab  "), Variant(u"abcd"), Variant(u"b")},
              {"'a'", "'a '", "'ab'", "'ab '", "'abcd'", "'abcde'", "'b'", "'abc'", "NULL"},
              {"'a%'", "'ab%'", "'abcd%'", "'abcde%'", "'b%'"}};
  }
}

class SqlRowRangeModel : public SqlRowRange, public ::testing::WithParamInterface<TModelConfig> {};

TEST_P(SqlRowRangeModel, RowsReadThroughTheRangeAreTheRowsAFullScanAccepts) {
  const TModelConfig& config = GetParam();
  TzbMemTable& table = AddTable(config.Columns);
  std::mt19937 random(20261219);
  std::vector<TKind> kinds;
  for (const auto& column : config.Columns) kinds.push_back(KindOf(column.Type));
  for (int row = 0; row < 40; ++row) {
    std::vector<Variant> values;
    for (const TKind& kind : kinds)
      values.push_back(random() % 7 == 0 ? Variant::Null() : kind.Rows[random() % kind.Rows.size()]);
    table.Rows.push_back(values);
  }
  for (size_t i = 0; i < config.Indices.size(); ++i) {
    std::vector<int32_t> fields;
    for (size_t f = 0; f < config.Indices[i].size(); ++f) fields.push_back(static_cast<int32_t>(f));
    table.AddIndex("i" + std::to_string(i), fields, config.Indices[i]);
  }

  static const char* const kOps[] = {"=", "<", "<=", ">", ">="};
  for (int round = 0; round < 250; ++round) {
    TzbSqlCondExp condition(&Statement);
    const int factors = 1 + static_cast<int>(random() % 3);
    for (int f = 0; f < factors; ++f) {
      const size_t c = random() % config.Columns.size();
      const TKind& kind = kinds[c];
      const std::string& column = config.Columns[c].Name;
      auto literal = [&] { return kind.Literals[random() % kind.Literals.size()]; };
      const unsigned pick = random() % 20;
      if (pick < 3) {
        std::string items;
        for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
          const std::string item = literal();
          if (item.find(' ') == std::string::npos) items += " " + item;
        }
        if (items.empty()) items = " NULL";
        AddFactorText(condition, column + " IN" + items);
      } else if (pick < 5 && !kind.Prefixes.empty()) {
        AddFactorText(condition, column + " LIKE " + kind.Prefixes[random() % kind.Prefixes.size()]);
      } else if (pick < 6) {
        AddFactorText(condition, column + " IS NULL");
      } else {
        AddFactorText(condition, column + " " + kOps[random() % 5] + " " + literal(), random() % 6 == 0);
      }
    }
    TzbSqlCondTerm& term = *condition.GetCondTerm(0);
    const std::string text = condition.ToString();

    std::vector<int64_t> expected;
    try {
      expected = ScanAccepted(table, term);
    } catch (const Exception&) {
      continue;  // a condition the comparison rules refuse
    }
    for (size_t i = 0; i <= config.Indices.size(); ++i) {
      const bool reversed = random() % 2 == 0;
      table.RangeLog.clear();
      std::vector<int64_t> rows =
          i < config.Indices.size()
              ? Read(table, KeyRange(table, "i" + std::to_string(i), term), term, reversed)
              : Read(table, FilterRange(table, term), term, reversed);
      std::sort(rows.begin(), rows.end());
      ASSERT_EQ(rows, expected) << config.Name << ":" << text << " through "
                                << (i < config.Indices.size() ? "index i" + std::to_string(i) : "the filters")
                                << ", ranges " << Ranges(table);
      for (TzbSqlCondFactor* factor : term.CondFactorList()) EXPECT_EQ(factor->KnownValue(), kvUnknown) << text;
      EXPECT_FALSE(table.HasRange) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SqlRowRangeModel,
    ::testing::Values(
        TModelConfig{"Byte", {{"k", zbtByte, 1}}, {{true}}},
        TModelConfig{"Int32Desc", {{"k", zbtInt32, 4}}, {{false}}},
        TModelConfig{"Double", {{"k", zbtDouble, 8}}, {{true}, {false}}},
        TModelConfig{"Char3", {{"k", zbtChar, 3}}, {{true}, {false}}},
        TModelConfig{"Varchar4Desc", {{"k", zbtNullString, 4}}, {{false}}},
        TModelConfig{"Int32Char3", {{"k1", zbtInt32, 4}, {"k2", zbtChar, 3}}, {{true, false}, {true}}},
        TModelConfig{"Char3Double", {{"k1", zbtChar, 3}, {"k2", zbtDouble, 8}}, {{true, true}}},
        TModelConfig{"ByteVarchar", {{"k1", zbtByte, 1}, {"k2", zbtNullString, 4}}, {{false, true}}}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
