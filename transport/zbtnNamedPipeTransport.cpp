/*
 * Carries messages over a local SOCK_SEQPACKET socket that stands in for a named pipe, cutting
 * long ones into parts. The transport binds the socket in scStarting and keeps a list of waiting
 * server instances; the listen thread takes one from it for an arriving client and hands the
 * socket over through Accepted. From there posted completions drive the instance through
 * IoCompleted: connecting, connected, reading, delivering the request and reading again, or back
 * to idle for the next client. The waiting list, the listen thread and pending operations keep an
 * instance alive by holds, and a hold taken must be given back exactly once. Stopping lowers the
 * started flag first, then ends the threads, and only then closes the handles they use.
 */
#include "transport/zbtnNamedPipeTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "platform/zbCompletionQueue.h"
#include "platform/zbLocalSocket.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"

namespace {

// The error a forced disconnect posts for an instance.
constexpr uint32_t kNamedPipeTransportForcedError = ECONNABORTED;

// The listening socket's queue: clients beyond it wait as for a busy pipe.
constexpr int kListenBacklog = 128;

}  // namespace

// --- Framing ----------------------------------------------------------------------------

uint32_t zbnpPartCount(uint64_t aLength) noexcept {
  // Rounds up: one byte more than zbnpPartSize already makes two parts, an exact multiple adds
  // none, and a length of 0 gives 0.
  return static_cast<uint32_t>((aLength + zbnpPartSize - 1) / zbnpPartSize);
}

TzbPipeMessageAssembler::TzbPipeMessageAssembler(uint64_t aMaxMessageSize)
    : maMaxMessageSize(aMaxMessageSize), maInBuffer(new uint8_t[zbnpReceiveSize]) {}

// Must run before each new message. The fixed buffer stays allocated, and pointers got from Rest
// or PartBuffer for a grown message are dead afterwards.
void TzbPipeMessageAssembler::Reset() {
  // A grown buffer goes: the next message starts in the fixed one.
  maGrownStore.reset();
  maGrown = nullptr;
  maHaveHeader = false;
  maReceived = 0;
  maMissingParts = 0;
}

// Until the first part is accepted this is the fixed buffer; after that it points just behind the
// bytes already gathered, so the parts land in place without another copy.
uint8_t* TzbPipeMessageAssembler::PartBuffer() noexcept {
  return maGrown ? maGrown + maReceived : maInBuffer.get();
}

size_t TzbPipeMessageAssembler::PartRoom() const noexcept {
  if (!maGrown) return zbnpReceiveSize;
  // The grown buffer is exactly bhLength bytes long, so the room shrinks with each part and a
  // receive limited to it cannot write past the end.
  const uint64_t left = uint64_t(maHeader.bhLength) - maReceived;
  return static_cast<size_t>(std::min<uint64_t>(left, zbnpReceiveSize));
}

// Holds good only after PartReceived has returned Complete, and only until the next Reset. The
// bytes are not copied, so a caller that keeps them must do so itself.
const uint8_t* TzbPipeMessageAssembler::Rest() const noexcept {
  return (maGrown ? maGrown : maInBuffer.get()) + zbHeaderSize;
}

TzbPipeMessageAssembler::TStep TzbPipeMessageAssembler::PartReceived(uint64_t aBytes) {
  return PartReceived(aBytes, maMaxMessageSize);
}

// Judges a part that already lies in PartBuffer. The first part brings the header and fixes length
// and part count; later parts only count down. Example for a length of 2P+10 in three parts of P,
// P and 10 bytes: received goes P, 2P, 2P+10 while the missing parts go 2, 1, 0, and the last step
// is Complete. Any mismatch between the two counts is Broken.
TzbPipeMessageAssembler::TStep TzbPipeMessageAssembler::PartReceived(uint64_t aBytes, uint64_t aLimit) {
  if (!maHaveHeader) {
    // A header is never split over two parts, so a first part shorter than zbHeaderSize cannot be
    // decoded.
    if (aBytes < zbHeaderSize || aBytes > zbnpReceiveSize) return TStep::Broken;
    maHeader = zbDecodeHeader(maInBuffer.get());
    // The tighter of the caller's limit and the assembler's own applies. The check comes before
    // the allocation below, so a refused header costs no memory.
    if (zbCheckHeader(maHeader, std::min(aLimit, maMaxMessageSize)) != TzbHeaderVerdict::Accept) return TStep::Broken;
    maHaveHeader = true;
    maReceived = aBytes;
    const uint64_t length = maHeader.bhLength;
    // A part count of 0 or 1 means a single-part message. It stays in the fixed buffer and must
    // match the announced length to the byte.
    if (maHeader.bhParts < 2) return aBytes == length ? TStep::Complete : TStep::Broken;
    // More parts announced: the first may neither pass nor fill the length.
    if (aBytes >= length) return TStep::Broken;
    maGrownStore.reset(new (std::nothrow) uint8_t[length]);
    // The allocation does not throw: running out of memory ends up as Broken, and the caller drops
    // this one client as for a malformed message.
    if (!maGrownStore) return TStep::Broken;
    maGrown = maGrownStore.get();
    std::memcpy(maGrown, maInBuffer.get(), static_cast<size_t>(aBytes));
    maMissingParts = maHeader.bhParts - 1;
    return TStep::NeedPart;
  }
  // A part that comes after a completed message without a Reset also ends here: a single-part
  // message has no grown buffer, and a long one has no missing parts left.
  if (!maGrown || maMissingParts == 0 || aBytes == 0 || aBytes > PartRoom()) return TStep::Broken;
  maReceived += aBytes;
  --maMissingParts;
  // The last announced part must land exactly on the length; a message that falls short is refused
  // and not waited for any further.
  if (maMissingParts == 0) return maReceived == maHeader.bhLength ? TStep::Complete : TStep::Broken;
  // Parts are still announced but the length is reached.
  if (maReceived == maHeader.bhLength) return TStep::Broken;
  return TStep::NeedPart;
}

// Sends head and body as one run of bytes cut every zbnpPartSize bytes, without joining them in
// memory. The caller must keep other writers off the socket until it returns, since parts carry no
// mark of their message. Returns 0 or the first error; parts sent before an error are not taken
// back.
int zbnpWriteParts(int aFd, const TzbMessageFrame& aFrame, const uint8_t* aBody, uint32_t aBodyLength,
                   int aDieEvent) {
  // The head (header and error block) is small unless the error text is
  // long; the body goes from the caller's buffer.
  std::string head(reinterpret_cast<const char*>(aFrame.HeaderBytes.data()), aFrame.HeaderBytes.size());
  head += aFrame.ErrorBlock;
  const uint64_t total = head.size() + uint64_t(aBody ? aBodyLength : 0);
  for (uint64_t at = 0; at < total; at += zbnpPartSize) {
    const uint64_t end = std::min<uint64_t>(at + zbnpPartSize, total);
    // Each part is the overlap of [at, end) with the head, then with the body. Example with part
    // size P above 100, a head of 100 bytes and a body of P+50: the first part takes 100 head
    // bytes and P-100 of the body, the second takes no head and the 150 body bytes from offset
    // P-100.
    const uint64_t headEnd = std::min<uint64_t>(end, head.size());
    const size_t headLength = at < headEnd ? static_cast<size_t>(headEnd - at) : 0;
    const uint64_t bodyAt = std::max<uint64_t>(at, head.size()) - head.size();
    const size_t bodyLength = static_cast<size_t>(end - at - headLength);
    // Once the head is used up, its pointer falls back to the start with length 0, because adding
    // at would point beyond the string.
    if (const int error = zbLocalSendPacket2(aFd, head.data() + (headLength ? at : 0), headLength,
                                             aBody ? aBody + bodyAt : nullptr, bodyLength, aDieEvent))
      return error;
  }
  return 0;
}

// Blocking counterpart of the completion-driven reading in the server connection: loops until the
// assembler has a whole message. Returns 0, EPROTO for a message that breaks the framing, EPIPE
// when the peer has closed, or the socket's error. The message stays in the assembler for the
// caller to copy out.
int zbnpReadParts(int aFd, TzbPipeMessageAssembler& aAssembler, int aDieEvent) {
  aAssembler.Reset();
  for (;;) {
    size_t received = 0;
    const int error = zbLocalRecvPacket(aFd, aAssembler.PartBuffer(), aAssembler.PartRoom(), aDieEvent, -1, received);
    // A packet larger than the room breaks the announced length, so it counts as a framing error
    // and not as a socket failure.
    if (error == EMSGSIZE) return EPROTO;
    if (error != 0) return error;
    if (received == 0) return EPIPE;  // the peer closed
    switch (aAssembler.PartReceived(received)) {
      case TzbPipeMessageAssembler::TStep::Complete:
        return 0;
      case TzbPipeMessageAssembler::TStep::Broken:
        return EPROTO;
      case TzbPipeMessageAssembler::TStep::NeedPart:
        break;
    }
  }
}

void zbnpRaiseOSError(const std::string& aAction, int aError) {
  // The raising call takes no code of its own, so the error has to be stored as the last one
  // first.
  zbSetLastOSError(static_cast<uint32_t>(aError));
  zbRaiseLastOSError(aAction);
}

// --- Names --------------------------------------------------------------------------------

std::string zbComputerName() { return zbLocalComputerName(); }

std::string zbnpMailslotPath(uint16_t aPort) { return "\\mailslot\\ZorbeDB\\1.0\\" + std::to_string(aPort) + "\\"; }

// Host ".", port 1234 and server "Main" give \\.\pipe\ZorbeDB\1.0\1234\Main. The name is not a
// file path; scStarting maps it to one below the runtime folder.
std::string zbnpPipeName(const std::string& aHost, uint16_t aPort, const std::string& aServerName) {
  return "\\\\" + aHost + "\\pipe\\ZorbeDB\\1.0\\" + std::to_string(aPort) + "\\" + aServerName;
}

namespace {

std::string Trim(const std::string& aText) {
  const size_t first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = aText.find_last_not_of(" \t\r\n");
  return aText.substr(first, last - first + 1);
}

bool SameText(const std::string& a, const std::string& b) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 127 may have.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Splits at the first '@' and trims both sides: " Main @ box " gives server "Main" and host "box".
// The host is "." when there is no '@', when nothing follows it, or when it names this computer in
// any letter case.
void zbnpSplitServerName(const std::string& aServerName, std::string& aHost, std::string& aServer) {
  const std::string name = Trim(aServerName);
  const size_t at = name.find('@');
  aHost = ".";
  if (at == std::string::npos) {
    aServer = name;
    return;
  }
  aServer = Trim(name.substr(0, at));
  const std::string host = Trim(name.substr(at + 1));
  if (!host.empty() && !SameText(host, zbComputerName())) aHost = host;
}

// --- Mailslot messages -------------------------------------------------------------------

std::string zbnpBuildMailslotAnswer(const std::string& aServerName, const std::string& aComputerName,
                                    const std::string& aGuidText, int32_t aVersion) {
  // Three texts, each closed by a zero byte: server "Main" on computer "box" with version 7
  // becomes "Main@box", the GUID text and "7". Without a computer name the '@' is left out as
  // well. zbnpParseMailslotAnswer reads the same layout back.
  std::string answer = aServerName;
  if (!aComputerName.empty()) answer += "@" + aComputerName;
  answer += '\0';
  answer += aGuidText;
  answer += '\0';
  answer += std::to_string(aVersion);
  answer += '\0';
  return answer;
}

// Accepts a request only if it is a client's mailslot name on the given computer and port, and
// hands that name back in aClient. On refusal aClient is empty. An empty computer name refuses
// everything.
bool zbnpParseMailslotRequest(const uint8_t* aData, size_t aLength, uint16_t aPort,
                              const std::string& aComputerName, std::string& aClient) {
  aClient.clear();
  if (!aData || aComputerName.empty()) return false;
  const auto* text = reinterpret_cast<const char*>(aData);
  // The data need not end in a zero byte, so the scan is bounded by both the received length and
  // the largest message size.
  const std::string request(text, strnlen(text, std::min<size_t>(aLength, zbnpMailslotMessageSize)));
  const std::string prefix = "\\\\" + aComputerName + zbnpMailslotPath(aPort) + "Client\\";
  if (request.size() <= prefix.size() || !SameText(request.substr(0, prefix.size()), prefix)) return false;
  // <digits>_<digits>, nothing else
  const std::string tail = request.substr(prefix.size());
  // With the first underscore as the only one allowed, "12_345" passes; "_5", "12_" and "1_2_3" do
  // not, the last because its second underscore is not a digit.
  const size_t underscore = tail.find('_');
  if (underscore == 0 || underscore == std::string::npos || underscore + 1 == tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (i != underscore && !std::isdigit(static_cast<unsigned char>(tail[i]))) return false;
  if (tail.size() > 40) return false;
  aClient = request;
  return true;
}

// Tolerates short answers: texts that did not arrive stay empty, and one without its closing zero
// ends at aLength. No text is checked for its meaning here.
void zbnpParseMailslotAnswer(const uint8_t* aData, size_t aLength, std::string& aName, std::string& aGuidText,
                             std::string& aVersionText) {
  std::string* texts[] = {&aName, &aGuidText, &aVersionText};
  for (std::string* t : texts) t->clear();
  if (!aData) return;
  size_t at = 0;
  for (std::string* t : texts) {
    if (at >= aLength) return;
    const auto* start = reinterpret_cast<const char*>(aData) + at;
    const size_t length = strnlen(start, aLength - at);
    t->assign(start, length);
    // The extra 1 skips the closing zero. For a text cut off by the end it moves past aLength,
    // which the test at the loop's start catches.
    at += length + 1;
  }
}

// --- TzbNamedPipeServerConnection ---------------------------------------------------------

TzbNamedPipeServerConnection::TzbNamedPipeServerConnection(TzbNamedPipeTransport* aTransport)
    : TzbBaseServerConnection(aTransport), npscTransport(aTransport), npscIn(aTransport->MaxMessageSize()) {
  // The event exists from construction on, so a blocked read or write can be ended at any time in
  // the instance's life.
  npscDieEvent = zbLocalCreateDieEvent();
  if (npscDieEvent < 0) zbnpRaiseOSError(ClassName(), errno);
}

TzbNamedPipeServerConnection::~TzbNamedPipeServerConnection() {
  zbCloseHandleAndInvalidate(npscHandle);
  // An exception leaving a destructor would end the program, so a failed close of the event is
  // swallowed.
  try {
    zbSetEventCloseAndNil(npscDieEvent);
  } catch (const Exception&) {
  }
}

void TzbNamedPipeServerConnection::AfterConstruction() {
  TzbBaseServerConnection::AfterConstruction();
  // The flag records that this instance is in the transport's waiting count. Counting it right at
  // creation keeps btBeforeWait from making another before this one has even begun to wait.
  npscWaitingRegistered.store(true, std::memory_order_release);
  npscTransport->nptpWaitingServerConnections.fetch_add(1, std::memory_order_acq_rel);
  // The first completion makes the instance wait for a client.
  btPostCompletion(0, 0);
}

void TzbNamedPipeServerConnection::BeforeDestruction() {
  // Both calls do nothing if CloseForced has already made them, so neither the list's hold nor the
  // count is given back twice.
  npscTransport->RemoveWaiting(this);
  Unregister();
  TzbBaseServerConnection::BeforeDestruction();
}

void TzbNamedPipeServerConnection::Unregister() {
  // The exchange lets just one caller lower the count, however many paths or threads come through
  // here.
  if (npscWaitingRegistered.exchange(false, std::memory_order_acq_rel))
    npscTransport->nptpWaitingServerConnections.fetch_sub(1, std::memory_order_acq_rel);
}

std::string TzbNamedPipeServerConnection::RemoteAddressText() {
  // A local socket's client is always on this machine.
  std::lock_guard guard(npscHandleLock);
  return npscHandle >= 0 ? zbComputerName() : std::string();
}

void TzbNamedPipeServerConnection::StartConnect() {
  // State and count are set before AddWaiting: once listed, the listen thread may take the
  // instance at once, and the completion it leads to must find npsConnecting.
  npscState.store(npsConnecting, std::memory_order_release);
  if (!npscWaitingRegistered.exchange(true, std::memory_order_acq_rel))
    npscTransport->nptpWaitingServerConnections.fetch_add(1, std::memory_order_acq_rel);
  npscTransport->AddWaiting(this);
}

// Takes over ownership of aHandle: it is either stored or closed here. The result reaches
// IoCompleted as a completion, where error 0 starts the first read.
void TzbNamedPipeServerConnection::Accepted(int aHandle) {
  {
    std::lock_guard write(npscWriteLock);
    std::lock_guard guard(npscHandleLock);
    // The instance may have been closed between leaving the waiting list and this call. A handle
    // stored then would be left behind, since CloseForced runs its Disconnect only once.
    if (npscClosed.load(std::memory_order_acquire) || WasForcedToDisconnect() || npscHandle >= 0) {
      ::close(aHandle);
      return;
    }
    npscHandle = aHandle;
  }
  MarkOpened();
  uint32_t error = 0;
  try {
    CreateOverlapped(aHandle);
  } catch (const EOSError& e) {
    // An exception without a code must not be posted as 0, which would read as a successful
    // connect.
    error = e.ErrorCode != 0 ? e.ErrorCode : EBADF;
  }
  btPostCompletion(0, error);
}

// Starts one asynchronous receive. The hold taken here goes with the operation to its completion.
// If the receive cannot start, an EBADF completion is posted and carries the same hold, so the
// failure takes the usual way through IoCompleted; without a queue no completion will come and the
// hold is dropped at once.
void TzbNamedPipeServerConnection::ReceivePart(void* aBuffer, size_t aLength) {
  TzbCompletionQueue* queue = bcTransport->CompletionQueue();
  TzbEpollReactor* reactor = bcTransport->Reactor();
  const auto key = reinterpret_cast<uintptr_t>(this);
  Hold();
  if (queue && reactor && bscOverlapped != 0 && reactor->Receive(bscOverlapped, aBuffer, aLength, *queue, key, true))
    return;
  if (queue) {
    queue->Post(key, 0, EBADF);
    return;
  }
  Unhold();
}

void TzbNamedPipeServerConnection::StartRead() {
  npscIn.Reset();
  npscState.store(npsReading, std::memory_order_release);
  ReceivePart(npscIn.PartBuffer(), npscIn.PartRoom());
}

void TzbNamedPipeServerConnection::ReadNextPart() {
  npscState.store(npsReadingMoreData, std::memory_order_release);
  ReceivePart(npscIn.PartBuffer(), npscIn.PartRoom());
}

void TzbNamedPipeServerConnection::Disconnect() {
  {
    // A blocked write ends at once.
    std::lock_guard guard(npscHandleLock);
    if (npscHandle >= 0) ::shutdown(npscHandle, SHUT_RDWR);
  }
  // Write lock before handle lock, the same order as in Accepted. The shutdown above needs the
  // handle lock alone, because a writer stuck in a send still owns the write lock and would
  // otherwise never let this thread in.
  std::lock_guard write(npscWriteLock);
  std::lock_guard guard(npscHandleLock);
  // Freed while the handle is still open: after the close the system may give the same number to
  // another socket.
  FreeOverlapped();
  zbCloseHandleAndInvalidate(npscHandle);
}

void TzbNamedPipeServerConnection::PostShutdown() {
  // Several threads may force the same instance; one completion is enough to bring it to
  // CloseForced.
  if (npscShutdownPosted.exchange(true, std::memory_order_acq_rel)) return;
  try {
    btPostCompletion(0, kNamedPipeTransportForcedError);
  } catch (const Exception&) {
  }
}

void TzbNamedPipeServerConnection::CloseForced() {
  // Once: out of the listen queue and the reactor, off the record, and
  // the creator's hold goes (the completion still holds it).
  if (npscClosed.exchange(true, std::memory_order_acq_rel)) return;
  npscState.store(npsIdle, std::memory_order_release);
  npscTransport->RemoveWaiting(this);
  Unregister();
  Disconnect();
  if (RemoteTransport()) TzbBaseServerConnection::Detach();
  Unhold();
}

// The state machine of an instance. The completion lock lets one completion at a time work on it,
// and the forced flag is tested before the state, so a forced instance closes whatever it was
// doing.
void TzbNamedPipeServerConnection::IoCompleted(uintptr_t aBytes, uint32_t aError) {
  std::unique_lock completion(npscCompletionLock);
  if (npscClosed.load(std::memory_order_acquire)) return;
  if (WasForcedToDisconnect()) return CloseForced();
  switch (State()) {
    case npsIdle:
      if (npscTransport->ServerStarted() && !Destroying()) return StartConnect();
      Unregister();
      // ForceDisconnect only marks the instance and posts a completion; the closing itself happens
      // when that one arrives and meets the forced test above.
      return ForceDisconnect();
    case npsConnecting:
      Unregister();
      if (aError != 0) return ForceDisconnect();
      npscState.store(npsConnected, std::memory_order_release);
      return StartRead();
    case npsConnected:
      return StartRead();
    case npsReading:
    case npsReadingMoreData: {
      // An error, the end of the stream or a broken message ends this
      // client's use of the instance.
      if (aError != 0 || aBytes == 0) return Detach();
      const TzbPipeMessageAssembler::TStep step = npscIn.PartReceived(aBytes, MessageLimit());
      if (step == TzbPipeMessageAssembler::TStep::Broken) return Detach();
      if (step == TzbPipeMessageAssembler::TStep::NeedPart) return ReadNextPart();
      npscState.store(npsFinishedReading, std::memory_order_release);
      // The state is npsFinishedReading while the request runs, so a stray completion in that time
      // falls through to the last cases and does not touch the buffer in use.
      const uint64_t rest = npscIn.RestLength();
      // The request may run long and a forced close must not wait for it.
      completion.unlock();
      try {
        bcTransport->btMessageReceived(this, npscIn.Header(), rest > 0 ? npscIn.Rest() : nullptr, rest);
      } catch (...) {
        completion.lock();
        if (WasForcedToDisconnect()) return CloseForced();
        return Detach();
      }
      completion.lock();
      // While the lock was free a forced completion may have closed the instance; nothing may be
      // started on it any more.
      if (npscClosed.load(std::memory_order_acquire)) return;
      npscIn.Reset();
      TzbNamedPipeServerState finished = npsFinishedReading;
      // Reading goes on only if the request left the state alone. If it turned the connection into
      // a callback one, the exchange fails and the connection's answers are fetched through Read
      // instead.
      if (npscState.compare_exchange_strong(finished, npsConnected, std::memory_order_acq_rel)) StartRead();
      return;
    }
    case npsFinishedReading:
    case npsCallback:
      return;
  }
}

// Ends one client's use of the instance but keeps the instance: the socket is closed, the client's
// record let go, and a completion in state npsIdle sends it back to wait through StartConnect, or
// closes it if the server has stopped.
void TzbNamedPipeServerConnection::Detach() {
  if (Destroying() || npscClosed.load(std::memory_order_acquire) || State() == npsCallback) {
    // A callback connection that failed is disconnected by its caller.
    TzbBaseServerConnection::Detach();
    return;
  }
  // Keeps the object alive to the end of the method, whatever holds the steps below give back.
  Hold();
  struct TUnhold {
    TzbBaseConnection* Connection;
    ~TUnhold() { Connection->Unhold(); }
  } unhold{this};
  Disconnect();
  TzbBaseServerConnection::Detach();
  // The next client starts without the previous one's record, and its time
  // to log on starts when it comes.
  if (TzbBaseRemoteTransport* record = std::exchange(bscRemoteTransport, nullptr)) record->Unlock();
  bscOpened.store(false, std::memory_order_release);
  npscIn.Reset();
  // The state must be npsIdle before the post, since another thread may pick the completion up at
  // once.
  npscState.store(npsIdle, std::memory_order_release);
  btPostCompletion(0, 0);
}

// May be called from any thread, also while a write is stuck: it takes no write or completion
// lock. Shutdown and die event end blocked calls, and the posted completion does the closing later
// in CloseForced.
void TzbNamedPipeServerConnection::ForceDisconnect() {
  Hold();
  struct TUnhold {
    TzbBaseConnection* Connection;
    ~TUnhold() { Connection->Unhold(); }
  } unhold{this};
  MarkForcedDisconnect();
  {
    std::lock_guard guard(npscHandleLock);
    if (npscHandle >= 0) ::shutdown(npscHandle, SHUT_RDWR);
  }
  zbLocalSetDieEvent(npscDieEvent);
  TzbNamedPipeServerState callback = npsCallback;
  // Only a callback state is turned back to idle, so a state set by running completion work is not
  // overwritten.
  npscState.compare_exchange_strong(callback, npsIdle, std::memory_order_acq_rel);
  PostShutdown();
}

void TzbNamedPipeServerConnection::SetAsCallback() {
  npscState.store(npsCallback, std::memory_order_release);
  TzbBaseServerConnection::SetAsCallback();
}

void TzbNamedPipeServerConnection::DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                           TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                           uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize,
                                           const void* aBuffer, uint32_t aBufferSize) {
  TzbBaseRemoteTransport* record = RemoteTransport();
  const uint8_t version = record ? record->RemoteMsgVersion() : 0;
  const uint32_t bodyLength = aBuffer ? aBufferSize : 0;
  TzbMessageFrame frame;
  zbFrameMessage(frame, version, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                 aCompressType, aUncompressedSize, bodyLength);
  // The part count depends on the full length, which is known only after framing, so the header is
  // encoded again with the count in it.
  frame.Header.bhParts = zbnpPartCount(frame.Header.bhLength);
  frame.HeaderBytes = zbEncodeHeader(frame.Header);
  int error = 0;
  {
    // Replies and server-to-client calls may come from several threads; a
    // message's parts must not mix with another's.
    std::lock_guard write(npscWriteLock);
    error = npscHandle < 0 ? EPIPE
                           : zbnpWriteParts(npscHandle, frame, static_cast<const uint8_t*>(aBuffer), bodyLength,
                                            npscDieEvent);
  }
  if (error == 0) return;
  // Read before ForceDisconnect, which sets this very flag. Otherwise a plain socket error would
  // always be raised as an abort and its code lost.
  const bool forced = WasForcedToDisconnect();
  ForceDisconnect();
  if (forced || error == ECANCELED) zbRaiseAbort();
  zbnpRaiseOSError(ClassName(), error);
}

uint64_t TzbNamedPipeServerConnection::Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) {
  int handle;
  {
    std::lock_guard guard(npscHandleLock);
    // Only the number is copied under the lock. Holding the lock through a blocking read would
    // keep ForceDisconnect from shutting the socket down.
    handle = npscHandle;
  }
  const int error = handle < 0 ? EPIPE : zbnpReadParts(handle, npscIn, npscDieEvent);
  if (error != 0) {
    // A read ended on purpose raises an abort; broken framing becomes a lost-communication error,
    // and the rest are reported with their system code.
    if (WasForcedToDisconnect() || error == ECANCELED) zbRaiseAbort();
    if (error == EPROTO) throw EzbBaseException(int64_t{zbErr::LostCommunication});
    zbnpRaiseOSError(ClassName(), error);
  }
  aHeader = npscIn.Header();
  const uint64_t rest = npscIn.RestLength();
  // Copied out because the Reset below frees or reuses the memory Rest points into.
  if (rest > 0) std::memcpy(aBuffer.Reserve(rest), npscIn.Rest(), static_cast<size_t>(rest));
  npscIn.Reset();
  return rest;
}

void TzbNamedPipeServerConnection::Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  TzbBaseHeader header;
  TzbMessageBuffer buffer;
  const uint64_t rest = Read(header, buffer);
  bcTransport->btDeliverAnswer(header, buffer.Data(), rest, aReplyCallback, aReplyCookie);
}

// --- TzbNamedPipeListenThread --------------------------------------------------------------

TzbNamedPipeListenThread::TzbNamedPipeListenThread(TzbNamedPipeTransport* aTransport)
    : TzbInitThread(aTransport->ServerThreadPriority()), nplTransport(aTransport) {
  zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName();
}

TzbNamedPipeListenThread::~TzbNamedPipeListenThread() = default;

// Pairs arriving clients with waiting instances. Each instance taken from the list comes with the
// list's hold, and each way through the loop gives it back after passing the instance on.
void TzbNamedPipeListenThread::InnerExecute() {
  TzbNamedPipeTransport* t = nplTransport;
  int listen = -1;
  int wake = -1;
  {
    std::lock_guard guard(t->nptpListenLock);
    // One copy is enough for the thread's whole life: scStopping closes both handles only after it
    // has waited for this thread.
    listen = t->nptpListenHandle;
    wake = t->nptpWakeEvent;
  }
  while (!Terminated()) {
    bool waiting;
    {
      std::lock_guard guard(t->nptpListenLock);
      waiting = !t->nptpWaiting.empty();
    }
    // Clients are taken only while an instance waits; the others stay in
    // the socket's queue, as for a busy pipe.
    pollfd fds[2] = {{wake, POLLIN, 0}, {listen, POLLIN, 0}};
    // Without a waiting instance only the wake event is polled; AddWaiting sets it, so the loop
    // comes round and includes the listening socket again.
    const int n = ::poll(fds, waiting ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      // Reading resets the event; left set, it would make each following poll return at once.
      uint64_t value = 0;
      (void)!::read(wake, &value, sizeof value);
    }
    if (Terminated()) return;
    if (!waiting || !(fds[1].revents & POLLIN)) continue;
    TzbNamedPipeServerConnection* connection = t->TakeWaiting();
    // The instance seen before the poll may have left the list since, through RemoveWaiting. The
    // client then stays queued for the next round.
    if (!connection) continue;
    const int client = ::accept4(listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Beyond MaxConnections the client is closed at once and the instance
    // waits on; waiting instances are no open connections.
    if (client >= 0 && !t->btAdmitConnection(t->WaitingServerConnections())) {
      ::close(client);
      // AddWaiting takes a hold for the list before the thread's own is given back, so the
      // instance never stands without one.
      t->AddWaiting(connection);
      connection->Unhold();
      continue;
    }
    if (client < 0) {
      // Still the code from accept4: for a negative client the admission test above is skipped, so
      // no call has come between.
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
        t->AddWaiting(connection);  // it keeps waiting (its hold moves back)
        connection->Unhold();
        continue;
      }
      try {
        // Any other failure goes to the instance as a failed connect, and IoCompleted then forces
        // it closed.
        connection->btPostCompletion(0, static_cast<uint32_t>(error));
      } catch (const Exception&) {
      }
      connection->Unhold();
      continue;
    }
    connection->Accepted(client);
    connection->Unhold();
  }
}

// --- TzbNamedPipeTransport ------------------------------------------------------------------

TzbNamedPipeTransport::TzbNamedPipeTransport(TComponent* aOwner) : TzbBasePooledTransport(aOwner) {
  SetPort(zbptDefaultPort);
}

// Deactivating here, not in a base destructor, lets virtual calls still reach this class's
// overrides and finds its members alive.
TzbNamedPipeTransport::~TzbNamedPipeTransport() { SetActive(false); }

void TzbNamedPipeTransport::SetSecurityDescriptor(const std::string& aValue) {
  if (aValue == nptpSecurityDescriptor) return;
  scCheckInactive();
  nptpSecurityDescriptor = aValue;
}

std::string TzbNamedPipeTransport::PipePath() {
  std::lock_guard guard(nptpListenLock);
  return nptpPipePath;
}

void TzbNamedPipeTransport::GetStatsCaptions(TStringList& aList) {
  TzbBasePooledTransport::GetStatsCaptions(aList);
  // Captions and values use the same position, third or last in a shorter list, so the two lists
  // keep matching row by row.
  aList.Insert(std::min(2, aList.Count()), "Idle NamedPipes");
}

void TzbNamedPipeTransport::GetStatsValues(TStringList& aList) {
  TzbBasePooledTransport::GetStatsValues(aList);
  aList.Insert(std::min(2, aList.Count()), zbFormatCount(WaitingServerConnections()));
}

void TzbNamedPipeTransport::GetBoundAddresses(TStringList& aList) { aList.Add(zbComputerName()); }

TzbBaseClientConnection* TzbNamedPipeTransport::btCreateClientConnection() {
  return zbNew<TzbNamedPipeClientConnection>(this);
}

void TzbNamedPipeTransport::btBeforeWait() {
  if (!ServerStarted() || nptpWaitingServerConnections.load(std::memory_order_acquire) >= 1) return;
  // The client-connection list's write lock serialises the creators.
  btClientConnections->BeginWrite();
  struct TEnd {
    TzbListPadlock& List;
    ~TEnd() { List.EndWrite(); }
  } end{*btClientConnections};
  // Asked again under the lock, as another thread may have made an instance, or the stop may have
  // lowered the flag, since the first look.
  if (!ServerStarted() || nptpWaitingServerConnections.load(std::memory_order_acquire) >= 1) return;
  (void)zbNew<TzbNamedPipeServerConnection>(this);  // frees itself once closed
}

void TzbNamedPipeTransport::AddWaiting(TzbNamedPipeServerConnection* aConnection) {
  std::lock_guard guard(nptpListenLock);
  // The hold is taken under the lock, before the listen thread can see the entry and give that
  // hold back.
  aConnection->Hold();
  nptpWaiting.push_back(aConnection);
  zbLocalSetDieEvent(nptpWakeEvent);
}

// Returns whether the entry was still listed. Only then is the list's hold given back; if
// TakeWaiting was faster, the hold belongs to the listen thread.
bool TzbNamedPipeTransport::RemoveWaiting(TzbNamedPipeServerConnection* aConnection) {
  {
    std::lock_guard guard(nptpListenLock);
    auto it = std::find(nptpWaiting.begin(), nptpWaiting.end(), aConnection);
    if (it == nptpWaiting.end()) return false;
    nptpWaiting.erase(it);
  }
  // Outside the lock, since giving up a hold can end the instance, and BeforeDestruction comes
  // back to this method.
  aConnection->Unhold();
  return true;
}

TzbNamedPipeServerConnection* TzbNamedPipeTransport::TakeWaiting() {
  std::lock_guard guard(nptpListenLock);
  if (nptpWaiting.empty()) return nullptr;
  TzbNamedPipeServerConnection* connection = nptpWaiting.front();
  // Taken from the front while AddWaiting appends, so the instance that has waited longest goes
  // first.
  nptpWaiting.erase(nptpWaiting.begin());
  return connection;  // with the list's hold
}

void TzbNamedPipeTransport::scInitializing() {
  TzbBasePooledTransport::scInitializing();
  if (Mode() == zbtmListen) btCheckServerName();
}

// Only a listening transport opens a pipe. Socket and wake event are published before the started
// flag goes up, and the listen thread comes after both because it copies the handles when it
// begins.
void TzbNamedPipeTransport::scStarting() {
  TzbBasePooledTransport::scStarting();
  if (Mode() != zbtmListen) return;
  try {
    // The file mode stands for the security descriptor: octal, empty for
    // every user's read and write.
    nptpMode = 0666;
    if (!nptpSecurityDescriptor.empty()) {
      const std::string& text = nptpSecurityDescriptor;
      // At most four octal digits pass: "660" gives mode 0660, while "rw" or "680" raises EINVAL.
      if (text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
        zbnpRaiseOSError(ClassName(), EINVAL);
      nptpMode = static_cast<uint32_t>(std::stoul(text, nullptr, 8));
    }
    std::string path;
    const std::string name = zbnpPipeName(".", Port(), ServerName());
    const int mapped = zbLocalObjectPath(name, zbRuntimeFolder(), path);
    if (mapped == ENAMETOOLONG)
      zbcRaiseError("The pipe path \"" + zbRuntimeFolder() + "pipe/...\" of " + name + " is longer than " +
                    std::to_string(zbLocalSocketPathMax) + " bytes");
    if (mapped != 0) zbnpRaiseOSError(ClassName(), mapped);
    int handle = -1;
    if (const int error = zbLocalBind(path, SOCK_SEQPACKET, nptpMode, kListenBacklog, handle))
      zbnpRaiseOSError(ClassName() + std::string(" (") + path + ")", error);
    const int wake = zbLocalCreateDieEvent();
    if (wake < 0) {
      // Saved first, because close and unlink may overwrite errno. The members are not set yet, so
      // socket and path are cleared here by hand.
      const int error = errno;
      ::close(handle);
      zbLocalUnlink(path);
      zbnpRaiseOSError(ClassName(), error);
    }
    {
      std::lock_guard guard(nptpListenLock);
      nptpListenHandle = handle;
      nptpWakeEvent = wake;
      nptpPipePath = path;
    }
    SetServerStarted(true);
    nptpListenThread.reset(zbNew<TzbNamedPipeListenThread>(this));
    btCreateServerThread();
    if (RespondToBroadcasts()) nptpBroadcastListener.reset(zbNew<TzbNamedPipeBroadcastListener>(this));
  } catch (const std::exception& e) {
    // With the flag down btBeforeWait makes no instances for a pipe that did not open.
    SetServerStarted(false);
    // Told whatever the logging switch says: the server would run on
    // without its pipe.
    lcOperatorLog("Named-pipe transport \"" + Name() + "\" cannot listen on pipe " +
                      zbnpPipeName(".", Port(), ServerName()) + " below " + zbRuntimeFolder() + ": " + e.what(),
                  lpError);
    throw;
  }
}

// The order matters: no new instances, then no broadcast answers, then the listen thread, then the
// listening socket, and only then the pooled stop that closes the connections.
void TzbNamedPipeTransport::scStopping() {
  {
    // Under the creators' lock: an instance being made now is listed before
    // the stop walks the connections, and none is made after. One made
    // behind the stop's back would keep its hold for good and hang the
    // next stop.
    btClientConnections->BeginWrite();
    SetServerStarted(false);
    btClientConnections->EndWrite();
  }
  if (nptpBroadcastListener) {
    nptpBroadcastListener->Shutdown();
    nptpBroadcastListener.reset();
  }
  if (nptpListenThread) {
    nptpListenThread->Terminate();
    // The thread may sit in a poll without a timeout and sees Terminated only after it wakes.
    zbLocalSetDieEvent(nptpWakeEvent);
    nptpListenThread->WaitFor();
    nptpListenThread.reset();
  }
  {
    // Nobody connects from here on; clients left in the queue see the end.
    std::lock_guard guard(nptpListenLock);
    zbCloseHandleAndInvalidate(nptpListenHandle);
    zbLocalUnlink(nptpPipePath);
    nptpPipePath.clear();
  }
  TzbBasePooledTransport::scStopping();
  // Every instance, the waiting ones too, went with the pooled stop.
  std::vector<TzbNamedPipeServerConnection*> left;
  {
    std::lock_guard guard(nptpListenLock);
    // The list is emptied under the lock and the holds are given back outside it, for the same
    // reason as in RemoveWaiting.
    left.swap(nptpWaiting);
    // Closed this late because instances that still return to the list during the pooled stop set
    // this event in AddWaiting.
    zbSetEventCloseAndNil(nptpWakeEvent);
  }
  for (TzbNamedPipeServerConnection* connection : left) connection->Unhold();
  if (nptpWaitingServerConnections.load(std::memory_order_acquire) != 0)
    lcLog("Pipe instances are still counted as waiting after the stop", 0, lpError);
}

TzbIntf<IzbActiveBroadcast> TzbNamedPipeTransport::BeginBroadcast(IzbBroadcastReplyHandler* aHandler,
                                                                  uint32_t aInterval) {
  return TzbIntf<IzbActiveBroadcast>(zbNew<TzbNamedPipeActiveBroadcast>(this, aHandler, aInterval));
}
