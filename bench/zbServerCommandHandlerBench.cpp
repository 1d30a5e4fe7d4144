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

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "bench/zbRawEchoServer.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "transport/zbllTransport.h"

namespace {

constexpr int32_t kBlobSize = 1 << 20;
constexpr int32_t kDataField = 1;

using zbBench::TReply;
using zbBench::TValues;

// A started engine with table "Blobs" (Id, Data) on a folder of its own,
// a listening Winsock transport with the command handler, and a logged-on
// client whose cursor holds a BLOB of kBlobSize bytes.
class TWorld : public zbBench::TCommandServer {
 public:
  TWorld() : TCommandServer("zbServerCommandHandlerBench") {
    Start(512);
    BuildTable();
    Serve();
    fClient = std::make_unique<zbBench::TTcpClient>("BenchClient", "Bench", fPort, "bench", "bench", 60000);
    OpenCursorWithBlob();
  }

  TReply Request(TzbMsgID aMsgID, const std::vector<uint8_t>& aBody) { return fClient->Request(aMsgID, aBody); }
  // 2197 of the whole BLOB.
  std::vector<uint8_t> ReadRequest() const {
    return TValues().Integer(fCursor).Integer(kDataField).Integer(fBlobNr).Integer(0).Integer(kBlobSize)
        .Boolean(false).Get();
  }

  // The compression the client asks for its replies.
  void SetCompressType(uint8_t aCompressType) { fClient->Transport().SetCompressType(aCompressType); }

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
    fCursor = fClient->OpenCursor(fClient->OpenDatabase(fDir, 60000), "Blobs", omReadWrite, 60000);
    TReply reply = Request(2193, TValues().Integer(fCursor).Integer(kDataField).Get());
    if (reply.Error != 0 || reply.Data.size() != sizeof(fBlobNr)) zbBench::Fail("2193");
    std::memcpy(&fBlobNr, reply.Data.data(), sizeof(fBlobNr));

    std::string text;
    for (int32_t line = 0; text.size() < static_cast<size_t>(kBlobSize); ++line)
      text += "line " + std::to_string(line) + ": customer " + std::to_string(line * 7919 % 100003) + " ordered " +
              std::to_string(line % 97) + " items\n";
    Content.assign(text.begin(), text.begin() + kBlobSize);
    std::vector<uint8_t> write =
        TValues().Integer(fCursor).Integer(kDataField).Integer(fBlobNr).Integer(0).Integer(kBlobSize).Get();
    write.insert(write.end(), Content.begin(), Content.end());
    if (Request(2198, write).Error != 0) zbBench::Fail("2198");
  }

  std::unique_ptr<zbBench::TTcpClient> fClient;  // goes before the server
  int32_t fCursor = 0;
  int64_t fBlobNr = 0;
};

TWorld& ServerCommandHandlerWorld() {
  static TWorld* sWorld = new TWorld();  // lives as long as the program
  return *sWorld;
}

void BM_RawEchoOneMebibyte(benchmark::State& aState) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize + kBlobSize);
  std::vector<uint8_t> answer;
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  if (answer.size() != request.size()) zbBench::Fail("the echo differs from the request");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * kBlobSize);
}
BENCHMARK(BM_RawEchoOneMebibyte)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arg: the server's compress type (0 none, 1 to 9 zlib levels, 10 run-length).
void BM_CommandBlobRead2OneMebibyte(benchmark::State& aState) {
  TWorld& world = ServerCommandHandlerWorld();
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
