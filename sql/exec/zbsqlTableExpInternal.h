#pragma once
// Helpers shared by the units of the query and data-change nodes.

#include <memory>
#include <string>
#include <string_view>

#include "foundation/zbllUtils.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExp.h"

// A copy of aSource under aParent, nil for nil.
template <class T>
std::unique_ptr<T> zbSqlCloneAs(const T* aSource, TzbSqlNode* aParent) {
  if (!aSource) return nullptr;
  std::unique_ptr<TzbSqlNode> copy = aSource->Clone(aParent);
  T& typed = zbSqlCheckedCast<T>(copy.get());
  copy.release();
  return std::unique_ptr<T>(&typed);
}

// An optional child of class T: a presence flag, then the record.
template <class T>
std::unique_ptr<T> zbSqlReadChildOpt(TzbSqlPSMReader& aReader, TzbSqlNode* aOwner) {
  if (!aReader.ReadBool()) return nullptr;
  return aReader.ReadChild<T>(aOwner);
}

// Names compare ignoring case, in the system locale.
inline bool zbSqlSameName(std::string_view a, std::string_view b) {
  return zbCompareTextLocale(a, b) == 0;
}

// A list item of class T, or the invalid typecast.
template <class T>
T* zbSqlListItem(const TzbSqlNodeList& aList, int32_t aIndex) {
  return &zbSqlCheckedCast<T>(aList.GetItem(aIndex));
}

// aItem when it is a T; otherwise it is freed and the invalid typecast
// raised (a list takes only its own items).
template <class T>
TzbSqlNode* zbSqlCheckedItem(TzbSqlNode* aItem) {
  std::unique_ptr<TzbSqlNode> guard(aItem);
  zbSqlCheckedCast<T>(aItem);
  return guard.release();
}

// A stored list of column names: a node list of TzbSqlInsertItem only.
inline std::unique_ptr<TzbSqlNodeList> zbSqlReadColumnNames(TzbSqlPSMReader& aReader,
                                                           TzbSqlNode* aOwner) {
  auto list = aReader.ReadChild<TzbSqlNodeList>(aOwner);
  for (int32_t i = 0; i < list->Count(); ++i)
    if (!dynamic_cast<TzbSqlInsertItem*>(list->GetItem(i)))
      aReader.StreamError("a column list holding a " + list->GetItem(i)->ClassName());
  return list;
}

// The expression a select item stands for. The select list puts every item
// in parentheses; a parenthesised condition that is one bare value is
// looked through, a sign in front included (the grouping checks ask which
// column an item reads, not its value).
TzbSqlSimpleExpression* zbSqlSelectedValue(TzbSqlSimpleExpression* aExpression);
// The same, stopping at parentheses with a sign in front: -(a) is not the
// column a. Paths that copy a plain column instead of evaluating the item
// ask this one.
TzbSqlSimpleExpression* zbSqlSelectedPlainValue(TzbSqlSimpleExpression* aExpression);

// Puts the two tables of a join back in natural order, without a range,
// when the join ends. Restore is the ordinary way out and throws what fails;
// the destructor covers a way out by an error, and keeps that error: a
// restore that fails too (a transaction the error left corrupted) must not
// throw from the destructor, which would end the process.
class TzbSqlNaturalOrder {
 public:
  TzbSqlNaturalOrder(TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2) noexcept : fTables{aTable1, aTable2} {}
  ~TzbSqlNaturalOrder();
  TzbSqlNaturalOrder(const TzbSqlNaturalOrder&) = delete;
  TzbSqlNaturalOrder& operator=(const TzbSqlNaturalOrder&) = delete;
  // Both tables, also when the first fails; then the first failure.
  void Restore();

 private:
  TzbSqlTableProxy* fTables[2];
  bool fDone = false;
};
