// BLOB requests with the real engine behind the pooled transport over the
// test medium: a client writes a BLOB of 1 MiB with 2198 and reads it back
// with 2197 in pieces of 64 KiB; a file name sent with 914 or 2194 reaches
// the table's BLOB engine, whose rules decide whether the server may open
// that file.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdBookmarkHandling.h"
#include "storage/zbsrBlobEngineBase.h"
#include "tests/command/zbCommandTestHarness.h"
#include "tests/engine/zbsrBlobTestSupport.h"
#include "tests/transport/zbptTestMedium.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zbCommandFake::TFixed;
using zbCommandFake::TReplyReader;
using zbCommandFake::TValues;

// Puts a client and a server on one in-memory network in front of the engine of the base fixture.
// SetUp logs on and opens the table "Blobs", and the tests then share that session and cursor
// through Request and fCursor.
class BlobCommandIntegration : public zbBlobTest::TBlobCursorTest {
 protected:
  void SetUp() override {
    TBlobCursorTest::SetUp();
    if (HasFatalFailure()) return;
    fHandler.reset(new TzbServerCommandHandler(nullptr));
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    fServer.reset(new zbTestMedium::TTestPooledTransport(fNetwork, zbtmListen, "Server"));
    fServer->SetWatchdogInterval(0);
    fServer->SetCommandHandler(fHandler.get());
    // The server must be running before the client logs on below.
    fServer->SetActive(true);
    ASSERT_EQ(fServer->State(), zbsStarted);
    fClientHandler.reset(new zbTestMedium::TTestHandler("ClientHandler"));
    fClient.reset(new zbTestMedium::TTestPooledTransport(fNetwork, zbtmSend, "Client"));
    fClient->SetCommandHandler(fClientHandler.get());
    fClient->SetHeartbeatInterval(0);
    fClient->SetActive(true);
    int32_t serverVersion = 0;
    // Stores the session id that Request sends with each message, so it has to precede the first
    // Request.
    ASSERT_EQ(fClient->EstablishConnection(0, "alice", "secret", 10000, zbVersionNumber, serverVersion, fSession), 0u);
    // 290 by path, then 562 on the BLOB table.
    auto reply = Request(290, TValues().String("Path").String(fTemp.Path()).Integer(0).Integer(omReadWrite)
                                  .Integer(smShared).Integer(10000));
    ASSERT_EQ(reply.ErrorCode, 0u);
    TReplyReader database(reply.Data);
    ASSERT_TRUE(database->ReadBoolean());
    // Skips the transaction context's id, which stands before the database id. Without this read
    // the next one would return the wrong number.
    database->ReadInteger();
    const int32_t databaseID = database->ReadInteger();
    reply = Request(562, TValues().Integer(databaseID).String("Blobs").WideString(u"").Integer(omReadWrite)
                             .Integer(smShared).Integer(10000));
    ASSERT_EQ(reply.ErrorCode, 0u);
    fCursor = TReplyReader(reply.Data)->ReadInteger();
    ASSERT_NE(fCursor, 0);
  }
  void TearDown() override {
    // Both settings are made through free functions and not on the fixture's objects, so a test
    // that switched file BLOBs on would pass that on to the next one. Resetting them here also
    // covers a test that stopped halfway.
    zbSetFileBlobsEnabled(false);
    zbSetFileBlobRoots({});
    // Each transport goes before the handler it points to, and the client before the server.
    fClient.reset();
    fClientHandler.reset();
    fServer.reset();
    fHandler.reset();
    TBlobCursorTest::TearDown();
  }

  // Returns the reply without judging it, so tests can ask for refusals as well as for successes.
  zbTestMedium::TTestReply Request(TzbMsgID aMsgID, const Bytes& aBody) {
    return zbTestMedium::zbTestRequest(*fClient, aMsgID, aBody, fSession);
  }
  // Gives 0 for a reply of any other size than eight bytes. A test that requires a number other
  // than 0 thereby rejects both a malformed reply and a refused BLOB.
  static int64_t BlobNrOf(const zbTestMedium::TTestReply& aReply) {
    int64_t blobNr = 0;
    if (aReply.Data.size() == sizeof(blobNr)) std::memcpy(&blobNr, aReply.Data.data(), sizeof(blobNr));
    return blobNr;
  }

  // Declared before the transports that are constructed with it, so it is destroyed after them.
  zbTestMedium::TTestNetwork fNetwork;
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  std::unique_ptr<zbTestMedium::TTestPooledTransport> fServer;
  std::unique_ptr<zbTestMedium::TTestHandler> fClientHandler;
  std::unique_ptr<zbTestMedium::TTestPooledTransport> fClient;
  TzbSessionID fSession = 0;
  int32_t fCursor = 0;
};

TEST_F(BlobCommandIntegration, AOneMebibyteBlobWrittenWith2198ReadsBackIdenticallyIn64KiBPiecesWith2197) {
  constexpr int32_t kSize = 1 << 20;
  // The BLOB is an exact multiple of this, 1048576 / 65536 = 16 pieces, which is why the loop may
  // demand a full piece from every read.
  constexpr int32_t kPiece = 64 << 10;
  Bytes content(kSize);
  // The product alone would repeat every 256 bytes and hide pieces returned in the wrong order.
  // The shifted part changes every 512 bytes: byte 0 is 0, while byte 65536, the first of the
  // second piece, is 128. The largest product is about 137 million and fits in 32 bits.
  for (int32_t i = 0; i < kSize; ++i) content[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 131) ^ (i >> 9));

  auto reply = Request(2193, TValues().Integer(fCursor).Integer(zbBlobTest::kData));
  ASSERT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(reply.Data.size(), 8u);
  const int64_t blobNr = BlobNrOf(reply);
  ASSERT_NE(blobNr, 0);

  // One request: the values, then the 1 MiB right behind them.
  Bytes write = TValues().Integer(fCursor).Integer(zbBlobTest::kData).Int64(blobNr).Integer(0).Integer(kSize);
  write.insert(write.end(), content.begin(), content.end());
  reply = Request(2198, write);
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_TRUE(reply.Data.empty());

  reply = Request(2202, TValues().Integer(fCursor).Integer(zbBlobTest::kData).Int64(blobNr).Boolean(false));
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, TFixed().U32(kSize).Get());

  Bytes readBack;
  for (int32_t offset = 0; offset < kSize; offset += kPiece) {
    reply = Request(2197, TValues().Integer(fCursor).Integer(zbBlobTest::kData).Int64(blobNr).Integer(offset)
                              .Integer(kPiece).Boolean(false));
    ASSERT_EQ(reply.ErrorCode, 0u) << offset;
    ASSERT_EQ(reply.Data.size(), static_cast<size_t>(kPiece)) << offset;
    readBack.insert(readBack.end(), reply.Data.begin(), reply.Data.end());
  }
  EXPECT_TRUE(readBack == content);
  // Past the end: nothing more, and a length of 2^31 - 1 costs only what is there.
  reply = Request(2197, TValues().Integer(fCursor).Integer(zbBlobTest::kData).Int64(blobNr).Integer(kSize - 3)
                            .Integer(0x7FFFFFFF).Boolean(false));
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, Bytes(content.end() - 3, content.end()));
  // The older read: the count in front.
  reply = Request(917, TFixed().U32(static_cast<uint32_t>(fCursor)).I64(blobNr).U32(5).U32(0xFFFFFFFF));
  ASSERT_EQ(reply.ErrorCode, 0u);
  ASSERT_EQ(reply.Data.size(), static_cast<size_t>(4 + kSize - 5));
  EXPECT_EQ(Bytes(reply.Data.begin(), reply.Data.begin() + 4), TFixed().U32(kSize - 5).Get());
  EXPECT_TRUE(std::equal(reply.Data.begin() + 4, reply.Data.end(), content.begin() + 5));
}

TEST_F(BlobCommandIntegration, AFileNameFromTheClientIsRefusedByTheBlobEnginesRules) {
  fHandler->SetEventLog(nullptr);
  // Outside the table's folder: a file with known bytes, and a name that
  // does not exist.
  TTempFolder outside("zbBlobOutside");
  const std::string secret = outside.Path() + "/secret.txt";
  const std::string absent = outside.Path() + "/absent.blob";
  {
    std::ofstream out(secret, std::ios::binary);
    out << "top secret";
  }
  // Lists the folder anew at each call. At first it holds secret.txt alone, so a file created
  // under the absent name would show up as a second entry.
  const auto folderEntries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outside.Path()))
      names.push_back(entry.path().filename().string());
    return names;
  };
  const std::vector<std::string> before = folderEntries();
  // 4096 is more than the ten bytes in the file, so a permitted read returns the whole content.
  const auto read2197 = [&](int64_t aBlobNr) {
    return Request(2197, TValues().Integer(fCursor).Integer(zbBlobTest::kData).Int64(aBlobNr).Integer(0)
                             .Integer(4096).Boolean(false));
  };

  // File BLOBs are off by default: neither form creates one, and the
  // engine's text travels with the code.
  for (const std::string& name : {secret, absent}) {
    // The older form has no field number, while 2194 below names the field. Both must be refused
    // alike.
    auto reply = Request(914, TFixed().U32(static_cast<uint32_t>(fCursor)).ShortString(name));
    EXPECT_EQ(reply.ErrorCode, zbErr::FileBlobOpenFailed) << name;
    EXPECT_EQ(zbCursorTest::LastConvertedText().rfind("File BLOBs are switched off", 0), 0u)
        << zbCursorTest::LastConvertedText();
    // A refusal still carries an eight-byte number, and it is 0, so no BLOB can be addressed with
    // it.
    EXPECT_EQ(reply.Data, Bytes(8, 0)) << name;
    reply = Request(2194, TValues().Integer(fCursor).Integer(zbBlobTest::kData).String(name));
    EXPECT_EQ(reply.ErrorCode, zbErr::FileBlobOpenFailed) << name;
    EXPECT_EQ(zbCursorTest::LastConvertedText().rfind("File BLOBs are switched off", 0), 0u)
        << zbCursorTest::LastConvertedText();
    EXPECT_EQ(reply.Data, Bytes(8, 0)) << name;
  }
  EXPECT_EQ(folderEntries(), before);

  // Switched on, the name is kept, but one outside the allowed folders is
  // never opened: its length and its bytes answer 15440 and nothing of the
  // file.
  zbSetFileBlobsEnabled(true);
  auto reply = Request(2194, TValues().Integer(fCursor).Integer(zbBlobTest::kData).String(secret));
  ASSERT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
  const int64_t secretNr = BlobNrOf(reply);
  ASSERT_NE(secretNr, 0);
  reply = Request(914, TFixed().U32(static_cast<uint32_t>(fCursor)).ShortString(absent));
  ASSERT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
  const int64_t absentNr = BlobNrOf(reply);
  ASSERT_NE(absentNr, 0);
  // The existing and the absent file must give the same codes and the same data, so the replies do
  // not tell a client which of the two names exists.
  for (const int64_t blobNr : {secretNr, absentNr}) {
    reply = read2197(blobNr);
    EXPECT_EQ(reply.ErrorCode, zbErr::FileBlobOpenFailed) << blobNr;
    EXPECT_TRUE(reply.Data.empty()) << blobNr;
    reply = Request(917, TFixed().U32(static_cast<uint32_t>(fCursor)).I64(blobNr).U32(0).U32(4096));
    EXPECT_EQ(reply.ErrorCode, zbErr::FileBlobOpenFailed) << blobNr;
    EXPECT_TRUE(reply.Data.empty()) << blobNr;
    reply = Request(2202, TValues().Integer(fCursor).Integer(zbBlobTest::kData).Int64(blobNr).Boolean(false));
    EXPECT_EQ(reply.ErrorCode, zbErr::FileBlobOpenFailed) << blobNr;
    // The length request answers its four bytes even when it fails, here as zero, whereas the two
    // reads answer no data at all.
    EXPECT_EQ(reply.Data, Bytes(4, 0)) << blobNr;
  }
  EXPECT_EQ(folderEntries(), before);

  // Once its folder is allowed, the same BLOB reads the file: the refusal
  // above came from the rules, not from a name that could not be opened.
  zbSetFileBlobRoots({outside.Path()});
  reply = read2197(secretNr);
  EXPECT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
  EXPECT_EQ(std::string(reply.Data.begin(), reply.Data.end()), "top secret");
  // Reading a name that is not there creates nothing.
  EXPECT_EQ(read2197(absentNr).ErrorCode, zbErr::FileBlobOpenFailed);
  EXPECT_EQ(folderEntries(), before);
}

TEST_F(BlobCommandIntegration, ABlobNamedUnderAnotherFieldThanItWasCreatedForAnswers9999AndTheServerGoesOn) {
  auto reply = Request(2193, TValues().Integer(fCursor).Integer(zbBlobTest::kData));
  ASSERT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
  const int64_t blobNr = BlobNrOf(reply);
  ASSERT_NE(blobNr, 0);
  // Cursor and number are valid, and the field alone is wrong. The number by itself must not be
  // enough to reach a BLOB of another field.
  reply = Request(2195, TValues().Integer(fCursor).Integer(zbBlobTest::kExtra).Int64(blobNr));
  EXPECT_EQ(reply.ErrorCode, 9999u);
  EXPECT_NE(zbCursorTest::LastConvertedText().find("belongs to field"), std::string::npos)
      << zbCursorTest::LastConvertedText();
  EXPECT_TRUE(reply.Data.empty());
  // The BLOB is still there under its own field, and goes with it.
  reply = Request(2202, TValues().Integer(fCursor).Integer(zbBlobTest::kData).Int64(blobNr).Boolean(false));
  EXPECT_EQ(reply.ErrorCode, 0u);
  // Nothing has been written, so the length is 0. The code 0 beside it is what shows that the BLOB
  // survived the refused request.
  EXPECT_EQ(reply.Data, TFixed().U32(0).Get());
  EXPECT_EQ(Request(2195, TValues().Integer(fCursor).Integer(zbBlobTest::kData).Int64(blobNr)).ErrorCode, 0u);
}

TEST_F(BlobCommandIntegration, KeysShorterThanTheIndexKeyAreRefusedBeforeTheCursorReadsThem) {
  const auto cursorID = static_cast<uint32_t>(fCursor);
  // The key requests below are built for the key of ById, so the client's cursor has to be on that
  // index first.
  auto reply = Request(881, TFixed().U32(cursorID).ShortString("ById").I32(-1).Bool(false));
  ASSERT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
  uint32_t bookmarkSize = 0;
  // This cursor belongs to the fixture and is separate from the client's. It is switched to the
  // same index just to learn the size: a bookmark here is a header followed by the key, so the key
  // length is the difference.
  ASSERT_EQ(fPlain->SwitchToIndex("ById", -1, false), 0u);
  ASSERT_EQ(fPlain->sbcGetBookmarkSize(bookmarkSize), 0u);
  // Ensures a key of at least two bytes, so the shortened one is not empty and the refusal is
  // about a partial key.
  ASSERT_GT(bookmarkSize, zbBookmarkHeaderSize + 1);
  const Bytes key(bookmarkSize - zbBookmarkHeaderSize, 0);
  const Bytes shortKey(key.size() - 1, 0);
  const auto keyLen = static_cast<int32_t>(key.size());
  const auto shortLen = static_cast<int32_t>(shortKey.size());
  // The lengths stated in 886 and 887 agree with the bytes that follow, so the bodies themselves
  // are consistent and just the key is too short for the index. In 887 the first key is whole and
  // the second short, so checking the first alone would not be enough.
  const std::vector<std::pair<TzbMsgID, Bytes>> refused = {
      {883, TFixed().U32(cursorID).I32(1).I32(0).U8(skaGreaterEqual).Bool(true).Bytes(shortKey)},
      {886, TFixed().U32(cursorID).I32(1).I32(0).I32(shortLen).Bool(true).Bool(true).I32(1).I32(0).I32(0)
                .Bool(true).Bool(true).Bytes(shortKey)},
      {887, TFixed().U32(cursorID).I32(1).I32(0).I32(keyLen).Bool(true).I32(shortLen).Bool(true).Bytes(key)
                .Bytes(shortKey)},
  };
  for (const auto& [id, body] : refused) {
    reply = Request(id, body);
    // A refused 886 answers under its own number, while a successful one comes as a combined
    // reply, as seen below.
    EXPECT_EQ(reply.MsgID, id);
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  // Whole keys reach the cursor; the range answers its two parts.
  reply = Request(883, TFixed().U32(cursorID).I32(1).I32(0).U8(skaGreaterEqual).Bool(true).Bytes(key));
  // Whether a key of zero bytes finds a record is not the point, so any code but that of the
  // length check will do.
  EXPECT_NE(reply.ErrorCode, 9986u);
  reply = Request(886, TFixed().U32(cursorID).I32(1).I32(0).I32(keyLen).Bool(true).Bool(true).I32(1).I32(0).I32(0)
                           .Bool(true).Bool(true).Bytes(key));
  ASSERT_EQ(reply.MsgID, nmCombinedReply);
  const auto parts = zbCommandFake::SplitCombined(reply.Data);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].ErrorCode, 0u) << zbCursorTest::LastConvertedText();
  // The second part carries the number 769, the request that moves a cursor to the start, so
  // setting a range also reports where the cursor was placed.
  EXPECT_EQ(parts[1].MsgID, 769u);
  EXPECT_EQ(parts[1].ErrorCode, 0u);
  reply = Request(887, TFixed().U32(cursorID).I32(1).I32(0).I32(keyLen).Bool(true).I32(keyLen).Bool(true).Bytes(key)
                           .Bytes(key));
  EXPECT_EQ(reply.ErrorCode, 0u) << zbCursorTest::LastConvertedText();
  // Equal keys compare as 0, sent as a single byte.
  EXPECT_EQ(reply.Data, Bytes{0});
}

}  // namespace
