#pragma once
// The shared-memory transport: the pooled transport for clients on the
// server's machine. Each connection is a pair of shared-memory sections, one
// per direction; a listening server publishes a listener section named after
// its port and server name, a client writes the name of its own receiving
// section there and gets back the name of the server's receiving section for
// the connection.
//
// Messages keep the 32-byte header and the message types of the pooled
// transport. They cross the 65,536-byte sections in pieces: piece 1 holds the
// header, the error block (if any) and as much body as fits; each further
// piece the next min(rest, 65,536) body bytes at offset 0. bhParts is
// bhLength / 65,536 rounded up, bhLength the header, block and body.
//
// What a reader trusts of a peer's piece: nothing before it is checked.
//   1. The header is copied out of the view and checked once: bhLength lies
//      between 32 and MaxMessageSize (the server: MaxLogonMessageSize while
//      the client has not logged on) and bhParts is exactly the piece count
//      bhLength gives, else the connection closes before anything is
//      allocated.
//   2. The bytes are copied out of the view before anything reads them, so
//      the peer cannot change them while they are checked.
//   3. A name in the listener section is taken only within the view and only
//      in the form a client writes: prefix + "TzbSharedMemoryServer_" +
//      digits + "_" + digits.
//
// Object names (P the name prefix, p the port, S the server name):
//   listener existence mutex  P + "zbSharedMemoryTransport_" + p + "_" + S + "_Mutex"
//   listener section          base P + "zbSharedMemoryTransport_" + p + "_" + S + "_SharedMemory"
//   receiving sections        base P + "TzbSharedMemoryServer_" + pid + "_" + address
//   dictionary                see transport/zbsmSharedMemoryDictionary.h
//
// Server connection states:
//
//   Inactive --worker: SendServerName--> Reading --SetAsCallback--> Callback
//   Reading --each message: btMessageReceived on the worker--> Reading
//   any --section disconnected, bad message, ForceDisconnect--> closed once
//        (both sections disconnected, record left, creator's hold dropped)

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transport/zbptBasePooledTransport.h"
#include "transport/zbsmSharedMemory.h"

class TzbSharedMemoryDictionary;
class TzbSharedMemoryServerListenThread;
class TzbSharedMemoryNamedMutex;

enum TzbSharedMemTransportScope : uint8_t { smtsGlobal = 0, smtsLocal = 1, smtsAuto = 2 };
enum TzbSharedMemoryServerState : uint8_t { smsInactive = 0, smsReading = 1, smsCallback = 2 };

inline constexpr uint32_t zbsmPieceSize = 65536;
// The body bytes piece 1 holds behind the header when there is no error block.
inline constexpr uint32_t zbsmFirstPieceRoom = zbsmPieceSize - zbHeaderSize;
// How long a client waits for its turn on the listener section.
inline constexpr uint32_t zbsmAnnounceTimeout = 2000;

// --- Message pieces and names (no kernel objects: the fuzzers feed them) -----

// bhLength / 65,536 rounded up.
inline uint32_t zbsmPieceCount(uint64_t aLength) noexcept {
  return static_cast<uint32_t>((aLength + zbsmPieceSize - 1) / zbsmPieceSize);
}
// Invariant 1 of the readers.
bool zbsmFirstPieceValid(const TzbBaseHeader& aHeader, uint64_t aMaxMessageSize) noexcept;

// Writes one message into aSection (the Write arguments of a connection):
// piece 1 with header, error block and the body's start, then the rest of
// the body piece by piece. aVersion 0 carries no error block; a block that
// would not fit piece 1 is cut to fit.
void zbsmWriteMessage(TzbSharedMemoryClient& aSection, uint8_t aVersion, TzbTransportID aTransportID,
                      TzbSessionID aSessionID, TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                      uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize, const void* aBuffer,
                      uint32_t aBufferSize);

// Hands the reader the next piece of a message (the first call the first
// piece), giving back the one before; the view holds zbsmPieceSize bytes.
using TzbsmNextPiece = std::function<const uint8_t*()>;
// Reads one message piece by piece: its header, and the bytes after the
// header copied into aRest (answers their count). A first piece that breaks
// invariant 1 raises 11276 before anything is allocated.
uint64_t zbsmAssembleMessage(const TzbsmNextPiece& aNextPiece, uint64_t aMaxMessageSize, TzbBaseHeader& aHeader,
                             TzbMessageBuffer& aRest);

// The client section name at the start of a listener view (8-bit text ended
// by a zero byte within aSize bytes) when it has the form a client writes
// for prefix aPrefix; else empty.
std::string zbsmParseClientSectionName(const uint8_t* aView, size_t aSize, const std::string& aPrefix);

// --- The transport -------------------------------------------------------------

class TzbSharedMemoryTransport : public TzbBasePooledTransport {
  ZB_CLASS(TzbSharedMemoryTransport, TzbBasePooledTransport)

 public:
  // Port 16000.
  explicit TzbSharedMemoryTransport(TComponent* aOwner);
  ~TzbSharedMemoryTransport() override;

  static std::string ProtocolName() { return "sm"; }
  // Whether shared-memory objects can be made here (a 64 KB probe).
  bool Supported() override;

  TzbSharedMemTransportScope TransportScope() const noexcept { return smtpTransportScope; }
  // Requires the transport inactive.
  void SetTransportScope(TzbSharedMemTransportScope aValue);
  // "Global\" or "Local\" by the scope; smtsAuto is Global.
  std::string GetNamePrefix() const;
  TzbGetNamePrefix NamePrefixFunction() const;
  TzbSharedMemoryMutexOwner* MutexOwner() const noexcept { return smtpMutexOwner.get(); }

  std::string GetName() override { return "SharedMemory"; }
  // "shared memory <listener name>" while listening.
  std::string ListeningOn() override;
  std::string btConnectionsCaption() override { return "SharedMemory Sections"; }
  TzbBaseClientConnection* btCreateClientConnection() override;
  // The names of the dictionary of this prefix and port (aTimeOut unused).
  void GetServerNames(TStringList& aList, uint32_t aTimeOut) override;
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) override;

  // Listen thread: a client announced its receiving section aName.
  void AcceptConnection(const std::string& aName);
  // Client connections: writes aName into the listener section under the
  // existence mutex.
  void AnnounceClient(const std::string& aName);

 protected:
  void scStarting() override;
  void scStopping() override;

 private:
  void StartListening();
  void StartSending();

  TzbSharedMemTransportScope smtpTransportScope = smtsGlobal;
  TzbSharedMemoryServerListenThread* smtpListener = nullptr;
  std::unique_ptr<TzbSharedMemoryDictionary> smtpDictionary;
  std::unique_ptr<TzbSharedMemoryNamedMutex> smtpConnectMutex;
  std::unique_ptr<TzbSharedMemoryClient> smtpConnectClient;
  std::unique_ptr<TzbSharedMemoryMutexOwner> smtpMutexOwner;
};

// Takes the names clients write into the listener section and accepts them.
class TzbSharedMemoryServerListenThread : public TzbInitThread {
  ZB_CLASS(TzbSharedMemoryServerListenThread, TzbInitThread)

 public:
  explicit TzbSharedMemoryServerListenThread(TzbSharedMemoryTransport* aTransport);
  ~TzbSharedMemoryServerListenThread() override;

  // Disconnects the listener section, terminates and waits.
  void Shutdown();

 protected:
  // Creates the existence mutex ("already exists" when another listener of
  // this prefix, port and name is there) and the listener section.
  void DoBeforeExecute() override;
  void InnerExecute() override;

 private:
  TzbSharedMemoryTransport* const smsltTransport;
  std::unique_ptr<TzbSharedMemoryServer> smsltServer;
  std::unique_ptr<TzbSharedMemoryNamedMutex> smsltMutex;
};

// The listening side of one connection: reads requests from its own section
// on a worker, writes into the client's section.
class TzbSharedMemoryServerConnection : public TzbBaseServerConnection {
  ZB_CLASS(TzbSharedMemoryServerConnection, TzbBaseServerConnection)

 public:
  // Takes the two linked sections: aServer its own receiving section,
  // aClient the client's. The transport opens them first, so that a failure
  // leaves nothing registered.
  TzbSharedMemoryServerConnection(TzbSharedMemoryTransport* aTransport, std::unique_ptr<TzbSharedMemoryServer> aServer,
                                  std::unique_ptr<TzbSharedMemoryClient> aClient);
  ~TzbSharedMemoryServerConnection() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  std::string RemoteAddressText() override;
  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
               uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override;
  uint64_t Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) override;
  void Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  // Reads one message and hands it to aMessageReceived.
  void Read(const TzbMessageReceived& aMessageReceived);
  void ForceDisconnect() override;
  void SetAsCallback() override;
  void IoCompleted(uintptr_t aBytes, uint32_t aError) override;
  // Writes the own section's name into the client's section.
  void SendServerName();

  TzbSharedMemoryServerState State() const noexcept { return smscState.load(std::memory_order_acquire); }

 private:
  // Once: both sections disconnected, the record left, the creator's hold
  // dropped (the caller still holds the connection).
  void Close();

  std::unique_ptr<TzbSharedMemoryServer> smscServer;
  std::unique_ptr<TzbSharedMemoryClient> smscClient;
  std::atomic<TzbSharedMemoryServerState> smscState{smsInactive};
};

// The sending side of one connection.
class TzbSharedMemoryClientConnection : public TzbBaseClientConnection {
  ZB_CLASS(TzbSharedMemoryClientConnection, TzbBaseClientConnection)

 public:
  explicit TzbSharedMemoryClientConnection(TzbSharedMemoryTransport* aTransport);
  ~TzbSharedMemoryClientConnection() override;

  void BeforeDestruction() override;
  // Creates its receiving section, announces it and links with the server's.
  void Initialize() override;
  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
               uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override;
  uint64_t Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) override;
  void Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void Read(const TzbMessageReceived& aMessageReceived) override;
  void ForceDisconnect() override;

 private:
  bool smccUseNetIdle = false;
  std::unique_ptr<TzbSharedMemoryServer> smccServer;
  std::unique_ptr<TzbSharedMemoryClient> smccClient;
};
