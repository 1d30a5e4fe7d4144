// The named-pipe client connection: one open pipe of a sending transport.
// Every wait (connect, write, read) also watches the connection's die
// event, so ForceDisconnect from another thread ends it at once; the socket
// itself stays open until the connection is destroyed.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "platform/zbLocalSocket.h"
#include "platform/zbSystem.h"
#include "transport/zbtnNamedPipeTransport.h"

TzbNamedPipeClientConnection::TzbNamedPipeClientConnection(TzbBasePooledTransport* aTransport)
    : TzbBaseClientConnection(aTransport), npccIn(aTransport->MaxMessageSize()) {}

TzbNamedPipeClientConnection::~TzbNamedPipeClientConnection() {
  zbCloseHandleAndInvalidate(npccHandle);
  try {
    zbSetEventCloseAndNil(npccDieEvent);
  } catch (const Exception&) {
  }
}

void TzbNamedPipeClientConnection::Initialize() {
  std::string host;
  std::string server;
  zbnpSplitServerName(bcTransport->ServerName(), host, server);
  // Pipes of other machines would need a network redirector.
  if (host != ".") throw EzbBaseException(int64_t{zbErr::CannotConnect});
  npccDieEvent = zbLocalCreateDieEvent();
  if (npccDieEvent < 0) zbnpRaiseOSError(ClassName(), errno);
  const std::string name = zbnpPipeName(".", bcTransport->Port(), server);
  const std::vector<std::string> folders = zbLocalSearchFolders();
  int error = ENOENT;
  for (size_t i = 0; i < folders.size(); ++i) {
    std::string path;
    error = zbLocalObjectPath(name, folders[i], path);
    if (error != 0) break;
    error = zbLocalConnect(path, bcTransport->Timeout(), npccDieEvent, npccHandle);
    if (error == 0) {
      npccPath = path;
      return;
    }
    // Nobody there: the next folder may hold the server.
    if (error != ENOENT && error != ECONNREFUSED) break;
  }
  zbnpRaiseOSError(ClassName(), error);
}

void TzbNamedPipeClientConnection::DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                           TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                           uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize,
                                           const void* aBuffer, uint32_t aBufferSize) {
  const uint32_t bodyLength = aBuffer ? aBufferSize : 0;
  TzbMessageFrame frame;
  zbFrameMessage(frame, zbHeaderVersion, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                 aCompressType, aUncompressedSize, bodyLength);
  frame.Header.bhParts = zbnpPartCount(frame.Header.bhLength);
  frame.HeaderBytes = zbEncodeHeader(frame.Header);
  const int error = zbnpWriteParts(npccHandle, frame, static_cast<const uint8_t*>(aBuffer), bodyLength, npccDieEvent);
  if (error == 0) return;
  if (error == ECANCELED || WasForcedToDisconnect()) zbRaiseAbort();
  zbnpRaiseOSError(ClassName(), error);
}

void TzbNamedPipeClientConnection::WaitWithNetIdle() {
  // With OverlappedClient a thread's net-idle handler runs after every
  // slice of the wait for the answer.
  if (!bcTransport->OverlappedClient()) return;
  TzbNetIdleEvent idle;
  uint32_t interval = 0;
  uint32_t mask = 0;
  while (TzbBasePooledTransport::GetNetIdle(idle, interval, mask) && interval != 0) {
    // Data, the die event or an error: the read that follows tells which.
    if (zbLocalWait(npccHandle, POLLIN, npccDieEvent, static_cast<int>(interval)) != -1) return;
    idle(this, nullptr);
  }
}

void TzbNamedPipeClientConnection::ReadMessage() {
  WaitWithNetIdle();
  const int error = zbnpReadParts(npccHandle, npccIn, npccDieEvent);
  if (error == 0) return;
  if (error == ECANCELED || WasForcedToDisconnect()) zbRaiseAbort();
  if (error == EPROTO) throw EzbBaseException(int64_t{zbErr::LostCommunication});
  zbnpRaiseOSError(ClassName(), error);
}

uint64_t TzbNamedPipeClientConnection::Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) {
  ReadMessage();
  aHeader = npccIn.Header();
  const uint64_t rest = npccIn.RestLength();
  if (rest > 0) std::memcpy(aBuffer.Reserve(rest), npccIn.Rest(), static_cast<size_t>(rest));
  npccIn.Reset();
  return rest;
}

void TzbNamedPipeClientConnection::Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  ReadMessage();
  struct TReset {
    TzbPipeMessageAssembler& In;
    ~TReset() { In.Reset(); }
  } reset{npccIn};
  const uint64_t rest = npccIn.RestLength();
  bcTransport->btDeliverAnswer(npccIn.Header(), rest > 0 ? npccIn.Rest() : nullptr, rest, aReplyCallback,
                               aReplyCookie);
}

void TzbNamedPipeClientConnection::Read(const TzbMessageReceived& aMessageReceived) {
  // A read ended by the die event raises the silent abort, which ends the
  // callback thread's loop.
  ReadMessage();
  struct TReset {
    TzbPipeMessageAssembler& In;
    ~TReset() { In.Reset(); }
  } reset{npccIn};
  const uint64_t rest = npccIn.RestLength();
  aMessageReceived(this, npccIn.Header(), rest > 0 ? npccIn.Rest() : nullptr, rest);
}

void TzbNamedPipeClientConnection::ForceDisconnect() {
  MarkForcedDisconnect();
  zbLocalSetDieEvent(npccDieEvent);
}
