#pragma once
// The query: a statement dataset whose statement is SQL text. Named
// parameters (a colon and a name) in SQL become "?" in Text, in the order
// they appear, and make up Params.

#include <string>
#include <string_view>

#include "client/zbStatementDataSet.h"

class TIndexDef;

// aSql with every "?" outside quoted runs and comments replaced by ":P"
// and its 1-based number, first occurrence first.
std::string zbNumberSqlPlaceholders(std::string_view aSql);
// The number of "?" placeholders outside quoted runs and comments.
int zbCountSqlPlaceholders(std::string_view aSql);

class TzbQuery : public TzbStatementDataSet {
  ZB_CLASS(TzbQuery, TzbStatementDataSet)

 public:
  explicit TzbQuery(TComponent* aOwner = nullptr);
  ~TzbQuery() override;

  // Scans aSql once and answers the text with every parameter replaced by
  // "?". Quoted runs, "--" and "//" line comments and nested block comments
  // hold no parameters, and "::" stays as it is. A parameter is ":" and
  // either a name in double quotes or the characters up to the next blank,
  // line end, "(", ")", "*", "+", ",", "-", "/", ";", "<", "=" or ">". With
  // aParams each one is appended there (ftUnknown, ptUnknown), a repeated
  // name twice. The scan ends at a NUL.
  static std::string ParseSqlParams(std::string_view aSql, TParams* aParams);

  // Runs the statement; a result cursor is dropped.
  void ExecSQL() { InternalExecute(); }
  const TStringList& SQL() const noexcept { return quSql; }
  // A text that differs closes and unprepares the query first.
  void SetSQL(const TStringList& aValue);
  void SetSQLText(std::string_view aText);
  // The text sent to the server.
  const std::string& Text() const noexcept { return quText; }
  bool ParamCheck() const noexcept { return quParamCheck; }
  void SetParamCheck(bool aValue) noexcept { quParamCheck = aValue; }

  // Provider support.
  std::string PSGetTableName() const;
  void PSSetCommandText(const std::string& aText);
  bool PSGetDefaultOrder(TIndexDef& aIndex) const;

 protected:
  TzbStatementType GetStatementText(std::string& aText) override;
  // As many parameters as the text has placeholders, 9986 otherwise.
  void CheckParamCount() override;

 private:
  void SqlChanged();

  std::string quText;
  bool quParamCheck = true;
  TStringList quSql;
};
