#pragma once
// Helpers the procedural nodes share: copying, comparing and streaming the
// children they own. Only the zbsqlPSM sources include it.

#include <memory>
#include <string>

#include "platform/zbStringList.h"
#include "sql/tree/zbsqlBase.h"

namespace zbsqlpsm {

// A copy of aNode under aParent, as its own class; nil for nil.
template <class T>
std::unique_ptr<T> CloneChild(const std::unique_ptr<T>& aNode, TzbSqlNode* aParent) {
  if (!aNode) return nullptr;
  std::unique_ptr<TzbSqlNode> copy = aNode->Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

template <class T>
bool Identical(const std::unique_ptr<T>& aLeft, const std::unique_ptr<T>& aRight) {
  return TzbSqlNode::NodesIdentical(aLeft.get(), aRight.get());
}

inline bool SameText(const std::string& aLeft, const std::string& aRight) {
  return zbCompareTextAscii(aLeft, aRight) == 0;
}

// A child the payload always holds. A tree still missing one (a part whose
// builder has not run) writes an empty record, which reads back as damage.
inline void WriteChild(TzbSqlPSMWriter& aWriter, const TzbSqlNode* aNode) {
  if (aNode) {
    aWriter.WriteNode(*aNode);
  } else {
    aWriter.WriteNoNode();
  }
}

// An optional child: nil, or a node of class T.
template <class T>
std::unique_ptr<T> ReadOptChild(TzbSqlPSMReader& aReader, TzbSqlNode* aOwner) {
  if (!aReader.ReadBool()) return nullptr;
  return aReader.ReadChild<T>(aOwner);
}

// Pops the scope pushed before it, on every way out.
struct TScopePop {
  TzbSqlContext& Context;
  ~TScopePop() { Context.PopExecScope(); }
};

// Runs a branch or loop body on the statement's database, in the scope the
// caller pushed.
inline uint32_t RunBlock(TzbSqlStatementBlock& aBlock, TzbSqlDatabaseProxy* aDatabase,
                         TzbSqlContext& aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                         int32_t& aRecordsRead, int32_t& aRowsAffected) {
  if (aDatabase && aBlock.Database() != aDatabase) aBlock.SetDatabase(aDatabase);
  return aBlock.Execute(&aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

// The text of a child, empty without one.
inline std::string TextOf(const TzbSqlNode* aNode) {
  return aNode ? aNode->ToString() : std::string();
}

}  // namespace zbsqlpsm
