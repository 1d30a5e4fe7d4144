#pragma once
// The SQL engine's statements behind the record engines' SQL filters and
// CHECK constraints (zbsdSqlServices.h). A condition is recognised on its
// own, as one search condition, so a text cannot close it and carry a
// further statement or a set operation; it is then compiled as the WHERE of
// "SELECT * FROM x WHERE <text>;", the frame in which error positions
// count, and evaluated against the record the base class supplies.

#include <memory>
#include <string>

#include "dictionary/zbsdSqlFilter.h"
#include "dictionary/zbsdSqlServices.h"
#include "dictionary/zbsdValidationEngine.h"

class TTokenList;
class TzbSqlAbstractCursor;
class TzbSqlBlock;
class TzbSqlContext;
class TzbSqlDatabaseProxy;

// A condition compiled in its frame, bound to a proxy of the cursor's
// database when that is a SQL database. Frees all of it, the proxy last.
struct TzbSqlFrameCondition {
  TzbSqlFrameCondition() = default;
  ~TzbSqlFrameCondition();
  TzbSqlFrameCondition(const TzbSqlFrameCondition&) = delete;
  TzbSqlFrameCondition& operator=(const TzbSqlFrameCondition&) = delete;

  // Raises EzbInternalSQLException with the tokenizer's or parser's text,
  // lines and positions counted in the wrapped text.
  void Compile(const std::u16string& aSqlText, TzbAbstractCursor* aCursor);

  std::u16string WideQuery;
  std::unique_ptr<TTokenList> Tokens;
  std::unique_ptr<TzbSqlBlock> RootNode;
  std::unique_ptr<TzbSqlContext> Context;
};

class TzbSqlFilterStatement : public TzbBaseSqlFilterStatement {
 public:
  // Raises on a text that does not compile and, with "The statement \"%s\"
  // cannot be used as a stand-alone SQL filter statement", on a condition
  // the condition nodes refuse as a filter.
  TzbSqlFilterStatement(IzbFieldsSource* aFieldsSource, const std::u16string& aSqlText);
  ~TzbSqlFilterStatement() override;

  // Only a true condition matches.
  bool Evaluate() override;

 private:
  TzbAbstractCursor* sfsAbstractCursor = nullptr;
  TzbSqlFrameCondition sfsCondition;
};

class TzbSqlCheckStatement : public TzbBaseSqlCheckStatement {
 public:
  // Raises on a text that does not compile and when no SQL database with a
  // session stands behind aCursor.
  TzbSqlCheckStatement(TzbFieldsDescriptor* aFieldsDescriptor, TzbFieldDescriptor* aFieldDescriptor,
                       TzbAbstractCursor* aCursor, const std::u16string& aSqlText);
  ~TzbSqlCheckStatement() override;

  bool AllowsBlobFields() override;
  // The BLOB aBlobReference names, as it was before the change when aOld:
  // Null when empty or without a cursor; a memo as text; other BLOBs as
  // bytes. A failed read raises EzbSqlCheckStatementException with its code.
  Variant GetBlobValue(TzbFieldDescriptor* aFieldDescriptor, const uint8_t* aBlobReference, bool aOld) override;
  // Passes unless the condition is false. A condition that could not stand
  // as a filter raises "The check condition \"%s\" is invalid" instead, so
  // no write passes it whatever dictionary carried it.
  bool Evaluate() override;

 private:
  TzbSqlAbstractCursor* scsServerCursor = nullptr;
  std::u16string scsSqlText;
  bool scsValidFilter = false;
  TzbSqlFrameCondition scsCondition;
};

// The classes the SQL engine's unit installs in SqlFilterStatementClass and
// SqlCheckStatementClass.
const TzbSqlFilterStatementClass& zbSqlFilterStatementClass() noexcept;
const TzbSqlCheckStatementClass& zbSqlCheckStatementClass() noexcept;
