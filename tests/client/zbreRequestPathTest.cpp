// The session's request path over a scripted transport: the reply kinds,
// the queue of replies that came early, and the path's own codes.

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllStreams.h"
#include "tests/client/zbreTestTransport.h"

namespace {

using namespace zbreTest;

// Builds one part of a combined reply: a 12-byte header and the data, so two data bytes make a
// part of 14. Parts are simply placed one behind the other to form the reply's body.
Bytes Part(uint32_t aId, uint32_t aCode, const Bytes& aData) {
  Bytes out(12 + aData.size());
  zbWriteSubMessage(out.data(), aId, aCode, aData.empty() ? nullptr : aData.data(), static_cast<int32_t>(aData.size()));
  return out;
}

// Reads the memory block directly, so the stream's position stays as the request left it and can
// be checked afterwards. A stream without a block gives an empty vector.
Bytes StreamBytes(TzbMemoryStream& aStream) {
  const auto* d = static_cast<const uint8_t*>(aStream.Memory());
  return d ? Bytes(d, d + aStream.Size()) : Bytes();
}

class RemoteRequestPath : public ::testing::Test, protected TRemoteFixture {
 protected:
  void SetUp() override {
    Session = Open();
    ASSERT_NE(Session, nullptr);
  }
  // Sends a request with the one-byte body "q" and a stream as its target. The source matters
  // because waiting parts of a combined reply are matched by it as well as by message number.
  // ProcessRequest takes the address of the stream pointer, so a null stream can be passed too.
  uint32_t Stream(TObject* aSource, TzbMsgID aId, TStream* aStream, TzbNetMsgDataType aKind) {
    TStream* target = aStream;
    return Session->ProcessRequest(aSource, 0, aId, 0, "q", 1, &target, nullptr, aKind);
  }
};

// The two stream kinds differ in what they do with old content. nmdStream replaces it and rewinds
// to 0; nmdStreamLeavePosition writes at the current position and stays behind the new bytes, so 3
// old and 2 new bytes end at position 5.
TEST_F(RemoteRequestPath, StreamRepliesEmptyAndRewindOrAppendAlsoOnFailure) {
  TzbMemoryStream stream;
  stream.WriteBuffer("old!", 4);
  Transport.Then({{0, 0, {1, 2, 3}}});
  EXPECT_EQ(Stream(Session, 501, &stream, nmdStream), 0u);
  EXPECT_EQ(StreamBytes(stream), (Bytes{1, 2, 3}));
  EXPECT_EQ(stream.Position(), 0);

  stream.SetPosition(3);
  Transport.Then({{0, 0, {4, 5}}});
  EXPECT_EQ(Stream(Session, 501, &stream, nmdStreamLeavePosition), 0u);
  EXPECT_EQ(StreamBytes(stream), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(stream.Position(), 5);

  // No reply arrives here, yet the five bytes from before must be gone, so that a caller cannot
  // take them for an answer.
  Transport.Failing = true;
  EXPECT_EQ(Stream(Session, 501, &stream, nmdStream), 11276u);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
}

TEST_F(RemoteRequestPath, AByteArrayReplyHandsOverItsBlockAndNoDataIsNil) {
  // Both start with values that no reply gives, which shows that the request sets them. The
  // pointer is overwritten, not freed.
  void* block = reinterpret_cast<void*>(1);
  uint32_t length = 99;
  Transport.Then({{0, 0, {9, 8, 7, 6}}});
  EXPECT_EQ(Session->ProcessRequest(Session, 0, 501, 0, nullptr, 0, &block, &length, nmdByteArray), 0u);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::memcmp(block, "\x09\x08\x07\x06", 4), 0);
  // The block now belongs to the caller, who has to release it with the library's own function.
  zbFreeMem(block);
  Transport.Then({{0, 10024, {}}});
  EXPECT_EQ(Session->ProcessRequest(Session, 0, 501, 0, nullptr, 0, &block, &length, nmdByteArray), 10024u);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 0u);
  // A stream kind without a stream is a byte array without a target.
  Transport.Then({{0, 8706, {1, 2}}});
  EXPECT_EQ(Stream(Session, 501, nullptr, nmdStream), 8706u);
  EXPECT_EQ(Transport.Sent.size(), 3u);
}

TEST_F(RemoteRequestPath, TheRestOfACombinedReplyAnswersTheSameSourceWithoutARoundTrip) {
  int other = 0;
  // Serves only as an identity for matching waiting parts. It points to an int, so the request
  // path must compare it and never call through it.
  TObject* cursor = reinterpret_cast<TObject*>(&other);
  TzbMemoryStream record, bookmark;
  bookmark.WriteBuffer("xy", 2);
  // The first part answers request 802 at once, and the second waits for 785 from the same source.
  // That later request is answered from the queue, which is why only one message is sent.
  Transport.Then({{nmCombinedReply, 0, [] {
                     Bytes b = Part(802, 0, {1, 1});
                     Bytes c = Part(785, 0, {2, 2, 2});
                     b.insert(b.end(), c.begin(), c.end());
                     return b;
                   }()}});
  EXPECT_EQ(Stream(cursor, 802, &record, nmdStream), 0u);
  EXPECT_EQ(StreamBytes(record), (Bytes{1, 1}));
  EXPECT_EQ(record.Position(), 0);
  // Written at the stream's position, not emptied first.
  EXPECT_EQ(Stream(cursor, 785, &bookmark, nmdStreamLeavePosition), 0u);
  EXPECT_EQ(StreamBytes(bookmark), (Bytes{'x', 'y', 2, 2, 2}));
  EXPECT_EQ(Transport.Sent.size(), 1u);

  // A queued part of another source is dropped and the request goes out.
  Transport.Then({{nmCombinedReply, 0, [] {
                     Bytes b = Part(802, 0, {});
                     Bytes c = Part(785, 0, {5});
                     b.insert(b.end(), c.begin(), c.end());
                     return b;
                   }()}});
  EXPECT_EQ(Stream(cursor, 802, &record, nmdStream), 0u);
  Transport.Then({{0, 0, {6}}});
  // The session asks for the number that waits for the cursor. It must get 6 from a new round
  // trip, not the queued 5.
  EXPECT_EQ(Stream(Session, 785, &bookmark, nmdStream), 0u);
  EXPECT_EQ(StreamBytes(bookmark), (Bytes{6}));
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{802, 802, 785}));
}

// Three failures with codes of their own: 10756 if nothing comes back, 15522 if the reply belongs
// to another message, and 11276 if the transport itself fails.
TEST_F(RemoteRequestPath, NoReplyAnotherIdAndAFailingTransportGiveThePathsCodes) {
  Transport.Then({});
  EXPECT_EQ(Session->RequestNoDataNoReply(503), 10756u);
  Transport.Then({{504, 0, {1}}});
  EXPECT_EQ(Session->RequestNoDataNoReply(503), 15522u);
  Transport.Failing = true;
  EXPECT_EQ(Session->RequestNoDataNoReply(503), 11276u);
}

// A request without a sender has to leave the queue alone even when it fails, so the part for the
// cursor is fetched only after two failed direct requests.
TEST_F(RemoteRequestPath, TheDirectPathNeitherTakesNorLeavesQueuedReplies) {
  int other = 0;
  TObject* cursor = reinterpret_cast<TObject*>(&other);
  TzbMemoryStream record;
  Transport.Then({{nmCombinedReply, 0, [] {
                     Bytes b = Part(802, 0, {});
                     Bytes c = Part(785, 0, {5});
                     b.insert(b.end(), c.begin(), c.end());
                     return b;
                   }()}});
  ASSERT_EQ(Stream(cursor, 802, &record, nmdStream), 0u);
  // The direct path sends though a matching part waits, and queues nothing
  // of its own: the last reply wins (each rewinds the stream).
  TzbMemoryStream direct;
  TStream* target = &direct;
  Transport.Then({{0, 0, {7}}, {0, 0, {8, 8}}});
  EXPECT_EQ(Session->ProcessRequestWithoutSender(0, 785, 0, nullptr, 0, &target, nullptr, nmdStream), 0u);
  EXPECT_EQ(StreamBytes(direct), (Bytes{8, 8}));
  Transport.Then({});
  EXPECT_EQ(Session->ProcessRequestWithoutSender(0, 785, 0, nullptr, 0, nullptr, nullptr, nmdByteArray), 10756u);
  Transport.Then({{786, 0, {}}});
  EXPECT_EQ(Session->ProcessRequestWithoutSender(0, 785, 0, nullptr, 0, nullptr, nullptr, nmdByteArray), 15522u);
  // The queued part is still there for the cursor.
  TzbMemoryStream bookmark;
  EXPECT_EQ(Stream(cursor, 785, &bookmark, nmdStream), 0u);
  EXPECT_EQ(StreamBytes(bookmark), (Bytes{5}));
  // One request for 802 and three direct ones for 785. The cursor's own 785 is missing because the
  // queue answered it.
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{802, 785, 785, 785}));
}

// No reply is scripted, and the post gives back no code. Only the message handed to the transport
// can be checked: its kind, its two bytes, the session's ID and the priority 3.
TEST_F(RemoteRequestPath, APostWaitsForNothing) {
  Session->ProcessPost(Session, 3, 5356, 0, "ab", 2);
  ASSERT_EQ(Transport.Sent.size(), 1u);
  EXPECT_EQ(Transport.Sent[0].Kind, "post");
  EXPECT_EQ(Transport.Sent[0].Body, (Bytes{'a', 'b'}));
  EXPECT_EQ(Transport.Sent[0].SessionID, 7u);
  EXPECT_EQ(Transport.Sent[0].Priority, 3);
}

}  // namespace
