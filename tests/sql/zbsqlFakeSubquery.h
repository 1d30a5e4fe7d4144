#pragma once
// A sub-query for the predicate tests: a SELECT whose result is a list of
// values the test gives, delivered in the order given, answering every
// sub-query question by the shared routines and handing the values out as
// its result table; and a table expression whose
// result is a list of rows, for UNIQUE. Both count what they are asked.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlTableProxy.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSubquery.h"

// The fake's result table: one column "a" over the values given, in their
// order.
class TzbFakeSubqueryResult : public TzbSqlTableProxy {
  ZB_CLASS(TzbFakeSubqueryResult, TzbSqlTableProxy)

 public:
  TzbFakeSubqueryResult(std::vector<Variant> aRows, TzbFieldType aType) : Rows(std::move(aRows)) {
    AdoptField(new TColumn(*this, aType));
  }
  bool First() override {
    Position = 0;
    return Position < Rows.size();
  }
  bool Next() override { return ++Position < Rows.size(); }

  std::vector<Variant> Rows;
  size_t Position = 0;

 private:
  class TColumn : public TzbSqlFieldProxy {
   public:
    TColumn(TzbFakeSubqueryResult& aTable, TzbFieldType aType) : TzbSqlFieldProxy(aType), Owner(aTable) {}
    Variant GetValue(bool) override {
      return Owner.Position < Owner.Rows.size() ? Owner.Rows[Owner.Position] : Variant::Null();
    }
    bool IsNull() override { return GetValue(false).IsNull(); }
    std::string Name() override { return "a"; }
    TzbFakeSubqueryResult& Owner;
  };
};

class TzbFakeSubquery : public TzbSqlSELECT {
  ZB_CLASS(TzbFakeSubquery, TzbSqlSELECT)

 public:
  explicit TzbFakeSubquery(TzbSqlNode* aParent, std::vector<Variant> aRows = {},
                           TzbFieldType aType = zbtInt32, std::string aText = " SELECT a FROM t")
      : TzbSqlSELECT(aParent), Rows(std::move(aRows)), Type(aType), Text(std::move(aText)) {
    Columns().AddColumn("a", nullptr);
  }

  // The result's values in delivery order.
  std::vector<Variant> Rows;
  // The result column's type; text columns of a fixed length trim their
  // values as CHAR columns do.
  TzbFieldType Type;
  bool FixedLength = false;
  std::string Text;

  // FROM FromDatabase.FromTable (no table reference when FromTable is
  // empty); a select list of the one column ItemColumn when not empty.
  std::string FromDatabase, FromTable, ItemColumn;

  // False: the SELECT hands out no result table.
  bool HasResult = true;
  std::unique_ptr<TzbFakeSubqueryResult> Result;  // the last one handed out
  bool DependsOnTable = false;
  int32_t Questions = 0;  // sub-query questions asked
  int32_t Binds = 0;
  int32_t Unbinds = 0;
  int32_t MatchTypeCalls = 0;
  TzbFieldType MatchedType = zbtBoolean;  // the last type MatchType was given

  TzbFieldType GetType(TzbSqlContext*) override { return Type; }
  int32_t GetSize(TzbSqlContext*) override { return 10; }
  int32_t GetDecimals(TzbSqlContext*) override { return FixedLength ? 10 : 0; }
  void Bind(bool, TzbSqlContext*) override { ++Binds; }
  void Unbind() override { ++Unbinds; }
  bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) override { return DependsOnTable; }
  bool SingleTableRef(std::string& aDatabaseName, std::string& aTableName) override {
    aDatabaseName = FromDatabase;
    aTableName = FromTable;
    return !FromTable.empty();
  }
  bool SingleColumnItem(std::string& aColumnName) override {
    aColumnName = ItemColumn;
    return !ItemColumn.empty();
  }

  TzbSqlTableProxy* GetResultTable(TzbSqlContext*, bool) override {
    if (!HasResult) return nullptr;
    Result = std::make_unique<TzbFakeSubqueryResult>(Rows, Type);
    return Result.get();
  }
  void MatchType(TzbSqlContext*, TzbFieldType aExpectedType, bool aAllowMultiple) override {
    ++MatchTypeCalls;
    MatchedType = aExpectedType;
    if (!aAllowMultiple && Columns().Count() != 1) SQLError("Single-column sub-query expected");
  }
  Variant CheckAllValues(TzbSqlContext*, TzbSqlRelOp aOperator, const Variant& aValue) override {
    ++Questions;
    return zbSqlAllValues(aOperator, aValue, Reader());
  }
  Variant CheckAnyValue(TzbSqlContext*, TzbSqlRelOp aOperator, const Variant& aValue) override {
    ++Questions;
    return zbSqlAnyValue(aOperator, aValue, Reader());
  }
  Variant CheckForValue(TzbSqlContext*, const Variant& aValue, bool aPadSpace) override {
    ++Questions;
    if (Columns().Count() != 1)
      throw EzbInternalSQLException(std::string("Error in IN clause: Single-column query expected"));
    const Variant tested = aPadSpace ? Trimmed(aValue) : aValue;
    const bool trimRows = aPadSpace || FixedLength;
    return zbSqlInValues(tested, Reader(), [&](const Variant& aLeft, const Variant& aRow) {
      return zbSqlCompareVariants(aLeft, trimRows ? Trimmed(aRow) : aRow, 0, 0) == 1;
    });
  }
  bool CheckNonEmpty(TzbSqlContext*) override {
    ++Questions;
    return !Rows.empty();
  }
  bool Match(TzbSqlContext*, const Variant& aValue, bool aUnique, TzbSqlMatchOption) override {
    ++Questions;
    return zbSqlMatchValues(aValue, aUnique, Reader(), [](const Variant& aLeft, const Variant& aRow) {
      return zbSqlCompareVariants(aLeft, aRow, 0, 0) == 1;
    });
  }

  void Assign(const TzbSqlNode& aSource) override {
    TzbSqlSELECT::Assign(aSource);
    const auto& source = SourceAs<TzbFakeSubquery>(aSource);
    Rows = source.Rows;
    Type = source.Type;
    FixedLength = source.FixedLength;
    Text = source.Text;
    FIsDependent = source.FIsDependent;
    DependsOnTable = source.DependsOnTable;
    FromDatabase = source.FromDatabase;
    FromTable = source.FromTable;
    ItemColumn = source.ItemColumn;
  }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    auto node = std::make_unique<TzbFakeSubquery>(aParent);
    node->Assign(*this);
    return node;
  }
  bool Equals(const TzbSqlNode* aNode) const override {
    const auto* other = dynamic_cast<const TzbFakeSubquery*>(aNode);
    return other && TzbSqlSELECT::Equals(aNode) && other->Text == Text;
  }
  std::string ToString() const override { return Text; }

  // Blanks and control characters off both ends of a text; other values
  // stay.
  static Variant Trimmed(const Variant& aValue) {
    const std::u16string* text = aValue.OleStr();
    if (!text) return aValue;
    size_t begin = 0;
    size_t end = text->size();
    while (begin < end && (*text)[begin] <= u' ') ++begin;
    while (end > begin && (*text)[end - 1] <= u' ') --end;
    return Variant(text->substr(begin, end - begin));
  }

 private:
  TzbSqlRowReader Reader() {
    return [this, next = size_t{0}](Variant& aRow) mutable {
      if (next >= Rows.size()) return false;
      aRow = Rows[next++];
      return true;
    };
  }
};

// A table expression whose result is Rows; two rows are duplicates when
// they are equal column by column and hold no Null.
class TzbFakeTableSubquery : public TzbSqlTableExp {
  ZB_CLASS(TzbFakeTableSubquery, TzbSqlTableExp)

 public:
  explicit TzbFakeTableSubquery(TzbSqlNode* aParent, std::vector<std::vector<Variant>> aRows = {})
      : TzbSqlTableExp(aParent), Rows(std::move(aRows)) {}

  std::vector<std::vector<Variant>> Rows;
  int32_t Questions = 0;

  bool CheckNoDups(TzbSqlContext*) override {
    ++Questions;
    auto same = [](const std::vector<Variant>& a, const std::vector<Variant>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].IsNull() || b[i].IsNull() || zbSqlCompareVariants(a[i], b[i], 0, 0) != 1)
          return false;
      return true;
    };
    for (size_t i = 0; i < Rows.size(); ++i)
      for (size_t j = i + 1; j < Rows.size(); ++j)
        if (same(Rows[i], Rows[j])) return false;
    return true;
  }

  void Assign(const TzbSqlNode& aSource) override {
    TzbSqlTableExp::Assign(aSource);
    Rows = SourceAs<TzbFakeTableSubquery>(aSource).Rows;
  }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    auto node = std::make_unique<TzbFakeTableSubquery>(aParent);
    node->Assign(*this);
    return node;
  }
  std::string ToString() const override { return " SELECT a, b FROM t"; }
};
