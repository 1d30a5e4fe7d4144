#pragma once
// The row-range tests' world: in-memory tables with sorted indices behind
// the table proxy, their columns as field proxies that read the current
// row, a stand-in planner that makes key relations from the factors of a
// term (the row builder runs the plain nested loop only), and conditions
// written as short texts.
//
// The in-memory key: a Null sorts first, then a NaN, then the values; text
// compares ordinally without its trailing blanks; a descending field
// reverses its order. SetRange refuses values the key field cannot store,
// as a key engine must.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/zbsdValueConversion.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpLike.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlRowRange.h"
#include "tests/sql/zbsqlPredicateTestSupport.h"

class TzbMemTable;

// A column of a TzbMemTable: its value is the current row's.
class TzbMemField : public TzbRefField {
  ZB_CLASS(TzbMemField, TzbRefField)

 public:
  TzbMemField(TzbMemTable& aTable, int32_t aColumn, TzbFieldType aType, int32_t aSize)
      : TzbRefField(aType, Variant::Null(), std::max(8, aSize + 1)), MemTable(aTable), Column(aColumn), Size(aSize) {}
  Variant GetValue(bool aPadded) override;
  bool IsNull() override { return GetValue(false).IsNull(); }
  const uint8_t* GetFieldBuffer() override;
  int32_t GetSize() override { return Size; }
  // Fixed-length text says so by its decimals, as CHAR columns do.
  int32_t GetDecimals() override { return GetType() == zbtChar ? Size : 0; }
  TzbSqlTableProxy* Table() override;
  std::string Name() override { return ColumnName; }

  TzbMemTable& MemTable;
  int32_t Column;
  int32_t Size;
  std::string ColumnName;
};

class TzbMemTable : public TzbSqlTableProxy {
  ZB_CLASS(TzbMemTable, TzbSqlTableProxy)

 public:
  struct TIndex {
    std::string Name;
    std::vector<int32_t> Fields;  // positions in Columns
    std::vector<bool> Ascending;
    bool Filtered = false;
    std::vector<size_t> Order;  // row numbers in key order
  };
  struct TRangeCall {
    TzbSqlVariantArray Start, End;
    int32_t LowCount, HighCount;  // the fields compared, a prefix field included
    bool IncludeLow, IncludeHigh;
    int32_t PartialLength;
  };

  std::vector<TzbMemField*> Columns;  // owned by the statement
  std::vector<std::vector<Variant>> Rows;
  std::vector<TIndex> Indices;

  // The state a test looks at.
  int32_t CurrentIndex = -1;  // -1: natural order
  bool HasRange = false;
  std::vector<TRangeCall> RangeLog;
  std::vector<std::string> IndexLog;  // the names SetIndex was given
  int64_t Current = -1;
  bool NullRow = false;
  // Raises from the iteration after this many rows when not negative.
  int32_t FailAfter = -1;

  void AddIndex(const std::string& aName, std::vector<int32_t> aFields, std::vector<bool> aAscending) {
    TIndex index;
    index.Name = aName;
    index.Fields = std::move(aFields);
    index.Ascending = std::move(aAscending);
    Indices.push_back(std::move(index));
    Sort();
  }
  // Sorts every index; after the rows changed.
  void Sort() {
    for (TIndex& index : Indices) {
      index.Order.resize(Rows.size());
      for (size_t i = 0; i < Rows.size(); ++i) index.Order[i] = i;
      std::stable_sort(index.Order.begin(), index.Order.end(), [&](size_t a, size_t b) {
        return CompareRowKeys(index, Rows[a], Rows[b], static_cast<int32_t>(index.Fields.size()), 0) < 0;
      });
    }
  }

  // -1, 0 or 1; Null first, then NaN.
  static int CompareKeyValue(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
    const TzbVarType kind = a.VarType() & varTypeMask;
    if (kind == varOleStr || kind == varString || kind == varUString) {
      const std::u16string x = zbSqlTrimTrailingSpaces(a.AsWideString());
      const std::u16string y = zbSqlTrimTrailingSpaces(b.AsWideString());
      return x < y ? -1 : (x == y ? 0 : 1);
    }
    if (kind == varDouble || kind == varSingle) {
      const double x = a.AsDouble(), y = b.AsDouble();
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
      return x < y ? -1 : (x == y ? 0 : 1);
    }
    if (kind == varBoolean) return a.AsBoolean() == b.AsBoolean() ? 0 : (a.AsBoolean() ? 1 : -1);
    const int64_t x = a.AsInt64(), y = b.AsInt64();
    return x < y ? -1 : (x == y ? 0 : 1);
  }

  int CompareRowKeys(const TIndex& aIndex, const std::vector<Variant>& aRow,
                     const std::vector<Variant>& aKey, int32_t aCount, int32_t aPartialLength,
                     bool aKeyIsRow = true) const {
    for (int32_t i = 0; i < aCount; ++i) {
      const Variant& value = aRow[static_cast<size_t>(aIndex.Fields[static_cast<size_t>(i)])];
      const Variant& key = aKeyIsRow ? aKey[static_cast<size_t>(aIndex.Fields[static_cast<size_t>(i)])]
                                     : aKey[static_cast<size_t>(i)];
      int c = 0;
      if (i == aCount - 1 && aPartialLength > 0 && !value.IsNull()) {
        std::u16string text = zbSqlTrimTrailingSpaces(value.AsWideString());
        if (text.size() > static_cast<size_t>(aPartialLength)) text.resize(static_cast<size_t>(aPartialLength));
        c = CompareKeyValue(Variant(text), key);
      } else {
        c = CompareKeyValue(value, key);
      }
      if (!aIndex.Ascending[static_cast<size_t>(i)]) c = -c;
      if (c != 0) return c;
    }
    return 0;
  }

  // The key value a field stores for aValue; raises when it cannot.
  Variant StoredKey(int32_t aColumn, const Variant& aValue) const {
    if (aValue.IsNull()) return aValue;
    TzbMemField& field = *Columns[static_cast<size_t>(aColumn)];
    const TzbFieldType type = field.GetType();
    const TzbVarType kind = aValue.VarType() & varTypeMask;
    if (type == zbtChar || type == zbtNullString) {
      if (kind != varOleStr) throw Exception("key text expected");
      if (static_cast<int32_t>(zbSqlTrimTrailingSpaces(aValue.AsWideString()).size()) > field.Size)
        throw Exception("key text too long");
      return aValue;
    }
    if (type == zbtDouble) {
      if (!zbVarIsInt64Kind(kind) && kind != varDouble) throw Exception("key number expected");
      return Variant(aValue.AsDouble());
    }
    if (type == zbtBoolean) {
      if (kind != varBoolean) throw Exception("key Boolean expected");
      return aValue;
    }
    if (!zbVarIsInt64Kind(kind)) throw Exception("key integer expected");
    const int64_t value = aValue.AsInt64();
    const bool fits = type == zbtByte    ? zbCheckByteRange(value, false)
                      : type == zbtInt64 ? true
                                         : zbCheckInt32Range(value, false);
    if (!fits) throw Exception("key integer out of range");
    return Variant(value);
  }

  TzbSqlNode* Owner() override { return OwnerNode; }
  int32_t IndexCount() override { return static_cast<int32_t>(Indices.size()); }
  std::string IndexName(int32_t aIndex) override { return Indices.at(static_cast<size_t>(aIndex)).Name; }
  bool IndexExists(const std::string& aName) override { return Find(aName) >= 0; }
  void GetIndexProperties(const std::string& aName, bool& aDups, bool& aFiltered, int32_t& aCount,
                          std::vector<TzbSqlIndexSegmentInfo>& aSegments, std::string& aConstraint) override {
    const TIndex& index = Indices.at(static_cast<size_t>(Find(aName)));
    aDups = true;
    aFiltered = index.Filtered;
    aCount = static_cast<int32_t>(index.Fields.size());
    aSegments.clear();
    for (size_t i = 0; i < index.Fields.size(); ++i) {
      TzbSqlIndexSegmentInfo info;
      info.FieldNo = index.Fields[i] + 1;
      info.Ascending = index.Ascending[i];
      const TzbFieldType type = Columns[static_cast<size_t>(index.Fields[i])]->GetType();
      info.IsTextKey = type == zbtChar || type == zbtNullString;
      aSegments.push_back(info);
    }
    aConstraint.clear();
  }
  void SetIndex(const std::string& aName) override {
    IndexLog.push_back(aName);
    CurrentIndex = aName.empty() ? -1 : Find(aName);
    if (!aName.empty() && CurrentIndex < 0) throw Exception("no index " + aName);
    HasRange = false;
  }
  void SetRange(const TzbSqlVariantArray& aStart, const TzbSqlVariantArray& aEnd, int32_t aLowCount,
                int32_t aHighCount, bool aIncludeLow, bool aIncludeHigh, int32_t aPartialLength) override {
    if (CurrentIndex < 0) throw Exception("range without index");
    const TIndex& index = Indices[static_cast<size_t>(CurrentIndex)];
    // The counts name whole fields; with a partial length the prefix value
    // follows them, as a table proxy takes it.
    const int32_t prefix = aPartialLength > 0 ? 1 : 0;
    TRangeCall call{{}, {}, aLowCount + prefix, aHighCount + prefix, aIncludeLow, aIncludeHigh, aPartialLength};
    for (int32_t i = 0; i < call.LowCount; ++i)
      call.Start.push_back(StoredKey(index.Fields.at(static_cast<size_t>(i)), aStart.at(static_cast<size_t>(i))));
    for (int32_t i = 0; i < call.HighCount; ++i)
      call.End.push_back(StoredKey(index.Fields.at(static_cast<size_t>(i)), aEnd.at(static_cast<size_t>(i))));
    RangeLog.push_back(call);
    HasRange = true;
  }
  void ClearRange() override { HasRange = false; }

  // The rows of the current order and range.
  std::vector<size_t> Selected() const {
    std::vector<size_t> rows;
    if (CurrentIndex < 0) {
      for (size_t i = 0; i < Rows.size(); ++i) rows.push_back(i);
      return rows;
    }
    const TIndex& index = Indices[static_cast<size_t>(CurrentIndex)];
    if (!HasRange) return index.Order;
    const TRangeCall& r = RangeLog.back();
    auto beforeStart = [&](size_t aRow) {
      if (r.LowCount == 0) return false;
      const int c = CompareRowKeys(index, Rows[aRow], r.Start, r.LowCount,
                                   r.LowCount == r.HighCount ? r.PartialLength : 0, false);
      return c < 0 || (c == 0 && !r.IncludeLow);
    };
    auto notAfterEnd = [&](size_t aRow) {
      if (r.HighCount == 0) return true;
      const int c = CompareRowKeys(index, Rows[aRow], r.End, r.HighCount, r.PartialLength, false);
      return c < 0 || (c == 0 && r.IncludeHigh);
    };
    auto low = std::partition_point(index.Order.begin(), index.Order.end(), beforeStart);
    auto high = std::partition_point(low, index.Order.end(), notAfterEnd);
    rows.assign(low, high);
    return rows;
  }

  void Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool aBackward, bool) override {
    std::vector<size_t> rows = Selected();
    if (aBackward) std::reverse(rows.begin(), rows.end());
    int32_t read = 0;
    for (size_t row : rows) {
      if (FailAfter >= 0 && read++ >= FailAfter) throw Exception("read failed");
      Current = static_cast<int64_t>(row);
      NullRow = false;
      if (!aIterator(aCookie)) break;
    }
  }
  bool First() override {
    Cursor = Selected();
    Position = 0;
    return Step();
  }
  bool Next() override { return Step(); }
  void NullRecord() override { NullRow = true; }
  TzbSqlFieldProxy* FieldNC(int32_t aFieldNo) override { return Columns.at(static_cast<size_t>(aFieldNo - 1)); }
  TzbSqlFieldProxy* FieldC(int32_t aIndex) override { return Columns.at(static_cast<size_t>(aIndex)); }

  TzbSqlNode* OwnerNode = nullptr;

 private:
  int32_t Find(const std::string& aName) const {
    for (size_t i = 0; i < Indices.size(); ++i)
      if (Indices[i].Name == aName) return static_cast<int32_t>(i);
    return -1;
  }
  bool Step() {
    if (Position >= Cursor.size()) return false;
    Current = static_cast<int64_t>(Cursor[Position++]);
    NullRow = false;
    return true;
  }
  std::vector<size_t> Cursor;
  size_t Position = 0;
};

inline Variant TzbMemField::GetValue(bool aPadded) {
  if (MemTable.NullRow || MemTable.Current < 0) return Variant::Null();
  Variant value = MemTable.Rows[static_cast<size_t>(MemTable.Current)][static_cast<size_t>(Column)];
  if (aPadded && GetType() == zbtChar && !value.IsNull()) {
    std::u16string text = value.AsWideString();
    if (static_cast<int32_t>(text.size()) < Size) text.append(static_cast<size_t>(Size) - text.size(), u' ');
    value = Variant(text);
  }
  return value;
}

inline const uint8_t* TzbMemField::GetFieldBuffer() {
  std::fill(Buffer.begin(), Buffer.end(), 0);
  const Variant value = GetValue(false);
  const TzbFieldType type = GetType();
  // Text in its stored layout (8-bit, fixed-length CHAR padded), so that
  // the native comparers of two fields see what a record holds.
  const bool text = type == zbtChar || type == zbtNullString;
  if (!value.IsNull())
    zbVariantToNative(type, 0, text ? Size : 0, type == zbtChar ? Size : 0, value, Buffer.data(),
                      text ? Size + 1 : static_cast<int32_t>(Buffer.size()));
  return Buffer.data();
}

inline TzbSqlTableProxy* TzbMemField::Table() { return &MemTable; }

// Row values and literals of each key kind.
struct TKind {
  std::vector<Variant> Rows;
  std::vector<std::string> Literals;
  std::vector<std::string> Prefixes;  // LIKE patterns; text only
};

inline TKind KindOf(TzbFieldType aType) {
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
    case zbtBoolean:
      return {{Variant(true), Variant(false)}, {"TRUE", "FALSE", "NULL"}, {}};
    case zbtInt64:
      return {{Variant(int64_t(-1)), Variant(int64_t(0)), Variant(int64_t(1)), Variant(int64_t(2)),
               Variant(int64_t(1) << 40)},
              {"0", "1", "2", "-1", "TRUE", "FALSE", "1.5", "NULL"},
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

// The fixture: tables whose columns the statement binds by name, and
// conditions over them.
class TzbRowRangeTest : public TzbPredicateTest {
 protected:
  TzbRowRangeTest() : Context(nullptr, 0, nullptr) {}


 public:
  struct TColumnDef {
    std::string Name;
    TzbFieldType Type;
    int32_t Size;
  };

 protected:
  TzbMemTable& AddTable(const std::vector<TColumnDef>& aColumns) {
    Tables.push_back(std::make_unique<TzbMemTable>());
    TzbMemTable& table = *Tables.back();
    for (const TColumnDef& def : aColumns) {
      auto field = std::make_unique<TzbMemField>(table, static_cast<int32_t>(table.Columns.size()),
                                                 def.Type, def.Size);
      field->ColumnName = def.Name;
      table.Columns.push_back(field.get());
      Statement.Columns[def.Name] = std::move(field);
    }
    return table;
  }

  // NULL, TRUE, FALSE, an integer, a number with a point, 'text', or a column.
  std::unique_ptr<TzbSqlSimpleExpression> Value(TzbSqlNode* aParent, const std::string& aText) {
    const bool number = !aText.empty() && (std::isdigit(static_cast<unsigned char>(aText.front())) || aText.front() == '-');
    if (aText != "TRUE" && aText != "FALSE" && !(number && aText.find_first_of(".e") != std::string::npos))
      return Operand(aParent, aText);
    auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
    TzbSqlTerm* term = zbTestAddTerm(*expression);
    auto lit = std::make_unique<TzbSqlFacLit>(term);
    if (number) {
      auto value = std::make_unique<TzbSqlFloatLiteral>(lit.get());
      value->SetValueStr(aText);
      lit->SetChild(std::move(value));
    } else {
      auto value = std::make_unique<TzbSqlBooleanLiteral>(lit.get());
      value->FValue = Variant(aText == "TRUE");
      lit->SetChild(std::move(value));
    }
    term->AddFactor(std::move(lit));
    return expression;
  }

  // One factor of a condition, written as "x op value",
  // "x IN a, b, c", "x LIKE 'ab%'", "x IS [NOT] NULL|TRUE|FALSE"; aNot puts NOT before it.
  TzbSqlCondFactor* AddFactorText(TzbSqlCondExp& aCondition, const std::string& aText, bool aNot = false) {
    std::istringstream in(aText);
    std::string column, op;
    in >> column >> op;
    std::string rest;
    std::getline(in, rest);
    rest.erase(0, rest.find_first_not_of(' '));
    std::unique_ptr<TzbSqlCP> predicate;
    if (op == "IN") {
      auto in = std::make_unique<TzbSqlCPIn>(&Statement);
      in->SetSimpleExp(Value(in.get(), column));
      auto clause = std::make_unique<TzbSqlInSimple>(in.get());
      auto list = std::make_unique<TzbSqlSimpleExpressionList>(clause.get());
      // Items are separated by ", " (a text item may end in a blank).
      for (size_t from = 0; from <= rest.size();) {
        size_t to = rest.find(", ", from);
        if (to == std::string::npos) to = rest.size();
        list->Add(Value(list.get(), rest.substr(from, to - from)));
        from = to + 2;
      }
      clause->SetList(std::move(list));
      in->SetInClause(std::move(clause));
      predicate = std::move(in);
    } else if (op == "LIKE") {
      auto like = std::make_unique<TzbSqlCPLike>(&Statement);
      like->SetSimpleExp(Value(like.get(), column));
      like->SetPatternExp(Value(like.get(), rest));
      predicate = std::move(like);
    } else if (op == "IS") {
      auto is = std::make_unique<TzbSqlCPIs>(&Statement);
      is->SetSimpleExp(Value(is.get(), column));
      const bool negated = rest.rfind("NOT ", 0) == 0;
      const std::string what = negated ? rest.substr(4) : rest;
      is->SetIsOp(what == "TRUE" ? ioTrue : what == "FALSE" ? ioFalse : ioNull);
      is->SetUnaryNot(negated);
      predicate = std::move(is);
    } else {
      auto comparison = std::make_unique<TzbSqlCPSimple>(&Statement);
      comparison->SetSimpleExp1(Value(comparison.get(), column));
      comparison->SetRelOp(zbTestRelOp(op));
      comparison->SetSimpleExp2(Value(comparison.get(), rest));
      predicate = std::move(comparison);
    }
    return AddFactor(aCondition, std::move(predicate), aNot);
  }

  // One to three random factors over aColumns (of aKinds) into aCondition:
  // IN lists, LIKE prefixes, IS tests and comparisons, some under NOT.
  void AddRandomFactors(TzbSqlCondExp& aCondition, const std::vector<TColumnDef>& aColumns,
                        const std::vector<TKind>& aKinds, std::mt19937& aRandom) {
    static const char* const kOps[] = {"=", "<", "<=", ">", ">="};
    const int factors = 1 + static_cast<int>(aRandom() % 3);
    for (int f = 0; f < factors; ++f) {
      const size_t c = aRandom() % aColumns.size();
      const TKind& kind = aKinds[c];
      const std::string& column = aColumns[c].Name;
      auto literal = [&] { return kind.Literals[aRandom() % kind.Literals.size()]; };
      const unsigned pick = aRandom() % 20;
      if (pick < 3) {
        std::string items;
        for (int n = 1 + static_cast<int>(aRandom() % 4); n > 0; --n) items += (items.empty() ? "" : ", ") + literal();
        AddFactorText(aCondition, column + " IN " + items);
      } else if (pick < 5 && !kind.Prefixes.empty()) {
        AddFactorText(aCondition, column + " LIKE " + kind.Prefixes[aRandom() % kind.Prefixes.size()]);
      } else if (pick < 6) {
        // IS TRUE and IS FALSE only test Boolean columns; the engine
        // refuses them on others.
        static const char* const kIs[] = {" IS NULL", " IS NOT NULL", " IS TRUE", " IS FALSE"};
        const unsigned which = aRandom() % (aColumns[c].Type == zbtBoolean ? 4 : 2);
        AddFactorText(aCondition, column + kIs[which]);
      } else {
        // Each draw in a statement of its own: the order in which a call's
        // arguments are evaluated is the compiler's choice.
        const char* const op = kOps[aRandom() % 5];
        const std::string value = literal();
        const bool negated = aRandom() % 6 == 0;
        AddFactorText(aCondition, column + " " + op + " " + value, negated);
      }
    }
  }

  // The stand-in planner: a key relation on aIndex from the factors of
  // aTerm, as the planner would choose it (equalities on the leading
  // fields, then one bound or pair of bounds, a prefix or an IN list); nil
  // when no factor relates the first key field.
  std::unique_ptr<TzbSqlKeyRelation> KeyRelationFor(TzbSqlTableProxy& aTable, const std::string& aIndex,
                                                    TzbSqlCondTerm& aTerm) {
    bool dups = false, filtered = false;
    int32_t count = 0;
    std::vector<TzbSqlIndexSegmentInfo> segments;
    std::string constraint;
    aTable.GetIndexProperties(aIndex, dups, filtered, count, segments, constraint);
    auto relation = std::make_unique<TzbSqlKeyRelation>();
    relation->FIndexName = aIndex;
    relation->FRelationKeyFieldCount = count;
    struct TFound {
      TzbSqlCondFactor* Factor;
      TzbSqlRelOp Op;
      TzbSqlNode* Arg;
      bool SameCase, IsNullTest;
    };
    for (int32_t p = 0; p < count; ++p) {
      TzbSqlFieldProxy* field = aTable.FieldNC(segments[static_cast<size_t>(p)].FieldNo);
      std::vector<TFound> found;
      for (TzbSqlCondFactor* factor : aTerm.CondFactorList()) {
        TzbSqlFieldProxy* f = nullptr;
        TFound r{factor, roNone, nullptr, false, false};
        if (factor->IsRelationTo(&Context, &aTable, f, r.Op, r.Arg, r.SameCase, r.IsNullTest, false) &&
            f == field)
          found.push_back(r);
      }
      auto pick = [&](auto aTest) -> const TFound* {
        for (const TFound& r : found)
          if (aTest(r.Op)) return &r;
        return nullptr;
      };
      auto fill = [&](TzbSqlKeyRelationSegmentData& s, const TFound& r) {
        s.RelationOperator = r.Op;
        s.ArgExpression = r.Arg;
        s.RelationField = field;
        s.SameCase = r.SameCase;
        s.IsNullTest = r.IsNullTest;
        s.RelationKeyIndexAsc = segments[static_cast<size_t>(p)].Ascending;
        s.RelationKeyFieldIsAlpha = segments[static_cast<size_t>(p)].IsTextKey;
        relation->FCondF = r.Factor;
      };
      if (const TFound* eq = pick([](TzbSqlRelOp op) { return op == roEQ; })) {
        fill(relation->AddSegment(), *eq);
        continue;
      }
      if (p == 0)
        if (const TFound* in = pick([](TzbSqlRelOp op) { return op == roInList; })) {
          fill(relation->AddSegment(), *in);
          break;
        }
      if (const TFound* bw = pick([](TzbSqlRelOp op) { return op == roBeginsWith; })) {
        fill(relation->AddSegment(), *bw);
        break;
      }
      auto isLower = [](TzbSqlRelOp op) { return op == roG || op == roGE; };
      auto isUpper = [](TzbSqlRelOp op) { return op == roL || op == roLE; };
      const TFound* low = pick(isLower);
      const TFound* high = pick(isUpper);
      if (low || high) {
        TzbSqlKeyRelationSegmentData& s = relation->AddSegment();
        fill(s, low ? *low : *high);
        if (low && high) {
          s.RelationB = high->Factor;
          s.RelationOperatorB = high->Op;
          s.ArgExpressionB = high->Arg;
          s.SameCaseB = high->SameCase;
        }
      }
      break;
    }
    if (relation->SegmentData.empty()) return nullptr;
    return relation;
  }

  // The rows (numbers) a join over aList writes; aStop answers the callback.
  struct TCollector {
    std::vector<std::vector<int64_t>> Rows;  // per result row: each table's current row, -1 for Null
    std::vector<TzbMemTable*> Tables;        // outermost last, as the list
    std::function<bool()> OnRow;
    static bool Call(void* aObject, void*) {
      auto& self = *static_cast<TCollector*>(aObject);
      std::vector<int64_t> row;
      for (TzbMemTable* table : self.Tables) row.push_back(table->NullRow ? -1 : table->Current);
      self.Rows.push_back(row);
      return self.OnRow ? self.OnRow() : true;
    }
    TzbSqlRowBuilderCallback Callback() { return {&Call, this}; }
  };

  // The rows of aTable that aTerm accepts, by a full scan. Every factor is
  // also evaluated on every row, so that a factor the comparison rules
  // refuse throws here even when the term's AND never reaches it: a read
  // through a range may evaluate it first.
  std::vector<int64_t> ScanAccepted(TzbMemTable& aTable, TzbSqlCondTerm& aTerm) {
    std::vector<int64_t> rows;
    for (size_t i = 0; i < aTable.Rows.size(); ++i) {
      aTable.Current = static_cast<int64_t>(i);
      aTable.NullRow = false;
      for (TzbSqlCondFactor* factor : aTerm.CondFactorList()) factor->AsBoolean(&Context);
      if (aTerm.AsBoolean(&Context) == tsbTrue) rows.push_back(static_cast<int64_t>(i));
    }
    return rows;
  }

  TzbSqlContext Context;
  std::vector<std::unique_ptr<TzbMemTable>> Tables;
};

// A table of the model test: its columns, and per index the direction of
// each leading column.
struct TModelConfig {
  const char* Name;
  std::vector<TzbRowRangeTest::TColumnDef> Columns;
  std::vector<std::vector<bool>> Indices;  // per index: ascending per leading column
};

// The tables the model test runs over: key kinds, directions and index
// shapes.
inline std::vector<TModelConfig> zbRowRangeModelConfigs() {
  return {
      TModelConfig{"Byte", {{"k", zbtByte, 1}}, {{true}}},
      TModelConfig{"Int32Desc", {{"k", zbtInt32, 4}}, {{false}}},
      TModelConfig{"Int64", {{"k", zbtInt64, 8}}, {{true}}},
      TModelConfig{"BooleanInt32", {{"k1", zbtBoolean, 1}, {"k2", zbtInt32, 4}}, {{false, true}}},
      TModelConfig{"Double", {{"k", zbtDouble, 8}}, {{true}, {false}}},
      TModelConfig{"Char3", {{"k", zbtChar, 3}}, {{true}, {false}}},
      TModelConfig{"Varchar4Desc", {{"k", zbtNullString, 4}}, {{false}}},
      TModelConfig{"Int32Char3", {{"k1", zbtInt32, 4}, {"k2", zbtChar, 3}}, {{true, false}, {true}}},
      TModelConfig{"Char3Double", {{"k1", zbtChar, 3}, {"k2", zbtDouble, 8}}, {{true, true}}},
      TModelConfig{"ByteVarchar", {{"k1", zbtByte, 1}, {"k2", zbtNullString, 4}}, {{false, true}}}};
}
