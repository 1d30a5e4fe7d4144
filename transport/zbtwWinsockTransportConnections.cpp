// The Winsock transport's connections: how messages move on a TCP stream.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllException.h"
#include "platform/zbCompletionQueue.h"
#include "platform/zbRtl.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

// A completion with this count (and error) is a shutdown completion.
constexpr uintptr_t kShutdownMark = 0xDEADDEAD;
constexpr auto kShutdownPause = std::chrono::milliseconds(100);
constexpr auto kNoBufferPause = std::chrono::milliseconds(10);
constexpr uint64_t kStandardBlock = 65536;
constexpr uint64_t kMaxReceive = 1 << 20;
// The largest receive buffer a client connection keeps between replies.
constexpr uint64_t kKeptReceiveBuffer = 2 << 20;
constexpr int kWinsockTransportConnectionsSocketBuffer = 65535;
constexpr int kConnectRetries = 4;
// How long the worker that answered a request waits on its connection for
// the next one before it leaves the connection to the epoll set: a client
// that sends its next request at once keeps its worker, which saves the
// re-arm and the shared set's wake-up, and the waits for its lock, on each
// request.
constexpr int kNextRequestAwaitUs = 1000;
constexpr auto kConnectRetryPause = std::chrono::milliseconds(5);

// Waits until aFd is ready; false with errno set on a failed wait.
bool WaitReady(int aFd, short aEvents) {
  for (;;) {
    const TzbSocketWait result = zbWaitSocket(aFd, aEvents, nullptr, -1);
    if (result == TzbSocketWait::Ready) return true;
    if (result == TzbSocketWait::Failed) return false;
  }
}

// Sends every byte of aIov (advancing it): 0, or the error. Waits while a
// non-blocking socket is full.
int SendAll(int aFd, iovec* aIov, int aCount) {
  while (aCount > 0) {
    msghdr msg{};
    msg.msg_iov = aIov;
    msg.msg_iovlen = static_cast<size_t>(aCount);
    const ssize_t sent = ::sendmsg(aFd, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (!WaitReady(aFd, POLLOUT)) return errno;
        continue;
      }
      return errno;
    }
    auto left = static_cast<size_t>(sent);
    while (aCount > 0 && left >= aIov->iov_len) {
      left -= aIov->iov_len;
      ++aIov;
      --aCount;
    }
    if (aCount > 0) {
      aIov->iov_base = static_cast<uint8_t*>(aIov->iov_base) + left;
      aIov->iov_len -= left;
    }
  }
  return 0;
}

// Frames one message for a peer of aVersion and sends header, error block
// and body in one gathering send (the body is not copied): 0, or the error.
int SendMessage(int aFd, uint8_t aVersion, TzbTransportID aTransportID, TzbSessionID aSessionID,
                TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode,
                uint8_t aCompressType, uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) {
  const uint32_t bodySize = aBuffer ? aBufferSize : 0;
  TzbMessageFrame frame;
  zbFrameMessage(frame, aVersion, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                 aCompressType, aUncompressedSize, bodySize);
  iovec iov[3];
  int count = 0;
  iov[count++] = {frame.HeaderBytes.data(), frame.HeaderBytes.size()};
  if (!frame.ErrorBlock.empty()) iov[count++] = {frame.ErrorBlock.data(), frame.ErrorBlock.size()};
  if (bodySize > 0) iov[count++] = {const_cast<void*>(aBuffer), bodySize};
  return SendAll(aFd, iov, count);
}

// Receives exactly aLength bytes, at most kMaxReceive per call: 0, the
// error, or EPIPE when the peer closed first.
int ReceiveAll(int aFd, uint8_t* aBuffer, uint64_t aLength) {
  while (aLength > 0) {
    const ssize_t got = ::recv(aFd, aBuffer, static_cast<size_t>(std::min(aLength, kMaxReceive)), 0);
    if (got == 0) return EPIPE;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (!WaitReady(aFd, POLLIN)) return errno;
        continue;
      }
      return errno;
    }
    aBuffer += got;
    aLength -= static_cast<uint64_t>(got);
  }
  return 0;
}

// The OS error aError (errno), or the silent abort once the connection was
// forced to disconnect.
[[noreturn]] void RaiseOSError(bool aForced, const std::string& aAction, int aError) {
  zbSetLastOSError(static_cast<uint32_t>(aError));
  zbWin32CheckCode(aForced, aAction, 0);
  zbRaiseAbort();
}

}  // namespace

// --- TzbWinsockServerConnection ------------------------------------------------------

TzbWinsockServerConnection::TzbWinsockServerConnection(TzbBasePooledTransport* aTransport, int aSocket,
                                                       const TzbSockAddrIn& aLocalAddr,
                                                       const TzbSockAddrIn& aRemoteAddr)
    : TzbBaseServerConnection(aTransport),
      wsscHandle(aSocket),
      wsscLocalAddr(aLocalAddr),
      wsscRemoteAddr(aRemoteAddr) {}

TzbWinsockServerConnection::~TzbWinsockServerConnection() {
  if (wsscHandle >= 0) ::close(wsscHandle);
  if (wsscInBufferStd) zbFreeBlock(wsscInBufferStd);
  ReleaseLarge();
}

void TzbWinsockServerConnection::AfterConstruction() {
  TzbBaseServerConnection::AfterConstruction();
  wsscInBufferStd = static_cast<uint8_t*>(zbAllocBlock(zbbs64k));
  wsscInBuffer = wsscInBufferStd;
  MarkOpened();
  CreateOverlapped(wsscHandle);
  btPostCompletion(0, 0);
}

void TzbWinsockServerConnection::ReleaseLarge() noexcept {
  if (wsscInBufferLarge) {
    delete[] wsscInBufferLarge;
    wsscInBufferLarge = nullptr;
  }
  wsscInBuffer = wsscInBufferStd;
}

std::string TzbWinsockServerConnection::RemoteAddressText() { return zbSockAddrToText(wsscRemoteAddr); }

void TzbWinsockServerConnection::StartHeaderRead() {
  {
    std::lock_guard guard(wsscCloseLock);
    if (wsscClosed) return;
    wsscState.store(wssReading, std::memory_order_release);
    wsscInBuffer = wsscInBufferStd;
    wsscInBufferSize = 0;
  }
  // A receive that cannot be armed comes back as a failed completion.
  ReceiveOverlapped(wsscInBufferStd, zbHeaderSize, bcTransport->ServerStarted() ? kNextRequestAwaitUs : 0);
}

void TzbWinsockServerConnection::StartBodyRead() {
  {
    std::lock_guard guard(wsscCloseLock);
    if (wsscClosed) return;
    wsscState.store(wssReadingMoreData, std::memory_order_release);
  }
  ReceiveOverlapped(wsscInBuffer + wsscInBufferSize, wsscMissingBytes);
}

bool TzbWinsockServerConnection::Closed() {
  std::lock_guard guard(wsscCloseLock);
  return wsscClosed;
}

void TzbWinsockServerConnection::IoCompleted(uintptr_t aBytes, uint32_t aError) {
  // The close, not the state: a shutdown completion that another state let
  // pass would keep the creator's hold, and the connection, for good.
  if (Closed()) {
    if (aBytes != kShutdownMark) return PostShutdown();
    // The second shutdown completion lets the creator's hold go; the
    // worker's hold on this completion frees the connection after us.
    if (bscShutdownCount.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0) {
      std::this_thread::sleep_for(kShutdownPause);
      try {
        btPostCompletion(kShutdownMark, static_cast<uint32_t>(kShutdownMark));
      } catch (const Exception&) {
        Unhold();
      }
    } else {
      Unhold();
    }
    return;
  }
  switch (State()) {
    case wssConnected:
      return StartHeaderRead();
    case wssReading: {
      wsscInBufferSize = aBytes;
      // The reactor completes a header split over several segments itself:
      // fewer bytes mean the stream ended or failed.
      if (aError != 0 || aBytes < zbHeaderSize) return Close(true);
      wsscHeader = zbDecodeHeader(wsscInBufferStd);
      // Before anything is allocated for it; before a logon only the small
      // limit holds.
      if (zbCheckHeader(wsscHeader, MessageLimit()) != TzbHeaderVerdict::Accept) return Close(true);
      wsscMissingBytes = wsscHeader.bhLength - zbHeaderSize;
      if (wsscMissingBytes == 0) return Dispatch();
      if (wsscHeader.bhLength > kStandardBlock) {
        ReleaseLarge();
        wsscInBufferLarge = new (std::nothrow) uint8_t[wsscHeader.bhLength];
        if (!wsscInBufferLarge) return Close(true);
        std::copy_n(wsscInBufferStd, zbHeaderSize, wsscInBufferLarge);
        wsscInBuffer = wsscInBufferLarge;
      }
      return StartBodyRead();
    }
    case wssReadingMoreData: {
      wsscInBufferSize += aBytes;
      wsscMissingBytes -= std::min<uint64_t>(aBytes, wsscMissingBytes);
      if (aError != 0) {
        if (zbSocketErrorNumber(aError) != zbWsaNoBufs) return Close(true);
        // The system is short of buffers for a moment: read on later.
        std::this_thread::sleep_for(kNoBufferPause);
        return StartBodyRead();
      }
      // Without an error the reactor completes a body only when it is whole
      // or the peer closed.
      if (wsscMissingBytes > 0) return Close(true);
      return Dispatch();
    }
    default:
      return;
  }
}

void TzbWinsockServerConnection::Dispatch() {
  {
    // A close since the read completed (a forced disconnect from another
    // thread) keeps the connection inactive.
    std::lock_guard guard(wsscCloseLock);
    if (!wsscClosed) wsscState.store(wssFinishedReading, std::memory_order_release);
  }
  const uint64_t rest = wsscInBufferSize - zbHeaderSize;
  const uint8_t* body = rest > 0 ? wsscInBuffer + zbHeaderSize : nullptr;
  try {
    bcTransport->btMessageReceived(this, wsscHeader, body, rest);
  } catch (...) {
    ReleaseLarge();
    return Close(true);
  }
  ReleaseLarge();
  // A callback connection is read by whoever takes it; a closed one by
  // nobody.
  TzbWinsockServerState finished = wssFinishedReading;
  if (wsscState.compare_exchange_strong(finished, wssConnected, std::memory_order_acq_rel)) StartHeaderRead();
}

void TzbWinsockServerConnection::PostShutdown() {
  int32_t idle = 0;
  if (!bscClosing.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return;
  try {
    btPostCompletion(kShutdownMark, static_cast<uint32_t>(kShutdownMark));
  } catch (const Exception&) {
    // No queue is left to pass through: the creator's hold goes now.
    Unhold();
  }
}

void TzbWinsockServerConnection::Close(bool aDetach) {
  {
    std::lock_guard guard(wsscCloseLock);
    if (wsscClosed) return;
    wsscClosed = true;
    wsscState.store(wssInactive, std::memory_order_release);
  }
  // Ends an armed receive and a blocked callback read; the descriptor
  // itself stays until the connection goes, so its number is not reused
  // while the reactor may still know it.
  ::shutdown(wsscHandle, SHUT_RDWR);
  if (aDetach) TzbBaseServerConnection::Detach();
  PostShutdown();
}

void TzbWinsockServerConnection::Detach() {
  Close(false);
  // Also when it was closed before: destruction leaves the record here.
  TzbBaseServerConnection::Detach();
}

void TzbWinsockServerConnection::ForceDisconnect() {
  MarkForcedDisconnect();
  // Stays with its record (it may be called under the record's lists);
  // the record is left as the connection is destroyed.
  Close(false);
}

void TzbWinsockServerConnection::SetAsCallback() {
  {
    // Closed meanwhile (its answer failed, or the server disconnects all):
    // it stays inactive and is nobody's callback connection.
    std::lock_guard guard(wsscCloseLock);
    if (wsscClosed) return;
    wsscState.store(wssCallback, std::memory_order_release);
  }
  TzbBaseServerConnection::SetAsCallback();
}

void TzbWinsockServerConnection::DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                         TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                         uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize,
                                         const void* aBuffer, uint32_t aBufferSize) {
  if (WasForcedToDisconnect() || State() == wssInactive) return;
  TzbBaseRemoteTransport* record = RemoteTransport();
  const uint8_t version = record ? record->RemoteMsgVersion() : 0;
  int error = 0;
  {
    // Replies and server-to-client calls of several threads never mix
    // within a message.
    std::lock_guard guard(wsscWriteLock);
    error = SendMessage(wsscHandle, version, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                        aCompressType, aUncompressedSize, aBuffer, aBufferSize);
  }
  // A failed send closes the connection; nothing is raised.
  if (error != 0) ForceDisconnect();
}

int TzbWinsockServerConnection::ReceiveDirect(uint8_t* aBuffer, uint64_t aLength) {
  // The reactor's last receive may have read past its message: those bytes
  // come first.
  if (TzbEpollReactor* reactor = bcTransport->Reactor(); reactor && bscOverlapped != 0) {
    const size_t taken = reactor->TakeAhead(bscOverlapped, aBuffer, static_cast<size_t>(aLength));
    aBuffer += taken;
    aLength -= taken;
  }
  return ReceiveAll(wsscHandle, aBuffer, aLength);
}

uint64_t TzbWinsockServerConnection::Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) {
  uint8_t header[zbHeaderSize];
  if (const int error = ReceiveDirect(header, zbHeaderSize))
    RaiseOSError(WasForcedToDisconnect(), ClassName(), error);
  aHeader = zbDecodeHeader(header);
  if (zbCheckHeader(aHeader, MessageLimit()) != TzbHeaderVerdict::Accept) {
    ForceDisconnect();
    throw EzbBaseException(int64_t{zbErr::LostCommunication});
  }
  const uint64_t rest = zbRestLength(aHeader);
  if (rest > 0)
    if (const int error = ReceiveDirect(aBuffer.Reserve(rest), rest))
      RaiseOSError(WasForcedToDisconnect(), ClassName(), error);
  return rest;
}

void TzbWinsockServerConnection::Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  uint8_t header[zbHeaderSize];
  if (const int error = ReceiveDirect(header, zbHeaderSize))
    RaiseOSError(WasForcedToDisconnect(), ClassName(), error);
  const TzbBaseHeader decoded = zbDecodeHeader(header);
  if (zbCheckHeader(decoded, MessageLimit()) != TzbHeaderVerdict::Accept) {
    // Unanswerable: the stream cannot be read any further.
    ForceDisconnect();
    return;
  }
  const uint64_t rest = zbRestLength(decoded);
  TzbMessageBuffer buffer;
  if (rest > 0)
    if (const int error = ReceiveDirect(buffer.Reserve(rest), rest))
      RaiseOSError(WasForcedToDisconnect(), ClassName(), error);
  if (aReplyCallback) bcTransport->btDeliverAnswer(decoded, buffer.Data(), rest, aReplyCallback, aReplyCookie);
}

// --- TzbWinsockClientConnection ------------------------------------------------------

TzbWinsockClientConnection::TzbWinsockClientConnection(TzbBasePooledTransport* aTransport) noexcept
    : TzbBaseClientConnection(aTransport) {}

TzbWinsockClientConnection::~TzbWinsockClientConnection() {
  if (wsccHandle >= 0) ::close(wsccHandle);
}

void TzbWinsockClientConnection::RaiseSocketError(const char* aCall, int aError) {
  RaiseOSError(WasForcedToDisconnect(), std::string(ClassName()) + "." + aCall, aError);
}

void TzbWinsockClientConnection::Initialize() {
  wsccHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wsccHandle < 0) RaiseSocketError("socket", errno);

  // "name@address": the part after the first "@" is the address or host.
  std::string target = bcTransport->ServerName();
  if (const size_t at = target.find('@'); at != std::string::npos) target.erase(0, at + 1);
  TzbSockAddrIn address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(bcTransport->Port());
  if (!zbParseIPv4(target, address.sin_addr)) address.sin_addr.s_addr = zbResolveHostAddress(target);
  // An unknown host is no address: 0.0.0.0 would reach this very host.
  if (address.sin_addr.s_addr == 0) RaiseSocketError("connect", EHOSTUNREACH);

  if (const int error = zbSetBlocking(wsccHandle, false)) RaiseSocketError("ioctlsocket", error);
  const auto timeout = static_cast<int>(std::min<uint32_t>(bcTransport->Timeout(), INT32_MAX));
  for (int retry = 0;; ++retry) {
    (void)zbTakeSocketError(wsccHandle);
    if (::connect(wsccHandle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    int error = errno;
    if (zbSocketErrorNumber(static_cast<uint32_t>(error)) == zbWsaWouldBlock) {
      const TzbSocketWait wait = zbWaitSocket(wsccHandle, POLLOUT, nullptr, timeout);
      if (wait == TzbSocketWait::Failed)
        error = errno;
      else if (wait == TzbSocketWait::TimedOut)
        error = ETIMEDOUT;
      else if ((error = zbTakeSocketError(wsccHandle)) == 0)
        break;
    }
    if (zbSocketErrorNumber(static_cast<uint32_t>(error)) == zbWsaAlready && retry < kConnectRetries) {
      std::this_thread::sleep_for(kConnectRetryPause);
      continue;
    }
    RaiseSocketError("connect", error);
  }
  if (const int error = zbSetBlocking(wsccHandle, true)) RaiseSocketError("ioctlsocket", error);
  // No Nagle, as on the server: a log-on after a session's end or a request
  // after a post would otherwise wait for the server's delayed acknowledgement.
  (void)zbSetSocketOption(wsccHandle, IPPROTO_TCP, TCP_NODELAY, 1);
  (void)zbSetLinger(wsccHandle, true, 0);
  (void)zbSetSocketOption(wsccHandle, SOL_SOCKET, SO_SNDBUF, kWinsockTransportConnectionsSocketBuffer);
  (void)zbSetSocketOption(wsccHandle, SOL_SOCKET, SO_RCVBUF, kWinsockTransportConnectionsSocketBuffer);
  wsccInBuffer->Reserve(kStandardBlock);
}

void TzbWinsockClientConnection::DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                         TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                         uint32_t aErrorCode, uint8_t, uint32_t aUncompressedSize,
                                         const void* aBuffer, uint32_t aBufferSize) {
  // Whether the body is compressed says bhUncompressedSize; the compress
  // type always tells the server what to answer with.
  const int error = SendMessage(wsccHandle, zbHeaderVersion, aTransportID, aSessionID, aThreadPriority, aMsgID,
                                aMsgType, aErrorCode, bcTransport->CompressType(), aUncompressedSize, aBuffer,
                                aBufferSize);
  if (error != 0) RaiseSocketError("send", error);
}

void TzbWinsockClientConnection::ReceiveExact(uint8_t* aBuffer, uint64_t aCount) {
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(aCount, wsccAheadEnd - wsccAheadAt));
  std::copy_n(wsccAhead.get() + wsccAheadAt, kept, aBuffer);
  wsccAheadAt += kept;
  aBuffer += kept;
  aCount -= kept;
  TzbNetIdleEvent netIdle;
  uint32_t interval = 0;
  uint32_t mask = 0;
  while (aCount > 0) {
    // A thread with a net-idle handler hears of every interval the reply
    // takes.
    if (bcTransport->OverlappedClient() && TzbBasePooledTransport::GetNetIdle(netIdle, interval, mask) && netIdle) {
      const TzbSocketWait wait =
          zbWaitSocket(wsccHandle, POLLIN, nullptr, static_cast<int>(std::min<uint32_t>(interval, INT32_MAX)));
      if (wait == TzbSocketWait::TimedOut) {
        netIdle(this, nullptr);
        continue;
      }
      if (wait == TzbSocketWait::Failed) RaiseSocketError("recv", errno);
    }
    // Everything read ahead was taken above: the buffer is free.
    const bool ahead = aCount < kReadAhead;
    uint8_t* into = ahead ? wsccAhead.get() : aBuffer;
    const size_t room = ahead ? kReadAhead : static_cast<size_t>(std::min(aCount, kMaxReceive));
    const ssize_t got = ::recv(wsccHandle, into, room, 0);
    if (got == 0) RaiseSocketError("recv", ECONNRESET);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseSocketError("recv", errno);
    }
    auto taken = static_cast<uint64_t>(got);
    if (ahead) {
      taken = std::min<uint64_t>(taken, aCount);
      std::copy_n(wsccAhead.get(), taken, aBuffer);
      wsccAheadAt = static_cast<size_t>(taken);
      wsccAheadEnd = static_cast<size_t>(got);
    }
    aBuffer += taken;
    aCount -= taken;
  }
}

uint64_t TzbWinsockClientConnection::ReadMessage(TzbBaseHeader& aHeader) {
  uint8_t header[zbHeaderSize];
  ReceiveExact(header, zbHeaderSize);
  aHeader = zbDecodeHeader(header);
  // Sizes are 64-bit and checked before anything is allocated: a reply the
  // limit does not allow fails the request, and the stream is given up.
  if (zbCheckHeader(aHeader, bcTransport->MaxMessageSize()) != TzbHeaderVerdict::Accept) {
    ForceDisconnect();
    throw EzbBaseException(int64_t{zbErr::LostCommunication});
  }
  const uint64_t rest = zbRestLength(aHeader);
  if (rest > 0) ReceiveExact(wsccInBuffer->Reserve(rest), rest);
  return rest;
}

void TzbWinsockClientConnection::ShrinkBuffer() noexcept {
  // A buffer of up to 2 MiB stays for the next long reply: fresh pages for
  // every reply cost more than the copy itself. Only one grown past that
  // goes back to the standard size.
  if (wsccInBuffer->Capacity() <= kKeptReceiveBuffer) return;
  try {
    auto fresh = std::make_unique<TzbMessageBuffer>();
    fresh->Reserve(kStandardBlock);
    wsccInBuffer = std::move(fresh);
  } catch (...) {
  }
}

void TzbWinsockClientConnection::Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  struct TShrink {
    TzbWinsockClientConnection* Connection;
    ~TShrink() { Connection->ShrinkBuffer(); }
  } shrink{this};
  TzbBaseHeader header;
  const uint64_t rest = ReadMessage(header);
  bcTransport->btDeliverAnswer(header, wsccInBuffer->Data(), rest, aReplyCallback, aReplyCookie);
}

void TzbWinsockClientConnection::Read(const TzbMessageReceived& aMessageReceived) {
  struct TShrink {
    TzbWinsockClientConnection* Connection;
    ~TShrink() { Connection->ShrinkBuffer(); }
  } shrink{this};
  TzbBaseHeader header;
  const uint64_t rest = ReadMessage(header);
  aMessageReceived(this, header, rest > 0 ? wsccInBuffer->Data() : nullptr, rest);
}

uint64_t TzbWinsockClientConnection::Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) {
  uint8_t header[zbHeaderSize];
  ReceiveExact(header, zbHeaderSize);
  aHeader = zbDecodeHeader(header);
  if (zbCheckHeader(aHeader, bcTransport->MaxMessageSize()) != TzbHeaderVerdict::Accept) {
    ForceDisconnect();
    throw EzbBaseException(int64_t{zbErr::LostCommunication});
  }
  const uint64_t rest = zbRestLength(aHeader);
  if (rest > 0) ReceiveExact(aBuffer.Reserve(rest), rest);
  return rest;
}

void TzbWinsockClientConnection::ForceDisconnect() {
  MarkForcedDisconnect();
  // Ends a blocked receive; the descriptor goes with the connection.
  if (wsccHandle >= 0) ::shutdown(wsccHandle, SHUT_RDWR);
}
