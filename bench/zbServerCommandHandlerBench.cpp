// The command handler's BLOB read over loopback TCP.
//
// A client reads a BLOB of 1 MiB with one 2197 request through a Winsock
// transport, the server's command handler and the real engine; the server
// sends the reply raw, at zlib levels 1, 6 and 9, and run-length encoded
// (the server answers with the compress type the client's requests carry).
// Against it: the raw echo server with the same 32-byte framing, sending
// 1 MiB back, which does nothing but frame. The ratio of the two is what
// the transports, the handler and the engine cost for a large reply.
//
// The BLOB is text-like (numbered lines), so that the compressors have
// something to find.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbRawEchoServer.h"
#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "transport/zbllTransport.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

constexpr int32_t kBlobSize = 1 << 20;
constexpr int32_t kDataField = 1;

uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) zbBench::Fail("bind");
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// The client's handler: the client never serves requests.
class TClientHandler : public TzbBaseCommandHandler {
 public:
  TClientHandler() : TzbBaseCommandHandler(nullptr) { SetName("BenchClientHandler"); }
  TGUID bchGetServerGuid() override { return TGUID(); }
  std::string bchGetServerName() override { return {}; }
  uint32_t bchAddSession(TzbBaseTransport*, const std::string&, const std::string&, const std::string&, uint32_t,
                         int32_t, TzbSessionID&, int32_t&) override {
    return zbErr::NotSupported;
  }
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID) override { return 0; }
  void bchSessionFailed(TzbBaseTransport*, TzbSessionID) override {}
  void bchProcess(TzbDataMessage&) override {}
};

struct TReply {
  TzbMsgID MsgID = 0;
  uint32_t Error = 1;
  std::vector<uint8_t> Data;
};

void OnReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie) {
  auto* reply = static_cast<TReply*>(aCookie);
  reply->MsgID = aMsgID;
  reply->Error = aErrorCode;
  const auto* bytes = static_cast<const uint8_t*>(aData);
  reply->Data.assign(bytes, bytes + (bytes && aLength > 0 ? aLength : 0));
}

std::vector<uint8_t> Values(const std::function<void(TzbWriter&)>& aWrite) {
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    aWrite(writer);
    writer.FlushBuffer();
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(bytes, bytes + stream.Size());
}

// A started engine with table "Blobs" (Id, Data) on a folder of its own,
// a listening Winsock transport with the command handler, and a logged-on
// client whose cursor holds a BLOB of kBlobSize bytes.
class TWorld {
 public:
  TWorld() : fDir(zbBench::TempDir("zbServerCommandHandlerBench")) {
    fEngine = zbBench::StartEngine(fDir);
    BuildTable();

    fHandler = std::make_unique<TzbServerCommandHandler>(nullptr);
    fHandler->SetName("BenchCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    const uint16_t port = FreePort();
    Server = std::make_unique<TzbWinsockTransport>(nullptr);
    Server->SetName("BenchServer");
    Server->SetMode(zbtmListen);
    Server->SetServerName("BenchServer");
    Server->SetPort(port);
    Server->SetCommandHandler(fHandler.get());
    TStringList addresses;
    addresses.Add("127.0.0.1");
    Server->SetListenAddresses(addresses);
    Server->SetActive(true);

    fClient = std::make_unique<TzbWinsockTransport>(nullptr);
    fClient->SetName("BenchClient");
    fClient->SetMode(zbtmSend);
    fClient->SetServerName("BenchServer@127.0.0.1");
    fClient->SetPort(port);
    fClient->SetHeartbeatInterval(0);
    fClient->SetCommandHandler(&fClientHandler);
    fClient->SetActive(true);
    int32_t serverVersion = 0;
    if (fClient->EstablishConnection(0, "bench", "bench", 60000, zbVersionNumber, serverVersion, fSession) != 0)
      zbBench::Fail("logon");
    OpenCursorWithBlob();
  }
  ~TWorld() {
    fClient.reset();
    Server.reset();
    fHandler.reset();
    fEngine->SetActive(false);
    fEngine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

  TReply Request(TzbMsgID aMsgID, const std::vector<uint8_t>& aBody) {
    TReply reply;
    fClient->Request(0, fSession, 0, aMsgID, 0, aBody.empty() ? nullptr : aBody.data(),
                     static_cast<int32_t>(aBody.size()), OnReply, &reply);
    return reply;
  }
  // 2197 of the whole BLOB.
  std::vector<uint8_t> ReadRequest() const {
    return Values([&](TzbWriter& w) {
      w.WriteInteger(fCursor);
      w.WriteInteger(kDataField);
      w.WriteInteger(fBlobNr);
      w.WriteInteger(0);
      w.WriteInteger(kBlobSize);
      w.WriteBoolean(false);
    });
  }

  // The compression the client asks for its replies.
  void SetCompressType(uint8_t aCompressType) { fClient->SetCompressType(aCompressType); }

  std::unique_ptr<TzbWinsockTransport> Server;
  std::vector<uint8_t> Content;

 private:
  void BuildTable() {
    TzbAbstractSession* session = nullptr;
    TzbServerDatabase* database = zbBench::OpenDatabase(*fEngine, fDir, 60000, &session, "builder");
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("Id", "", zbtInt32, 0, 0, false);
    fields->AddField("Data", "", zbtBlob, 0, 0, false);
    if (!dict.BlobDescriptor()) dict.AddBlobDescriptor();
    if (database->Folder()->sfTableBuild(false, "Blobs", "", false, &dict, tsPersistent) != 0)
      zbBench::Fail("build");
    session->Close();
  }

  void OpenCursorWithBlob() {
    TReply reply = Request(290, Values([&](TzbWriter& w) {
                             w.WriteString("Path");
                             w.WriteString(fDir);
                             w.WriteInteger(0);
                             w.WriteInteger(omReadWrite);
                             w.WriteInteger(smShared);
                             w.WriteInteger(60000);
                           }));
    if (reply.Error != 0) zbBench::Fail("290");
    int32_t databaseID = 0;
    {
      TzbStaticMemoryStream stream(reply.Data.data(), static_cast<int32_t>(reply.Data.size()));
      TzbReader reader(stream);
      if (!reader.ReadBoolean()) zbBench::Fail("290 reply");
      reader.ReadInteger();
      databaseID = reader.ReadInteger();
    }
    reply = Request(562, Values([&](TzbWriter& w) {
                      w.WriteInteger(databaseID);
                      w.WriteString("Blobs");
                      w.WriteWideString(u"");
                      w.WriteInteger(omReadWrite);
                      w.WriteInteger(smShared);
                      w.WriteInteger(60000);
                    }));
    if (reply.Error != 0) zbBench::Fail("562");
    {
      TzbStaticMemoryStream stream(reply.Data.data(), static_cast<int32_t>(reply.Data.size()));
      TzbReader reader(stream);
      fCursor = reader.ReadInteger();
    }
    reply = Request(2193, Values([&](TzbWriter& w) {
                      w.WriteInteger(fCursor);
                      w.WriteInteger(kDataField);
                    }));
    if (reply.Error != 0 || reply.Data.size() != sizeof(fBlobNr)) zbBench::Fail("2193");
    std::memcpy(&fBlobNr, reply.Data.data(), sizeof(fBlobNr));

    std::string text;
    for (int32_t line = 0; text.size() < static_cast<size_t>(kBlobSize); ++line)
      text += "line " + std::to_string(line) + ": customer " + std::to_string(line * 7919 % 100003) + " ordered " +
              std::to_string(line % 97) + " items\n";
    Content.assign(text.begin(), text.begin() + kBlobSize);
    std::vector<uint8_t> write = Values([&](TzbWriter& w) {
      w.WriteInteger(fCursor);
      w.WriteInteger(kDataField);
      w.WriteInteger(fBlobNr);
      w.WriteInteger(0);
      w.WriteInteger(kBlobSize);
    });
    write.insert(write.end(), Content.begin(), Content.end());
    if (Request(2198, write).Error != 0) zbBench::Fail("2198");
  }

  std::string fDir;
  std::unique_ptr<TzbServerEngine> fEngine;
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  TClientHandler fClientHandler;
  std::unique_ptr<TzbWinsockTransport> fClient;
  TzbSessionID fSession = 0;
  int32_t fCursor = 0;
  int64_t fBlobNr = 0;
};

TWorld& World() {
  static TWorld* sWorld = new TWorld();  // lives as long as the program
  return *sWorld;
}

zbBench::TRawEchoServer& EchoServer() {
  static zbBench::TRawEchoServer server;
  static const uint16_t port = server.Start();
  (void)port;
  return server;
}

void BM_RawEchoOneMebibyte(benchmark::State& aState) {
  zbBench::TRawEchoClient client(EchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize + kBlobSize);
  std::vector<uint8_t> answer;
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  if (answer.size() != request.size()) zbBench::Fail("the echo differs from the request");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * kBlobSize);
}
BENCHMARK(BM_RawEchoOneMebibyte)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arg: the server's compress type (0 none, 1 to 9 zlib levels, 10 run-length).
void BM_CommandBlobRead2OneMebibyte(benchmark::State& aState) {
  TWorld& world = World();
  world.SetCompressType(static_cast<uint8_t>(aState.range(0)));
  const std::vector<uint8_t> request = world.ReadRequest();
  TReply reply;
  for (auto _ : aState) {
    reply = world.Request(2197, request);
    if (reply.Error != 0 || reply.Data.size() != static_cast<size_t>(kBlobSize)) zbBench::Fail("2197");
  }
  if (reply.Data != world.Content) zbBench::Fail("the BLOB read back differs");
  world.SetCompressType(0);
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * kBlobSize);
}
BENCHMARK(BM_CommandBlobRead2OneMebibyte)
    ->Arg(0)->Arg(1)->Arg(6)->Arg(9)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
