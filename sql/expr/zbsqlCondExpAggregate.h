#pragma once
// The aggregates and their accumulators (zbsqlCondExpAggregate.cpp).

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/zbllList.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbSqlFieldProxy;
class TzbSqlAskedSelect;

// ---------------------------------------------------------------------------
// Aggregates
//
// COUNT, MIN, MAX, SUM, AVG, MED, STD and LIST. The SELECT's grouping run
// drives a node: CreateCounter once, then per group Update for each row,
// GetAggregateValue when the group's output row is built and ResetCounters
// after it, DeleteCounter at the end. Accumulators and the DISTINCT value
// set belong to that run, on the thread executing the statement.

enum TzbSQLAggFunction : uint8_t { agCount, agMin, agMax, agSum, agAvg, agMed, agSTD, agList };
inline constexpr int zbSqlAggFunctionCount = 8;
// "COUNT", "MIN", "MAX", "SUM", "AVG", "MED", "STD", "LIST".
extern const std::array<const char*, zbSqlAggFunctionCount> zbSqlAggFunctionNames;

// The accumulator base: counts every Add and Increment. Add is the one
// operation every accumulator has; the others raise "Not implemented"
// unless the accumulator's function provides them.
class TAggCounter : public TzbObject {
  ZB_CLASS(TAggCounter, TzbObject)

 public:
  TAggCounter() = default;
  TAggCounter(const TAggCounter&) = delete;
  TAggCounter& operator=(const TAggCounter&) = delete;

  int64_t Count() const noexcept { return FCount; }
  bool Distinct() const noexcept { return fDistinct; }
  void SetDistinct(bool aValue) noexcept { fDistinct = aValue; }

  virtual Variant GetMax();
  virtual Variant GetMin();
  virtual Variant GetSum();
  virtual Variant GetAvg();
  virtual Variant GetMed();
  virtual Variant GetSTD();
  virtual std::u16string GetList();
  virtual void Add(const Variant& aValue) = 0;
  virtual void Increment();
  // Back to empty: Count 0 and the accumulator's own state cleared.
  virtual void Reset() { FCount = 0; }
  // As after aCount values were added whose MIN, MAX or SUM (a double) is
  // aValue: for a caller that accumulated them itself.
  virtual void Assign(int64_t aCount, const Variant& aValue);

 protected:
  int64_t FCount = 0;
  bool fDistinct = false;
};

class TAggCounterCount : public TAggCounter {
  ZB_CLASS(TAggCounterCount, TAggCounter)

 public:
  void Add(const Variant& aValue) override;
  void Increment() override;
  void Reset() override;
};

// The first value, then any smaller one by the value kind's own order.
class TAggCounterMin : public TAggCounter {
  ZB_CLASS(TAggCounterMin, TAggCounter)

 public:
  void Assign(int64_t aCount, const Variant& aValue) override;
  Variant GetMin() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  Variant FMin;
};

class TAggCounterMax : public TAggCounter {
  ZB_CLASS(TAggCounterMax, TAggCounter)

 public:
  void Assign(int64_t aCount, const Variant& aValue) override;
  Variant GetMax() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  Variant FMax;
};

// Numbers add up in a double until a decimal arrives; from then on the sum
// is kept as a decimal, so a decimal sum stays exact.
class TAggCounterSum : public TAggCounter {
  ZB_CLASS(TAggCounterSum, TAggCounter)

 public:
  void Assign(int64_t aCount, const Variant& aValue) override;
  Variant GetSum() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 protected:
  bool FSumAsVariant = false;
  double FSum = 0;
  Variant FSumVariant = Variant::Null();
};

class TAggCounterAvg : public TAggCounterSum {
  ZB_CLASS(TAggCounterAvg, TAggCounterSum)

 public:
  Variant GetAvg() override;
};

// Keeps every number as a double; sorts once when the median is read.
class TAggCounterMed : public TAggCounter {
  ZB_CLASS(TAggCounterMed, TAggCounter)

 public:
  Variant GetMed() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  TzbDynDoubleArray Values;
};

// The median of decimals, kept and computed as decimals.
class TAggCounterMedVar : public TAggCounter {
  ZB_CLASS(TAggCounterMedVar, TAggCounter)

 public:
  Variant GetMed() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  TzbDynVariantArray Values;
};

// The sample standard deviation of doubles.
class TAggCounterStd : public TAggCounter {
  ZB_CLASS(TAggCounterStd, TAggCounter)

 public:
  Variant GetSTD() override;
  void Add(const Variant& aValue) override;
  void Reset() override;
  // Null when nothing was added.
  Variant GetMean() const;

 private:
  double FSum = 0;
  TzbDynDoubleArray Values;
};

// The sample standard deviation of decimals: the differences and squares in
// decimal arithmetic, only the root in a double.
class TAggCounterStdVar : public TAggCounter {
  ZB_CLASS(TAggCounterStdVar, TAggCounter)

 public:
  Variant GetSTD() override;
  void Add(const Variant& aValue) override;
  void Reset() override;
  Variant GetMean() const;

 private:
  Variant FSum = Variant(int32_t{0});
  TzbDynVariantArray Values;
};

// The texts joined by ", " in the order they came, or with DISTINCT sorted
// without regard to case and with case duplicates dropped.
class TAggCounterList : public TAggCounter {
  ZB_CLASS(TAggCounterList, TAggCounter)

 public:
  TAggCounterList();
  ~TAggCounterList() override;
  std::u16string GetList() override;
  void Add(const Variant& aValue) override;
  void Reset() override;

 private:
  // Created on the first text; UTF-8 entries.
  std::unique_ptr<TzbFastStringListIC> StringValues;
};

// One group's accumulator and DISTINCT value set, kept apart from the node
// while other groups are fed (hash grouping holds one per group).
struct TzbSqlAggregateState {
  std::unique_ptr<TAggCounter> Counter;
  std::unique_ptr<TzbSqlUniqueVariantList> Values;
};

class TzbSqlAggregate : public TzbSqlNode {
  ZB_CLASS(TzbSqlAggregate, TzbSqlNode)

 public:
  explicit TzbSqlAggregate(TzbSqlNode* aParent);
  ~TzbSqlAggregate() override;

  TzbSQLAggFunction AgFunction() const noexcept { return FAgFunction; }
  void SetAgFunction(TzbSQLAggFunction aValue) noexcept { FAgFunction = aValue; }
  // Nil for COUNT(*).
  TzbSqlSimpleExpression* SimpleExpression() const noexcept { return FSimpleExpression.get(); }
  // Takes the argument, freeing the one held.
  void SetSimpleExpression(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  bool Distinct() const noexcept { return FDistinct; }
  void SetDistinct(bool aValue) noexcept { FDistinct = aValue; }
  TAggCounter* Counter() const noexcept { return FCounter.get(); }

  // The accumulator for the grouping table's column aSourceField (not
  // owned; it must stay valid until DeleteCounter).
  void CreateCounter(TzbSqlFieldProxy* aSourceField);
  // The accumulator for an expression source, typed under aContext.
  void CreateCounter(TzbSqlSimpleExpression* aSourceExpression, TzbSqlContext* aContext);
  // Ready for the next group.
  void ResetCounters();
  // Feeds the current row; the answer is as UpdateState's.
  int64_t Update(TzbSqlContext* aContext);
  // The group's result; the integer 0 without an accumulator.
  Variant GetAggregateValue();
  // Frees the accumulator and the value set and forgets the sources.
  void DeleteCounter();
  // After CreateCounter: an empty accumulator (and value set) of the same
  // kind, for one more group.
  TzbSqlAggregateState NewState() const;
  // Whether a caller may accumulate this node's groups itself and hand them
  // over through TAggCounter::Assign: COUNT, MIN, MAX, SUM and AVG without
  // DISTINCT.
  bool Assignable() const noexcept;
  // Feeds the current row into aState as Update feeds the node's own; the
  // answer is a rough count of the bytes aState took on to keep the value
  // (DISTINCT sets, medians, deviations, lists), 0 when it kept nothing.
  int64_t UpdateState(TzbSqlContext* aContext, TzbSqlAggregateState& aState);
  // Exchanges the node's accumulator and value set with aState's, so that
  // GetAggregateValue reads that group.
  void SwapState(TzbSqlAggregateState& aState) noexcept;
  // The rough bytes of one empty state.
  int64_t StateBytes() const noexcept;
  // Appends the node to aTarget, the SELECT's list of its aggregates.
  void AddAggregate(TzbSqlNodeList& aTarget);
  // Tells aSelect that it has aggregates.
  void FlagAggregate(TzbSqlAskedSelect& aSelect);
  // Whether aType suits the function: SUM, AVG, MED and STD take numbers only.
  bool ValidType(TzbFieldType aType) const;

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  // The argument refers to an enclosing query: the aggregate belongs there.
  bool IsOuterAggregate(TzbSqlContext* aContext);
  // "COUNT(DISTINCT a)"; COUNT(*) is "COUNT()".
  std::string GetTitle(bool aQualified);

  bool Simplify();
  void Unbind();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool IsColumnRefExpr();
  // The argument's factors' answers; True without an argument.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int function, Bool DISTINCT, Bool whether an argument follows, the
  // argument.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  void NewCounter(TzbFieldType aSourceType);
  std::unique_ptr<TAggCounter> MakeCounter(TzbFieldType aSourceType) const;
  int64_t Feed(TzbSqlContext* aContext, TAggCounter* aCounter, TzbSqlUniqueVariantList* aValues);
  // The result type for an argument of aArgumentType.
  TzbFieldType ResultTypeOf(TzbFieldType aArgumentType) const;

  TzbSQLAggFunction FAgFunction = agCount;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExpression;
  bool FDistinct = false;
  std::unique_ptr<TAggCounter> FCounter;
  TzbSqlFieldProxy* FSourceField = nullptr;
  TzbSqlSimpleExpression* FSourceExpression = nullptr;
  std::unique_ptr<TzbSqlUniqueVariantList> ValueList;
  // The result type for the source the accumulator was made for: AVG of
  // integers reads as a truncated integer.
  TzbFieldType FSourceResultType = zbtInt64;
  // The source's type and the value set's locale, for NewState.
  TzbFieldType FSourceType = zbtInt64;
  const TzbLocaleDescriptor* FValuesLocale = nullptr;
};
