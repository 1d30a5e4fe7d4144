#pragma once
// Stands in for the SQL engine behind the statement classes of
// zbsdSqlServices.h. It compiles a search condition of the form
// "<column> <op> <integer>" (op one of < > =) or "FAIL" (raises when
// evaluated); any other text, and in particular one that tries to carry a
// second statement, is a syntax error. A null column makes the condition
// unknown.

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlFilter.h"
#include "dictionary/zbsdSqlServices.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllException.h"
#include "platform/zbRtl.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace zbSqlDouble {

struct TCondition {
  std::string Column;
  char Op = 0;
  int64_t Value = 0;
  bool Fail = false;
};

inline TCondition Compile(const std::u16string& aText) {
  std::istringstream in(zbUtf16ToUtf8(aText));
  TCondition c;
  std::string op, rest;
  in >> c.Column;
  if (c.Column == "FAIL" && !(in >> rest)) {
    c.Fail = true;
    return c;
  }
  if (!(in >> op >> c.Value) || op.size() != 1 || std::string("<>=").find(op[0]) == std::string::npos ||
      (in >> rest))
    throw EzbBaseException("Syntax error at line %d pos %d: %s expected: %s", {1, 1, "<condition>", "end"});
  c.Op = op[0];
  return c;
}

// nullopt for unknown.
template <class TStatement>
std::optional<bool> Truth(TStatement& aStatement, const TCondition& aCondition) {
  if (aCondition.Fail) throw EConvertError("conversion failed");
  TzbFieldType type;
  int32_t units, decimals;
  TzbLocaleDescriptor* locale;
  const int32_t column = aStatement.ResolveColumn(aCondition.Column, type, units, decimals, locale);
  if (column < 0) throw EzbBaseException("Unknown column: %s", {aCondition.Column});
  const Variant value = aStatement.GetColumnValue(column);
  if (value.IsNull()) return std::nullopt;
  const int64_t v = value.AsInt64();
  switch (aCondition.Op) {
    case '<':
      return v < aCondition.Value;
    case '>':
      return v > aCondition.Value;
    default:
      return v == aCondition.Value;
  }
}

class TFilterStatement : public TzbBaseSqlFilterStatement {
 public:
  TFilterStatement(IzbFieldsSource* aFieldsSource, const std::u16string& aSqlText)
      : TzbBaseSqlFilterStatement(aFieldsSource, aSqlText), fCondition(Compile(aSqlText)) {}
  // Only true passes.
  bool Evaluate() override { return Truth(*this, fCondition).value_or(false); }

 private:
  TCondition fCondition;
};

class TCheckStatement : public TzbBaseSqlCheckStatement {
 public:
  TCheckStatement(TzbFieldsDescriptor* aFields, TzbFieldDescriptor* aField, TzbAbstractCursor* aCursor,
                  const std::u16string& aSqlText)
      : TzbBaseSqlCheckStatement(aFields, aField, aCursor, aSqlText), fCondition(Compile(aSqlText)) {}
  // Only false fails.
  bool Evaluate() override {
    LastTriggerAction = TriggerAction();
    return Truth(*this, fCondition).value_or(true);
  }

  static inline int32_t LastTriggerAction = 0;

 private:
  TCondition fCondition;
};

class TFilterStatementClass final : public TzbSqlFilterStatementClass {
 public:
  std::unique_ptr<TzbBaseSqlFilterStatement> Create(IzbFieldsSource* aFieldsSource,
                                                    const std::u16string& aSqlText) const override {
    return std::make_unique<TFilterStatement>(aFieldsSource, aSqlText);
  }
};

class TCheckStatementClass final : public TzbSqlCheckStatementClass {
 public:
  std::unique_ptr<TzbBaseSqlCheckStatement> Create(TzbFieldsDescriptor* aFields, TzbFieldDescriptor* aField,
                                                   TzbAbstractCursor* aCursor,
                                                   const std::u16string& aSqlText) const override {
    return std::make_unique<TCheckStatement>(aFields, aField, aCursor, aSqlText);
  }
};

// Installs the double for a scope, as the SQL engine does at start-up, and
// removes it again.
class TInstalled {
 public:
  TInstalled() {
    SqlFilterStatementClass.store(&fFilter);
    SqlCheckStatementClass.store(&fCheck);
  }
  ~TInstalled() {
    SqlFilterStatementClass.store(nullptr);
    SqlCheckStatementClass.store(nullptr);
  }

 private:
  TFilterStatementClass fFilter;
  TCheckStatementClass fCheck;
};

}  // namespace zbSqlDouble
