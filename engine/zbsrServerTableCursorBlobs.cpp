// BLOBs, named streams and the table password of the table cursor. BLOBs go
// through the cursor's BLOB handler; copies between cursors use the tables'
// BLOB engines directly. Changes run in the single-change frame (a level of
// their own under the table-write lock and the exclusive content lock),
// reads under the shared content lock.

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrBlobHandlerCaching.h"
#include "engine/zbsrBlobHandlerNull.h"
#include "engine/zbsrBlobHandlerPassthrough.h"
#include "engine/zbsrBlobLinkHandler.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "storage/zbsrStreamEngineBase.h"

namespace {

// As aMaxLength this stands for the whole BLOB. sbcBlobCopyPrim tests for exactly this value
// before it lets a file BLOB be copied by name.
constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();
// A copy moves at most this much at a time.
constexpr uint32_t kCopyChunk = 1048576;

// Null when the cursor has no database or one that is not a TzbServerDatabase. Callers pass the
// null on to ReadMethod and LengthMethod, so it is a normal result and not an error.
TzbBaseBlobLinkHandler* LinkHandlerOf(TzbServerTableCursor& aCursor) {
  auto* database = dynamic_cast<TzbServerDatabase*>(aCursor.Database());
  return database ? database->sdBlobLinkHandler : nullptr;
}

// 10068 with the check's reason for a name no stream may have.
uint32_t CheckStreamName(const std::string& aName, bool aInternal) {
  return zbCheckValidIdentifier(aName, zbErr::InvalidName, false, aInternal);
}

}  // namespace

// --- The BLOB handler ----------------------------------------------------------

void TzbServerTableCursor::stcCreateBlobHandler(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable) {
  // Overwrites stcBlobHandler without looking at an earlier one, so a cursor that already has a
  // handler goes through stcFreeBlobHandler first. A table without a BLOB engine or without BLOB
  // fields still gets a handler, the null one, so after this call the methods below do not take
  // their stcNoBlobHandler exit.
  TzbBaseBlobEngine* blobs = aTable->BlobEngine();
  if (!blobs || !aTable->sbtHasBlobFields) {
    stcBlobHandler = zbCreateServerObject<TzbNullBlobHandler>(this);
    return;
  }
  TzbFieldsDescriptor* fields = aTable->TableDescriptor()->FieldsDescriptor();
  TzbBaseBlobLinkHandler* links = aDatabase ? aDatabase->sdBlobLinkHandler : nullptr;
  // The choice made here decides what readOld can mean later: sbcBlobGetLength and sbcBlobRead
  // test the same flag, so it must keep its value for as long as the handler lives.
  if (stcBlobCache)
    stcBlobHandler = zbCreateServerObject<TzbCachingBlobHandler>(this, blobs, links, fields);
  else
    stcBlobHandler = zbCreateServerObject<TzbPassthroughBlobHandler>(this, blobs, links, fields);
}

void TzbServerTableCursor::stcFreeBlobHandler() noexcept {
  // The member is cleared before the object goes, so a second call finds null and does nothing,
  // and code reached while the handler is being freed cannot pick it up again. Exceptions are
  // swallowed because one that left this noexcept method would end the process.
  if (TzbBaseBlobHandler* handler = std::exchange(stcBlobHandler, nullptr)) {
    try {
      TzbAbstractServerObject::FreeObject(handler);
    } catch (...) {
    }
  }
}

uint32_t TzbServerTableCursor::stcNoBlobHandler() { return asoNotSupported("BLOB access"); }

// --- Frames ----------------------------------------------------------------------

uint32_t TzbServerTableCursor::stcSharedRead(const std::function<uint32_t(TzbBaseTransaction*)>& aRead) {
  // The first argument asks for the shared lock here; changes pass true for the exclusive one. If
  // the lock is refused, aRead does not run and there is nothing to end.
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  try {
    result = aRead(ActiveTrans());
  } catch (...) {
    // An exception becomes a result code here so that control still reaches sbcEndContentLock.
    // Letting it through would leave the content lock held.
    result = asoConvertException(std::current_exception());
  }
  sbcEndContentLock();
  return result;
}

// --- BLOBs -------------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) {
  // Cleared before any check, so a caller that is refused for want of a handler or a lock sees 0
  // and not a leftover number.
  aBlobNr = 0;
  if (!stcBlobHandler) return stcNoBlobHandler();
  return stcSingleChange([&] { return stcBlobHandler->BlobCreate(ActiveTrans(), aFieldNo, aBlobNr); });
}

uint32_t TzbServerTableCursor::sbcBlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) {
  aBlobNr = 0;
  if (!stcBlobHandler) return stcNoBlobHandler();
  // The name goes to the BLOB engine's rules unchanged.
  return stcSingleChange([&] {
    return stcBlobHandler->BlobCreateFile(ActiveTrans(), aFieldNo, aFileName, aBlobNr);
  });
}

uint32_t TzbServerTableCursor::sbcBlobCreateLink(int32_t aFieldNo, const std::string& aTableName,
                                                 int64_t aTableBlobNr, int64_t& aBlobNr) {
  aBlobNr = 0;
  // A link takes neither the table-write lock nor a level of its own, unlike the other BLOB
  // changes, so the checks of stcSingleChange are repeated here by hand. It lasts or vanishes with
  // the caller's transaction, and a failure rolls nothing back at this point.
  if (sbcIsReadOnly) return sbcReadOnlyError();
  if (!stcBlobHandler) return stcNoBlobHandler();
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  // In the caller's transaction: 10257 without one.
  result = sbcBeginContentLock(true, false);
  if (result != 0) return result;
  try {
    result = stcBlobHandler->BlobCreateLink(ActiveTrans(), aFieldNo, aTableName, aTableBlobNr, aBlobNr);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  // Reached on success, on an error code and after an exception, which pairs it with the
  // successful sbcBeginContentLock above.
  sbcEndContentLock();
  return result;
}

uint32_t TzbServerTableCursor::sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
  if (!stcBlobHandler) return stcNoBlobHandler();
  return stcSingleChange([&] { return stcBlobHandler->BlobDelete(ActiveTrans(), aFieldNo, aBlobNr); });
}

uint32_t TzbServerTableCursor::sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) {
  if (!stcBlobHandler) return stcNoBlobHandler();
  // Set by the handler when the BLOB was really deleted. BlobModified is then returned although
  // the change succeeded: stcSingleChange gives 0 after its commit, so the caller must not read
  // this code as a change that was undone.
  bool deleted = false;
  const uint32_t result =
      stcSingleChange([&] { return stcBlobHandler->BlobFree(ActiveTrans(), aFieldNo, aBlobNr, deleted); });
  // The client then drops the number instead of freeing it again.
  return result == 0 && deleted ? zbErr::BlobModified : result;
}

uint32_t TzbServerTableCursor::sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) {
  if (!stcBlobHandler) return stcNoBlobHandler();
  return stcSingleChange([&] {
    return stcBlobHandler->BlobTruncate(ActiveTrans(), aFieldNo, aBlobNr, aBlobLength);
  });
}

uint32_t TzbServerTableCursor::sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                            const void* aBlob) {
  if (!stcBlobHandler) return stcNoBlobHandler();
  // A null buffer is accepted together with length 0. The test comes before stcSingleChange, so a
  // bad call costs no lock and no transaction level.
  if (!aBlob && aLen != 0) return zbErr::InvalidParameter;
  return stcSingleChange([&] {
    return stcBlobHandler->BlobWrite(ActiveTrans(), aFieldNo, aBlobNr, aOffset, aLen, aBlob);
  });
}

uint32_t TzbServerTableCursor::sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) {
  // Stays 0 when there is no handler or the shared lock is refused, so check the result before
  // taking 0 for an empty BLOB.
  aLength = 0;
  if (!stcBlobHandler) return stcNoBlobHandler();
  // Filters read the stored state where the handler keeps it apart; a
  // passthrough cursor has only the one state.
  const bool readOld = aReadOrg || (sbcReadOrgOverride > 0 && stcBlobCache);
  return stcSharedRead([&](TzbBaseTransaction* aTrans) {
    return stcBlobHandler->BlobGetLength(aTrans, aFieldNo, readOld, aBlobNr, aLength);
  });
}

uint32_t TzbServerTableCursor::sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                           TStream* aStream, bool aReadOrg) {
  if (!stcBlobHandler) return stcNoBlobHandler();
  if (!aStream) return zbErr::InvalidParameter;
  // The same rule as in sbcBlobGetLength. The two must agree, or a caller that asks for the length
  // and then reads that many bytes would mix the stored state with the cursor's changed one.
  const bool readOld = aReadOrg || (sbcReadOrgOverride > 0 && stcBlobCache);
  return stcSharedRead([&](TzbBaseTransaction* aTrans) {
    return stcBlobHandler->BlobRead(aTrans, aFieldNo, readOld, aBlobNr, aOffset, aLen, *aStream);
  });
}

uint32_t TzbServerTableCursor::sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) {
  aModified = false;
  if (!stcBlobHandler) return stcNoBlobHandler();
  return stcSharedRead([&](TzbBaseTransaction* aTrans) {
    return stcBlobHandler->BlobModified(aTrans, aFieldNo, aBlobNr, aModified);
  });
}

// Asks the handler outside the shared-read frame: no content lock is taken here and an exception
// reaches the caller unconverted. The source table name is reset first, but aSrcTableBlobNr is
// not, so use it after a true result.
bool TzbServerTableCursor::sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                                         int64_t& aSrcTableBlobNr) {
  aSrcTableName.clear();
  if (!stcBlobHandler) return false;
  return stcBlobHandler->BlobIsLink(ActiveTrans(), aFieldNo, aBlobNr, aSrcTableName, aSrcTableBlobNr);
}

// --- Copies between cursors ------------------------------------------------------

uint32_t TzbServerTableCursor::stcBlobCopyChunks(TzbServerTableCursor& aSource, int64_t aBlobNr, int64_t aDestBlobNr,
                                                 uint32_t aMaxLength, uint32_t& aWritten) {
  // Copies up to aMaxLength bytes from the start of one BLOB to the start of another. It takes no
  // lock and opens no level, so the caller needs both cursors ready for access. With 2500000 bytes
  // to move, the passes carry 1048576, 1048576 and 402848 bytes, and a last pass that asks for 0
  // ends the loop.
  aWritten = 0;
  TzbBaseBlobEngine* source = aSource.stcTable->BlobEngine();
  TzbBaseBlobEngine* dest = stcTable->BlobEngine();
  TzbBaseTransaction* sourceTrans = aSource.ActiveTrans();
  TzbBaseTransaction* destTrans = ActiveTrans();
  TzbBaseBlobLinkHandler* links = LinkHandlerOf(aSource);
  // A heap buffer reused from chunk to chunk: a memory stream would map and
  // unmap pages for every BLOB a record copy or mapping moves.
  TzbBytesStream stream;
  uint32_t remaining = aMaxLength;
  for (;;) {
    // The size of the stream is taken below as the length of this chunk, so the previous chunk has
    // to go first or it would be written again.
    stream.SetSize(0);
    const uint32_t want = std::min(remaining, kCopyChunk);
    const uint32_t result =
        source->Read(sourceTrans, aBlobNr, aWritten, want, TzbBaseBlobLinkHandler::ReadMethod(links), stream);
    if (result != 0) return result;
    const auto got = static_cast<uint32_t>(stream.Bytes().size());
    // The regular way out of the loop. It also covers a source that turns out shorter than
    // aMaxLength: aWritten then tells how much was really copied.
    if (got == 0) return 0;
    // aWritten serves as the offset in both BLOBs and moves on after the write, so source and
    // destination stay in step.
    dest->Write(destTrans, aDestBlobNr, aWritten, got, stream.Bytes().data());
    aWritten += got;
    // The minimum keeps the unsigned count from wrapping round to a huge value should a read
    // deliver more than was asked for.
    remaining -= std::min(remaining, got);
  }
}

uint32_t TzbServerTableCursor::sbcBlobCopyPrim(TzbServerBaseCursor* aSrcCursor, int32_t, int64_t aBlobNr,
                                               int32_t, int64_t& aDestBlobNr, uint32_t aMaxLength) {
  // Makes a new BLOB in this cursor's table. The field numbers are unnamed because the engines
  // find a BLOB by its number alone. The BLOB handlers are passed by, so changes that a caching
  // handler still holds are not looked at here.
  aDestBlobNr = 0;
  auto* source = dynamic_cast<TzbServerTableCursor*>(aSrcCursor);
  if (!source || !source->stcTable || !stcTable) return zbErr::InvalidHandle;
  TzbBaseBlobEngine* sourceBlobs = source->stcTable->BlobEngine();
  TzbBaseBlobEngine* destBlobs = stcTable->BlobEngine();
  if (!sourceBlobs || !destBlobs) return asoNotSupported("sbcBlobCopyPrim");
  TzbBaseTransaction* sourceTrans = source->ActiveTrans();
  TzbBaseTransaction* destTrans = ActiveTrans();
  std::string fileName;
  // A file BLOB is copied by its name, not its content, so both BLOBs then refer to the same file.
  // Limit 0 gives an empty ordinary BLOB. Another limit cannot be expressed by a file name and
  // raises ReadOnlyField, so callers must expect an exception besides the result code.
  if (sourceBlobs->IsFileBlob(sourceTrans, aBlobNr, fileName)) {
    if (aMaxLength == 0)
      destBlobs->AddBlob(destTrans, aDestBlobNr);
    else if (aMaxLength == kNoLimit)
      destBlobs->AddFileBlob(destTrans, fileName, aDestBlobNr);
    else
      zbServerExceptionClassOf<EzbServerEngineException>()->Raise(zbErr::ReadOnlyField, {});
    return 0;
  }
  uint32_t length = 0;
  // Links are resolved through the source cursor's database, since the BLOB number and any link
  // behind it belong there and not to this cursor.
  const uint32_t result = sourceBlobs->GetBlobLength(
      sourceTrans, aBlobNr, TzbBaseBlobLinkHandler::LengthMethod(LinkHandlerOf(*source)), length);
  if (result != 0) return result;
  // Added once the length is known, so a source that cannot be measured leaves no empty BLOB
  // behind. If the copy fails later, the new BLOB is not deleted here: undoing it is left to the
  // transaction around the call.
  destBlobs->AddBlob(destTrans, aDestBlobNr);
  uint32_t written = 0;
  // The smaller value wins: a BLOB of 300 bytes with limit 100 is copied up to byte 100, and with
  // kNoLimit all 300 bytes are copied.
  return stcBlobCopyChunks(*source, aBlobNr, aDestBlobNr, std::min(aMaxLength, length), written);
}

// Overwrites a BLOB that already exists and keeps its number, where sbcBlobCopyPrim creates one.
// File BLOBs get no special treatment here: the content is read through the source engine like
// that of other BLOBs.
uint32_t TzbServerTableCursor::sbcBlobCopyContentPrim(TzbServerBaseCursor* aSrcCursor, int32_t, int64_t aBlobNr,
                                                      int32_t, int64_t aDestBlobNr, uint32_t aMaxLength) {
  auto* source = dynamic_cast<TzbServerTableCursor*>(aSrcCursor);
  if (!source || !source->stcTable || !stcTable) return zbErr::InvalidHandle;
  TzbBaseBlobEngine* sourceBlobs = source->stcTable->BlobEngine();
  TzbBaseBlobEngine* destBlobs = stcTable->BlobEngine();
  if (!sourceBlobs || !destBlobs) return asoNotSupported("sbcBlobCopyContentPrim");
  uint32_t length = 0;
  uint32_t result = sourceBlobs->GetBlobLength(
      source->ActiveTrans(), aBlobNr, TzbBaseBlobLinkHandler::LengthMethod(LinkHandlerOf(*source)), length);
  if (result != 0) return result;
  uint32_t written = 0;
  result = stcBlobCopyChunks(*source, aBlobNr, aDestBlobNr, std::min(aMaxLength, length), written);
  if (result != 0) return result;
  // Cuts off what the old content had beyond the new. Copying 300 bytes over a BLOB of 500
  // replaces the first 300, and without this step the old last 200 would remain. It runs after the
  // copy, so a failed copy may leave old and new content mixed until the transaction undoes it.
  destBlobs->Truncate(ActiveTrans(), aDestBlobNr, written);
  return 0;
}

// --- Named streams -----------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcTableStreamGetList(TStringList& aStreams, bool aInternal) {
  // Named streams belong to the root table, so cursors on tables with the same root see the same
  // streams.
  TzbBaseStreamEngine* streams = stcTable ? stcTable->Root()->StreamEngine() : nullptr;
  if (!streams) return asoNotSupported("sbcTableStreamGetList");
  return stcSharedRead([&](TzbBaseTransaction* aTrans) -> uint32_t {
    // Collected in a list of its own and handed over at the end, so aStreams does not show names
    // that are still to be filtered out.
    TStringList names;
    const uint32_t result = streams->GetNamedStreamList(aTrans, names);
    if (result != 0) {
      aStreams.Clear();
      return result;
    }
    bool dropped = false;
    // Runs backwards because Delete moves the later names down by one; going forwards would skip
    // the name after each one deleted.
    for (int i = names.Count() - 1; i >= 0; --i) {
      // The check that reading, writing and deleting use, with the same aInternal. A listed name
      // is therefore one those methods accept by name.
      if (CheckStreamName(names.Strings(i), aInternal) != 0) {
        names.Delete(i);
        dropped = true;
      }
    }
    // The reasons of the names left out are no one's concern.
    if (dropped) EzbBaseException::SetLastConvertedException(0, std::string());
    aStreams.Assign(names);
    return 0;
  });
}

uint32_t TzbServerTableCursor::sbcTableStreamWrite(const std::string& aName, TStream* aStream, bool aInternal) {
  // Name and stream are checked before the frame is entered, so a bad argument is reported without
  // waiting for a lock.
  if (const uint32_t result = CheckStreamName(aName, aInternal)) return result;
  if (!aStream) return zbErr::InvalidParameter;
  TzbBaseStreamEngine* streams = stcTable ? stcTable->Root()->StreamEngine() : nullptr;
  if (!streams) return asoNotSupported("sbcTableStreamWrite");
  return stcSingleChange([&] { return streams->WriteNamedStream(ActiveTrans(), aName, *aStream); });
}

uint32_t TzbServerTableCursor::sbcTableStreamRead(const std::string& aName, TStream* aStream, bool aInternal) {
  if (const uint32_t result = CheckStreamName(aName, aInternal)) return result;
  if (!aStream) return zbErr::InvalidParameter;
  TzbBaseStreamEngine* streams = stcTable ? stcTable->Root()->StreamEngine() : nullptr;
  if (!streams) return asoNotSupported("sbcTableStreamRead");
  return stcSharedRead(
      [&](TzbBaseTransaction* aTrans) { return streams->ReadNamedStream(aTrans, aName, *aStream); });
}

uint32_t TzbServerTableCursor::sbcTableStreamDelete(const std::string& aName, bool aInternal) {
  if (const uint32_t result = CheckStreamName(aName, aInternal)) return result;
  TzbBaseStreamEngine* streams = stcTable ? stcTable->Root()->StreamEngine() : nullptr;
  if (!streams) return asoNotSupported("sbcTableStreamDelete");
  return stcSingleChange([&] { return streams->DeleteNamedStream(ActiveTrans(), aName); });
}

// --- The table password --------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcChangePassword(const std::string& aNewPassword) {
  if (!stcTable) return asoNotSupported("sbcChangePassword");
  // The password is changed on the root table, inside the single-change frame, so a failure rolls
  // back the level that was opened for it.
  TzbServerRootTable* root = stcTable->Root();
  return stcSingleChange([&] { return root->srtChangePassword(ActiveTrans(), aNewPassword); });
}
