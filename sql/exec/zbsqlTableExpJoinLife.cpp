// A joined table and the tables it reads: the close request the server
// sends an operand table, the operands' lifetimes, the select-list columns
// an ON or CROSS join leaves ambiguous, and whether the join stands in a
// routine body or loop (which makes it rebuild before every run).
#include "dictionary/zbsdServerServices.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

TzbSqlJoinTableExp::TzbSqlJoinTableExp(TzbSqlNode* aParent) : TzbSqlLockNode(aParent) {}

void TzbSqlJoinTableExp::WatchOperands() {
  TL2Monitor = TL2 ? TL2->GetLifetimeMontior() : nullptr;
  TR2Monitor = TR2 ? TR2->GetLifetimeMontior() : nullptr;
  if (!sjteRequestClose)
    sjteRequestClose = zbMakeRequestCloseHandler([this](TObject* aSender) { RequestClose(aSender); });
  if (TL2) TL2->SetCloseNotification(sjteRequestClose);
  if (TR2) TR2->SetCloseNotification(sjteRequestClose);
}

void TzbSqlJoinTableExp::DisconnectRequestClose() noexcept {
  if (auto* handler = dynamic_cast<IzbRequestCloseHandlerEvent*>(sjteRequestClose.Get())) handler->Disconnect();
}

// Another thread (the server closing an operand table) may call this: it
// unbinds only while no thread works in the tree, else the request waits
// for a later one.
void TzbSqlJoinTableExp::RequestClose(TObject* /*aSender*/) {
  const TzbIntf<IzbSqlLockContainer>& container = LockContainer();
  if (!container) return;
  container->Lock();
  try {
    if (container->UseCount() == 0) Unbind();
  } catch (...) {
    container->UnLock();
    throw;
  }
  container->UnLock();
}

void TzbSqlJoinTableExp::ForgetGoneOperands() {
  if (!Bound) return;
  const bool leftGone = TL2 && TL2Monitor && !TL2Monitor->IsAlive();
  const bool rightGone = TR2 && TR2Monitor && !TR2Monitor->IsAlive();
  if (!leftGone && !rightGone) return;
  // The row builder and the columns point into the freed table: none of it
  // is touched again.
  if (leftGone) TL2 = nullptr;
  if (rightGone) TR2 = nullptr;
  Unbind();
}

void TzbSqlJoinTableExp::CheckSelectionFieldRefs() {
  if (FNatural || FUsingList || !TL2 || !TR2) return;
  auto* select = dynamic_cast<TzbSqlSELECT*>(OwnerSelectNode());
  if (!select || !select->FSelectionList) return;
  for (int32_t i = 0; i < select->FSelectionList->Count(); ++i) {
    TzbSqlSelection* item = select->FSelectionList->GetSelection(i);
    SelectionFieldRefs.clear();
    // Sub-queries in the item bind their own columns: not descended into.
    item->Traverse(
        [this](TzbSqlNode* aNode, TObject*) {
          if (auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode)) SelectionFieldRefs.push_back(ref);
        },
        nullptr, false);
    for (TzbSqlFieldRef* ref : SelectionFieldRefs) {
      // A wildcard's columns come named by the join itself.
      if (!ref->TableNameStr().empty() || ref->AddedByWildcard() || ref->HasArgs()) continue;
      const std::string name = ref->FieldNameStr();
      if (!TL2->FieldByName(name) || !TR2->FieldByName(name)) continue;
      SelectionFieldRefs.clear();
      throw EzbInternalSQLException("Ambiguous column reference in selection list: Field \"" + name + "\" in (" +
                                    zbSqlTrimmed(item->FSimpleExpression ? item->FSimpleExpression->ToString() : item->ToString()) + ") - TableRef1: " + TL2->Name() +
                                    " - TableRef2: " + TR2->Name() + " - at " + zbSqlTrimmed(ref->LocationStr()));
    }
  }
  SelectionFieldRefs.clear();
}

bool TzbSqlJoinTableExp::InRoutineOrLoop() const {
  for (TzbSqlNode* node = Parent(); node; node = node->Parent())
    if (dynamic_cast<TzbSqlCREATEPROC*>(node) || dynamic_cast<TzbSqlCREATEFUNC*>(node) ||
        dynamic_cast<TzbSqlCREATETRIGGER*>(node) || dynamic_cast<TzbSqlWHILE*>(node) ||
        dynamic_cast<TzbSqlREPEAT*>(node))
      return true;
  return false;
}
