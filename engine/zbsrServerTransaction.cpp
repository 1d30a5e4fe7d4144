/*
 * Carries out transaction-level locking of tables and the commit and rollback that depend on it. A
 * link ties one table to one level of a transaction; the root table grants it at once, queues it
 * or fails it, and a queued request sleeps in WaitFor until another transaction's release runs
 * srtGrantPendingTransLinks. Commit and Rollback work on the innermost level: a nested commit
 * hands links and undo steps to the level outside, while the outermost one writes the blocks,
 * releases the tables and frees the transaction. A table's lists are guarded by its
 * srtTransLinksPadlock, which the methods ending in Unlocked expect to be held already.
 */
#include "engine/zbsrServerTransaction.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrTimeoutHandling.h"
#include "engine/zbsrTypes.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllList.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"

// Our own mistakes: a broken list or a request no caller may make.
#define ZB_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbsrServerTransaction", __LINE__))

namespace {

// A wait shorter than this is not started: the request times out at once.
constexpr uint32_t kMinimumWaitMs = 5;
// Waits run in slices, so that a cancellation of the thread ends them too.
constexpr uint32_t kWaitSliceMs = 100;

// Results of the conflict check.
constexpr int kGrantable = 0;
// The request stays queued and is checked again at each release of a link on the table, whereas
// kFailsNow ends it without a wait.
constexpr int kMustWait = 1;
constexpr int kFailsNow = 2;

// Which of the root's lists a link is in; kept beside the state, since a
// state changes before the link moves.
enum TTableList : uint8_t { tlNone, tlPending, tlPendingUpgrade, tlGranted, tlSnapshotGranted };

// The owner of a transaction counts only when it is a session.
TzbAbstractSession* OwnerOf(const TzbBaseTransaction* aTrans) noexcept {
  // Null covers both no transaction and an owner of another type; the conflict check then cannot
  // recognise a same-session conflict, and the failure text speaks of an unknown session.
  return aTrans ? dynamic_cast<TzbAbstractSession*>(aTrans->OwningSession()) : nullptr;
}

// The journals of one commit, one per folder: each receives the blocks of the
// files in its folder only, as a journal names its files relative to it.
class TzbFolderJournals : public TzbBaseJournalEngine {
 public:
  TzbFolderJournals() : TzbBaseJournalEngine(std::string()) {}
  ~TzbFolderJournals() override {
    // The keep flag is set on this wrapper, but the files belong to the inner journals, so it has
    // to be passed on before they are destroyed.
    for (TEntry& e : fJournals)
      if (bjeKeepFile) e.Journal->bjeKeepFile = true;
  }

  void Add(const std::string& aPath, std::unique_ptr<TzbBaseJournalEngine> aJournal) {
    fJournals.push_back({aPath, std::move(aJournal)});
  }
  int32_t Count() const noexcept { return static_cast<int32_t>(fJournals.size()); }

  void PrepareJournal() override {
    for (TEntry& e : fJournals) e.Journal->PrepareJournal();
  }
  void AddBlock(TzbBaseTransaction* aTrans, TzbReadOnlyBlock* aBlock) override {
    // The path must equal the one given to Add exactly. A block of a file in a folder without a
    // journal matches no entry and is passed over, which is how a commit can be fail-safe in one
    // folder and not in another.
    const std::string& path = aBlock->robFile->fiPath;
    for (TEntry& e : fJournals)
      if (e.Path == path) {
        e.Journal->AddBlock(aTrans, aBlock);
        return;
      }
  }
  void FinalizeJournal() override {
    for (TEntry& e : fJournals) e.Journal->FinalizeJournal();
  }
  // Every journal is tried; the first failure is passed on.
  void RemoveJournal() override {
    std::exception_ptr first;
    for (TEntry& e : fJournals) try {
        e.Journal->RemoveJournal();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    if (first) std::rethrow_exception(first);
  }

 private:
  struct TEntry {
    std::string Path;
    std::unique_ptr<TzbBaseJournalEngine> Journal;
  };
  std::vector<TEntry> fJournals;
};

// Remembers the first exception of a sequence of clean-ups that must all run.
struct TFirstError {
  std::exception_ptr Error;
  template <class F>
  void Run(F&& aStep) noexcept {
    // Catching here lets the remaining steps run, so that one failing step does not leave tables
    // locked; Raise reports the first error once the sequence is over.
    try {
      aStep();
    } catch (...) {
      if (!Error) Error = std::current_exception();
    }
  }
  void Raise() {
    if (Error) std::rethrow_exception(Error);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// TzbServerRootTable: the transaction-lock side

int TzbServerRootTable::srtCheckTransLinkConflict(TzbServerTransactionLevelTableLink* aLink) {
  // Decides on the granted list alone; waiting requests and snapshot links do not count. Shared
  // links go together, so a shared request needs to look at the first entry only. An exclusive
  // request needs the list empty, or holding nothing but the shared link it is converting: with A
  // and B both shared, A's upgrade waits until B has left. The caller must hold
  // srtTransLinksPadlock, as the list is walked without taking it.
  if (aLink->ttlReason) aLink->ttlReason->Clear();
  TzbServerTransactionLevelTableLink* first = srtTransLinksGrantedHead;
  if (!first) return kGrantable;
  if (aLink->ttlExclusive) {
    TzbServerTransactionLevelTableLink* from = aLink->ttlConvertFrom;
    if (first == from && !first->ttlTableNext) return kGrantable;
    TzbAbstractSession* own = OwnerOf(aLink->Transaction());
    // Without a session as owner no holder can be told to be one's own, so the request waits and
    // no reason is filled in.
    if (!own) return kMustWait;
    TzbServerTransactionLevelTableLink* last = nullptr;
    for (TzbServerTransactionLevelTableLink* l = first; l; l = l->ttlTableNext) {
      if (l == from) continue;
      // A conflict with one's own session would never resolve.
      if (OwnerOf(l->Transaction()) == own) {
        srtSetTransLinkFailureReason(aLink, l);
        return kFailsNow;
      }
      last = l;
    }
    srtSetTransLinkFailureReason(aLink, last);
    return kMustWait;
  }
  // A granted exclusive link is always the only granted one.
  if (first->ttlExclusive) {
    srtSetTransLinkFailureReason(aLink, first);
    return kMustWait;
  }
  return kGrantable;
}

// Runs after a link has left the table, on the releasing thread and under srtTransLinksPadlock.
// The queue is served strictly from its head: with no holder left and S1, S2, X3 waiting for
// different sessions, S1 and S2 are granted, X3 conflicts with them and the loop stops there,
// holding back whatever queued behind it.
void TzbServerRootTable::srtGrantPendingTransLinks() {
  auto settle = [](TzbServerTransactionLevelTableLink* aLink, bool aGranted) {
    if (aGranted) {
      aLink->ttlState = ttlsGranted;
      aLink->ttlAddToTableUnlocked();
    } else {
      aLink->ttlState = ttlsFailed;
    }
  };
  if (TzbServerTransactionLevelTableLink* upgrade = srtTransLinksPendingUpgrade) {
    const int check = srtCheckTransLinkConflict(upgrade);
    // While an upgrade still has to wait, the ordinary queue is not looked at; otherwise new
    // shared holders could keep it waiting without end.
    if (check == kMustWait) return;
    // It has to leave the waiting slot before it is granted: ttlAddToTableUnlocked does nothing
    // while ttlTableAdded is set, and the link would miss the granted list.
    upgrade->ttlRemoveFromTableUnlocked();
    if (check == kGrantable) {
      upgrade->ttlState = ttlsGranted;
      upgrade->ttlCompleteUpgrade();
    } else {
      settle(upgrade, false);
    }
    // Signalled after the state has changed, because the woken thread reads ttlState to learn
    // whether it was granted or failed.
    if (upgrade->ttlEvent) upgrade->ttlEvent->SignalEvent();
    return;
  }
  while (TzbServerTransactionLevelTableLink* head = srtTransLinksPendingHead) {
    const int check = srtCheckTransLinkConflict(head);
    if (check == kMustWait) return;
    // Taking the head off also moves the loop on, whether the request is then granted or failed.
    head->ttlRemoveFromTableUnlocked();
    settle(head, check == kGrantable);
    if (head->ttlEvent) head->ttlEvent->SignalEvent();
  }
}

void TzbServerRootTable::srtSetTransLinkFailureReason(TzbServerTransactionLevelTableLink* aLink,
                                                      TzbServerTransactionLevelTableLink* aConflicting) {
  TzbLockFailureReason* reason = aLink->ttlReason;
  if (!reason) return;
  // The first conflict found is the one reported.
  aLink->ttlReason = nullptr;
  reason->Clear();
  auto kind = [](bool aExclusive) { return std::string(aExclusive ? "exclusive" : "shared"); };
  auto flag = [](bool aValue) { return std::string(aValue ? "1" : "0"); };
  const std::string start = "The requested %s transaction lock%sfor table \"%s\" could not be granted";
  // The spaces belong to the word, as the format has none around its second placeholder. An
  // exclusive upgrade against one shared holder of table T gives: The requested exclusive
  // transaction lock upgrade for table "T" could not be granted due to a conflicting shared
  // transaction lock.
  const std::string upgrade = aLink->ttlConvertFrom ? " upgrade " : " ";
  TzbAbstractSession* conflictSession = nullptr;
  bool multiple = false;
  if (aConflicting) {
    TzbServerTransactionLevelTableLink* from = aLink->ttlConvertFrom;
    multiple = (aConflicting->ttlTablePrev && aConflicting->ttlTablePrev != from) ||
               (aConflicting->ttlTableNext && aConflicting->ttlTableNext != from);
    conflictSession = OwnerOf(aConflicting->Transaction());
    reason->Add(Format(start + " due to " +
                           (multiple ? "multiple conflicting %s locks." : "a conflicting %s transaction lock."),
                       {kind(aLink->ttlExclusive), upgrade, FullName(), kind(aConflicting->ttlExclusive)}) +
                zbExceptionDataMarker("LockError.Type", "transaction") +
                zbExceptionDataMarker("LockError.RequestExclusive", flag(aLink->ttlExclusive)) +
                zbExceptionDataMarker("LockError.ConflictExclusive", flag(aConflicting->ttlExclusive)) +
                zbExceptionDataMarker("LockError.ConflictMultiple", flag(multiple)));
  } else {
    reason->Add(Format(start + ".", {kind(aLink->ttlExclusive), upgrade, FullName()}) +
                zbExceptionDataMarker("LockError.Type", "transaction") +
                zbExceptionDataMarker("LockError.RequestExclusive", flag(aLink->ttlExclusive)));
  }
  reason->Add("");
  if (!conflictSession) {
    reason->Add("The conflict occurred with an unknown session." +
                zbExceptionDataMarker("LockError.UnknownSession", "1"));
  } else if (conflictSession == OwnerOf(aLink->Transaction())) {
    reason->Add(zbExceptionDataMarker("LockError.SameSession", "1"));
    reason->SameSession = true;
  } else {
    reason->Add(multiple ? "One of the conflicting Sessions is:"
                         : "The conflict occurred with the following session:");
    conflictSession->GetUserInfo(*reason);
  }
}

// ---------------------------------------------------------------------------
// TzbServerTransactionLevelTableLink

TzbServerTransactionLevelTableLink::TzbServerTransactionLevelTableLink(
    TzbServerTransactionLevel* aTransactionLevel, TzbServerRootTable* aTable, bool aExclusive,
    TzbServerTransactionLevelTableLink* aConvertFrom, TzbLockFailureReason* aReason)
    : ttlReason(aReason), ttlTransactionLevel(aTransactionLevel), ttlTable(aTable), ttlExclusive(aExclusive) {
  // Ends in one of three ways, which the creator reads from ttlState: granted and listed, waiting
  // in the table, or failed and in no list. It takes no padlock itself, so the creator must hold
  // the table's srtTransLinksPadlock.
  TzbServerTransaction* trans = Transaction();
  try {
    // A snapshot transaction is granted without a conflict check and goes into a list of its own,
    // so it neither waits for an exclusive holder nor holds one up. Unnamed temporary tables are
    // left out of this and locked in the ordinary way.
    if ((trans->State() & tsSnapshot) && aTable->TableScope() != tsTempUnnamed) {
      ZB_CHECK(!aExclusive);
      ttlSnapshot = true;
      ttlState = ttlsGranted;
      ttlAddToTransaction();
      ttlAddToTransactionLevel();
      ttlAddToTableUnlocked();
      return;
    }
    if (aConvertFrom) {
      ZB_CHECK(aExclusive && aConvertFrom->ttlTable == aTable && aConvertFrom->Transaction() == trans &&
               aConvertFrom->ttlTransactionLevel->tlLevel <= aTransactionLevel->tlLevel &&
               !aConvertFrom->ttlConvertTo && !aConvertFrom->ttlConvertFrom);
      // Until the upgrade is granted the old shared link stays in force in the transaction's map,
      // and the new one is at most in the table's upgrade slot. Both cannot be in the map
      // together, since they have the same table key.
      ttlConvertFrom = aConvertFrom;
      aConvertFrom->ttlConvertTo = this;
      ttlState = ttlsPendingUpgrade;
      switch (aTable->srtCheckTransLinkConflict(this)) {
        case kGrantable:
          ttlState = ttlsGranted;
          ttlCompleteUpgrade();
          break;
        case kMustWait: ttlAddToTableUnlocked(); break;
        default: ttlState = ttlsFailed; break;
      }
      return;
    }
    switch (aTable->srtCheckTransLinkConflict(this)) {
      case kGrantable:
        ttlState = ttlsGranted;
        ttlAddToTransaction();
        ttlAddToTransactionLevel();
        ttlAddToTableUnlocked();
        break;
      case kMustWait:
        ttlAddToTransaction();
        ttlAddToTransactionLevel();
        ttlAddToTableUnlocked();
        break;
      default: ttlState = ttlsFailed; break;
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so everything that may
    // already point to this link is unhooked here. Each removal checks its own flag and does
    // nothing if that list was not reached.
    if (ttlConvertFrom && ttlConvertFrom->ttlConvertTo == this) ttlConvertFrom->ttlConvertTo = nullptr;
    ttlRemoveFromTransaction();
    ttlRemoveFromTransactionLevel();
    ttlRemoveFromTableUnlocked();
    throw;
  }
}

TzbServerTransactionLevelTableLink::~TzbServerTransactionLevelTableLink() {
  // Cursors outlive the link and must not keep a pointer to it; each unlinking moves the head on,
  // which ends the loop.
  while (TzbServerTableCursor* cursor = ttlCursorsHead) {
    cursor->stcUnlinkFromTransLink();
    cursor->stcTransLink = nullptr;
  }
  if (ttlConvertFrom && ttlConvertFrom->ttlConvertTo == this) ttlConvertFrom->ttlConvertTo = nullptr;
  if (ttlConvertTo && ttlConvertTo->ttlConvertFrom == this) ttlConvertTo->ttlConvertFrom = nullptr;
  ttlRemoveFromTransaction();
  ttlRemoveFromTransactionLevel();
  // ttlTableLeft says that the owner already took the link off the table under the padlock, so the
  // padlock is not taken a second time.
  if (!ttlTableLeft) ttlRemoveFromTable();
}

TzbServerTransaction* TzbServerTransactionLevelTableLink::Transaction() const noexcept {
  return ttlTransactionLevel->Transaction();
}

void TzbServerTransactionLevelTableLink::CreateEvent() {
  if (!ttlEvent) ttlEvent.reset(zbNew<TzbEvent>());
}

// Gives the longest away window among those who block this request, or 0 as soon as one of them
// has none. Blockers with windows of 3000 and 8000 give 8000; 3000 and 0 give 0. An owner that is
// not a TzbServerSession counts as 0, and so does the case of no blocker. The shared link being
// converted is skipped, as are shared holders for a shared request. The caller holds
// srtTransLinksPadlock.
uint32_t TzbServerTransactionLevelTableLink::ttlAwayHoldersWindow() const {
  TzbServerRootTable* table = ttlTable;
  uint32_t window = 0;
  bool any = false;
  auto away = [&](const TzbServerTransactionLevelTableLink* aHolder) {
    auto* session = dynamic_cast<TzbServerSession*>(OwnerOf(aHolder->Transaction()));
    const uint32_t own = session ? session->ConnectionAwayWindow() : 0;
    window = std::max(window, own);
    any = true;
    return own != 0;
  };
  for (const TzbServerTransactionLevelTableLink* l = table->srtTransLinksGrantedHead; l; l = l->ttlTableNext) {
    if (l == ttlConvertFrom || (!ttlExclusive && !l->ttlExclusive)) continue;
    if (!away(l)) return 0;
  }
  // A waiting upgrade is served before every other request.
  if (const TzbServerTransactionLevelTableLink* upgrade = table->srtTransLinksPendingUpgrade;
      upgrade && upgrade != this && !away(upgrade))
    return 0;
  return any ? window : 0;
}

// Needs CreateEvent beforehand: a link that is not granted and has no event is answered with
// LockTimeOut at once. A time-out leaves the link where it is queued, and destroying it takes it
// out of the table.
uint32_t TzbServerTransactionLevelTableLink::WaitFor() {
  // Once the caller's time is up, a wait behind holders whose clients are
  // all away goes on for their window: each such session comes back or is
  // ended, and its end releases its links.
  bool extended = false;
  for (;;) {
    // 0: no deadline; 1: passed or cancelled.
    const uint32_t left = zbGetRemainingTime();
    // A thread without a deadline reads 0, which also falls under the minimum, so it does not wait
    // here but gets LockTimeOut unless the link is already granted.
    const bool timeUp = left <= kMinimumWaitMs;
    uint32_t awayWindow = 0;
    {
      // State and event are looked at under the padlock that the granting thread holds while it
      // changes the one and signals the other, so the event is not freed in the middle of its
      // signalling. The state comes before the deadline, so a grant that arrives just as time runs
      // out still counts.
      TzbPadlockHold hold(ttlTable->srtTransLinksPadlock);
      if (ttlState == ttlsGranted) {
        ttlEvent.reset();
        return 0;
      }
      if (ttlState == ttlsFailed || !ttlEvent) return zbErr::LockTimeOut;
      // After an extension this is asked again on every pass, so the extra wait ends within about
      // one slice once a blocker is back.
      if (extended || timeUp) awayWindow = ttlAwayHoldersWindow();
    }
    // The caller's own time was up already: a holder that is back ends it.
    if (extended && awayWindow == 0) return zbErr::LockTimeOut;
    if (timeUp) {
      const bool cancelled = zbThreadCancelFlag()->load(std::memory_order_relaxed) != 0;
      // The extension is given once. When its window has run out too, the request times out even
      // if the holders are still away.
      if (extended || awayWindow == 0 || left == 0 || cancelled) return zbErr::LockTimeOut;
      // The statement goes on under the new deadline once it is granted.
      zbSetDeadline(awayWindow, true);
      extended = true;
      continue;
    }
    // The grant sets the event under the padlock; the state read above tells
    // whether a wake-up was the grant.
    ttlEvent->WaitForQuietly(std::min(left, kWaitSliceMs));
  }
}

void TzbServerTransactionLevelTableLink::ttlAddToTransaction() {
  if (ttlTransactionAdded) return;
  // The map holds one link per table, the one FindTableLink returns. A second link for the same
  // table fails the check, so an upgrade has to take its predecessor out first.
  const bool added = Transaction()->stTableLinks.emplace(TzbServerTransaction::TableKey(ttlTable), this).second;
  ZB_CHECK(added);
  ttlTransactionAdded = true;
}

void TzbServerTransactionLevelTableLink::ttlRemoveFromTransaction() noexcept {
  if (!ttlTransactionAdded) return;
  ttlTransactionAdded = false;
  auto& links = Transaction()->stTableLinks;
  try {
    const auto it = links.find(TzbServerTransaction::TableKey(ttlTable));
    // The entry under this key may belong to the other link of an upgrade, so it is erased only if
    // it is this one.
    if (it != links.end() && it->second == this) links.erase(it);
  } catch (...) {
    // Only the key's memory can fail: look for the link itself.
    for (auto it = links.begin(); it != links.end(); ++it)
      if (it->second == this) {
        links.erase(it);
        break;
      }
  }
}

void TzbServerTransactionLevelTableLink::ttlAddToTransactionLevel() {
  if (ttlTransactionLevelAdded) return;
  ZB_CHECK(!ttlTransactionLevelPrev && !ttlTransactionLevelNext);
  zbListAppend(ttlTransactionLevel->stlTableLinksHead, ttlTransactionLevel->stlTableLinksTail, this,
               &TzbServerTransactionLevelTableLink::ttlTransactionLevelPrev,
               &TzbServerTransactionLevelTableLink::ttlTransactionLevelNext);
  ttlTransactionLevelAdded = true;
}

void TzbServerTransactionLevelTableLink::ttlRemoveFromTransactionLevel() noexcept {
  if (!ttlTransactionLevelAdded) return;
  zbListRemove(ttlTransactionLevel->stlTableLinksHead, ttlTransactionLevel->stlTableLinksTail, this,
               &TzbServerTransactionLevelTableLink::ttlTransactionLevelPrev,
               &TzbServerTransactionLevelTableLink::ttlTransactionLevelNext);
  ttlTransactionLevelPrev = ttlTransactionLevelNext = nullptr;
  ttlTransactionLevelAdded = false;
}

void TzbServerTransactionLevelTableLink::ttlAddToTable() {
  TzbPadlockHold hold(ttlTable->srtTransLinksPadlock);
  ttlAddToTableUnlocked();
}

void TzbServerTransactionLevelTableLink::ttlRemoveFromTable() noexcept {
  TzbPadlockHold hold(ttlTable->srtTransLinksPadlock);
  ttlRemoveFromTableUnlocked();
}

void TzbServerTransactionLevelTableLink::ttlAddToTableUnlocked() {
  if (ttlTableAdded) return;
  TzbServerRootTable& t = *ttlTable;
  auto append = [this](TzbServerTransactionLevelTableLink*& aHead, TzbServerTransactionLevelTableLink*& aTail) {
    zbListAppend(aHead, aTail, this, &TzbServerTransactionLevelTableLink::ttlTablePrev,
                 &TzbServerTransactionLevelTableLink::ttlTableNext);
  };
  // ttlState chooses the list, and ttlTableList remembers the choice so that removal finds the
  // right list after the state has moved on. A failed link joins none and stays unmarked, which
  // makes its later removal a no-op.
  switch (ttlState) {
    case ttlsPending:
      append(t.srtTransLinksPendingHead, t.srtTransLinksPendingTail);
      ttlTableList = tlPending;
      break;
    case ttlsPendingUpgrade:
      // There is room for one waiting upgrade per table. Two of them would each wait for the
      // other's shared link to go, and neither could be granted.
      ZB_CHECK(t.srtTransLinksPendingUpgrade == nullptr);
      t.srtTransLinksPendingUpgrade = this;
      ttlTableList = tlPendingUpgrade;
      break;
    case ttlsGranted:
      if (ttlSnapshot) {
        append(t.srtTransLinksSnapshotGrantedHead, t.srtTransLinksSnapshotGrantedTail);
        ttlTableList = tlSnapshotGranted;
      } else {
        append(t.srtTransLinksGrantedHead, t.srtTransLinksGrantedTail);
        ttlTableList = tlGranted;
      }
      break;
    default: return;
  }
  ttlTableAdded = true;
}

// Used when the link is about to be deleted outside the padlock: the destructor sees the mark and
// keeps away from the table's lists.
void TzbServerTransactionLevelTableLink::ttlLeaveTableUnlocked() noexcept {
  ttlRemoveFromTableUnlocked();
  ttlTableLeft = true;
}

void TzbServerTransactionLevelTableLink::ttlRemoveFromTableUnlocked() noexcept {
  if (!ttlTableAdded) return;
  TzbServerRootTable& t = *ttlTable;
  auto remove = [this](TzbServerTransactionLevelTableLink*& aHead, TzbServerTransactionLevelTableLink*& aTail) {
    zbListRemove(aHead, aTail, this, &TzbServerTransactionLevelTableLink::ttlTablePrev,
                 &TzbServerTransactionLevelTableLink::ttlTableNext);
  };
  switch (ttlTableList) {
    case tlPending: remove(t.srtTransLinksPendingHead, t.srtTransLinksPendingTail); break;
    case tlPendingUpgrade:
      if (t.srtTransLinksPendingUpgrade == this) t.srtTransLinksPendingUpgrade = nullptr;
      break;
    case tlGranted: remove(t.srtTransLinksGrantedHead, t.srtTransLinksGrantedTail); break;
    case tlSnapshotGranted: remove(t.srtTransLinksSnapshotGrantedHead, t.srtTransLinksSnapshotGrantedTail); break;
    default: break;
  }
  ttlTablePrev = ttlTableNext = nullptr;
  ttlTableList = tlNone;
  ttlTableAdded = false;
}

// Puts the exclusive link in the place of the shared one. The shared link leaves the map and the
// table first, since the map takes one link per table and an exclusive link must be the only
// granted one. ttlState must already be ttlsGranted, as it selects the list joined below. For an
// upgrade that had to wait, this runs on the thread that released the last conflicting link, while
// the requester is still waiting.
void TzbServerTransactionLevelTableLink::ttlCompleteUpgrade() {
  TzbServerTransactionLevelTableLink* from = ttlConvertFrom;
  ZB_CHECK(from != nullptr);
  from->ttlRemoveFromTransaction();
  from->ttlRemoveFromTableUnlocked();
  if (from->ttlTransactionLevel == ttlTransactionLevel) {
    from->ttlRemoveFromTransactionLevel();
    from->ttlMoveCursorsTo(this);
    delete from;  // clears ttlConvertFrom
  }
  // An outer level keeps its shared link, so that rolling back this level
  // can give it back.
  ttlAddToTransaction();
  ttlAddToTransactionLevel();
  ttlAddToTableUnlocked();
}

void TzbServerTransactionLevelTableLink::ttlMoveCursorsTo(TzbServerTransactionLevelTableLink* aLink) noexcept {
  // Moving cursors onto the same link would put each one straight back into the list and the loop
  // would not end.
  if (aLink == this) return;
  while (TzbServerTableCursor* cursor = ttlCursorsHead) {
    cursor->stcUnlinkFromTransLink();
    cursor->stcTransLink = aLink;
    cursor->stcLinkToTransLink();
  }
}

// ---------------------------------------------------------------------------
// TzbServerTransactionLevel

TzbServerTransactionLevel::~TzbServerTransactionLevel() {
  // Links left here (a transaction destroyed in the middle of its work) are
  // released by the transaction's destructor first; these are only unhooked.
  while (TzbServerTransactionLevelTableLink* link = stlTableLinksHead) link->ttlRemoveFromTransactionLevel();
}

TzbBaseTransactionLevel* TzbServerTransactionLevel::Create(TzbBaseTransaction* aTrans) {
  return zbNew<TzbServerTransactionLevel>(aTrans);
}

TzbServerTransaction* TzbServerTransactionLevel::Transaction() const noexcept {
  return static_cast<TzbServerTransaction*>(tlTransaction);
}

// Gives up the locks of a level that is being rolled back. A link that upgraded an outer level's
// shared lock hands the table back to that lock; any other link ends the transaction's work on the
// table. Errors are gathered so that every link is released, and the first is raised at the end.
void TzbServerTransactionLevel::stlReleaseTableLinks() {
  TzbServerTransaction* trans = Transaction();
  TFirstError errors;
  while (TzbServerTransactionLevelTableLink* link = stlTableLinksHead) {
    TzbServerRootTable* table = link->ttlTable;
    if (TzbServerTransactionLevelTableLink* from = link->ttlConvertFrom) {
      // The exclusive link leaves the map first, or the shared one could not be entered under the
      // same key.
      link->ttlRemoveFromTransaction();
      from->ttlConvertTo = nullptr;
      link->ttlConvertFrom = nullptr;
      errors.Run([&] { from->ttlAddToTransaction(); });
      {
        // The exclusive link goes and the shared one returns within one hold of the padlock, so no
        // other transaction can be granted the table exclusively in between. Only then are waiting
        // requests looked at, and those for a shared lock can now succeed.
        TzbPadlockHold hold(table->srtTransLinksPadlock);
        link->ttlLeaveTableUnlocked();
        errors.Run([&] {
          from->ttlAddToTableUnlocked();
          table->srtGrantPendingTransLinks();
        });
      }
      link->ttlMoveCursorsTo(from);
    } else {
      TzbPadlockHold hold(table->srtTransLinksPadlock);
      errors.Run([&] {
        // The engines are rolled back before the link leaves, so that the next holder is not
        // granted a table that still shows this transaction's state.
        table->sbtRollbackEngines(trans);
        table->sbtEndTransaction(trans);
      });
      link->ttlLeaveTableUnlocked();
      errors.Run([&] { table->srtGrantPendingTransLinks(); });
    }
    delete link;
  }
  errors.Run([&] { stlRollbackTableEngines(); });
  errors.Raise();
}

// Covers the tables still linked to this level and to the levels outside it, among them those
// whose shared lock was just given back.
void TzbServerTransactionLevel::stlRollbackTableEngines() {
  TzbServerTransaction* trans = Transaction();
  for (TzbServerTransactionLevel* level = this; level; level = level->PrevLevel())
    for (TzbServerTransactionLevelTableLink* link = level->stlTableLinksHead; link;
         link = link->ttlTransactionLevelNext)
      link->ttlTable->sbtRollbackEngines(trans);
}

void TzbServerTransactionLevel::stlOnRollback(std::function<void()> aUndo) {
  stlRollbackUndos.push_back(std::move(aUndo));
}

// The steps run newest first, as a later one may build on an earlier one. They are moved to a
// local list beforehand, so a second call finds nothing to repeat. A step must not throw: leaving
// a noexcept function by an exception ends the program.
void TzbServerTransactionLevel::stlRunRollbackUndos() noexcept {
  std::vector<std::function<void()>> undos = std::move(stlRollbackUndos);
  stlRollbackUndos.clear();
  for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo) (*undo)();
}

// Undoes this level and all levels inside it but frees none of them. With levels 0 to 2 and this
// one being level 1, levels 2 and 1 lose their work and locks and are marked, while level 0 keeps
// its own. The marks are set before any lock is released. The emptied levels remain until they are
// rolled back in the usual way.
void TzbServerTransactionLevel::stlRollbackDeadlocked() {
  TzbServerTransaction* trans = Transaction();
  trans->MarkDeadlock();
  for (TzbServerTransactionLevel* level = trans->InnermostLevel(); level; level = level->PrevLevel()) {
    level->tlState |= tlsDeadlocked;
    if (level == this) break;
  }
  TFirstError errors;
  for (TzbServerTransactionLevel* level = trans->InnermostLevel(); level; level = level->PrevLevel()) {
    errors.Run([&] { trans->TransBufferManager()->RollbackTransactionLevel(level); });
    level->stlRunRollbackUndos();
    errors.Run([&] { level->stlReleaseTableLinks(); });
    if (level == this) break;
  }
  errors.Raise();
}

// ---------------------------------------------------------------------------
// TzbServerTransaction

TzbServerTransaction::TzbServerTransaction(TzbBufferManager* aBufferManager, TzbAbstractSession* aOwningSession,
                                           bool aIsSnapshot, bool aFailSafe, bool aOverrideForceFailsafe)
    : TzbBaseTransaction(aBufferManager, aOwningSession, aIsSnapshot, aFailSafe,
                         &TzbServerTransactionLevel::Create),
      stFailSafe(aFailSafe),
      stOverrideForceFailsafe(aOverrideForceFailsafe) {}

// After an ordinary end no level is left and this returns at once. The other case is a transaction
// deleted with levels open, as atcForceRollback does when a rollback makes no progress. Blocks are
// rolled back before the links are released, and the errors gathered are dropped, since a
// destructor must not throw.
TzbServerTransaction::~TzbServerTransaction() {
  // A transaction ended without its rollback: no table may keep a link to it.
  bool links = false;
  for (TzbServerTransactionLevel* level = InnermostLevel(); level; level = level->PrevLevel())
    links = links || level->stlTableLinksHead;
  if (!links) return;
  TzbServerTransactionLevel* level0 = InnermostLevel();
  while (level0->PrevLevel()) level0 = level0->PrevLevel();
  TFirstError errors;
  errors.Run([&] { btBufferManager->RollbackTransactionLevel(level0); });
  for (TzbServerTransactionLevel* level = InnermostLevel(); level; level = level->PrevLevel()) {
    level->stlRunRollbackUndos();
    errors.Run([&] { level->stlReleaseTableLinks(); });
  }
}

// A table Orders in the folder C:\data gets C:\data\Orders; without a folder the key is \Orders.
// Building it allocates memory and can therefore throw.
std::string TzbServerTransaction::TableKey(TzbServerRootTable* aTable) {
  return (aTable->Folder() ? aTable->Folder()->Path() : std::string()) + "\\" + aTable->Name();
}

TzbServerTransactionLevelTableLink* TzbServerTransaction::FindTableLink(TzbServerRootTable* aTable) const {
  const auto it = stTableLinks.find(TableKey(aTable));
  return it == stTableLinks.end() ? nullptr : it->second;
}

// Kept apart from stFlush so that CommitOutermost can release the table locks between the two.
void TzbServerTransaction::stCommitBlocks(TzbFlushList& aFlushList) {
  btBufferManager->CommitTransaction(this, &aFlushList, false);
}

void TzbServerTransaction::stFlush(TzbFlushList& aFlushList) { aFlushList.Flush(false); }

void TzbServerTransaction::Commit() {
  TzbServerTransactionLevel* level = InnermostLevel();
  ZB_CHECK(level != nullptr);
  if (Nested())
    CommitNested(level);
  else
    CommitOutermost(level);
}

void TzbServerTransaction::CommitNested(TzbServerTransactionLevel* aLevel) {
  // False means that what ended was a start merely counted on the level, so the level itself goes
  // on with its links and undo steps.
  if (!aLevel->StopNested()) return;
  btBufferManager->CommitTransaction(this, nullptr, false);
  TzbServerTransactionLevel* outer = aLevel->PrevLevel();
  // Appending keeps the order of registration: outer steps a and inner steps b, c become a, b, c,
  // which a later rollback of the outer level runs as c, b, a.
  for (auto& undo : aLevel->stlRollbackUndos) outer->stlRollbackUndos.push_back(std::move(undo));
  aLevel->stlRollbackUndos.clear();
  while (TzbServerTransactionLevelTableLink* link = aLevel->stlTableLinksHead) {
    link->ttlRemoveFromTransactionLevel();
    link->ttlTransactionLevel = outer;
    link->ttlAddToTransactionLevel();
    TzbServerTransactionLevelTableLink* from = link->ttlConvertFrom;
    // The shared link is needed only while a rollback could still return to it. If level 0 holds
    // it and level 2 upgraded, a commit of level 2 moves the upgrade to level 1 and keeps the
    // shared link; the commit of level 1 brings both to level 0, and the shared one is deleted.
    if (from && from->ttlTransactionLevel == outer) {
      from->ttlRemoveFromTransactionLevel();
      from->ttlMoveCursorsTo(link);
      delete from;
    }
  }
  aLevel->CheckedFree();
  // CheckedFree has ended the inner level, so Nested now speaks of what remains: the postponed
  // write-through commit runs once the outermost level is reached, and clearing the flag first
  // keeps it from running twice.
  if (!Nested() && btWriteThroughCommit) {
    btWriteThroughCommit = false;
    btBufferManager->CommitTransaction(this, nullptr, true);
  }
}

void TzbServerTransaction::CommitOutermost(TzbServerTransactionLevel* aLevel) {
  std::unique_ptr<TzbFlushList> flushList(zbNew<TzbFlushList>());
  // The journals are chosen from the links, so this comes before any link is given up. If it
  // throws, the level still has all its locks.
  AttachJournals(aLevel);
  // The exclusively held tables, whose commit padlock and content portal
  // this commit takes; every other link goes at once.
  std::vector<TzbServerTransactionLevelTableLink*> held;
  size_t linkCount = 0;
  for (TzbServerTransactionLevelTableLink* link = aLevel->stlTableLinksHead; link;
       link = link->ttlTransactionLevelNext)
    ++linkCount;
  // Room is reserved in advance so that push_back cannot fail after srtBeginCommit, which would
  // leave a table begun but not in the list of those to be ended.
  held.reserve(linkCount);
  TFirstError errors;
  for (TzbServerTransactionLevelTableLink* link = aLevel->stlTableLinksHead; link;) {
    TzbServerTransactionLevelTableLink* next = link->ttlTransactionLevelNext;
    if (link->ttlExclusive && link->ttlState == ttlsGranted && !link->ttlSnapshot) {
      link->ttlTable->srtBeginCommit();
      held.push_back(link);
    } else {
      TzbServerRootTable* table = link->ttlTable;
      {
        TzbPadlockHold hold(table->srtTransLinksPadlock);
        link->ttlLeaveTableUnlocked();
        errors.Run([&] { table->srtGrantPendingTransLinks(); });
      }
      delete link;
    }
    link = next;
  }
  if (!errors.Error) errors.Run([&] { stCommitBlocks(*flushList); });
  // From here on readers and other transactions may use the tables again.
  for (TzbServerTransactionLevelTableLink* link : held) {
    TzbServerRootTable* table = link->ttlTable;
    // The content is handed over before the lock, so whoever is granted the table next finds the
    // commit's content phase over.
    errors.Run([&] { table->srtEndCommitContent(this); });
    TzbPadlockHold hold(table->srtTransLinksPadlock);
    link->ttlLeaveTableUnlocked();
    errors.Run([&] { table->srtGrantPendingTransLinks(); });
  }
  // The flush comes after the table locks are gone, so waiting transactions are not held up by it;
  // srtEndCommit follows only when it is done. After an earlier error nothing is flushed.
  if (!errors.Error) errors.Run([&] { stFlush(*flushList); });
  for (TzbServerTransactionLevelTableLink* link : held) {
    link->ttlTable->srtEndCommit();
    delete link;
  }
  flushList.reset();
  // On failure the exception leaves here, before the level is freed: the locks are gone, but the
  // transaction and its level still exist and need a Rollback to end them.
  errors.Raise();
  aLevel->CheckedFree();
  if (!btTransLevelsTail) delete this;
}

void TzbServerTransaction::AttachJournals(TzbServerTransactionLevel* aLevel) {
  // An explicit fail-safe start journals every persistent table's folder that was written.
  // Otherwise only folders with sfForceFailSafe take part, and the override switches those off as
  // well.
  if (!stFailSafe && stOverrideForceFailsafe) return;
  std::vector<TzbServerFolder*> folders;
  for (TzbServerTransactionLevelTableLink* link = aLevel->stlTableLinksHead; link;
       link = link->ttlTransactionLevelNext) {
    if (!link->ttlExclusive || link->ttlState != ttlsGranted || link->ttlSnapshot) continue;
    TzbServerFolder* folder = link->ttlTable->Folder();
    if (!folder || link->ttlTable->TableScope() != tsPersistent) continue;
    if (!stFailSafe && !folder->sfForceFailSafe) continue;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  if (folders.empty()) return;
  // Only the folders whose files this commit writes get a journal.
  std::set<std::string> written;
  // The transaction's file list is walked under the buffer manager's lock; inserting a path can
  // throw, hence the unlocking on both ways out.
  btBufferManager->Lock();
  try {
    for (TzbBaseFile* f = btTransFileListHead; f; f = f->fiTransNext)
      if (!f->IsTemporary()) written.insert(f->fiPath);
  } catch (...) {
    btBufferManager->Unlock();
    throw;
  }
  btBufferManager->Unlock();
  std::unique_ptr<TzbFolderJournals> journals(zbNew<TzbFolderJournals>());
  for (TzbServerFolder* folder : folders) {
    if (!written.count(folder->Path())) continue;
    if (std::unique_ptr<TzbBaseJournalEngine> journal = folder->stTransManager->CreateJournal(btLSN))
      journals->Add(folder->Path(), std::move(journal));
  }
  if (journals->Count() == 0) return;
  if (journals->Count() > 1)
    folders.front()->ServerEngine()->lcLog(
        "A fail-safe commit writes tables in %d folders; it is fail-safe in each folder, not across them.",
        {journals->Count()}, 0, lpWarn);
  // A journal left from a failed attempt goes before the new one is made.
  SetJournal(nullptr);
  SetJournal(std::move(journals));
}

void TzbServerTransaction::Rollback() {
  TzbServerTransactionLevel* level = InnermostLevel();
  ZB_CHECK(level != nullptr);
  if (!level->StopNested()) {
    // The nested start the client rolls back was absorbed: its work is in
    // the real level, which can no longer be committed.
    MarkCorrupted();
    return;
  }
  // The blocks are discarded while the tables are still locked; releasing the links first would
  // let another transaction in before the old content is back.
  btBufferManager->RollbackTransaction(this);
  level->stlRunRollbackUndos();
  TFirstError errors;
  errors.Run([&] { level->stlReleaseTableLinks(); });
  level->CheckedFree();
  // Nothing of the object may be used after this, which is why the errors are kept in a local
  // variable.
  if (!btTransLevelsTail) delete this;
  // The links are gone and the level ended all the same.
  if (errors.Error) std::rethrow_exception(errors.Error);
}

// ---------------------------------------------------------------------------
// TzbServerTransContextOwnedTransaction

namespace {
// A free function, as it is called for the base class's arguments, before any member of the new
// transaction exists. It relies on the session's engine being a TzbServerEngine.
TzbBufferManager* ContextBufferManager(TzbServerTransContext* aTransContext) {
  return static_cast<TzbServerEngine*>(aTransContext->Session()->ServerEngine())->BufferManager();
}
}  // namespace

// The context's stcForceFailSafe turns a plain start into a fail-safe one unless the override is
// given: plain with the setting on gives fail-safe, plain with setting and override does not. An
// explicit aFailSafe wins over the override.
TzbServerTransContextOwnedTransaction::TzbServerTransContextOwnedTransaction(TzbServerTransContext* aTransContext,
                                                                             bool aSnapshot, bool aFailSafe,
                                                                             bool aOverrideForceFailsafe)
    : TzbServerTransaction(ContextBufferManager(aTransContext), aTransContext->Session(), aSnapshot,
                           aFailSafe || (aTransContext->stcForceFailSafe && !aOverrideForceFailsafe),
                           aOverrideForceFailsafe),
      stcotTransContext(aTransContext) {}

TzbServerTransContextOwnedTransaction::~TzbServerTransContextOwnedTransaction() {
  // Runs before the base destructor releases any remaining links, so the context has already
  // forgotten the transaction by then. The padlock is usually held by the commit or rollback that
  // got here, which works because it is re-entrant.
  TzbPadlockHold hold(stcotTransContext->stcTransactionPadlock);
  if (stcotTransContext->stcTransaction == this) stcotTransContext->stcTransaction = nullptr;
}
