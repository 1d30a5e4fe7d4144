#pragma once
// The queue of replies a client session received and has not yet taken,
// and the combined reply (message id 255) it undoes: a server may answer one
// request with the replies to it and to the follow-up requests the client
// will send next, parts back to back in one body, each a 12-byte header
//
//   offset  width  field
//        0      4  message id of the part, little-endian
//        4      4  length of the part with this header
//        8      4  error code of the part
//       12    len  the part's data, as a reply of that id carries it
//
// The command handler writes the parts with zbWriteSubMessage; the queue
// splits them when the combined reply reaches its front. The queue has no
// lock: its owner uses it from one thread at a time.

#include <cstdint>

#include "foundation/zbllTypes.h"
#include "transport/zbllTransport.h"

inline constexpr TzbMsgID nmCombinedReply = 255;
inline constexpr int32_t zbSubMessageHeaderSize = 12;

// The header of one part of a combined reply, little-endian on the wire.
struct TzbSubMessageHeader {
  int32_t smhMsgID;
  int32_t smhLength;  // with this header
  int32_t smhErrorCode;
};
static_assert(sizeof(TzbSubMessageHeader) == zbSubMessageHeaderSize);

// Writes one part at aPos: its header, then aDataLen bytes of aData (not
// copied when aData already lies at aPos + 12; zero-filled when nil).
// Returns the position behind the part. The caller sized the buffer.
uint8_t* zbWriteSubMessage(uint8_t* aPos, TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData,
                           int32_t aDataLen) noexcept;

// First in, first out. Records, nodes and data blocks come from the engine
// allocator; the queue owns what it holds, Pop hands one record with its
// data to the caller, who frees both with zbFreeDataMessage.
class TzbDataMessageQueue : public TzbObject {
  ZB_CLASS(TzbDataMessageQueue, TzbObject)

 public:
  TzbDataMessageQueue();
  TzbDataMessageQueue(const TzbDataMessageQueue&) = delete;
  TzbDataMessageQueue& operator=(const TzbDataMessageQueue&) = delete;
  ~TzbDataMessageQueue() override;

  // Appends a copy of aData (none when aDataLen is not above 0). aTimeOut is
  // taken and not kept.
  void Push(TObject* aSource, TzbMsgID aMsg, TzbSessionID aSessionID, uint32_t aTimeOut, uint32_t aError,
            const void* aData, int64_t aDataLen);
  // The first message, nil when there is none. A combined reply at the front
  // is split into its parts first: a part shorter than its header or running
  // past the body ends the walk (the parts before it stay), and a first
  // part with an error code is the only one taken.
  TzbDataMessage* Pop();
  bool Empty() const noexcept { return !dmqHead->dmnNext; }

 private:
  struct TzbDataMessageNode {
    TzbDataMessage* dmnMsg;
    TzbDataMessageNode* dmnNext;
    TzbDataMessageNode* dmnPrev;
  };
  static TzbDataMessageNode* NewNode(TzbDataMessage* aMsg);
  void SplitFront();

  TzbDataMessageNode* dmqHead;  // sentinel: carries no message
  TzbDataMessageNode* dmqTail;  // the sentinel when empty
};

// Frees a record Pop handed out, with its data; nil is ignored.
void zbFreeDataMessage(TzbDataMessage* aMsg) noexcept;
