#pragma once
// The one BLOB link handler of a server database: it reads BLOBs of other
// tables of the database for the BLOB engines that meet a link, through one
// read-only cursor per linked table, opened on the first read and kept
// until the database ends or the table asks its cursors to close.

#include <atomic>
#include <functional>
#include <memory>

#include "engine/zbsrBlobHandlerBase.h"

class TzbInternalReadWritePortal;
class TzbServerDatabase;
class TzbSqlAbstractCursor;

class TzbBlobLinkHandler : public TzbBaseBlobLinkHandler {
  ZB_CLASS(TzbBlobLinkHandler, TzbBaseBlobLinkHandler)

 public:
  // Create with zbCreateServerObject; the database is the parent.
  explicit TzbBlobLinkHandler(TzbServerDatabase* aDatabase);
  // Late close requests are ignored from the start; every cached cursor is
  // freed.
  ~TzbBlobLinkHandler() override;

  uint32_t BlobLinkRead(const std::string& aTableName, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                        TStream& aStream) override;
  uint32_t BlobLinkGetLength(const std::string& aTableName, int64_t aBlobNr, uint32_t& aLength) override;

  // Number of cached cursors (for the tests).
  int32_t CursorCount();

 private:
  // The cached cursor of aTableName in aCursor; a missing cursor is opened
  // first (with aPassword), holding no side of the portal. On 0 the read
  // side of blhPortal is held, so that a close request cannot free the
  // cursor while it is used: the caller leaves it (EndRead) after the use.
  uint32_t blhGetCursor(const std::string& aTableName, const std::string& aPassword,
                        TzbSqlAbstractCursor*& aCursor);
  // aUse on the cursor of blhGetCursor, inside blhPortal for reading.
  uint32_t blhUseCursor(const std::string& aTableName, const std::string& aPassword,
                        const std::function<uint32_t(TzbSqlAbstractCursor*)>& aUse);
  // The cached cursor of aTableName, nil when none; inside blhPortal.
  TzbSqlAbstractCursor* blhFind(const std::string& aTableName) const;
  void blhRequestCloseEvent(TObject* aSender);
  void blhFreeCursors() noexcept;

  TzbInternalReadWritePortal* blhPortal = nullptr;  // owned, made on first use
  TzbServerDatabase* blhDatabase;
  // Linked table name (any case) to its cursor; sorted, owned cursors.
  std::unique_ptr<TStringList> blhBlobCursors;
  TzbIntf<IzbRequestCloseHandler> blhRequestClose;
  std::atomic<bool> blhDestroying{false};
};
