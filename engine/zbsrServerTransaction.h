#pragma once
// A transaction of the local engine: the block transaction of the cache,
// with, per level, the tables the level has locked. A table lock is a link
// queued on the table's root:
//
//   pending / pending upgrade --granted by the conflict check or a release--> granted
//        |                     --own session holds a conflicting link-------> failed (in no table list)
//        +-- the requester's time runs out: it frees the link
//   granted --nested commit--> granted in the outer level
//           --outermost commit or rollback of its level--> released (freed)
//
// A shared link lets the transaction read the table with a stable content;
// only one transaction at a time holds an exclusive link, which it needs
// before it changes the table. Snapshot transactions get snapshot links,
// which never wait and never block.
//
// A transaction is used by one thread at a time (its session's). It frees
// itself when its outermost level commits or rolls back, so it is always
// created with new. The root tables' link lists are guarded by each root's
// srtTransLinksPadlock, held only for list changes and checks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/zbsrServerFolder.h"
#include "storage/zbsrBufferManager.h"

class TzbAbstractSession;
class TzbEvent;
class TzbLockFailureReason;
class TzbServerRootTable;
class TzbServerTableCursor;
class TzbServerTransContext;
class TzbServerTransaction;
class TzbServerTransactionLevelTableLink;

enum TzbServerTransactionLevelTableLinkState : uint8_t {
  ttlsPending = 0,
  ttlsPendingUpgrade = 1,
  ttlsGranted = 2,
  ttlsFailed = 3,
};

// One level of a server transaction and the table links made in it.
class TzbServerTransactionLevel : public TzbBaseTransactionLevel {
 public:
  explicit TzbServerTransactionLevel(TzbBaseTransaction* aTrans) noexcept : TzbBaseTransactionLevel(aTrans) {}
  // The links are released before a level is freed.
  ~TzbServerTransactionLevel() override;

  static TzbBaseTransactionLevel* Create(TzbBaseTransaction* aTrans);

  TzbServerTransaction* Transaction() const noexcept;
  TzbServerTransactionLevel* PrevLevel() const noexcept { return static_cast<TzbServerTransactionLevel*>(tlPrev); }

  // At the level's rollback: every link of the level goes, an upgrade giving
  // its table back to the shared link it came from; the tables' engines of
  // this and the outer levels forget what the undone blocks held.
  void stlReleaseTableLinks();
  void stlRollbackTableEngines();
  // The level and every inner one are flagged deadlocked, their blocks are
  // rolled back and their links released; the levels stay until the client
  // rolls them back. The caller holds no srtTransLinksPadlock.
  void stlRollbackDeadlocked();
  // What the level changed beside its blocks (in memory) is undone with
  // them: aUndo runs when the level's blocks roll back, newest first; a
  // nested commit hands it on to the outer level, the outermost commit
  // drops it. aUndo must not throw.
  void stlOnRollback(std::function<void()> aUndo);
  void stlRunRollbackUndos() noexcept;

  TzbServerTransactionLevelTableLink* stlTableLinksHead = nullptr;
  TzbServerTransactionLevelTableLink* stlTableLinksTail = nullptr;
  std::vector<std::function<void()>> stlRollbackUndos;
};

// One table lock of one transaction level.
class TzbServerTransactionLevelTableLink : public TzbObject {
 public:
  // Makes and queues a request: afterwards the link is granted, failed or
  // pending. The caller holds aTable's srtTransLinksPadlock. aConvertFrom:
  // the transaction's shared link on the table that this exclusive one is to
  // replace (an upgrade). aReason receives the description of a conflict.
  TzbServerTransactionLevelTableLink(TzbServerTransactionLevel* aTransactionLevel, TzbServerRootTable* aTable,
                                     bool aExclusive, TzbServerTransactionLevelTableLink* aConvertFrom,
                                     TzbLockFailureReason* aReason);
  // Detaches the cursors and leaves every list; grants nothing (whoever
  // releases a link serves the table's queue). Takes srtTransLinksPadlock.
  ~TzbServerTransactionLevelTableLink() override;

  // For a request that is to wait: the event a grant sets. Under
  // srtTransLinksPadlock, right after the constructor.
  void CreateEvent();
  // Without srtTransLinksPadlock: waits for the grant at most until the
  // calling thread's deadline, and past it while every holder in the way is
  // a session whose client has no connection left (up to the time its
  // transport keeps such a session). 0 when granted, else 10249.
  uint32_t WaitFor();
  // Under srtTransLinksPadlock: the longest window for which the transports
  // keep the sessions of the links in this request's way, when every one
  // is a session whose client is away; else 0.
  uint32_t ttlAwayHoldersWindow() const;

  TzbServerTransaction* Transaction() const noexcept;

  // List maintenance; each acts once.
  void ttlAddToTransaction();
  void ttlRemoveFromTransaction() noexcept;
  void ttlAddToTransactionLevel();
  void ttlRemoveFromTransactionLevel() noexcept;
  void ttlAddToTable();
  void ttlRemoveFromTable() noexcept;
  // A granted upgrade becomes the table's link (under srtTransLinksPadlock).
  void ttlCompleteUpgrade();

  // The cursors working under the link (the cursor's stcTransLink) go to
  // work under aLink.
  void ttlMoveCursorsTo(TzbServerTransactionLevelTableLink* aLink) noexcept;

  TzbLockFailureReason* ttlReason = nullptr;
  bool ttlTransactionAdded = false;
  bool ttlTransactionLevelAdded = false;
  TzbServerTransactionLevel* ttlTransactionLevel;
  TzbServerTransactionLevelTableLink* ttlTransactionLevelPrev = nullptr;
  TzbServerTransactionLevelTableLink* ttlTransactionLevelNext = nullptr;
  bool ttlTableAdded = false;
  TzbServerRootTable* ttlTable;
  TzbServerTransactionLevelTableLink* ttlTablePrev = nullptr;
  TzbServerTransactionLevelTableLink* ttlTableNext = nullptr;
  TzbServerTransactionLevelTableLinkState ttlState = ttlsPending;
  bool ttlExclusive;
  bool ttlSnapshot = false;
  TzbServerTransactionLevelTableLink* ttlConvertFrom = nullptr;
  TzbServerTransactionLevelTableLink* ttlConvertTo = nullptr;
  std::unique_ptr<TzbEvent> ttlEvent;
  TzbServerTableCursor* ttlCursorsHead = nullptr;
  TzbServerTableCursor* ttlCursorsTail = nullptr;

 private:
  // The state it is in decides the table list.
  void ttlAddToTableUnlocked();
  void ttlRemoveFromTableUnlocked() noexcept;
  // Under srtTransLinksPadlock, by the link's own thread, right before it
  // deletes the link: the link leaves its table for good. Once the padlock
  // is released a drop in another session may free the table, so the
  // destructor must not reach for the table's padlock again.
  void ttlLeaveTableUnlocked() noexcept;
  bool ttlTableLeft = false;
  uint8_t ttlTableList = 0;
  friend class TzbServerRootTable;
  friend class TzbServerTransaction;
  friend class TzbServerTransactionLevel;
};

class TzbServerTransaction : public TzbBaseTransaction {
 public:
  // aOverrideForceFailsafe: a folder's forced fail-safe commits do not
  // apply (temporary tables).
  TzbServerTransaction(TzbBufferManager* aBufferManager, TzbAbstractSession* aOwningSession, bool aIsSnapshot,
                       bool aFailSafe, bool aOverrideForceFailsafe);
  // Releases the links still held, after the blocks are rolled back.
  ~TzbServerTransaction() override;

  // Commit or roll back the innermost level; ending level 0 frees the
  // transaction. A commit that raises leaves the level and the transaction.
  void Commit() override;
  void Rollback() override;

  TzbServerTransactionLevel* InnermostLevel() const noexcept {
    return static_cast<TzbServerTransactionLevel*>(btTransLevelsTail);
  }
  // The link the transaction holds on aTable, nil when none.
  TzbServerTransactionLevelTableLink* FindTableLink(TzbServerRootTable* aTable) const;
  // The key of aTable in stTableLinks: the folder path, "\" and the name.
  static std::string TableKey(TzbServerRootTable* aTable);
  bool FailSafe() const noexcept { return stFailSafe; }
  bool OverrideForceFailsafe() const noexcept { return stOverrideForceFailsafe; }

  // One entry per table with a link: the current link.
  std::map<std::string, TzbServerTransactionLevelTableLink*, TzbTableNameLess> stTableLinks;
  // Raised by whoever runs triggers inside the transaction.
  int32_t stForceNested = 0;

 protected:
  // The two steps of the outermost commit that the block cache runs: the
  // changes applied in memory (aFlushList collects the files), then the
  // files written.
  virtual void stCommitBlocks(TzbFlushList& aFlushList);
  virtual void stFlush(TzbFlushList& aFlushList);

 private:
  void CommitNested(TzbServerTransactionLevel* aLevel);
  void CommitOutermost(TzbServerTransactionLevel* aLevel);
  // Before the outermost commit: the journals of the folders it writes
  // when the commit is to be fail-safe.
  void AttachJournals(TzbServerTransactionLevel* aLevel);

  bool stFailSafe;
  bool stOverrideForceFailsafe;
};

// The transaction of a transaction context: clears the context's
// stcTransaction when it is destroyed.
class TzbServerTransContextOwnedTransaction : public TzbServerTransaction {
 public:
  // Fail-safe also when the context forces it and aOverrideForceFailsafe is
  // false; the context's session owns the transaction.
  TzbServerTransContextOwnedTransaction(TzbServerTransContext* aTransContext, bool aSnapshot, bool aFailSafe,
                                        bool aOverrideForceFailsafe);
  ~TzbServerTransContextOwnedTransaction() override;

  TzbServerTransContext* TransContext() const noexcept { return stcotTransContext; }

 private:
  TzbServerTransContext* stcotTransContext;
};
