#pragma once
// The entry through which the fuzzer and the seeded test feed replies to a
// remote cursor's record, key, bookmark, batch, BLOB and filter operations:
// the first byte picks an operation, the second how the reply comes (bit 7:
// the body is a combined reply for the session's queue to split; bit 5: the
// body is the first part of a combined reply under the request's own id;
// bit 4: a bookmark part follows it, its size off the cursor's by the low
// four bits less 8; bit 6: with an error code), the rest is the reply body.
// Every buffer the operations hand the cursor is exactly as large as the
// call says, so that a copy beyond it is a write past a block. None may
// crash or fail other than with a result code or a coded error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <vector>

#include "tests/client/zbreRemoteCursorTestSupport.h"

namespace zbreFuzz {

using zbreTest::Bytes;

[[noreturn]] inline void CursorFail(const char* aWhat, unsigned aOperation, size_t aDetail) {
  std::fprintf(stderr, "cursor reply fuzz check failed for operation %u: %s (%zu)\n", aOperation, aWhat, aDetail);
  std::abort();
}

class TCursorWorld : public zbreTest::TCursorFixture {
 public:
  TCursorWorld() {
    if (!Cursor) CursorFail("set-up", 0, 0);
    Operations = MakeOperations();
  }

  // Each operation frees what it made; buffers are exact.
  std::vector<std::function<uint32_t()>> MakeOperations() {
    TzbRemoteCursor* c = Cursor;
    const uint32_t recLen = RecLen();
    const uint32_t bmSize = BmSize();
    const uint32_t keyLen = KeyLen();
    auto record = [recLen] { return Bytes(recLen, 0); };
    return {
        [=] {
          Bytes r = record();
          return c->RecordGet(zbltNoLock, r.data());
        },
        [=] {
          const uint32_t result = c->RecordGet(zbltNoLock, nullptr);
          Bytes bm(bmSize);
          if (result == 0) c->GetBookmark(bm.data(), bmSize);
          return result;
        },
        [=] {
          Bytes r = record();
          return c->RecordGetNext(zbltWriteLock, r.data());
        },
        [=] {
          Bytes r = record();
          return c->RecordGetPrior(zbltNoLock, r.data());
        },
        [=] {
          Bytes r = record();
          const Bytes key(keyLen, 1);
          return c->RecordGetForKey(1, 0, true, key.data(), r.data(), true, true);
        },
        [=] {
          Bytes bm(bmSize);
          return c->GetBookmark(bm.data(), bmSize);
        },
        [=] {
          Bytes bm(bmSize + 3);
          return c->GetBookmark(bm.data(), bmSize + 3);
        },
        [=] {
          const Bytes a = record(), b(keyLen, 2);
          int32_t comp = 0;
          return c->CompareKeys(1, 0, false, a.data(), true, b.data(), comp);
        },
        [=] {
          const Bytes key(keyLen, 3);
          return c->SetToKey(skaGreaterEqual, 1, 0, true, key.data());
        },
        [=] {
          const Bytes key(keyLen, 4);
          const uint32_t result = c->RangeSet(1, 0, true, key.data(), true, 1, 0, false, nullptr, true);
          c->SetToBegin();
          return result;
        },
        [=] {
          Bytes r = record();
          const uint32_t result = c->RecordInsert(zbltNoLock, r.data());
          // A record and bookmark of the write, when they came.
          Bytes back = record(), bm(bmSize);
          if (result == 0) c->RecordGet(zbltNoLock, back.data());
          if (result == 0) c->GetBookmark(bm.data(), bmSize);
          return result;
        },
        [=] {
          Bytes r = record();
          return c->RecordModify(r.data(), false);
        },
        [=] {
          Bytes r = record();
          return c->RecordDelete(r.data());
        },
        [=] { return c->RecordDelete(nullptr); },
        [=] {
          TzbMemoryStream batch;
          return c->RecordGetBatch(4096, {}, &batch, 3, true);
        },
        [=] {
          TzbMemoryStream batch;
          batch.WriteBuffer("\0\0\0\0\1\0\0\0", 8);
          return c->RecordInsertBatch(&batch);
        },
        [=] {
          TzbMemoryStream blob;
          return c->BlobRead(2, 7, 0, 16, &blob, false);
        },
        [=] {
          uint32_t length = 0;
          return c->BlobGetLength(2, 7, length, false);
        },
        [=] {
          int64_t blobNr = 0;
          return c->BlobCreate(2, blobNr);
        },
        [=] {
          uint32_t count = 0;
          return c->GetRecordCount(count, false);
        },
        [=] {
          uint32_t count = 0;
          return c->GetRecordCountEx(rcoServerFilteredKeyCount, count, true);
        },
        [=] {
          uint32_t recNo = 0;
          return c->RecNoGet(recNo, false);
        },
        [=] {
          uint32_t value = 0;
          return c->AutoIncGet(value);
        },
        [=] {
          TzbLockPresent present = lpNotAtAll;
          return c->RecordIsLocked(zbltWriteLock, present);
        },
        [=] {
          // A filter the server takes or one kept here; either goes again.
          zbreTest::TOddIDFilterDescriptor filter;
          TzbFilterID id = 0;
          uint32_t result = c->FilterAddCustom(&filter, id);
          if (result == 0) result = c->FilterActivate(id);
          Bytes r = record();
          if (result == 0) result = c->RecordGetNext(zbltNoLock, r.data());
          c->FilterRemove(0);
          return result;
        },
        [=] {
          zbreTest::TOddIDFilterDescriptor filter;
          TzbKeyFilterID id = 0;
          const uint32_t result = c->KeyFilterAddCustom(&filter, id);
          c->KeyFilterRemove(0);
          return result;
        },
        [=] {
          zbreTest::TOddIDFilterDescriptor filter;
          return c->SetToFilter(&filter, nullptr, true);
        },
        [=] {
          TzbAbstractCursor* copy = nullptr;
          const uint32_t result = c->Duplicate(omReadOnly, copy);
          delete copy;
          return result;
        },
    };
  }

  std::vector<std::function<uint32_t()>> Operations;
};

inline TCursorWorld& CursorWorld() {
  static TCursorWorld world;
  return world;
}

inline bool IsCodedCursorError(std::exception_ptr aError) {
  try {
    std::rethrow_exception(aError);
  } catch (const EAssertionFailed&) {
    return true;
  } catch (const EStreamError&) {
    return true;
  } catch (const EzbBaseException&) {
    return zbConvertException(aError) != 0;
  } catch (...) {
    return false;
  }
}

inline void CursorReply(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return;
  TCursorWorld& world = CursorWorld();
  const unsigned operation = aData[0] % world.Operations.size();
  const uint8_t how = aData[1];
  zbreTest::TReply reply;
  reply.MsgID = (how & 0x80) ? nmCombinedReply : 0;
  reply.ErrorCode = (how & 0x40) ? 10024 : 0;
  // An exact copy, so that a read past the body is a read past a block.
  reply.Data = Bytes(aData + 2, aData + aSize);
  reply.Wrapped = (how & 0xA0) == 0x20 || (how & 0x90) == 0x10;
  std::vector<zbreTest::TReply> script = {reply};
  if ((how & 0x90) == 0x10) {
    const int64_t size = int64_t{world.BmSize()} + (how & 0x0F) - 8;
    script.push_back({785, 0, Bytes(static_cast<size_t>(size > 0 ? size : 0), 0x5A)});
  }
  world.Transport.Sent.clear();
  world.Transport.Script.clear();
  // Replies for the follow-up requests of an operation: none of them sized.
  world.Transport.Then(script);
  try {
    world.Operations[operation]();
  } catch (...) {
    if (!IsCodedCursorError(std::current_exception())) CursorFail("an error without a code", operation, aSize);
  }
  // Whatever the queue kept goes with the next request of another id.
  world.Transport.Script.clear();
}

}  // namespace zbreFuzz
