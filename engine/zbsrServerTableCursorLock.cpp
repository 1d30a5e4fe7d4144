// The table cursor's content lock: the stable view of the table that every
// read and change of its content works in.

#include "engine/zbsrServerTableCursor.h"

#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTypes.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllList.h"
#include "foundation/zbllSyncPortal.h"
#include "platform/zbRtl.h"

namespace {

using TLink = TzbServerTransactionLevelTableLink;

// The cursor goes to work under aLink, out of the list of the link it
// worked under.
void WorkUnder(TzbServerTableCursor& aCursor, TLink* aLink) {
  if (aCursor.stcTransLink == aLink) return;
  if (aCursor.stcTransLink) aCursor.stcUnlinkFromTransLink();
  aCursor.stcTransLink = aLink;
  aCursor.stcLinkToTransLink();
}

}  // namespace

void TzbServerTableCursor::stcLinkToTransLink() {
  TLink* link = stcTransLink;
  if (!link || stcTransLinkPrev || stcTransLinkNext || link->ttlCursorsHead == this || link->ttlCursorsTail == this)
    zbAssertionFailure("zbsrServerTableCursorLock", __LINE__);
  zbListAppend(link->ttlCursorsHead, link->ttlCursorsTail, this, &TzbServerTableCursor::stcTransLinkPrev,
               &TzbServerTableCursor::stcTransLinkNext);
}

void TzbServerTableCursor::stcUnlinkFromTransLink() noexcept {
  TLink* link = stcTransLink;
  // A cursor in no list would cut the link's list short.
  if (!link || (!stcTransLinkPrev && link->ttlCursorsHead != this)) return;
  zbListRemove(link->ttlCursorsHead, link->ttlCursorsTail, this, &TzbServerTableCursor::stcTransLinkPrev,
               &TzbServerTableCursor::stcTransLinkNext);
}

uint32_t TzbServerTableCursor::sbcBeginContentLock(bool aExclusive, bool aConditional) {
  // A cursor on no table (a stand-in) has no content to protect.
  if (!stcTable) return 0;
  try {
    TzbServerTransaction* trans = ActiveTrans();
    TzbServerRootTable* root = stcTable->Root();
    if (!stcTransLink) {
      if (!trans) {
        if (aExclusive)
          return EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress,
                                                "No user transaction is currently in progress.");
        // A cursor that holds the table exclusively needs no portal.
        if (stcShareMode != smExclusive) root->ContentPortal().BeginRead();
        return 0;
      }
      if (TLink* link = trans->FindTableLink(root)) WorkUnder(*this, link);
    }
    if (TLink* link = stcTransLink) {
      if (const uint32_t state = link->Transaction()->CheckState()) return state;
      if (!aExclusive || link->ttlExclusive) return 0;
      if (link->ttlSnapshot) return EzbBaseException::zbSetMessage(zbErr::TableReadOnly, "Table is read only.");
      TLink* upgrade = nullptr;
      {
        TzbPadlockHold hold(root->srtTransLinksPadlock);
        upgrade = link->ttlConvertTo;
        if (!upgrade && root->srtTransLinksGrantedHead == link && root->srtTransLinksGrantedTail == link &&
            link->ttlTransactionLevel == link->Transaction()->InnermostLevel()) {
          // The table's only holder writes at its innermost level: no one
          // to wait for.
          link->ttlExclusive = true;
          return 0;
        }
      }
      if (upgrade) {
        WorkUnder(*this, upgrade);
        return 0;
      }
      return stcRequestTransLink(link->Transaction(), link, aConditional, true);
    }
    if (const uint32_t state = trans->CheckState()) return state;
    // A snapshot transaction only ever gets shared snapshot links; a change
    // is refused as on its snapshot link.
    if (aExclusive && (trans->State() & tsSnapshot) && root->TableScope() != tsTempUnnamed)
      return EzbBaseException::zbSetMessage(zbErr::TableReadOnly, "Table is read only.");
    return stcRequestTransLink(trans, nullptr, aConditional, aExclusive);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerTableCursor::stcBeginIndicesLook(bool& aPortal) {
  aPortal = false;
  if (stcTable && !stcTransLink && stcShareMode != smExclusive) {
    try {
      TzbServerTransaction* trans = ActiveTrans();
      // A snapshot's link is what freezes the table for it.
      if (trans && !(trans->State() & tsSnapshot) && !trans->FindTableLink(stcTable->Root())) {
        if (const uint32_t state = trans->CheckState()) return state;
        stcTable->Root()->ContentPortal().BeginRead();
        aPortal = true;
        return 0;
      }
    } catch (...) {
      return asoConvertException(std::current_exception());
    }
  }
  return sbcBeginContentLock(false, false);
}

void TzbServerTableCursor::stcEndIndicesLook(bool aPortal) {
  if (aPortal) {
    stcTable->Root()->ContentPortal().EndRead();
  } else {
    sbcEndContentLock();
  }
}

uint32_t TzbServerTableCursor::stcRequestTransLink(TzbServerTransaction* aTrans, TLink* aConvertFrom,
                                                   bool aConditional, bool aExclusive) {
  TzbServerRootTable* root = stcTable->Root();
  TLink* request = nullptr;
  {
    TzbPadlockHold hold(root->srtTransLinksPadlock);
    // Two shared holders that both want to write could never both wait:
    // the second one gives up.
    if (!aConvertFrom || !root->srtTransLinksPendingUpgrade) {
      request = zbNew<TLink>(aTrans->InnermostLevel(), root, aExclusive, aConvertFrom, &sbcLockFailureReason);
      if (!aConditional && (request->ttlState == ttlsPending || request->ttlState == ttlsPendingUpgrade))
        request->CreateEvent();
    }
  }
  if (!request) {
    aConvertFrom->ttlTransactionLevel->stlRollbackDeadlocked();
    return EzbBaseException::zbSetMessage(zbErr::Deadlock,
                                          "A deadlock was detected. You need to rollback this transaction.");
  }
  // The padlock is never held while waiting.
  uint32_t result;
  if (request->ttlEvent) {
    result = request->WaitFor();
  } else {
    TzbPadlockHold hold(root->srtTransLinksPadlock);
    result = request->ttlState == ttlsGranted ? 0 : zbErr::LockTimeOut;
  }
  {
    TzbPadlockHold hold(root->srtTransLinksPadlock);
    if (result != 0) {
      delete request;
      // A request that waited may have held back the ones behind it.
      root->srtGrantPendingTransLinks();
    } else {
      request->ttlReason = nullptr;
      WorkUnder(*this, request);
    }
  }
  return result != 0 ? sbcLockFailureResult(result) : 0;
}

void TzbServerTableCursor::sbcEndContentLock() {
  if (stcTable && stcShareMode != smExclusive && !stcTransLink && !ActiveTrans())
    stcTable->Root()->ContentPortal().EndRead();
}

uint32_t TzbServerTableCursor::sbcCheckTransactionState() {
  TzbServerTransaction* trans = ActiveTrans();
  if (trans && (trans->State() & tsSnapshot)) {
    TzbBaseFile* main = stcTable ? stcTable->Root()->MainFile() : nullptr;
    const TzbFileAttributes kinds = main ? main->fiAttributes & (zbfaTemporary | zbfaMemTable) : 0;
    if (kinds != zbfaTemporary) return EzbBaseException::zbSetMessage(zbErr::TableReadOnly, "Table is read only.");
  }
  return TzbServerBaseCursor::sbcCheckTransactionState();
}
