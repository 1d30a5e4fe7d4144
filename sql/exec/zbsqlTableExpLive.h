#pragma once
// Live results and the column calculator (zbsqlTableExpLive.cpp); the
// SELECT's side is TzbSqlSELECT::TryLiveResult.

#include <functional>
#include <memory>
#include <string>

#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlTableProxy.h"

// A key range of one index over the factors of WHERE's only OR-term: the
// bounds per key field (an empty entry is no bound), the deepest key field
// bound (-1: no range), the prefix length of a begins-with bound, and the
// key field counts the range is set with.
struct TzbSqlLiveRange {
  TzbSqlVariantArray Low;
  TzbSqlVariantArray High;
  int32_t Depth = -1;
  int32_t PartialLength = 0;
  int32_t LowCount = 0;
  int32_t HighCount = 0;
};
class TzbSqlCondTerm;
// The range aTerm gives on aIndexName of aTable; aLog gets the verbose
// lines of the search. A factor whose argument is Null gives no range.
TzbSqlLiveRange zbSqlLiveRange(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlCondTerm* aTerm,
                               const std::string& aIndexName,
                               const std::function<void(const std::string&)>& aLog = {});

class TzbFieldsDescriptor;
class TzbAbstractCursor;
class TzbSqlAbstractCursor;
class TTokenList;

ZB_DECLARE_SQL_EXCEPTION(EzbSqlCheckStatementException);

// An expression over the columns of one record layout, compiled once as the
// WHERE of "SELECT * FROM x WHERE <text>;" and evaluated record by record: a
// computed column or the row filter of a live result. BLOB columns are read
// through the cursor. One evaluation at a time.
class TzbSqlColumnCalculator : public TzbObject {
  ZB_CLASS(TzbSqlColumnCalculator, TzbObject)

 public:
  // aFieldsDescriptor and aCursor (nil allowed) outlive the calculator.
  // Errors name lines and positions in the wrapped text
  // (EzbInternalSQLException).
  TzbSqlColumnCalculator(TzbFieldsDescriptor* aFieldsDescriptor, TObject* aCursor, const std::u16string& aSqlText);
  ~TzbSqlColumnCalculator() override;
  TzbSqlColumnCalculator(const TzbSqlColumnCalculator&) = delete;
  TzbSqlColumnCalculator& operator=(const TzbSqlColumnCalculator&) = delete;

  // The expression's value on the record aRowBuffer (laid out as the fields
  // descriptor says).
  Variant GetValue(const uint8_t* aRowBuffer);
  const std::u16string& WideQuery() const noexcept { return sfsWideQuery; }

 private:
  int32_t ResolveColumn(const std::string& aName, TzbFieldType& aType, int32_t& aSize, int32_t& aDecimals,
                        TzbLocaleDescriptor*& aLocale);
  Variant ColumnValue(int32_t aField);

  TzbFieldsDescriptor* bsfsFieldsDescriptor;  // not owned
  TObject* bsfsCursor;                        // not owned
  const uint8_t* bsfsRecord = nullptr;
  TzbAbstractCursor* sfsAbstractCursor = nullptr;
  TzbSqlAbstractCursor* sfsSqlCursor = nullptr;
  std::unique_ptr<TzbSqlBlock> sfsRootNode;
  std::unique_ptr<TTokenList> sfsTokens;
  std::unique_ptr<TzbSqlContext> sfsLocalContext;
  std::u16string sfsWideQuery;
};
