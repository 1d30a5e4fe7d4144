// The remote cursor: construction and destruction, and the operations whose
// work the server does (positioning, bookmarks, keys and ranges, indices,
// locks, auto-increment values, BLOBs, table streams, counts, options,
// duplication and record copying). Records, batches and filters are in
// zbreRemoteCursorRecords.cpp.

#include <atomic>
#include <cstring>

#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbSystem.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

namespace rq = zbsdRequest;

// Set on the option byte in GetRecordCountEx to ask for an estimate: option 1 goes out as $81. The
// option values must therefore stay below $80.
constexpr uint8_t kEstimateFlag = 0x80;
// The lowest server version that is sent the estimate flag; a server one below it gets the plain
// option byte.
constexpr int32_t kEstimateServerVersion = 30200;

// Owns a reply block: its Data address goes to Send as the place for the reply, and the destructor
// frees the block on each way out, including an exception over a wrong reply size. A copy would
// free the same block twice, so keep one per request and do not pass it by value.
struct TBlock {
  void* Data = nullptr;
  ~TBlock() { zbFreeMem(Data); }
};

// Records the code's standard text as the current message and returns the outcome, so that a check
// can refuse in a single return statement.
uint32_t SetCode(uint32_t aCode) { return EzbBaseException::zbSetMessage(aCode, zbErrorCodeToText(aCode)); }

// A tagged body.
struct TBody {
  // Declared ahead of Writer, which is built on it. Members are destroyed in reverse order, so the
  // writer still has its stream when it goes.
  TzbMemoryStream Stream;
  TzbWriter Writer{Stream};
  // Call this before taking Memory() or Size(): until the flush the last values may still sit in
  // the writer's buffer. Raw bytes may be appended to the returned stream afterwards and then
  // follow the tagged values, as BlobWrite and TableStreamWrite do.
  TzbMemoryStream& Done() {
    Writer.FlushBuffer();
    return Stream;
  }
};

// Writes the bytes between a list begin and a list end without their length, which the caller must
// have written before. Size 0 gives an empty list, and aData is not touched then.
void WriteBlock(TzbWriter& aWriter, const void* aData, uint32_t aSize) {
  aWriter.WriteListBegin();
  if (aSize > 0) aWriter.Write(aData, static_cast<int32_t>(aSize));
  aWriter.WriteListEnd();
}

// A packed body built field by field.
class TPacked {
 public:
  // The integers are appended as they lie in memory, in this machine's byte order and with no
  // padding between them. U32 followed by U8 makes a body of exactly 5 bytes. The order of the
  // calls is the layout of the message.
  TPacked& U32(uint32_t aValue) { return Put(&aValue, 4); }
  TPacked& I32(int32_t aValue) { return Put(&aValue, 4); }
  TPacked& U16(uint16_t aValue) { return Put(&aValue, 2); }
  TPacked& U8(uint8_t aValue) { return Put(&aValue, 1); }
  // 0 for false, $FF for true.
  TPacked& Flag(bool aValue) { return U8(aValue ? 0xFF : 0); }
  // Size 0 adds nothing and leaves aData unread, so an absent key can be passed as null together
  // with the length 0 that KeyLength gives for it.
  TPacked& Put(const void* aData, size_t aSize) {
    if (aSize > 0) {
      const auto* bytes = static_cast<const uint8_t*>(aData);
      fBytes.insert(fBytes.end(), bytes, bytes + aSize);
    }
    // A chain ends in a reference to the temporary it began with. The callers store it in a
    // TPacked by value, which copies the bytes before the temporary dies; stored as a reference it
    // would dangle.
    return *this;
  }
  // Valid until the next Put, which may move the bytes.
  const uint8_t* Data() const noexcept { return fBytes.data(); }
  uint32_t Size() const noexcept { return static_cast<uint32_t>(fBytes.size()); }

 private:
  std::vector<uint8_t> fBytes;
};

TzbAbstractCursor* MakeCursor(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbBaseID aCursorID, int32_t aIndexID,
                              TzbDataDictionary* aDictionary, const std::string& aTableName) {
  return TzbRemoteCursor::Make(aDatabase, aTimeout, aCursorID, aIndexID, aDictionary, aTableName);
}

// False for null and for a cursor of another class; aCursorID is then left as it was.
bool RemoteCursorID(TzbAbstractCursor* aCursor, TzbBaseID& aCursorID) {
  auto* cursor = dynamic_cast<TzbRemoteCursor*>(aCursor);
  if (!cursor) return false;
  aCursorID = cursor->GetRemoteID();
  return true;
}

// The cursor's makers join the remote engine's when the unit starts.
struct TRemoteCursorUnit {
  TRemoteCursorUnit() {
    // Starts from the makers already registered and replaces two of them. Starting from an empty
    // set would wipe out those that other units put there.
    TzbRemoteObjectMakers makers = zbRemoteObjectMakers();
    makers.CreateCursor = MakeCursor;
    makers.RemoteCursorID = RemoteCursorID;
    zbSetRemoteObjectMakers(makers);
  }
} sRemoteCursorUnit;

uint64_t SystemTick() { return zbGetTickCount64(); }
// Null stands for the system tick. Atomic, because the source may be exchanged on one thread while
// another reads the time.
std::atomic<TzbRemoteTickSource> sTickSource{nullptr};

}  // namespace

// Passing null brings the system tick back.
void zbreSetFilterTickSource(TzbRemoteTickSource aSource) noexcept { sTickSource.store(aSource); }

uint64_t zbreFilterTick() noexcept {
  // Loaded once into a local: with a second load for the call, a source reset to null in between
  // would be called as null.
  TzbRemoteTickSource source = sTickSource.load();
  return source ? source() : SystemTick();
}

// ---------------------------------------------------------------------------
// Construction and destruction

TzbRemoteCursor::TzbRemoteCursor(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbBaseID aCursorID,
                                 int32_t aIndexID, TzbDataDictionary* aDictionary, const std::string& aTableName)
    : TzbAbstractCursor(aDatabase, aTimeout),
      ProcessRequest(aDatabase->RemoteSession()->BoundProcessRequest()),
      SessionRequests(aDatabase->RemoteSession()),
      rcRemoteThreadPriority(aDatabase->GetRemoteThreadPriority()),
      rcServerVersion(aDatabase->ServerVersion()),
      rcCursorID(aCursorID),
      rcIndexID(aIndexID),
      rc_Dictionary(aDictionary),
      rcTableName(aTableName) {
  // On an exception from this body the dictionary goes back to the caller, who must delete it. On
  // success the cursor owns it.
  try {
    // A name of the form main:child selects a child table of the dictionary: "orders:items" looks
    // up "items". Without a colon, or with nothing after it, the dictionary itself describes the
    // table.
    const size_t colon = rcTableName.find(':');
    const std::string child = colon == std::string::npos ? std::string() : rcTableName.substr(colon + 1);
    rcTableDescriptor = child.empty() ? rc_Dictionary.get() : rc_Dictionary->GetChild(child);
    // KeyLength uses this as the size of a key passed as a whole record.
    rcRecordLength = static_cast<uint32_t>(rcTableDescriptor->FieldsDescriptor()->RecordLength());
    if (TzbMainIndicesDescriptor* indices = rcTableDescriptor->IndicesDescriptor()) {
      const int32_t count = indices->IndexCount();
      // Both vectors have one slot for each index, and the slot number is the index ID. An empty
      // slot is a normal state: it means that this machine cannot compare keys of that index, and
      // CurrentBookmarkHandler then returns null.
      rcKeyEngines.resize(static_cast<size_t>(count));
      rcBookmarkHandlers.resize(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<TzbBaseKeyEngine> engine;
        try {
          // An index whose key engine cannot be made here, by code or by exception, does not stop
          // the cursor from opening. Its slot stays empty and the bookmark comparison goes to the
          // server.
          if (TzbBaseKeyEngine::TryCreateFor(indices->IndexDescriptor(i)->KeyDescriptor(), engine) != 0)
            engine.reset();
        } catch (...) {
          engine.reset();
        }
        // A sort order that changed on this machine compares differently
        // from the index: the server compares.
        if (engine && engine->NLSVersionChanged()) engine.reset();
        rcKeyEngines[static_cast<size_t>(i)] = std::move(engine);
      }
      // A second pass, since a handler needs its finished engine. It gets a plain pointer to an
      // engine that rcKeyEngines owns, which is why the destructor clears the handlers first. A
      // handler that cannot be made leaves its slot empty too.
      for (int32_t i = 0; i < count; ++i) {
        const TzbBaseKeyEngine* engine = rcKeyEngines[static_cast<size_t>(i)].get();
        if (!engine) continue;
        try {
          rcBookmarkHandlers[static_cast<size_t>(i)] = std::make_unique<TzbBookmarkHandler>(i, engine);
        } catch (...) {
        }
      }
    }
    // The last step that can fail. From here on the cursor's dictionary stays unchanged, and
    // Duplicate gives the copy a dictionary of its own.
    rc_Dictionary->MakeReadOnly();
  } catch (...) {
    // The caller still owns the dictionary.
    (void)rc_Dictionary.release();
    // It points into the dictionary that the caller is about to delete.
    rcTableDescriptor = nullptr;
    ProcessRequest = nullptr;
    throw;
  }
}

// Builds a cursor in two steps, constructor and AfterConstruction, for a cursor the server has
// already opened. Make takes over aDictionary whatever happens: it ends up in the cursor or is
// deleted, so callers hand it over with release() and never free it themselves. Each failure also
// asks the server to close its cursor, and then the first exception goes on to the caller.
TzbRemoteCursor* TzbRemoteCursor::Make(TzbRemoteDatabase* aDatabase, uint32_t aTimeout, TzbBaseID aCursorID,
                                       int32_t aIndexID, TzbDataDictionary* aDictionary,
                                       const std::string& aTableName) {
  TzbRemoteCursor* cursor = nullptr;
  try {
    cursor = new TzbRemoteCursor(aDatabase, aTimeout, aCursorID, aIndexID, aDictionary, aTableName);
  } catch (...) {
    // The constructor's catch block has let go of the dictionary, so this is the one delete.
    delete aDictionary;
    // The server's cursor would stay open, unreachable, until its database
    // closes.
    try {
      // The same four-byte body the destructor sends. There is no cursor object to send it, so the
      // database is the source and the session carries the request. An error here is swallowed, so
      // that the caller sees why the construction failed.
      uint8_t body[4];
      zbPutUInt32(body, aCursorID);
      aDatabase->RemoteSession()->ProcessRequest(aDatabase, aDatabase->GetRemoteThreadPriority(), rq::CursorClose,
                                                 aTimeout, body, sizeof body, nullptr, nullptr, nmdByteArray);
    } catch (...) {
    }
    throw;
  }
  try {
    cursor->AfterConstruction();
  } catch (...) {
    // Here the object is complete: its destructor closes the server's cursor and frees the
    // dictionary, so neither is done by hand as above.
    delete cursor;
    throw;
  }
  return cursor;
}

// Order matters here: first the server's cursor is closed, then the filters go, then the bookmark
// handlers and last the key engines those handlers were built on. No exception of the close
// request leaves the destructor.
TzbRemoteCursor::~TzbRemoteCursor() {
  bool closed = false;
  if (ProcessRequest) {
    try {
      uint8_t body[4];
      zbPutUInt32(body, rcCursorID);
      ProcessRequest(this, rcRemoteThreadPriority, rq::CursorClose, Timeout(), body, sizeof body, nullptr, nullptr,
                     nmdByteArray);
      // Reached when the request came back without an exception, whatever code it returned.
      closed = true;
    } catch (...) {
    }
  }
  // The server frees a cursor's filters with it: nothing more to tell it.
  for (auto* holder : {&rcFilter, &rcKeyFilter}) {
    // Each filter holder has its own try block. If Disconnect throws, that filter is let go
    // without being destroyed and the loop goes on with the other one. Disconnect is called only
    // after the close request came back; otherwise the filter is destroyed still connected.
    try {
      if (*holder && closed) (*holder)->Disconnect();
      holder->reset();
    } catch (...) {
      (void)holder->release();
    }
  }
  // Before the key engines, since each handler was made with a pointer to one.
  rcBookmarkHandlers.clear();
  for (auto& engine : rcKeyEngines) {
    try {
      engine.reset();
    } catch (...) {
      (void)engine.release();
    }
  }
  rcKeyEngines.clear();
}

// ---------------------------------------------------------------------------
// The request path

uint32_t TzbRemoteCursor::Send(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void** aReply,
                               uint32_t* aReplyLen) {
  // The base of the packed and tagged requests. A reply block belongs to the caller afterwards,
  // who receives it in a TBlock; calls without reply arguments look at the result code alone.
  // Timeout() is read at each call, so a changed time-out holds from the next request on.
  return ProcessRequest(this, rcRemoteThreadPriority, aMsgID, Timeout(), aData, aLength, aReply, aReplyLen,
                        nmdByteArray);
}

// For replies of a known size. A failing code returns at once and leaves aReply untouched, so
// callers preset their results. On success the length must match exactly: AutoIncGet expects 4
// bytes, and a reply of 1 or 8 is a size violation. The check stands before the copy, which reads
// aReplySize bytes from the block.
uint32_t TzbRemoteCursor::SendFixed(TzbMsgID aMsgID, const void* aData, uint32_t aLength, void* aReply,
                                    uint32_t aReplySize) {
  TBlock block;
  uint32_t length = 0;
  const uint32_t result = Send(aMsgID, aData, aLength, &block.Data, &length);
  if (result != 0) return result;
  if (length != aReplySize || (aReplySize > 0 && !block.Data)) zbreReplySizeViolation(aMsgID, aReplySize, length);
  if (aReplySize > 0) std::memcpy(aReply, block.Data, aReplySize);
  return 0;
}

uint32_t TzbRemoteCursor::SendStream(TzbMsgID aMsgID, TzbMemoryStream& aBody, TStream* aReply,
                                     TzbNetMsgDataType aKind) {
  // The request takes the address of a stream pointer, hence the local. With a stream the reply is
  // written into the caller's own object; without one no reply is asked for, and aKind has no
  // effect.
  TStream* target = aReply;
  return ProcessRequest(this, rcRemoteThreadPriority, aMsgID, Timeout(), aBody.Memory(),
                        static_cast<uint32_t>(aBody.Size()), aReply ? &target : nullptr, nullptr,
                        aReply ? aKind : nmdByteArray);
}

// Starts a tagged request whose reply comes as a stream. The cursor ID is already written as the
// first value, so callers add just their own arguments, in the order the message expects. The
// sending function captures this cursor, so the writer must not outlive it.
std::unique_ptr<TzbRequestWriter> TzbRemoteCursor::CreateRequest() {
  auto writer = std::make_unique<TzbRequestWriter>([this](TzbMsgID aMsgID, TzbMemoryStream& aRequest, TStream** aReply) {
    return ProcessRequest(this, rcRemoteThreadPriority, aMsgID, Timeout(), aRequest.Memory(),
                          static_cast<uint32_t>(aRequest.Size()), aReply, nullptr, nmdStream);
  });
  writer->WriteInteger(static_cast<int32_t>(rcCursorID));
  return writer;
}

// With no index selected, or a table without indices, a bookmark is the header alone. Otherwise
// the table's descriptor gives the size for the current index.
uint32_t TzbRemoteCursor::CurrentBookmarkSize() {
  if (rcIndexID < 0 || !rcTableDescriptor->IndicesDescriptor()) return zbBookmarkHeaderSize;
  return static_cast<uint32_t>(rcTableDescriptor->BookmarkSize(rcIndexID));
}

// The number of bytes to send for a key: 0 for null, the whole record when the key is given as a
// record, and for a direct key the bookmark size less its header. If the current index has
// bookmarks of header plus 12 bytes, a direct key is 12 bytes. Without an index a direct key comes
// to 0. The answer depends on rcIndexID, so take it just before sending.
uint32_t TzbRemoteCursor::KeyLength(bool aDirectKey, const void* aKeyData) {
  if (!aKeyData) return 0;
  if (!aDirectKey) return rcRecordLength;
  return CurrentBookmarkSize() - zbBookmarkHeaderSize;
}

// Null means that bookmarks of the current index cannot be handled on this machine. Each caller
// has its own answer to that: CompareBookmarks asks the server, SetToBookmark skips its check, and
// BookmarkAsVariant refuses.
TzbBookmarkHandler* TzbRemoteCursor::CurrentBookmarkHandler() {
  if (rcIndexID < 0) return &zbSequentialBookmarkHandler();
  const auto slot = static_cast<size_t>(rcIndexID);
  return slot < rcBookmarkHandlers.size() ? rcBookmarkHandlers[slot].get() : nullptr;
}

HRESULT TzbRemoteCursor::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                           const TGUID& aInterfaceID, void** aInterface) {
  // Cleared first, so that each refusal below leaves the caller with a null interface.
  if (aInterface) *aInterface = nullptr;
  // The COM rule for aggregation: an outer object may ask a new inner one for IUnknown only.
  if (aOuter && aInterfaceID != IInterface::IID) return zbreE_INVALIDARG;
  auto create = zbRemoteObjectMakers().CreateInstance;
  // Without a registered maker nothing is sent to the server.
  if (!create) return E_NOTIMPL;
  return create(SessionRequests, rq::CursorCreateInstance, &rcCursorID, aName, aClassID, aOuter, aInterfaceID,
                aInterface);
}

// ---------------------------------------------------------------------------
// Options and time-outs

uint32_t TzbRemoteCursor::OptionValue(TzbMsgID aMsgID, const std::string& aName, std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(aMsgID, result);
  // On a failing code aValue keeps what the caller had in it. The reply is read while the request
  // that delivered it is still alive.
  if (result == 0) aValue = reply->ReadString();
  return result;
}

uint32_t TzbRemoteCursor::OptionLines(TzbMsgID aMsgID, TStringList& aList) {
  auto request = CreateRequest();
  uint32_t result = 0;
  TzbReplyReader* reply = request->Request(aMsgID, result);
  // The list is touched only after success, unlike in TableStreamGetList, which empties it on a
  // failing code too.
  if (result == 0) reply->ReadStrings(aList);
  return result;
}

uint32_t TzbRemoteCursor::OptionClear(const std::string& aName) {
  auto request = CreateRequest();
  request->WriteString(aName);
  return request->RequestNoReply(rq::CursorOptionClear);
}

uint32_t TzbRemoteCursor::OptionSet(const std::string& aName, const std::string& aValue) {
  auto request = CreateRequest();
  request->WriteString(aName);
  request->WriteString(aValue);
  return request->RequestNoReply(rq::CursorOptionSet);
}

uint32_t TzbRemoteCursor::OptionGet(const std::string& aName, std::string& aValue) {
  return OptionValue(rq::CursorOptionGet, aName, aValue);
}

uint32_t TzbRemoteCursor::OptionGetEffective(const std::string& aName, std::string& aValue) {
  return OptionValue(rq::CursorOptionGetEffective, aName, aValue);
}

uint32_t TzbRemoteCursor::OptionList(TStringList& aList) { return OptionLines(rq::CursorOptionList, aList); }

uint32_t TzbRemoteCursor::OptionListEffective(TStringList& aList) {
  return OptionLines(rq::CursorOptionListEffective, aList);
}

void TzbRemoteCursor::SetTimeout(uint32_t aValue) {
  // An unchanged value costs no request.
  if (aValue == Timeout()) return;
  // Set here before it is sent, so the request itself already runs under the new value: going from
  // 10000 to 500, this message is given 500.
  TzbAbstractCursor::SetTimeout(aValue);
  const TPacked body = TPacked().U32(rcCursorID).U32(aValue);
  Send(rq::CursorSetTimeout, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::FilterSetTimeout(uint32_t aTimeout) {
  if (aTimeout == rcFilterTimeout) return 0;
  const TPacked body = TPacked().U32(rcCursorID).U32(aTimeout);
  const uint32_t result = Send(rq::CursorFilterSetTimeout, body.Data(), body.Size());
  // Remembered only once the server has accepted it. After a failure the old value stays, so a
  // second call with the same time-out is sent again and not taken for unchanged.
  if (result == 0) rcFilterTimeout = aTimeout;
  return result;
}

// ---------------------------------------------------------------------------
// Positioning

uint32_t TzbRemoteCursor::SetToBegin() {
  const TPacked body = TPacked().U32(rcCursorID);
  return Send(rq::CursorSetToBegin, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::SetToEnd() {
  const TPacked body = TPacked().U32(rcCursorID);
  return Send(rq::CursorSetToEnd, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::SetToCursor(TzbAbstractCursor* aCursor) {
  // Already in place; no request is sent.
  if (aCursor == this) return 0;
  auto* other = dynamic_cast<TzbRemoteCursor*>(aCursor);
  // The other cursor's ID travels in a request of this cursor's session, so it must belong to the
  // same one. Null and cursors of other classes fail the cast and are refused here as well.
  if (!other || other->Session() != Session()) return SetCode(zbErr::CannotSetCursor);
  const TPacked body = TPacked().U32(rcCursorID).U32(other->rcCursorID);
  return Send(rq::CursorSetToCursor, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::GetBookmark(void* aBookmark, uint32_t aSize) {
  const TPacked body = TPacked().U32(rcCursorID).U32(aSize);
  TBlock block;
  uint32_t length = 0;
  const uint32_t result = Send(rq::CursorGetBookmark, body.Data(), body.Size(), &block.Data, &length);
  if (result != 0) return result;
  // A bookmark that came ahead with a record read has the index's size,
  // which a larger buffer takes with the rest cleared.
  const bool readAhead = length < aSize && length == CurrentBookmarkSize();
  // Accepted are a reply of exactly aSize and a shorter one of exactly the current bookmark size.
  // With a buffer of 32 and a current size of 24, replies of 32 and 24 bytes pass, while 20 or 40
  // is a violation.
  if (length > aSize || (length < aSize && !readAhead) || (length > 0 && !block.Data))
    zbreReplySizeViolation(rq::CursorGetBookmark, aSize, length);
  // In the example above, 24 bytes are copied and the last 8 are zeroed. With a null buffer the
  // request is still made, and nothing is stored.
  if (aSize > 0 && aBookmark) {
    if (length > 0) std::memcpy(aBookmark, block.Data, length);
    if (length < aSize) std::memset(static_cast<uint8_t*>(aBookmark) + length, 0, aSize - length);
  }
  return 0;
}

uint32_t TzbRemoteCursor::CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                           int32_t& aCompResult) {
  aCompResult = 0;
  // With a local handler the comparison needs no request, and its answer is final even when it is
  // an error: the server is not asked as a second opinion.
  if (TzbBookmarkHandler* handler = CurrentBookmarkHandler()) {
    int8_t comp = 0;
    const uint32_t result = handler->CompareBookmarks(aBookmark1, aBookmark2, aSize, comp);
    if (result == 0) aCompResult = comp;
    return result;
  }
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  // One size serves both bookmarks, so both buffers must hold at least aSize bytes.
  body.Writer.WriteInteger(static_cast<int64_t>(aSize));
  WriteBlock(body.Writer, aBookmark1, aSize);
  WriteBlock(body.Writer, aBookmark2, aSize);
  TzbMemoryStream& stream = body.Done();
  int8_t comp = 0;
  const uint32_t result =
      SendFixed(rq::CursorCompareBookmarks, stream.Memory(), static_cast<uint32_t>(stream.Size()), &comp, 1);
  // The server's signed byte is reduced to its sign: -5 becomes -1 and 3 becomes 1. On failure
  // aCompResult stays 0, which also means equal, so the result code has to be looked at first.
  if (result == 0) aCompResult = comp < 0 ? -1 : comp > 0 ? 1 : 0;
  return result;
}

uint32_t TzbRemoteCursor::SetToBookmark(const void* aBookmark, uint32_t aSize) {
  // A bookmark that does not fit the current index is refused here without a request. When there
  // is no local handler, the server alone judges it.
  if (TzbBookmarkHandler* handler = CurrentBookmarkHandler())
    if (handler->CheckBookmark(aBookmark, aSize) != 0) return SetCode(zbErr::BookmarksDoNotMatch);
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteInteger(static_cast<int64_t>(aSize));
  WriteBlock(body.Writer, aBookmark, aSize);
  TzbMemoryStream& stream = body.Done();
  return Send(rq::CursorSetToBookmark, stream.Memory(), static_cast<uint32_t>(stream.Size()));
}

uint32_t TzbRemoteCursor::BookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) {
  aVariant = Variant();
  // There is no request for this conversion, so without a local handler it is refused; aVariant is
  // empty by then.
  TzbBookmarkHandler* handler = CurrentBookmarkHandler();
  if (!handler)
    return EzbBaseException::zbSetMessage(zbErr::NotSupported, "BookmarkAsVariant requires a BookmarkHandler");
  return handler->BookmarkAsVariant(aBookmark, aSize, aVariant);
}

uint32_t TzbRemoteCursor::RecNoSupported() {
  // The server numbers records without regard to a filter evaluated on this side, so its numbers
  // would not match the records the caller sees. RecNoGet and RecNoSet refuse for the same reason.
  if (LocalFilterActive()) return RefuseLocal("RecNo");
  return 0;
}

uint32_t TzbRemoteCursor::RecNoGet(uint32_t& aRecNo, bool aFlipOrder) {
  aRecNo = 0;
  if (LocalFilterActive()) return RefuseLocal("RecNoGet");
  const TPacked body = TPacked().U32(rcCursorID).Flag(aFlipOrder);
  uint32_t value = 0;
  const uint32_t result = SendFixed(rq::CursorRecNoGet, body.Data(), body.Size(), &value, 4);
  if (result == 0) aRecNo = value;
  return result;
}

uint32_t TzbRemoteCursor::RecNoSet(uint32_t aRecNo, bool aFlipOrder) {
  if (LocalFilterActive()) return RefuseLocal("RecNoSet");
  const TPacked body = TPacked().U32(rcCursorID).U32(aRecNo).Flag(aFlipOrder);
  return Send(rq::CursorRecNoSet, body.Data(), body.Size());
}

// ---------------------------------------------------------------------------
// Indices, keys and ranges

uint32_t TzbRemoteCursor::SwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) {
  // The name is checked before anything is sent, so an invalid one changes neither side.
  uint32_t result = zbCheckValidIdentifier(aIndexName, zbErr::InvalidIndexName, true, true);
  if (result != 0) return result;
  auto request = CreateRequest();
  request->WriteString(aIndexName);
  request->WriteInteger(aIndexID);
  request->WriteBoolean(aPosnOnRec);
  TzbReplyReader* reply = request->Request(rq::CursorSwitchToIndex2, result);
  if (result != 0) return result;
  // The index comes from the reply, not from aIndexID, since the request carries both a name and
  // an ID and the server settles which index results. Bookmark sizes, direct key lengths and the
  // local handler all follow from this field, so it changes only after success.
  rcIndexID = reply->ReadInteger();
  // Key filters belong to an index.
  if (rcKeyFilter) rcKeyFilter->DeactivateFilter(0);
  return 0;
}

uint32_t TzbRemoteCursor::GetIndexID(int32_t& aIndexID) {
  // Answered from the value of the last successful switch, without a request.
  aIndexID = rcIndexID;
  return 0;
}

uint32_t TzbRemoteCursor::SetToKey(TzbSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                                   bool aDirectKey, const void* aKeyData) {
  // The key goes without a length: it is the last item, so it is whatever follows the 14 fixed
  // bytes (4+4+4+1+1). RangeSet and CompareKeys carry two keys and therefore send the lengths too.
  const uint32_t keyLength = KeyLength(aDirectKey, aKeyData);
  const TPacked body = TPacked()
                           .U32(rcCursorID)
                           .I32(aFieldCount)
                           .I32(aPartialLen)
                           .U8(static_cast<uint8_t>(aSearchAction))
                           .Flag(aDirectKey)
                           .Put(aKeyData, keyLength);
  return Send(rq::CursorSetToKey, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::RangeReset() {
  const TPacked body = TPacked().U32(rcCursorID);
  return Send(rq::CursorRangeReset, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                                   const void* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2,
                                   bool aDirectKey2, const void* aKeyData2, bool aKeyIncl2) {
  // The fixed part takes 32 bytes: 4 for the cursor ID and 14 for each end of the range. The two
  // keys follow back to back, and the first length tells where the second begins. Two direct keys
  // of 8 bytes make 48 in all, with the second at offset 40. A null key goes as length 0. The
  // inclusive marks are sent as 1 and the direct-key marks as $FF, so U8 and Flag are not
  // interchangeable here.
  const uint32_t length1 = KeyLength(aDirectKey1, aKeyData1);
  const uint32_t length2 = KeyLength(aDirectKey2, aKeyData2);
  const TPacked body = TPacked()
                           .U32(rcCursorID)
                           .I32(aFieldCount1)
                           .I32(aPartialLen1)
                           .I32(static_cast<int32_t>(length1))
                           .U8(aKeyIncl1)
                           .Flag(aDirectKey1)
                           .I32(aFieldCount2)
                           .I32(aPartialLen2)
                           .I32(static_cast<int32_t>(length2))
                           .U8(aKeyIncl2)
                           .Flag(aDirectKey2)
                           .Put(aKeyData1, length1)
                           .Put(aKeyData2, length2);
  // The reply brings the next SetToBegin's answer along.
  return Send(rq::CursorRangeSet, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                                      const void* aKeyData1, bool aDirectKey2, const void* aKeyData2,
                                      int32_t& aResult) {
  aResult = 0;
  // One field count and one partial length hold for both keys, but each may be a record or a
  // direct key, so the lengths are worked out separately. Here a length stands before its flag,
  // the reverse of its place in RangeSet's layout after the mark for the range; the fixed part is
  // 22 bytes. The server compares even when a local key engine exists.
  const uint32_t length1 = KeyLength(aDirectKey1, aKeyData1);
  const uint32_t length2 = KeyLength(aDirectKey2, aKeyData2);
  const TPacked body = TPacked()
                           .U32(rcCursorID)
                           .I32(aFieldCount)
                           .I32(aPartialLen)
                           .I32(static_cast<int32_t>(length1))
                           .Flag(aDirectKey1)
                           .I32(static_cast<int32_t>(length2))
                           .Flag(aDirectKey2)
                           .Put(aKeyData1, length1)
                           .Put(aKeyData2, length2);
  int8_t comp = 0;
  const uint32_t result = SendFixed(rq::CursorCompareKeys, body.Data(), body.Size(), &comp, 1);
  if (result == 0) aResult = comp < 0 ? -1 : comp > 0 ? 1 : 0;
  return result;
}

// ---------------------------------------------------------------------------
// Locks and the auto-increment value

uint32_t TzbRemoteCursor::RecordIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) {
  // Preset for the failure case, so lpNotAtAll says something about the lock only when the result
  // is 0.
  aLockPresent = lpNotAtAll;
  const TPacked body = TPacked().U32(rcCursorID).U8(aLockType);
  uint8_t present = 0;
  const uint32_t result = SendFixed(rq::CursorRecordIsLocked, body.Data(), body.Size(), &present, 1);
  // A byte above lpYesByAnother is read as lpYesByAnother, so an unfamiliar answer counts as
  // locked and the cast yields no value beyond it.
  if (result == 0) aLockPresent = present <= lpYesByAnother ? static_cast<TzbLockPresent>(present) : lpYesByAnother;
  return result;
}

uint32_t TzbRemoteCursor::RecordLockRelease(bool aAllLocks) {
  // U8 sends a true bool as 1, where Flag would send $FF.
  const TPacked body = TPacked().U32(rcCursorID).U8(aAllLocks);
  return Send(rq::CursorRecordLockRelease, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::TableIsLocked(TzbLockType aLockType, TzbLockPresent& aLockPresent) {
  aLockPresent = lpNotAtAll;
  const TPacked body = TPacked().U32(rcCursorID).U8(aLockType);
  uint8_t present = 0;
  const uint32_t result = SendFixed(rq::CursorTableIsLocked, body.Data(), body.Size(), &present, 1);
  if (result == 0) aLockPresent = present <= lpYesByAnother ? static_cast<TzbLockPresent>(present) : lpYesByAnother;
  return result;
}

uint32_t TzbRemoteCursor::TableLockAcquire(TzbLockType aLockType) {
  const TPacked body = TPacked().U32(rcCursorID).U8(aLockType);
  return Send(rq::CursorTableLockAcquire, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::TableLockRelease(TzbLockType aLockType, bool aAllLocks) {
  const TPacked body = TPacked().U32(rcCursorID).U8(aLockType).U8(aAllLocks);
  return Send(rq::CursorTableLockRelease, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::AutoIncGet(uint32_t& aValue) {
  aValue = 0;
  const TPacked body = TPacked().U32(rcCursorID);
  // Received in a local, so that aValue changes only on success and is 0 otherwise.
  uint32_t value = 0;
  const uint32_t result = SendFixed(rq::CursorAutoIncGet, body.Data(), body.Size(), &value, 4);
  if (result == 0) aValue = value;
  return result;
}

uint32_t TzbRemoteCursor::AutoIncSet(uint32_t aValue) {
  const TPacked body = TPacked().U32(rcCursorID).U32(aValue);
  return Send(rq::CursorAutoIncSet, body.Data(), body.Size());
}

// ---------------------------------------------------------------------------
// BLOBs

uint32_t TzbRemoteCursor::BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) {
  aBlobNr = 0;
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteInteger(aFieldNo);
  TzbMemoryStream& stream = body.Done();
  // The request is tagged but the reply is raw: exactly 8 bytes copied into the number.
  // BlobCreateFile reads its reply the same way.
  int64_t value = 0;
  const uint32_t result =
      SendFixed(rq::CursorBlobCreate2, stream.Memory(), static_cast<uint32_t>(stream.Size()), &value, 8);
  if (result == 0) aBlobNr = value;
  return result;
}

uint32_t TzbRemoteCursor::BlobCreateFile(int32_t aFieldNo, const std::string& aFileName, int64_t& aBlobNr) {
  aBlobNr = 0;
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteInteger(aFieldNo);
  // Only the name travels; the file is not opened or read on this side.
  body.Writer.WriteString(aFileName);
  TzbMemoryStream& stream = body.Done();
  int64_t value = 0;
  const uint32_t result =
      SendFixed(rq::CursorBlobCreateFile2, stream.Memory(), static_cast<uint32_t>(stream.Size()), &value, 8);
  if (result == 0) aBlobNr = value;
  return result;
}

// The shared request of BlobDelete and BlobFree, which have the same body: cursor, field and BLOB
// number. The message ID alone tells them apart.
uint32_t TzbRemoteCursor::BlobHead(TzbMsgID aMsgID, int32_t aFieldNo, int64_t aBlobNr) {
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteInteger(aFieldNo);
  body.Writer.WriteInteger(aBlobNr);
  TzbMemoryStream& stream = body.Done();
  return Send(aMsgID, stream.Memory(), static_cast<uint32_t>(stream.Size()));
}

uint32_t TzbRemoteCursor::BlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
  return BlobHead(rq::CursorBlobDelete2, aFieldNo, aBlobNr);
}

uint32_t TzbRemoteCursor::BlobFree(int32_t aFieldNo, int64_t aBlobNr) {
  return BlobHead(rq::CursorBlobFree2, aFieldNo, aBlobNr);
}

uint32_t TzbRemoteCursor::BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                   TStream* aStream, bool aReadOrg) {
  // Refused before the request, as there would be nowhere to put the bytes.
  if (!aStream) return SetCode(zbErr::InvalidParameter);
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteInteger(aFieldNo);
  body.Writer.WriteInteger(aBlobNr);
  // Widened to 64 bits to keep the unsigned value: an offset of 3000000000 would turn negative as
  // a signed 32-bit integer. The other BLOB requests widen their offsets and lengths for the same
  // reason.
  body.Writer.WriteInteger(static_cast<int64_t>(aOffset));
  body.Writer.WriteInteger(static_cast<int64_t>(aLen));
  body.Writer.WriteBoolean(aReadOrg);
  TBlock block;
  uint32_t length = 0;
  TzbMemoryStream& stream = body.Done();
  const uint32_t result =
      Send(rq::CursorBlobRead2, stream.Memory(), static_cast<uint32_t>(stream.Size()), &block.Data, &length);
  if (result != 0) return result;
  // Never more than was asked for lands in the caller's stream.
  if (length > aLen || (length > 0 && !block.Data)) zbreReplySizeViolation(rq::CursorBlobRead2, aLen, length);
  // A reply shorter than aLen is accepted and written as it is, so the caller learns the number of
  // bytes from the stream. An empty reply writes nothing and still succeeds.
  if (length > 0) aStream->WriteBuffer(block.Data, static_cast<int32_t>(length));
  return 0;
}

uint32_t TzbRemoteCursor::BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                    const void* aBlob) {
  // Null is allowed when there is nothing to write; the request is sent even then.
  if (aLen > 0 && !aBlob) return SetCode(zbErr::InvalidParameter);
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteInteger(aFieldNo);
  body.Writer.WriteInteger(aBlobNr);
  body.Writer.WriteInteger(static_cast<int64_t>(aOffset));
  body.Writer.WriteInteger(static_cast<int64_t>(aLen));
  // The flush in Done() has to come before the raw bytes are appended: values still in the
  // writer's buffer would otherwise land behind the data they describe.
  TzbMemoryStream& stream = body.Done();
  // The bytes themselves follow the values raw.
  if (aLen > 0) stream.WriteBuffer(aBlob, static_cast<int32_t>(aLen));
  return Send(rq::CursorBlobWrite2, stream.Memory(), static_cast<uint32_t>(stream.Size()));
}

uint32_t TzbRemoteCursor::BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aLength) {
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteInteger(aFieldNo);
  body.Writer.WriteInteger(aBlobNr);
  body.Writer.WriteInteger(static_cast<int64_t>(aLength));
  TzbMemoryStream& stream = body.Done();
  return Send(rq::CursorBlobTruncate2, stream.Memory(), static_cast<uint32_t>(stream.Size()));
}

uint32_t TzbRemoteCursor::BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) {
  aLength = 0;
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteInteger(aFieldNo);
  body.Writer.WriteInteger(aBlobNr);
  body.Writer.WriteBoolean(aReadOrg);
  TzbMemoryStream& stream = body.Done();
  // The length comes back as 4 raw bytes, not as a tagged value.
  uint32_t value = 0;
  const uint32_t result =
      SendFixed(rq::CursorBlobGetLength3, stream.Memory(), static_cast<uint32_t>(stream.Size()), &value, 4);
  if (result == 0) aLength = value;
  return result;
}

uint32_t TzbRemoteCursor::BlobModified(int32_t, int64_t, bool& aModified) {
  // Refused without a request; the output is set to false all the same.
  aModified = false;
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "BlobModified is not supported by TzbRemoteCursor");
}

// ---------------------------------------------------------------------------
// Table streams

uint32_t TzbRemoteCursor::TableStreamGetList(TStringList& aStreams) {
  const TPacked body = TPacked().U32(rcCursorID);
  TzbMemoryStream reply;
  TStream* target = &reply;
  const uint32_t result = ProcessRequest(this, rcRemoteThreadPriority, rq::CursorTableStreamGetList2, Timeout(),
                                         body.Data(), body.Size(), &target, nullptr, nmdStream);
  // Emptied once the request is back, before the result is looked at, so a failing code leaves an
  // empty list and not an old one.
  aStreams.Clear();
  if (result != 0) return result;
  TzbReader reader(reply);
  reader.ReadStrings(aStreams);
  return 0;
}

uint32_t TzbRemoteCursor::TableStreamWrite(const std::string& aName, TStream* aStream) {
  if (!aStream) return SetCode(zbErr::InvalidParameter);
  // The whole stream is sent wherever the caller had it positioned, and the caller's position is
  // not restored.
  aStream->SetPosition(0);
  const int64_t size = aStream->Size();
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  body.Writer.WriteString(aName);
  body.Writer.WriteInteger(size);
  TzbMemoryStream& stream = body.Done();
  // Appended raw after the flushed values. The size written ahead of it tells how many bytes
  // follow; an empty stream sends the head alone.
  if (size > 0) stream.CopyFrom(*aStream, size);
  return Send(rq::CursorTableStreamWrite, stream.Memory(), static_cast<uint32_t>(stream.Size()));
}

uint32_t TzbRemoteCursor::TableStreamRead(const std::string& aName, TStream* aStream) {
  if (!aStream) return SetCode(zbErr::InvalidParameter);
  auto request = CreateRequest();
  request->WriteString(aName);
  // The reply goes straight into the caller's stream, without a copy held in between.
  return request->RequestIntoStream(rq::CursorTableStreamRead2, *aStream);
}

uint32_t TzbRemoteCursor::TableStreamDelete(const std::string& aName) {
  auto request = CreateRequest();
  request->WriteString(aName);
  return request->RequestNoReply(rq::CursorTableStreamDelete2);
}

// ---------------------------------------------------------------------------
// The cursor itself and its table

uint32_t TzbRemoteCursor::ChangePassword(const std::string& aNewPassword) {
  TBody body;
  body.Writer.WriteInteger(static_cast<int32_t>(rcCursorID));
  // The only string here that goes out as UTF-16: the UTF-8 text is converted before it is
  // written.
  body.Writer.WriteWideString(zbUtf8ToUtf16(aNewPassword));
  TzbMemoryStream& stream = body.Done();
  return Send(rq::CursorChangePassword, stream.Memory(), static_cast<uint32_t>(stream.Size()));
}

// The server duplicates its cursor first, then a local object is built around the new ID, and
// finally the locally evaluated filters are added to it. A failure while adding filters frees the
// copy again, and aNewCursor is set only at the very end, so the caller never gets a copy that
// lacks a filter.
uint32_t TzbRemoteCursor::Duplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor) {
  aNewCursor = nullptr;
  const TPacked body = TPacked().U32(rcCursorID).U8(aOpenMode);
  uint8_t reply[8];
  // The reply is the new cursor's ID in bytes 0 to 3 and its index ID in bytes 4 to 7.
  uint32_t result = SendFixed(rq::CursorDuplicate, body.Data(), body.Size(), reply, 8);
  if (result != 0) return result;
  // The copy needs its own dictionary, because each cursor owns and frees the one it was given.
  // After release() below, Make answers for it even when it fails.
  auto dictionary = std::make_unique<TzbDataDictionary>();
  dictionary->Assign(rc_Dictionary.get());
  int32_t indexID = 0;
  std::memcpy(&indexID, reply + 4, 4);
  TzbRemoteCursor* copy =
      Make(RemoteDatabase(), Timeout(), zbGetUInt32(reply), indexID, dictionary.release(), rcTableName);
  // The filters evaluated here go along; the server's went with its copy.
  std::vector<TzbBaseFilterEngine*> local;
  if (LocalFilterActive()) {
    // A hub may hold several filters, of which only those both active and evaluated here are
    // collected. Any other engine is itself the single local filter. The vector merely borrows the
    // pointers; this cursor keeps the engines.
    if (auto* hub = dynamic_cast<TzbFilterEngineHub*>(rcFilter.get())) {
      for (int32_t i = 0; i < hub->FilterCount(); ++i)
        if (hub->Filters(i)->GetActive() && hub->Filters(i)->IsEvalLocal()) local.push_back(hub->Filters(i));
    } else {
      local.push_back(rcFilter.get());
    }
  }
  try {
    for (TzbBaseFilterEngine* engine : local) {
      std::unique_ptr<TzbBaseFilterDescriptor> descriptor = engine->CreateDescriptor();
      TzbFilterID id = 0;
      // Adding a filter does not activate it, hence the second call. The first failure ends the
      // loop with its code.
      result = copy->FilterAddCustom(descriptor.get(), id);
      if (result == 0) result = copy->FilterActivate(id);
      if (result != 0) break;
    }
  } catch (...) {
    // Exceptions leave as a result code, like other failures here. A conversion that yields 0 is
    // replaced below, since 0 would pass for success and hand out a half-finished copy.
    result = zbConvertException(std::current_exception());
    if (result == 0) result = zbErr::UnexpectedException;
  }
  if (result != 0) {
    // Must stand before FreeObject and live across it: freeing the copy sends a close request of
    // its own, while the caller still has to find the message of the first error.
    TzbKeepLastConvertedException keep;
    TzbAbstractServerObject::FreeObject(copy);
    return result;
  }
  aNewCursor = copy;
  return 0;
}

// ---------------------------------------------------------------------------
// Record sets on the server

uint32_t TzbRemoteCursor::CopyCheck(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode, const char* aName,
                                    TzbBaseID& aDestID) {
  if (aBlobCopyMode == zbbcmCreateLink)
    return EzbBaseException::zbSetMessage(zbErr::InvalidParameter,
                                          "zbbcmCreateLink is not a valid BlobCopyMode for TzbRemoteCursor");
  // The server does the copying and does not know a filter evaluated here, so it would also copy
  // records this cursor hides.
  if (LocalFilterActive()) return RefuseLocal(aName);
  auto* dest = dynamic_cast<TzbRemoteCursor*>(aDestCursor);
  // Both cursor IDs go into one request, so both cursors have to belong to the same session. Null
  // and cursors of other classes end here too.
  if (!dest || dest->Session() != Session()) return SetCode(zbErr::NotSameSession);
  aDestID = dest->rcCursorID;
  return 0;
}

uint32_t TzbRemoteCursor::CopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode,
                                      int32_t aMaxTransSize) {
  TzbBaseID destID = 0;
  const uint32_t result = CopyCheck(aDestCursor, aBlobCopyMode, "CopyRecords", destID);
  if (result != 0) return result;
  // Thirteen bytes: 4+4+1+4. CopyRecordsEx adds the check flag as a fourteenth and uses its own
  // message.
  const TPacked body = TPacked().U32(rcCursorID).U32(destID).U8(aBlobCopyMode).I32(aMaxTransSize);
  return Send(rq::CursorCopyRecords, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::CopyRecordsEx(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode,
                                        int32_t aMaxTransSize, bool aCheckValFields) {
  TzbBaseID destID = 0;
  const uint32_t result = CopyCheck(aDestCursor, aBlobCopyMode, "CopyRecordsEx", destID);
  if (result != 0) return result;
  const TPacked body =
      TPacked().U32(rcCursorID).U32(destID).U8(aBlobCopyMode).I32(aMaxTransSize).U8(aCheckValFields);
  return Send(rq::CursorCopyRecordsEx, body.Data(), body.Size());
}

uint32_t TzbRemoteCursor::DeleteRecords() {
  // With a filter evaluated here the server would delete hidden records as well, so the work is
  // done from this side.
  if (LocalFilterActive()) return DeleteLocally();
  const TPacked body = TPacked().U32(rcCursorID);
  return Send(rq::CursorDeleteRecords, body.Data(), body.Size());
}

// ---------------------------------------------------------------------------
// Counts

uint32_t TzbRemoteCursor::GetRecordCount(uint32_t& aRecCount, bool aEstimate) {
  aRecCount = 0;
  // A local filter decides first, even when an estimate was asked for: the server's figure would
  // include records the filter rejects.
  if (LocalFilterActive()) return CountLocally(aRecCount);
  if (aEstimate) return GetRecordCountEx(rcoServerFilteredKeyCount, aRecCount, true);
  const TPacked body = TPacked().U32(rcCursorID);
  uint32_t count = 0;
  const uint32_t result = SendFixed(rq::CursorGetRecordCount, body.Data(), body.Size(), &count, 4);
  if (result == 0) aRecCount = count;
  return result;
}

uint32_t TzbRemoteCursor::GetRecordCountEx(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) {
  aRecCount = 0;
  // This calls GetRecordCount without an estimate, and GetRecordCount calls back only for an
  // estimate and with another option, so the two cannot call each other endlessly.
  if (aOption == rcoClientFilteredKeyCount) return GetRecordCount(aRecCount, false);
  uint8_t option = static_cast<uint8_t>(aOption);
  // Older servers count exactly.
  if (aEstimate && rcServerVersion >= kEstimateServerVersion) option |= kEstimateFlag;
  const TPacked body = TPacked().U32(rcCursorID).U8(option);
  uint32_t count = 0;
  const uint32_t result = SendFixed(rq::CursorGetRecordCountEx, body.Data(), body.Size(), &count, 4);
  if (result == 0) aRecCount = count;
  return result;
}

// Asks the server to start a count and wraps the task ID of its reply in a task object. Callers
// set aTaskInfo to null beforehand, as it is not touched on failure.
uint32_t TzbRemoteCursor::StartCount(TzbMsgID aMsgID, const void* aBody, uint32_t aLength,
                                     TzbAbstractTaskInfo*& aTaskInfo) {
  // Looked up before the request, so that no count is started on the server when no object could
  // be made to follow it.
  auto make = zbRemoteObjectMakers().CreateTaskInfo;
  if (!make) return asoNotSupported("Remote task information");
  uint32_t taskID = 0;
  const uint32_t result = SendFixed(aMsgID, aBody, aLength, &taskID, 4);
  if (result != 0) return result;
  aTaskInfo = make(RemoteDatabase()->RemoteSession(), taskID);
  // The maker may return null, which is passed on with result 0. Otherwise the task's own requests
  // get this cursor's thread priority.
  if (aTaskInfo) aTaskInfo->SetRemoteThreadPriority(rcRemoteThreadPriority);
  return 0;
}

uint32_t TzbRemoteCursor::GetRecordCountAsync(TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  // CountLocally works on this side, with no server task behind it, so an asynchronous count is
  // refused while a local filter is active.
  if (LocalFilterActive()) return RefuseLocal("GetRecordCountAsync");
  const TPacked body = TPacked().U32(rcCursorID);
  return StartCount(rq::CursorGetRecordCountAsync, body.Data(), body.Size(), aTaskInfo);
}

uint32_t TzbRemoteCursor::GetRecordCountExAsync(TzbRecordCountOption aOption, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  // Sent on to the plain count, which makes the check for a local filter. For other options that
  // filter is not consulted, just as in GetRecordCountEx.
  if (aOption == rcoClientFilteredKeyCount) return GetRecordCountAsync(aTaskInfo);
  const TPacked body = TPacked().U32(rcCursorID).U8(aOption);
  return StartCount(rq::CursorGetRecordCountExAsync, body.Data(), body.Size(), aTaskInfo);
}
