/*
 * Builds and takes apart length-prefixed sub-messages, and queues messages in a doubly linked list
 * behind a sentinel node. Push copies its data into a new message at the tail. Pop takes from the
 * front, first replacing a combined reply there with its parts. The queue owns its messages until
 * Pop hands one over, and none of its methods takes a lock, so concurrent use must be serialised
 * outside.
 */
#include "transport/zbllDataMessageQueue.h"

#include <cstring>

#include "foundation/memory/zbmmAllocator.h"

// Returns the position just past the part, so calls can be chained to lay parts end to end. The
// length field counts the header too. The caller must provide room for header and data.
uint8_t* zbWriteSubMessage(uint8_t* aPos, TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData,
                           int32_t aDataLen) noexcept {
  const int32_t header[3] = {static_cast<int32_t>(aMsgID), zbSubMessageHeaderSize + aDataLen,
                             static_cast<int32_t>(aErrorCode)};
  std::memcpy(aPos, header, sizeof(header));
  uint8_t* data = aPos + zbSubMessageHeaderSize;
  if (aDataLen > 0) {
    // Null data with a positive length yields zeros; data already in place is left alone, and
    // memmove allows for overlap.
    if (!aData)
      std::memset(data, 0, static_cast<size_t>(aDataLen));
    else if (aData != data)
      std::memmove(data, aData, static_cast<size_t>(aDataLen));
  }
  return data + (aDataLen > 0 ? aDataLen : 0);
}

namespace {

// The message gets its own copy of the data, zero-filled when aData is null. With no length,
// dmData and dmDataLen are not set here, so the allocation has to come back zeroed.
TzbDataMessage* NewMessage(TObject* aSource, TzbMsgID aMsg, TzbSessionID aSessionID, uint32_t aError,
                           const void* aData, int64_t aDataLen) {
  auto* msg = static_cast<TzbDataMessage*>(zbAllocMem(sizeof(TzbDataMessage)));
  msg->dmMsg = aMsg;
  msg->dmSource = aSource;
  msg->dmSessionID = aSessionID;
  msg->dmErrorCode = aError;
  if (aDataLen > 0) {
    void* data = zbGetMemPtr(aDataLen);
    if (!data) {
      zbFreeMem(msg);
      throw std::bad_alloc();
    }
    if (aData) std::memcpy(data, aData, static_cast<size_t>(aDataLen));
    else std::memset(data, 0, static_cast<size_t>(aDataLen));
    msg->dmData = data;
    msg->dmDataLen = static_cast<intptr_t>(aDataLen);
  }
  return msg;
}

// Parts can start at unaligned offsets, so the value is copied out instead of read through a cast
// pointer.
uint32_t GetU32(const uint8_t* aAt) noexcept {
  uint32_t value;
  std::memcpy(&value, aAt, sizeof value);
  return value;
}

}  // namespace

void zbFreeDataMessage(TzbDataMessage* aMsg) noexcept {
  if (!aMsg) return;
  zbFreeMem(aMsg->dmData);
  zbFreeMem(aMsg);
}

// The sentinel carries no message and stays in place, so dmqTail is never null and Push needs no
// empty case.
TzbDataMessageQueue::TzbDataMessageQueue() : dmqHead(NewNode(nullptr)), dmqTail(dmqHead) {}

TzbDataMessageQueue::~TzbDataMessageQueue() {
  for (TzbDataMessageNode* node = dmqHead; node;) {
    TzbDataMessageNode* next = node->dmnNext;
    zbFreeDataMessage(node->dmnMsg);
    zbFreeMem(node);
    node = next;
  }
}

TzbDataMessageQueue::TzbDataMessageNode* TzbDataMessageQueue::NewNode(TzbDataMessage* aMsg) {
  auto* node = static_cast<TzbDataMessageNode*>(zbAllocMem(sizeof(TzbDataMessageNode)));
  if (!node) throw std::bad_alloc();
  node->dmnMsg = aMsg;
  return node;
}

void TzbDataMessageQueue::Push(TObject* aSource, TzbMsgID aMsg, TzbSessionID aSessionID, uint32_t,
                               uint32_t aError, const void* aData, int64_t aDataLen) {
  TzbDataMessage* msg = NewMessage(aSource, aMsg, aSessionID, aError, aData, aDataLen);
  TzbDataMessageNode* node;
  try {
    node = NewNode(msg);
  } catch (...) {
    zbFreeDataMessage(msg);
    throw;
  }
  node->dmnPrev = dmqTail;
  dmqTail->dmnNext = node;
  dmqTail = node;
}

// Requires a node behind the sentinel. The parts are built on a separate chain, so a failed
// allocation leaves the queue as it was.
void TzbDataMessageQueue::SplitFront() {
  TzbDataMessageNode* combined = dmqHead->dmnNext;
  TzbDataMessageNode* rest = combined->dmnNext;
  TzbDataMessage* msg = combined->dmnMsg;
  // The parts, linked among themselves before they go to the front.
  TzbDataMessageNode* first = nullptr;
  TzbDataMessageNode* last = nullptr;
  auto discardParts = [&] {
    for (TzbDataMessageNode* n = first; n;) {
      TzbDataMessageNode* next = n->dmnNext;
      zbFreeDataMessage(n->dmnMsg);
      zbFreeMem(n);
      n = next;
    }
  };
  try {
    const auto* body = static_cast<const uint8_t*>(msg->dmData);
    const uint64_t length = msg->dmData && msg->dmDataLen > 0 ? static_cast<uint64_t>(msg->dmDataLen) : 0;
    uint64_t offset = 0;
    // A header must fit before its length field is trusted.
    while (offset < length && length - offset >= uint64_t(zbSubMessageHeaderSize)) {
      const uint8_t* part = body + offset;
      const uint32_t partLength = GetU32(part + 4);
      // A length below the header size would wrap the data length or, at zero, never advance; one
      // past the end would read outside the body. Parts already split are kept.
      if (partLength < uint32_t(zbSubMessageHeaderSize) || partLength > length - offset) break;
      const uint32_t code = GetU32(part + 8);
      TzbDataMessage* item = NewMessage(msg->dmSource, GetU32(part), msg->dmSessionID, code,
                                        part + zbSubMessageHeaderSize, partLength - zbSubMessageHeaderSize);
      TzbDataMessageNode* node;
      try {
        node = NewNode(item);
      } catch (...) {
        zbFreeDataMessage(item);
        throw;
      }
      node->dmnPrev = last;
      if (last) last->dmnNext = node;
      else first = node;
      last = node;
      // An error in the first part ends the reply: codes 5, 0, 0 deliver one message, while 0, 5,
      // 0 deliver three.
      if (offset == 0 && code != 0) break;
      offset += partLength;
    }
  } catch (...) {
    discardParts();
    throw;
  }
  zbFreeDataMessage(msg);
  zbFreeMem(combined);
  if (first) {
    dmqHead->dmnNext = first;
    first->dmnPrev = dmqHead;
    last->dmnNext = rest;
    if (rest) rest->dmnPrev = last;
    else dmqTail = last;
  } else {
    dmqHead->dmnNext = rest;
    if (rest) rest->dmnPrev = dmqHead;
    else dmqTail = dmqHead;
  }
}

// Returns null when nothing is left; otherwise the caller owns the message and releases it with
// zbFreeDataMessage.
TzbDataMessage* TzbDataMessageQueue::Pop() {
  if (dmqHead->dmnNext && dmqHead->dmnNext->dmnMsg->dmMsg == nmCombinedReply) SplitFront();
  TzbDataMessageNode* node = dmqHead->dmnNext;
  if (!node) return nullptr;
  dmqHead->dmnNext = node->dmnNext;
  if (node->dmnNext) node->dmnNext->dmnPrev = dmqHead;
  else dmqTail = dmqHead;
  TzbDataMessage* msg = node->dmnMsg;
  zbFreeMem(node);
  return msg;
}
