// The statement node that the SQL benchmarks hang their trees on: it runs
// nothing itself, it only owns the nodes built below it.
#pragma once

#include <memory>
#include <string>

#include "sql/tree/zbsqlBase.h"

namespace zbSqlBench {

class TBenchRoot : public TzbSqlRootNode {
  ZB_CLASS(TBenchRoot, TzbSqlRootNode)

 public:
  TBenchRoot() : TzbSqlRootNode(nullptr) {}
  void Assign(const TzbSqlNode&) override {}
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode*) const override { return nullptr; }
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return {}; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) override { return 0; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}
};

}  // namespace zbSqlBench
