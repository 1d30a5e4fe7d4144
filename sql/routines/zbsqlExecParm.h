#pragma once
// An argument of a table function, or of a CALL or LOGMESSAGE
// (exec/zbsqlTableExpRefs.cpp).

#include <memory>
#include <string>

#include "sql/tree/zbsqlBase.h"

class TzbSqlSimpleExpression;

// One argument of a table function; owns its expression.
class TzbSqlExecParm : public TzbObject {
  ZB_CLASS(TzbSqlExecParm, TzbObject)

 public:
  explicit TzbSqlExecParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp);
  ~TzbSqlExecParm() override;

  TzbSqlSimpleExpression* ValueExp() const noexcept { return FValueExp.get(); }
  std::string ToString() const override;
  // Each asks the expression (false, or nothing, without one).
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  void Unbind();

 private:
  std::unique_ptr<TzbSqlSimpleExpression> FValueExp;
};
