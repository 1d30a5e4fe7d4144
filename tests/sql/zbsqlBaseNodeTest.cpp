// The node model: the operations every node class shares, the error texts,
// statement-wide settings, and the lock container between threads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/zbCriticalSection.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlBaseTestSupport.h"

namespace {

// Builds a field reference under aParent and hands its ownership to the caller. The parent is
// fixed here, so a caller who means to add the node to a list or argument list passes that list or
// reference as aParent. An empty aTable gives an unqualified reference.
std::unique_ptr<TzbSqlFieldRef> FieldRef(TzbSqlNode* aParent, const std::string& aTable,
                                         const std::string& aName) {
  auto ref = std::make_unique<TzbSqlFieldRef>(aParent);
  ref->TableName.SetStr(aTable);
  ref->SetFieldNameStr(aName);
  return ref;
}

std::unique_ptr<TzbSqlColumn> Column(TzbSqlNode* aParent, const std::string& aName) {
  auto column = std::make_unique<TzbSqlColumn>(aParent);
  column->ColumnName.SetStr(aName);
  return column;
}

// The mode is spAddList for every node made here. A test that needs another mode calls SetMode on
// the result.
std::unique_ptr<TzbSqlSetPasswords> Passwords(TzbSqlNode* aParent,
                                              std::vector<std::string> aPasswords) {
  auto node = std::make_unique<TzbSqlSetPasswords>(aParent);
  node->SetMode(spAddList);
  for (const std::string& password : aPasswords) node->AddPassword(password);
  return node;
}

// One sample of each registered class, with the classes Traverse visits.
struct TSample {
  const char* Name;
  // Gets the parent for the new node. The Block sample ignores it, because a batch is made with a
  // null parent.
  std::function<std::unique_ptr<TzbSqlNode>(TzbSqlNode*)> Make;
  // Class names in the order the callback sees them. Repeated names count, so a class that appears
  // twice in the tree is listed twice.
  std::vector<std::string> Visits;
};

std::vector<TSample> Samples() {
  return {
      {"NodeList",
       [](TzbSqlNode* aParent) {
         // The list itself makes no callback, so only its two items appear among the visits, in
         // the order they were added.
         auto list = std::make_unique<TzbSqlNodeList>(aParent);
         list->Add(FieldRef(list.get(), "t", "a"));
         list->Add(Column(list.get(), "b"));
         return list;
       },
       {"TzbSqlFieldRef", "TzbSqlColumn"}},
      {"FieldRef",
       [](TzbSqlNode* aParent) {
         // A reference reports itself first and then its arguments. For f(t.x, y) that gives three
         // visits: the reference f, the reference t.x, the column y.
         auto ref = FieldRef(aParent, "", "f");
         ref->AddArg(FieldRef(ref.get(), "t", "x"));
         ref->AddArg(Column(ref.get(), "y"));
         return ref;
       },
       {"TzbSqlFieldRef", "TzbSqlFieldRef", "TzbSqlColumn"}},
      {"Column", [](TzbSqlNode* aParent) { return Column(aParent, "Amount"); }, {"TzbSqlColumn"}},
      {"InsertItem",
       [](TzbSqlNode* aParent) {
         auto item = std::make_unique<TzbSqlInsertItem>(aParent);
         item->ColumnName.SetStr("Qty");
         return item;
       },
       {"TzbSqlInsertItem"}},
      {"SetPasswords", [](TzbSqlNode* aParent) { return Passwords(aParent, {"a", "b"}); }, {}},
      {"StatementBlock",
       [](TzbSqlNode* aParent) {
         // Two visits come from three nodes: the outer block and the empty inner one. The
         // set-passwords statement between them makes no callback, as its own sample with an empty
         // visit list shows.
         auto block = std::make_unique<TzbSqlStatementBlock>(aParent);
         block->AddStatement(Passwords(block.get(), {"p"}));
         block->AddStatement(std::make_unique<TzbSqlStatementBlock>(block.get()));
         block->SetAtomic(true);
         return block;
       },
       {"TzbSqlStatementBlock", "TzbSqlStatementBlock"}},
      {"Block",
       [](TzbSqlNode*) {
         // The parent argument has no name because a batch is a root. The different class names in
         // this sample also pin the order: the batch comes before the block inside it.
         auto batch = std::make_unique<TzbSqlBlock>(nullptr);
         batch->AddStatement(Passwords(batch.get(), {"p"}));
         auto inner = std::make_unique<TzbSqlStatementBlock>(batch.get());
         inner->AddStatement(std::make_unique<TzbSqlSetPasswords>(inner.get()));
         batch->AddStatement(std::move(inner));
         return batch;
       },
       {"TzbSqlBlock", "TzbSqlStatementBlock"}},
  };
}

// Runs Traverse and notes the class name of each node handed to the callback. The callback's
// second argument, the user data, is null here and ignored.
std::vector<std::string> Visited(TzbSqlNode& aNode) {
  std::vector<std::string> names;
  aNode.Traverse([&](TzbSqlNode* aVisited, TObject*) { names.push_back(aVisited->ClassName()); },
                 nullptr, true);
  return names;
}

// Every class: a clone equals its original and prints the same, assigning
// from another class is refused, a stream copy equals the original and
// writes the same bytes again, and Traverse visits in the class's order.
TEST(SqlNodeModel, EveryClassHonoursTheSharedContract) {
  // The batch comes first because the column, the item and every sample hang under it; being
  // declared first, it is also destroyed last.
  TzbSqlBlock batch(nullptr);
  TzbSqlColumn column(&batch);
  TzbSqlInsertItem item(&batch);
  for (const TSample& sample : Samples()) {
    SCOPED_TRACE(sample.Name);
    std::unique_ptr<TzbSqlNode> node = sample.Make(&batch);
    std::unique_ptr<TzbSqlNode> copy = node->Clone(&batch);
    EXPECT_EQ(copy->ClassName(), node->ClassName());
    EXPECT_TRUE(copy->Equals(node.get()));
    // Equality is asked from both sides, since each node runs its own class's Equals on the other.
    EXPECT_TRUE(node->Equals(copy.get()));
    EXPECT_FALSE(node->Equals(nullptr));
    EXPECT_EQ(copy->ToString(), node->ToString());

    // The other class must differ from the sample's. It is the column, except for the Column
    // sample, which gets the insert item, so that text reads "TzbSqlInsertItem not compatible with
    // TzbSqlColumn".
    TzbSqlNode& other = node->ClassName() == "TzbSqlColumn" ? static_cast<TzbSqlNode&>(item)
                                                            : static_cast<TzbSqlNode&>(column);
    EXPECT_EQ(zbSqlErrorText([&] { copy->Assign(other); }),
              other.ClassName() + " not compatible with " + node->ClassName());
    // The refusal works in both directions, and the text names the source of the assignment first
    // and the target second.
    EXPECT_EQ(zbSqlErrorText([&] { other.Assign(*node); }),
              node->ClassName() + " not compatible with " + other.ClassName());

    const TzbBytes bytes = zbSqlNodeBytes(*node);
    std::unique_ptr<TzbSqlNode> read = zbSqlReadBytes(bytes, &batch);
    // Stops the test on a null result, because the next lines dereference it.
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->Equals(node.get()));
    // Comparing bytes as well catches what Equals passes over. Two password statements with the
    // same list but different modes are equal, yet their bytes differ.
    EXPECT_EQ(zbSqlNodeBytes(*read), bytes);

    EXPECT_EQ(Visited(*node), sample.Visits);
  }
}

TEST(SqlNodeModel, NodesAndListsCompareByContent) {
  TzbSqlBlock batch(nullptr);
  TzbSqlNodeList empty1(&batch), empty2(&batch), one(&batch);
  one.Add(Column(&one, "a"));
  EXPECT_TRUE(empty1.Equals(&empty2));
  EXPECT_FALSE(empty1.Equals(&one));
  // Two absent nodes count as identical. One absent node matches nothing, whichever side it stands
  // on.
  EXPECT_TRUE(TzbSqlNode::NodesIdentical(nullptr, nullptr));
  EXPECT_FALSE(TzbSqlNode::NodesIdentical(&one, nullptr));
  EXPECT_FALSE(TzbSqlNode::NodesIdentical(nullptr, &one));
  EXPECT_TRUE(TzbSqlNodeList::Identical(&empty1, &empty2));

  // Column names compare without regard to case; field references by every
  // name part and argument.
  EXPECT_TRUE(Column(&batch, "Amount")->Equals(Column(&batch, "AMOUNT").get()));
  // Only the table part differs here, which is enough to make the references unequal. The next
  // check changes nothing but the case of both parts and must still find them equal.
  EXPECT_FALSE(FieldRef(&batch, "t", "a")->Equals(FieldRef(&batch, "u", "a").get()));
  EXPECT_TRUE(FieldRef(&batch, "T", "A")->Equals(FieldRef(&batch, "t", "a").get()));

  // Passwords compare exactly and in order; with lists the modes do not count.
  auto ab = Passwords(&batch, {"a", "b"});
  auto ba = Passwords(&batch, {"b", "a"});
  auto abRemove = Passwords(&batch, {"a", "b"});
  abRemove->SetMode(spRemoveList);
  EXPECT_FALSE(ab->Equals(ba.get()));
  EXPECT_TRUE(ab->Equals(abRemove.get()));
  // A single letter in another case makes the lists differ, unlike column names.
  EXPECT_FALSE(ab->Equals(Passwords(&batch, {"A", "b"}).get()));
}

TEST(SqlNodeModel, ParentsOwnersAndAncestry) {
  TzbSqlBlock batch(nullptr);
  EXPECT_EQ(batch.Parent(), nullptr);
  TzbSqlNodeList list(&batch);
  auto ref = FieldRef(&list, "", "a");
  EXPECT_EQ(list.Owner(), &batch);
  EXPECT_EQ(ref->Owner(), &batch);  // the list is no root: its owner carries on
  // The batch is two levels above the reference, so IsParentTo means any ancestor and not just the
  // direct parent. The two refusals below show that a node is not its own parent and that the
  // relation does not run downwards.
  EXPECT_TRUE(batch.IsParentTo(ref.get()));
  EXPECT_TRUE(list.IsParentTo(ref.get()));
  EXPECT_FALSE(ref->IsParentTo(ref.get()));
  EXPECT_FALSE(ref->IsParentTo(&list));

  // A parent that belongs to no statement is our own mistake.
  TzbSqlColumn loose(nullptr);
  // A node without a parent can be made, as the line above does. The assertion fires only when a
  // child is made under it.
  EXPECT_THROW(TzbSqlColumn child(&loose), EAssertionFailed);
}

TEST(SqlNodeModel, StatementSettingsReachEveryNestedStatement) {
  TzbSqlBlock batch(nullptr);
  auto outer = std::make_unique<TzbSqlStatementBlock>(&batch);
  auto middle = std::make_unique<TzbSqlStatementBlock>(outer.get());
  auto inner = std::make_unique<TzbSqlSetPasswords>(middle.get());
  // Plain pointers are taken before the moves. Each unique_ptr is empty afterwards, but the node
  // itself stays at its address, now owned by the block it was added to.
  TzbSqlRootNode* innerNode = inner.get();
  TzbSqlStatementBlock* middleNode = middle.get();
  middle->AddStatement(std::move(inner));
  outer->AddStatement(std::move(middle));
  TzbSqlStatementBlock* outerNode = outer.get();
  batch.AddStatement(std::move(outer));

  auto* database = reinterpret_cast<TzbSqlDatabaseProxy*>(&batch);  // never dereferenced
  // The settings are made after the whole tree stands, so what the loop below finds was passed
  // down by the setters and not picked up when the nodes were made.
  batch.SetDatabase(database);
  batch.SetUseIndexes(false);
  batch.SetCopyBlobs(true);
  for (TzbSqlRootNode* node : {static_cast<TzbSqlRootNode*>(outerNode),
                               static_cast<TzbSqlRootNode*>(middleNode), innerNode}) {
    EXPECT_EQ(node->Database(), database);
    EXPECT_FALSE(node->UseIndexes());
    EXPECT_TRUE(node->CopyBlobs());
    // ParentBlock gives the batch at every depth. For innerNode that is three levels up, past
    // middleNode and outerNode.
    EXPECT_EQ(node->ParentBlock(), &batch);
  }
  // Roots holds the direct statements only: the batch lists the outer block, not the two nodes
  // nested in it.
  EXPECT_EQ(batch.Roots().size(), 1u);
  EXPECT_EQ(middleNode->Roots().size(), 1u);
  // Freeing a nested statement takes it off its owner's list.
  middleNode->Clear();
  // Clear has freed the inner statement, so innerNode dangles from here on and must not be used.
  EXPECT_TRUE(middleNode->Roots().empty());
}

TEST(SqlNodeModel, BaseStatementAnswersAndParameters) {
  TzbSqlBlock batch(nullptr);
  // Hangs under the batch through its parent alone and is never passed to AddStatement. That link
  // is enough for the parameter calls below to reach from one to the other.
  TzbSqlSetPasswords statement(&batch);
  EXPECT_EQ(statement.EvaluateWhere(nullptr), tsbFalse);
  EXPECT_TRUE(statement.EvaluateFirst(nullptr).IsNull());
  EXPECT_FALSE(statement.WhereIsValidFilterStatement());

  // Without parameters GetParmPtr answers null, while SetParameter on the batch raises an error.
  EXPECT_EQ(statement.Parameters(), 0);
  EXPECT_EQ(statement.GetParmPtr(0), nullptr);
  EXPECT_EQ(zbSqlErrorText([&] { batch.SetParameter(0, Variant(1), nullptr, zbtInt32); }),
            "Error: Attempt to set parameter on non-parameterized query");
  statement.IncParmCount();
  statement.IncParmCount();
  EXPECT_EQ(statement.Parameters(), 2);
  // Two parameters are counted by now, but reading still fails until a first value has been set.
  // This check therefore has to stand before the SetParameter call.
  EXPECT_EQ(zbSqlErrorText([&] { batch.GetParameter(0); }),
            "Error: Attempt to get parameter on non-parameterized query");
  // The value goes in through the batch and is read back through the statement. Setting index 1 of
  // two leaves index 0 present but empty, which the last check of this group confirms.
  batch.SetParameter(1, Variant(7), nullptr, zbtInt32);
  ASSERT_NE(statement.GetParmPtr(1), nullptr);
  EXPECT_EQ(statement.GetParmPtr(1)->AsInteger(), 7);
  EXPECT_EQ(statement.GetParameterFieldType(1), zbtInt32);
  EXPECT_TRUE(statement.GetParmPtr(0)->IsEmpty());

  // A batch answers filter questions for exactly one statement.
  EXPECT_EQ(zbSqlErrorText([&] { batch.EvaluateWhere(nullptr); }),
            "Stand-alone SQL statement expected");
}

TEST(SqlNodeModel, BindColumnAtTheTop) {
  TzbSqlBlock batch(nullptr);
  auto ref = FieldRef(&batch, "", "a");
  bool outer = false;
  // The last argument decides what a failed search does: false gives null, true raises an error.
  EXPECT_EQ(ref->BindColumn(nullptr, false, "", "", "a", " at line 1, pos 8", ref.get(), bsNormal,
                            outer, false),
            nullptr);
  // With a table name the error speaks of t.a, without one of an unknown column. The qualified
  // text has two blanks before "at": one from the text itself, one from the start of the position
  // passed in.
  EXPECT_EQ(zbSqlErrorText([&] {
              ref->BindColumn(nullptr, false, "", "t", "a", " at line 1, pos 8", ref.get(),
                              bsNormal, outer, true);
            }),
            "No node could resolve the column t.a  at line 1, pos 8");
  EXPECT_EQ(zbSqlErrorText([&] {
              ref->BindColumn(nullptr, false, "", "", "a", " at line 1, pos 8", ref.get(),
                              bsNormal, outer, true);
            }),
            "Unknown column a at line 1, pos 8");
}

TEST(SqlNodeModel, ErrorRoutinesGiveTheirTexts) {
  // Token 1 is "Name" with its quotes. SELECT takes positions 1 to 6 and the blank 7, so the token
  // starts at 8, the position the expected texts give.
  TzbSqlTestTokens tokens("SELECT \"Name\" FROM x");
  TzbSqlBlock batch(nullptr);
  // The type mismatch text ends with the node's own text in brackets. A column prints with a
  // leading blank, hence "[ c]".
  auto column = Column(&batch, "c");
  struct TCase {
    std::function<void()> Raise;
    const char* Text;
  };
  // Spacing and punctuation are part of each text. Quotes around an identifier, single or double,
  // are replaced by one pair of double quotes, so 'a' appears as "a". An empty table name drops
  // the dot, and an empty detail drops the colon after "Invalid column reference".
  const TCase cases[] = {
      {[] { TzbSqlNode::UnknownColumnError("a"); }, "Unknown column: a"},
      {[] { TzbSqlNode::UnknownQualifiedColumnError("t", "a"); }, "Unknown column: t.a"},
      {[&] { TzbSqlNode::UnknownColumnTokenError(tokens[1]); },
       "Unknown column: \"Name\" at line 1, pos 8"},
      {[] { TzbSqlNode::UnresolvedIdentifierError("\"t\"", "'a'", " at line 2, pos 3"); },
       "Unable to resolve the identifier \"t\".\"a\" at line 2, pos 3"},
      {[] { TzbSqlNode::UnresolvedIdentifierError("", "a", ""); },
       "Unable to resolve the identifier \"a\""},
      {[] { TzbSqlNode::TableOpenError("t", "locked"); }, "Unable to open table: \"t\" locked"},
      {[&] { TzbSqlNode::TableOpenTokenError(tokens[1]); },
       "Unable to open table: \"Name\"  at line 1, pos 8"},
      {[] { TzbSqlNode::InvalidColumnRefError(""); }, "Invalid column reference"},
      {[] { TzbSqlNode::InvalidColumnRefError(" x"); }, "Invalid column reference: x"},
      {[&] { column->TypeMismatchError(" at line 1, pos 1"); },
       "Type mismatch at line 1, pos 1 [ c]"},
      {[] { TzbSqlNode::NotImplementedError("Foo"); }, "Method not implemented:Foo"},
  };
  for (const TCase& c : cases) {
    try {
      c.Raise();
      // Reached only when the routine returns, which none of them may do.
      ADD_FAILURE() << "nothing raised for " << c.Text;
    } catch (const EzbInternalSQLException& e) {
      // Every text carries the same prefix in GetErrorString, so the table above leaves it out.
      EXPECT_EQ(e.GetErrorString(), std::string("Error in statement: ") + c.Text);
    }
  }
}

// --- Lock containers ---------------------------------------------------------

TEST(SqlLockContainer, OneSelectTreeSharesOneContainer) {
  TzbSqlBlock batch(nullptr);
  // The nodes are linked by parent pointers only and none is added to its parent, so each
  // unique_ptr remains the owner. Locals are destroyed in reverse order of declaration, so
  // children go before their parents; keep the declarations in this order.
  auto outer = std::make_unique<TzbSqlSELECT>(&batch);
  auto where = std::make_unique<TzbSqlTableExp>(outer.get());
  auto inner = std::make_unique<TzbSqlSELECT>(where.get());
  auto innerChild = std::make_unique<TzbSqlStatementBlock>(inner.get());
  auto second = std::make_unique<TzbSqlSELECT>(&batch);

  const IzbSqlLockContainer* container = outer->LockContainer().Get();
  EXPECT_EQ(outer->OwnerSelect(), outer.get());
  // The inner SELECT is its own owner select but still uses the outer one's container. The owner
  // select therefore does not tell which container a node locks.
  EXPECT_EQ(inner->OwnerSelect(), inner.get());
  EXPECT_EQ(where->LockContainer().Get(), container);
  EXPECT_EQ(inner->LockContainer().Get(), container);
  EXPECT_EQ(innerChild->LockContainer().Get(), container);
  // Two statements of one batch run apart.
  EXPECT_NE(second->LockContainer().Get(), container);
  EXPECT_NE(batch.LockContainer().Get(), container);

  // Nodes under a table expression share its container.
  TzbSqlTableExp tableExp(&batch);
  // Here no SELECT stands above, and the table expression alone provides the container.
  TzbSqlStatementBlock underTableExp(&tableExp);
  EXPECT_EQ(underTableExp.LockContainer().Get(), tableExp.LockContainer().Get());

  // A copy and its original share the copy's container.
  std::unique_ptr<TzbSqlNode> copy = second->Clone(&batch);
  EXPECT_EQ(static_cast<TzbSqlLockNode&>(*copy).LockContainer().Get(),
            second->LockContainer().Get());
}

// Gives the id of a short-lived second thread. The join comes before the read, so id needs no
// lock.
uint32_t OtherThreadId() {
  uint32_t id = 0;
  std::thread([&] { id = zbGetCurrentThreadId(); }).join();
  return id;
}

TEST(SqlLockContainer, NestsOnOneThreadAndRefusesAnother) {
  TzbSqlBlock batch(nullptr);
  TzbSqlSELECT select(&batch);
  IzbSqlLockContainer& container = *select.LockContainer().Get();
  // Two begins on the same thread nest, and each one needs an snEndUse of its own further down.
  select.snBeginUse();
  select.snBeginUse();
  EXPECT_EQ(container.UseCount(), 2);

  std::string beginText, endText;
  // Starts as true, so the false expected below can only come from the thread's own question.
  bool canFree = true;
  std::thread([&] {
    beginText = zbSqlErrorText([&] { select.snBeginUse(); });
    endText = zbSqlErrorText([&] { select.snEndUse(); });
    canFree = container.CanOwnerBeFreed();
  }).join();
  EXPECT_TRUE(zbContains(beginText, "slcBeginUse called by a different thread on an already in "
                                    "use lock container"))
      << beginText;
  EXPECT_TRUE(zbContains(endText, "slcEndUse called by a different thread")) << endText;
  EXPECT_FALSE(canFree);
  // Neither refused call touched the count: it is still 2 from the two begins on this thread.
  EXPECT_EQ(container.UseCount(), 2);
  // The holding thread may free the owner even while the count is 2. The other thread got false
  // for the same container.
  EXPECT_TRUE(container.CanOwnerBeFreed());

  select.snEndUse();
  select.snEndUse();
  EXPECT_EQ(container.UseCount(), 0);
  // The count never goes below zero: an end without a begin is an assertion failure.
  EXPECT_THROW(select.snEndUse(), EAssertionFailed);

  // Idle again: another thread may take it.
  std::string later = "not run";
  std::thread([&] {
    later = zbSqlErrorText([&] {
      // The guard begins the use when it is made and ends it when its scope closes. The count is 1
      // inside the lambda and back at 0 after the join.
      TzbSqlNodeUse use(select);
      EXPECT_EQ(container.UseCount(), 1);
    });
  }).join();
  EXPECT_EQ(later, "");
  EXPECT_EQ(container.UseCount(), 0);
  // The refusals above mean something only if two threads really have different ids.
  EXPECT_NE(OtherThreadId(), zbGetCurrentThreadId());
}

TEST(SqlLockContainer, RefusalIsAnAssertionFailure) {
  TzbSqlBlock batch(nullptr);
  TzbSqlSELECT select(&batch);
  // Holds the container on the main thread until the end of the test, after the second thread has
  // been joined.
  TzbSqlNodeUse use(select);
  std::thread([&] {
    // The exception has to be caught inside the thread, because one that leaves a thread function
    // ends the whole process.
    try {
      select.snBeginUse();
      ADD_FAILURE() << "a second thread was let in";
    } catch (const EAssertionFailed& e) {
      EXPECT_TRUE(zbContains(e.Message(), "slcBeginUse called by a different thread"));
    }
  }).join();
}

// Threads race to begin on an idle container: exactly one holds it at a
// time, and the count never leaks.
TEST(SqlLockContainer, RacingThreadsNeverShareAUse) {
  TzbSqlBlock batch(nullptr);
  TzbSqlSELECT select(&batch);
  // Counts the threads that are between a successful begin and its end. It is a plain counter and
  // keeps nobody out; that is the container's task.
  std::atomic<int32_t> inside{0};
  std::atomic<int32_t> overlaps{0};
  std::atomic<int32_t> entered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        try {
          select.snBeginUse();
        } catch (const EAssertionFailed&) {
          // A refused begin has taken nothing, so there is no use to end. The attempt is spent and
          // the thread goes on to its next one.
          continue;
        }
        // fetch_add returns the value before the addition. Anything but 0 means another thread was
        // inside already.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        entered.fetch_add(1);
        // The counter drops before the use ends. In the other order a second thread could begin
        // while this one was still counted, and a false overlap would be noted.
        inside.fetch_sub(1);
        select.snEndUse();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // If no thread ever got in, the overlap check above would pass without having tested anything.
  EXPECT_GT(entered.load(), 0);
  EXPECT_EQ(select.LockContainer()->UseCount(), 0);
}

}  // namespace
