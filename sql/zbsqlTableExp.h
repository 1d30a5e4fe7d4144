#pragma once
// Stand-ins for the query nodes until the query-execution and SELECT units
// arrive: they give the node model its SELECT (the owner of a lock
// container) and its table expression (whose nested nodes share its
// container). They hold one child each for the trees that tests build, run
// nothing and are not in the node-class registry, so no stored stream can
// name them yet.

#include <memory>
#include <string>

#include "sql/zbsqlBase.h"

// Common to the two stand-ins: one optional child, nothing to run.
template <class Base>
class TzbSqlStandInNode : public Base {
 public:
  using Base::Base;

  // The child (a WHERE condition, a nested query); owned.
  std::unique_ptr<TzbSqlNode> Child;

  bool Equals(const TzbSqlNode* aNode) const override {
    const auto* other = dynamic_cast<const TzbSqlStandInNode*>(aNode);
    return other && other->ClassType() == this->ClassType() &&
           TzbSqlNode::NodesIdentical(Child.get(), other->Child.get());
  }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override {
    aCallback(this, aUserData);
    if (Child) Child->Traverse(aCallback, aUserData, aIncludeNested);
  }
  void LoadFromStream(TzbSqlPSMReader&) override {
    TzbSqlNode::NotImplementedError(this->ClassName() + ".LoadFromStream");
  }
  void SaveToStream(TzbSqlPSMWriter&) const override {
    TzbSqlNode::NotImplementedError(this->ClassName() + ".SaveToStream");
  }
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) override {
    TzbSqlNode::NotImplementedError(this->ClassName() + ".Execute");
  }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}

 protected:
  void AssignChild(const TzbSqlNode& aSource) {
    const auto& source = this->template SourceAs<TzbSqlStandInNode>(aSource);
    if (source.ClassType() != this->ClassType()) this->NotCompatibleError(aSource);
    TzbSqlLockNode::Assign(aSource);
    Child = source.Child ? source.Child->Clone(this) : nullptr;
  }
};

class TzbSqlTableExp : public TzbSqlStandInNode<TzbSqlRootNode> {
  ZB_CLASS(TzbSqlTableExp, TzbSqlRootNode)

 public:
  explicit TzbSqlTableExp(TzbSqlNode* aParent) : TzbSqlStandInNode(aParent) {}
  ~TzbSqlTableExp() override;

  void Assign(const TzbSqlNode& aSource) override { AssignChild(aSource); }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;
};

class TzbSqlSELECT : public TzbSqlStandInNode<TzbSqlColumnListOwner> {
  ZB_CLASS(TzbSqlSELECT, TzbSqlColumnListOwner)

 public:
  explicit TzbSqlSELECT(TzbSqlNode* aParent) : TzbSqlStandInNode(aParent, true) {}
  ~TzbSqlSELECT() override;

  void Assign(const TzbSqlNode& aSource) override { AssignChild(aSource); }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;

  // The select list or HAVING holds aggregates (set by the aggregates).
  bool FHaveAggregates = false;
};
