#pragma once
// What the shared-memory transport's and dictionary's tests share: the
// window hooks the mutex-owner thread needs, a port no other test process
// uses (tests of several worktrees run on one machine), a mutex owner, a
// collector of broadcast replies and a bounded wait for a condition.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllPlatformInterface.h"
#include "transport/zbllTransport.h"
#include "transport/zbsmSharedMemory.h"

namespace zbsmTest {

inline TzbWindowHandle AllocateWindow(TzbWindowMethod) { return 1; }
inline void DeallocateWindow(TzbWindowHandle) {}

// As the host does in every mode.
inline void InstallWindowHooks() {
  zbAllocateWindowProc = &AllocateWindow;
  zbDeallocateWindowProc = &DeallocateWindow;
}

// A port of this process's own: ports pick the objects' names.
inline uint16_t NextPort() {
  static std::atomic<uint32_t> sCount{0};
  const uint32_t n = static_cast<uint32_t>(::getpid()) * 97u + sCount.fetch_add(1);
  return static_cast<uint16_t>(20000 + n % 40000);
}

// True once aCondition holds, false after aTimeoutMs.
inline bool WaitUntil(const std::function<bool()>& aCondition, uint32_t aTimeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TReplyCollector : public TzbInterfacedObject, public IzbBroadcastReplyHandler {
 public:
  struct TReply {
    std::string Name;
    TGUID ID;
    int32_t Version = 0;
  };

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbBroadcastReplyHandler>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void ReplyReceived(IzbBroadcastReply* aReply) override {
    std::lock_guard guard(fLock);
    fReplies.push_back({aReply->GetServerName(), aReply->GetServerID(), aReply->GetServerVersion()});
  }
  std::vector<TReply> Replies() {
    std::lock_guard guard(fLock);
    return fReplies;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const TReply& reply : Replies()) names.push_back(reply.Name);
    return names;
  }

 private:
  std::mutex fLock;
  std::vector<TReply> fReplies;
};

// Window hooks, a fresh port and a mutex owner for each test.
class TSharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallWindowHooks();
    fPort = NextPort();
  }
  void TearDown() override {
    fOwner.reset();
    // The dictionaries outlive their users; the tests' own go.
    for (const uint16_t port : {fPort, static_cast<uint16_t>(fPort + 1)})
      for (const char* prefix : {"Local\\", "Global\\"})
        for (const char* suffix : {"_Mutex", "_SharedMemory"})
          ::shm_unlink(zbShmObjectName(std::string(prefix) + "TzbSharedMemoryDictionary_" + std::to_string(port) +
                                       suffix)
                           .c_str());
  }

  static std::string Prefix() { return "Local\\"; }
  uint16_t Port() const noexcept { return fPort; }
  TzbSharedMemoryMutexOwner* Owner() {
    if (!fOwner) fOwner.reset(zbNew<TzbSharedMemoryMutexOwner>(nullptr));
    return fOwner.get();
  }

 private:
  uint16_t fPort = 0;
  std::unique_ptr<TzbSharedMemoryMutexOwner> fOwner;
};

}  // namespace zbsmTest
