#include "sql/zbsqlTableExp.h"

TzbSqlTableExp::~TzbSqlTableExp() { Child.reset(); }

std::unique_ptr<TzbSqlNode> TzbSqlTableExp::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTableExp>(aParent);
  node->Assign(*this);
  return node;
}

std::string TzbSqlTableExp::ToString() const {
  return Child ? " (" + Child->ToString() + " )" : std::string(" ()");
}

TzbSqlSELECT::~TzbSqlSELECT() { Child.reset(); }

std::unique_ptr<TzbSqlNode> TzbSqlSELECT::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlSELECT>(aParent);
  node->Assign(*this);
  return node;
}

std::string TzbSqlSELECT::ToString() const {
  return Child ? " SELECT * WHERE" + Child->ToString() : std::string(" SELECT *");
}
