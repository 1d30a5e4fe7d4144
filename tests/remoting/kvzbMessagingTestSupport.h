#pragma once
// A listening transport without a medium for the messaging plugin: it keeps
// every post and every reply, and can hold the posts to one session until
// the test releases them, which then raise as a post that ran out of time.
// Code that needs it as its current transport runs on a thread of its own
// (OnThread), so no thread keeps it after it is gone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "transport/zbllTransport.h"

namespace zbkvTest {

using Bytes = std::vector<uint8_t>;

struct TReplied {
  TzbMsgID MsgID;
  uint32_t ErrorCode;
  Bytes Body;
};

class TPostTransport : public TzbBaseDirectTransport {
  ZB_CLASS(TPostTransport, TzbBaseDirectTransport)

 public:
  TPostTransport() : TzbBaseDirectTransport(nullptr) {
    SetName("PostTransport");
    SetServerName("Posts");
  }

  std::string GetName() override { return "Posts"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override { return nullptr; }
  bool IsConnected() override { return true; }
  int32_t ConnectionCount() override { return 1; }
  uint32_t EstablishConnection(TzbTransportID, const std::string&, const std::string&, uint32_t, int32_t, int32_t&,
                               TzbSessionID&) override {
    return zbErr::NotSupported;
  }
  void Request(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID aMsgID, uint32_t, const void*, int32_t,
               TzbReplyCallback aCallback, void* aCookie) override {
    aCallback(aMsgID, zbErr::NotSupported, nullptr, 0, aCookie);
  }
  void Post(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority, TzbMsgID aMsgID,
            const void* aData, int32_t aLength, uint32_t aTimeout) override {
    std::unique_lock guard(fLock);
    fLastTimeout = aTimeout;
    if (aTransportID != 0 || aMsgID != 5360 || aLength < 13 || !aData) fBadPosts.fetch_add(1);
    if (HoldSession != 0 && aSessionID == HoldSession) {
      fHeld = true;
      fChanged.notify_all();
      fChanged.wait_for(guard, std::chrono::seconds(30), [this] { return fReleased; });
      throw EzbBaseException(zbErr::TimedOut);
    }
    fPosted.push_back(aSessionID);
    fPostedBytes += aLength;
  }
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) override {}
  void btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength) override {
    const auto* bytes = static_cast<const uint8_t*>(aData);
    std::lock_guard guard(fLock);
    fReplies.push_back({aMsgID, aErrorCode, bytes && aLength > 0 ? Bytes(bytes, bytes + aLength) : Bytes()});
  }

  // Runs aWork on a new thread whose current transport this is.
  void OnThread(const std::function<void()>& aWork) {
    std::thread thread([&] {
      btSetCurrentTransport();
      aWork();
    });
    thread.join();
  }
  // Within 30 s.
  bool WaitUntilHeld() {
    std::unique_lock guard(fLock);
    return fChanged.wait_for(guard, std::chrono::seconds(30), [this] { return fHeld; });
  }
  void Release() {
    std::lock_guard guard(fLock);
    fReleased = true;
    fChanged.notify_all();
  }
  std::vector<TzbSessionID> Posted() {
    std::lock_guard guard(fLock);
    return fPosted;
  }
  // The posts so far, which then start anew; PostedBytes goes on counting.
  std::vector<TzbSessionID> TakePosted() {
    std::vector<TzbSessionID> posted;
    std::lock_guard guard(fLock);
    posted.swap(fPosted);
    return posted;
  }
  int64_t PostedBytes() {
    std::lock_guard guard(fLock);
    return fPostedBytes;
  }
  std::vector<TReplied> TakeReplies() {
    std::lock_guard guard(fLock);
    return std::move(fReplies);
  }
  uint32_t LastTimeout() {
    std::lock_guard guard(fLock);
    return fLastTimeout;
  }
  int BadPosts() const { return fBadPosts.load(); }

  std::atomic<TzbSessionID> HoldSession{0};

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fHeld = false;
  bool fReleased = false;
  uint32_t fLastTimeout = 0;
  std::vector<TzbSessionID> fPosted;
  int64_t fPostedBytes = 0;
  std::vector<TReplied> fReplies;
  std::atomic<int> fBadPosts{0};
};

}  // namespace zbkvTest
