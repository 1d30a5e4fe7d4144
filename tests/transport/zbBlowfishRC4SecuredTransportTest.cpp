// The tunnel: packets against golden bytes of the independent cipher model
// (tests/foundation/cipher_model.py), the reader's bounds under a seeded
// fuzz with the default key, and the whole tunnel over the in-memory pooled
// pair: the server's carrier has the secured command handler, behind it a
// listening secured transport over an echoing handler; the client's
// secured transport runs through the client's carrier.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbSecuredCommandHandler.h"
#include "tests/transport/zbSecuredTunnelTestSupport.h"
#include "tests/transport/zbptTestMedium.h"

namespace {

using zbTestMedium::TTestReply;
using Bytes = std::vector<uint8_t>;

// Writes two uppercase digits per byte, high half first, so 0x07 gives "07". The case has to match
// the golden strings, which are compared as text.
std::string Hex(const Bytes& aBytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : aBytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The model's FixedRandom: byte n of the stream is (29 n + 7) mod 256.
size_t gRandomPosition = 0;
// The position runs on across calls, so a second draw continues the stream instead of repeating
// it. The cast keeps the low byte: n = 8 gives 29 * 8 + 7 = 239, which is EF.
void FixedRandom(void* aData, size_t aLen) {
  auto* out = static_cast<uint8_t*>(aData);
  for (size_t i = 0; i < aLen; ++i) out[i] = static_cast<uint8_t>(29 * (gRandomPosition + i) + 7);
  gRandomPosition += aLen;
}

// Puts the fixed stream in place of the cipher's random source for one scope. The swap hands back
// the previous source, which the destructor restores, so other tests in the program keep their
// randomness. Resetting the position makes the golden bytes independent of earlier draws.
struct TFixedRandomScope {
  TzbRandomSource Previous;
  TFixedRandomScope() : Previous(zbSetCipherRandomSource(FixedRandom)) { gRandomPosition = 0; }
  ~TFixedRandomScope() { zbSetCipherRandomSource(Previous); }
};

// The order of the sealed packets is part of the expected result. Each packet begins with eight
// bytes drawn from the fixed stream: the first with 07 24 41, from position 0, the second with EF
// 0C 29, from position 8. Inserting a case in the middle therefore changes the golden bytes of
// those behind it.
TEST(SecuredPacket, MatchesTheModelsGoldenBytes) {
  TFixedRandomScope fixed;
  TzbBlowFishRC4 cipher("kServer tunnel");
  const Bytes four{1, 2, 3, 4};
  const std::u16string empty, text = u"End \u20ac";
  const Bytes abc{'a', 'b', 'c'};
  // A braced list is evaluated from left to right, so the packets draw their random bytes in the
  // order shown. The sizes follow from 28 bytes before the data, then the data, then for a reply a
  // 4-byte count and two bytes per character, rounded up to a multiple of 8: 28 + 3 + 4 = 35 gives
  // 40, and 28 + 4 + 10 = 42 gives 48.
  const struct {
    Bytes Packet;
    const char* Golden;
  } cases[] = {
      {zbSealSecuredPacket(cipher, 290, 3000, nullptr, 0, nullptr),
       "0724415E7B98B5D28CD8E441BF2621CCC0D350EF8955E49CFF30654B1623EE4C"},
      {zbSealSecuredPacket(cipher, 290, 3000, four.data(), 4, nullptr),
       "EF0C294663809DBADA0AF91CF33E6D7F6E67840BB99AD4BA2320520878EE8917"},
      {zbSealSecuredPacket(cipher, 290, 0, abc.data(), 3, &empty),
       "D7F4112E4B6885A27851E672A126079939CBEEC58F8C1B6F301D32258C00E54FAE155BFFF16B09B4"},
      {zbSealSecuredPacket(cipher, 290, 8706, nullptr, 0, &text),
       "BFDCF91633506D8A3BBB69BFC0A9E6912BACE68E2394A1CE5CC5C683CE2458FE585B31794B75CE017CE6219E1E08FB2F"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.Packet), c.Golden);
  // Requests with 0 and 4 bytes are both the smallest packet.
  EXPECT_EQ(cases[0].Packet.size(), 32u);
  // 28 + 4 fills the 32 bytes exactly, while a packet without data is padded up to the same size.
  // The length alone therefore does not tell the two apart; the count inside the packet does.
  EXPECT_EQ(cases[1].Packet.size(), 32u);

  // The reply with an empty text reads back with its zero count.
  Bytes reply = cases[2].Packet;
  // Opening deciphers in place, and Data points into the buffer that was passed. That is why the
  // test works on copies, which must live as long as the opened packet is read.
  TzbSecuredPacket out;
  TzbBlowFishRC4 reader("kServer tunnel");
  ASSERT_TRUE(zbOpenSecuredPacket(reader, reply.data(), reply.size(), true, out));
  EXPECT_EQ(out.DataLen, 3);
  EXPECT_EQ(std::memcmp(out.Data, "abc", 3), 0);
  EXPECT_TRUE(out.HasText);
  // The data starts at 28 and is 3 bytes long, so the count stands at 31, unaligned. Reading it
  // from the reply buffer works because that buffer now holds the plain text.
  EXPECT_EQ(zbGetUInt32(reply.data() + 31), 0u);  // the count behind the data
  Bytes withText = cases[3].Packet;
  ASSERT_TRUE(zbOpenSecuredPacket(reader, withText.data(), withText.size(), true, out));
  EXPECT_EQ(out.Code, 8706u);
  EXPECT_EQ(out.Text, text);
  // Without data the pointer is null, not an address inside the packet, so a caller has to look at
  // DataLen before using it.
  EXPECT_EQ(out.Data, nullptr);
}

// Covers every region of the packet: the random start, the check value, the enciphered fields, the
// data and the padding. With 9 data bytes, 28 + 9 = 37 is padded to 40, so the loop flips one bit
// in each of 40 positions.
TEST(SecuredPacket, AnyFlippedByteOrBadLengthIsDropped) {
  TzbBlowFishRC4 cipher("k");
  const Bytes data{9, 8, 7, 6, 5, 4, 3, 2, 1};
  const Bytes packet = zbSealSecuredPacket(cipher, 7, 0, data.data(), 9, nullptr);
  TzbSecuredPacket out;
  for (size_t i = 0; i < packet.size(); ++i) {
    // A fresh copy per round, since opening works in place and a buffer used before could fail for
    // another reason than the flipped bit.
    Bytes bad = packet;
    bad[i] ^= 0x40;
    EXPECT_FALSE(zbOpenSecuredPacket(cipher, bad.data(), bad.size(), false, out)) << "byte " << i;
  }
  // The counter-check: the untouched packet opens, so the refusals above come from the flipped
  // bytes and not from a packet that was bad from the start.
  Bytes good = packet;
  EXPECT_TRUE(zbOpenSecuredPacket(cipher, good.data(), good.size(), false, out));
  // The first four lengths lie below the smallest packet of 32 bytes; the last, 39, is long enough
  // but no multiple of 8.
  for (size_t length : {size_t{0}, size_t{8}, size_t{24}, size_t{31}, packet.size() - 1}) {
    Bytes cut(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(length));
    EXPECT_FALSE(zbOpenSecuredPacket(cipher, cut.data(), cut.size(), false, out)) << length;
  }
  // The keys differ in letter case alone, which must be enough to fail the check value.
  TzbBlowFishRC4 other("K");
  good = packet;
  EXPECT_FALSE(zbOpenSecuredPacket(other, good.data(), good.size(), false, out));
}

// A packet of aLength bytes whose enciphered part is aPlain (zero-filled),
// with a valid check value under aCipher.
Bytes Forge(TzbBlowFishRC4& aCipher, const Bytes& aPlain, size_t aLength) {
  // aLength must be at least 16, because the subtraction below is unsigned and would wrap. The
  // first eight bytes stay zero where a sealed packet has random ones; the reader accepts any
  // value there as long as the check value was computed with it.
  Bytes packet(aLength, 0);
  // Copies no more than fits behind the 16 clear bytes. A longer plain part is cut, which lets the
  // callers pass buffers larger than the packet.
  std::memcpy(packet.data() + 16, aPlain.data(), std::min(aPlain.size(), aLength - 16));
  // Enciphers the part from 16 on in place and puts the check value at 8. Lengths and counts in
  // aPlain are not looked at, so a packet can carry absurd fields and still pass the check; that
  // is what brings the tests to the bounds checks behind it.
  aCipher.EncodeTransport(packet.data(), packet.data() + 16, aLength - 16, packet.data() + 8);
  return packet;
}

// Builds the plain part: message id at 0, code at 4, data length at 8. The extra values are given
// by their offset in the whole packet, as the case table writes them, so 16 is taken off: packet
// offset 28 lands at 12. Offsets must lie between 16 and 76 to stay inside the 64 bytes.
Bytes Fields(int32_t aMsgID, int32_t aCode, int32_t aN, std::vector<std::pair<size_t, int32_t>> aMore = {}) {
  Bytes plain(64, 0);
  auto put = [&](size_t at, int32_t v) { zbPutUInt32(plain.data() + at, static_cast<uint32_t>(v)); };
  put(0, aMsgID);
  put(4, aCode);
  put(8, aN);
  for (auto [at, v] : aMore) put(at - 16, v);
  return plain;
}

// Each packet carries a valid check value, so a refusal can come only from the length rules. The
// data may fill the packet up to its end; a text needs four bytes for its count and two per
// character behind the data.
TEST(SecuredPacket, LengthsFromThePacketAreCheckedAgainstIt) {
  TzbBlowFishRC4 cipher("");
  // The edges, worked out: 32 bytes leave 32 - 28 = 4 for data, so 4 passes and 5 does not; 64
  // bytes leave 36. A text of 2 characters needs 28 + 4 + 4 = 36, too much for 32 but fine in 40.
  // INT32_MAX as a count would overflow 32 bits when doubled, so it shows whether the sum is taken
  // widely enough.
  const struct {
    int32_t N;
    std::vector<std::pair<size_t, int32_t>> More;  // packet offset, value
    size_t Length;
    bool ReadText, Valid;
  } cases[] = {
      {0, {}, 32, false, true},       {4, {}, 32, false, true},
      {5, {}, 32, false, false},      {-1, {}, 32, false, false},
      {INT32_MAX, {}, 64, false, false}, {36, {}, 64, false, true},
      {0, {{28, 0}}, 32, true, true},     {4, {{32, 0}}, 32, true, false},  // no room for the count
      {0, {{28, 2}}, 32, true, false},    {0, {{28, 2}}, 40, true, true},
      {0, {{28, -1}}, 40, true, false},   {0, {{28, INT32_MAX}}, 40, true, false},
  };
  for (const auto& c : cases) {
    // The packet is built anew for each case because opening changes it.
    Bytes packet = Forge(cipher, Fields(5, 0, c.N, c.More), c.Length);
    TzbSecuredPacket out;
    EXPECT_EQ(zbOpenSecuredPacket(cipher, packet.data(), packet.size(), c.ReadText, out), c.Valid)
        << "n " << c.N << " length " << c.Length << " text " << c.ReadText;
  }
}

// Random packets, most of them with a valid check value, so that the reader gets past it and has
// to judge the lengths. A result that opens must describe ranges inside the packet; one that is
// refused needs no further check.
TEST(SecuredPacket, SeededFuzzOfTheReaderWithTheDefaultKey) {
  TzbBlowFishRC4 cipher("");
  // The constant seed makes a failing round come back in the next run.
  std::mt19937 random(40);
  for (int round = 0; round < 3000; ++round) {
    // Gives 16 to 104 bytes in steps of 8. The two smallest, 16 and 24, are below the minimum
    // packet and test the refusal of stubs.
    const size_t length = 16 + 8 * (random() % 12);
    Bytes plain(length, 0);
    for (auto& b : plain) b = static_cast<uint8_t>(random());
    // Mostly lengths near the edges, so that the checks are exercised.
    const int32_t picks[] = {0, 1, static_cast<int32_t>(length) - 28, static_cast<int32_t>(length) - 27, -1,
                             INT32_MAX, INT32_MIN, static_cast<int32_t>(random())};
    // Offset 8 of the plain part is the data length. length - 28 is the largest value that fits
    // and length - 27 the first that does not: for 40 bytes, 12 and 13.
    zbPutUInt32(plain.data() + 8, static_cast<uint32_t>(picks[random() % 8]));
    // Packets of 16 and 24 bytes have no room for the three fields behind the clear start, so they
    // go in as raw random bytes.
    Bytes packet = length >= 28 ? Forge(cipher, plain, length) : plain;
    // One packet in four gets a flipped bit after the check value was computed, which keeps the
    // drop path in the mix.
    if (random() % 4 == 0) packet[random() % packet.size()] ^= 1;
    const bool readText = random() % 2;
    TzbSecuredPacket out;
    if (zbOpenSecuredPacket(cipher, packet.data(), packet.size(), readText, out)) {
      // Everything read lies inside the packet.
      ASSERT_GE(out.DataLen, 0);
      // The sum of everything the reader claims to have found: 28 bytes before the data, the data,
      // and with a text its count and two bytes per character.
      ASSERT_LE(28u + out.DataLen + (readText ? 4 + 2 * out.Text.size() : 0), packet.size());
      if (out.DataLen > 0) {
        // Data must be a view into the caller's buffer at the fixed offset, not merely a range of
        // the right length.
        ASSERT_EQ(out.Data, packet.data() + 28);
      }
    }
  }
}

// Every line a component logs, with its priority.
class TRecordingLog : public TzbBaseLog {
  // Collects log lines for the tests to search. Transports may log from worker threads, so the
  // writers take the lock; the texts are kept in order of arrival.
  ZB_CLASS(TRecordingLog, TzbBaseLog)

 public:
  TRecordingLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string&, const void*, int32_t, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                  int32_t) override {}
  // The place where a priority is looked at: the comparison adds 1 for a warning and 0 for
  // everything else.
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority aPriority, const std::string&, TDateTime,
                   int32_t) override {
    std::lock_guard<std::mutex> hold(Lock);
    Lines.push_back(aMsg);
    Warnings += aPriority == lpWarn;
  }
  // Formats and passes on to the overload above, without taking the lock itself: a std::mutex may
  // not be locked twice by one thread.
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  // A batch of lines is kept but adds nothing to Warnings, so a warning written this way would not
  // be counted.
  void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {
    std::lock_guard<std::mutex> hold(Lock);
    Lines.insert(Lines.end(), aMsgs.begin(), aMsgs.end());
  }
  // Returns a copy made under the lock, so the caller can walk through the lines while other
  // threads go on logging.
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> hold(Lock);
    return Lines;
  }
  std::mutex Lock;
  std::vector<std::string> Lines;
  int Warnings = 0;
};

// --- The tunnel over the in-memory pair ------------------------------------

class Tunnel : public zbTunnelTest::TTunnelPairTest<zbTestMedium::TTestHandler> {
 protected:
  // The real handler is handed over with its ownership, the client's handler as a bare pointer.
  // The fixture therefore keeps the latter alive itself until the tunnels are gone.
  void SetUp() override {
    fClientHandler.reset(new zbTestMedium::TTestHandler("ClientTunnelHandler"));
    WireTunnels(std::make_unique<zbTestMedium::TTestHandler>("RealHandler"), fClientHandler.get());
  }
  // Kept apart from SetUp() so that a test can change keys or handlers, or try calls on inactive
  // tunnels, first. The carriers start before the tunnels that run over them. A failed ASSERT here
  // leaves just this method, not the test that called it.
  void Start() {
    fPair.Start();
    fServerTunnel->SetActive(true);
    fClientTunnel->SetActive(true);
    ASSERT_EQ(fPair.Server->State(), zbsStarted);
    ASSERT_EQ(fServerTunnel->State(), zbsStarted);
    ASSERT_EQ(fClientTunnel->State(), zbsStarted);
  }
  // The tunnels go first, because they were wired with a bare pointer to the client's handler.
  void TearDown() override {
    FreeTunnels();
    fClientHandler.reset();
  }

  std::unique_ptr<zbTestMedium::TTestHandler> fClientHandler;
};

// Sends bodies through both tunnel ends and back. Equal data at the client shows that enciphering,
// padding and length agree on the two sides; the single calls show that no request is answered
// twice.
TEST_F(Tunnel, RequestsTravelEncipheredToTheRealHandlerAndBack) {
  Start();
  TzbSessionID session = 0;
  ASSERT_EQ(LogOn(session), 0u);
  EXPECT_EQ(fClientTunnel->ConnectionCount(), 1);
  EXPECT_EQ(fServerTunnel->SessionCount(), 1);
  // What the carrier's handler sees is a packet, never the plain body.
  std::atomic<int> packets{0};
  fReal->OnProcess = [&](TzbDataMessage& aMsg) {
    packets += aMsg.dmSessionID > 1000 ? 1 : 0;  // the real session the handler issued
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  // The empty body and the one of 4 bytes both travel in the smallest packet, so the exact length
  // must come from inside it. The 5000 bytes need 28 + 5000 = 5028, padded to 5032, and the
  // padding must not reach the receiver.
  for (const Bytes& body : {Bytes{}, Bytes{1, 2, 3, 4}, Bytes(5000, 0x5A)}) {
    const TTestReply reply = Request(session, 777, body);
    EXPECT_EQ(reply.Calls, 1);
    EXPECT_EQ(reply.MsgID, 777u);
    EXPECT_EQ(reply.ErrorCode, 0u);
    EXPECT_EQ(reply.Data, body);
  }
  EXPECT_EQ(packets.load(), 3);
  // Stopping the server's tunnel closes the real session it carried.
  fServerTunnel->SetActive(false);
  EXPECT_EQ(fReal->RemovedSessions().size(), 1u);
}

// The first two calls have to come before Start(): with the tunnel inactive even the right name
// and password are refused, and with a different code than a wrong password.
TEST_F(Tunnel, CarryingLogonsAreCheckedBeforeATunnelIsMade) {
  TzbSessionID session = 0;
  int32_t version = 0;
  // No active secured transport behind the handler.
  EXPECT_EQ(fSecured->bchAddSession(nullptr, "SecuredUser", "ShieldedKeyText", "", 0, 0, session, version), 11114u);
  TzbSecuredCommandHandler lone(nullptr);
  EXPECT_EQ(lone.bchAddSession(nullptr, "SecuredUser", "ShieldedKeyText", "", 0, 0, session, version), 11114u);
  Start();
  // Letter case counts in both.
  EXPECT_EQ(fSecured->bchAddSession(nullptr, "SecuredUser", "shieldedKeyText", "", 0, 0, session, version), 10036u);
  EXPECT_EQ(fSecured->bchAddSession(nullptr, "secureduser", "ShieldedKeyText", "", 0, 0, session, version), 10036u);
  // The same refusal by way of the carrier, to show that the handler's code arrives unchanged at
  // the far end.
  EXPECT_EQ(fPair.Client->EstablishConnection(0, "SecuredUser", "SHIELDEDKEYTEXT", 5000, zbVersionNumber, version,
                                              session),
            10036u);
  // Refused logons must leave no tunnel behind.
  EXPECT_EQ(fServerTunnel->ConnectionCount(), 0);
  // A listening secured transport makes no outgoing tunnel.
  EXPECT_EQ(fServerTunnel->EstablishConnection(0, "alice", "pw", 5000, zbVersionNumber, version, session),
            zbErr::LostCommunication);
}

TEST_F(Tunnel, DifferentKeysFailTheTunnelLogonWithLostCommunication) {
  // Set before Start(), as a key cannot be changed on an active transport. The server's tunnel
  // keeps the key the two had in common.
  fClientTunnel->SetKey("another key");
  Start();
  TzbSessionID session = 0;
  // Keys that do not match show up as a lost connection, not as a wrong password: the caller gets
  // no hint of the cause, and neither end keeps a connection or session.
  EXPECT_EQ(LogOn(session), zbErr::LostCommunication);
  EXPECT_EQ(fClientTunnel->ConnectionCount(), 0);
  EXPECT_EQ(fServerTunnel->SessionCount(), 0);
}

// Works below the client's tunnel: the test logs on to the carrier alone and sends handmade
// packets, so it sees the carrier's raw answers that the tunnel would otherwise translate.
TEST_F(Tunnel, DroppedPacketsAreAnsweredByTheCarrier) {
  Start();
  const TzbSessionID carrier = CarrierLogOn();
  const Bytes logon = LogonPacket();
  // A flipped enciphered byte: dropped, the carrier answers 15522.
  Bytes flipped = logon;
  // Byte 20 is the start of the enciphered code field; the check value no longer fits, so the
  // packet is dropped before any field is used.
  flipped[20] ^= 1;
  TTestReply reply = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, flipped, carrier);
  EXPECT_EQ(reply.ErrorCode, zbErr::MessageUnrecognized);
  EXPECT_EQ(fServerTunnel->SessionCount(), 0);
  // The logon itself: an enciphered reply with code 0 and the version.
  reply = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, logon, carrier);
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.MsgID, 0xFFFFu);
  TzbBlowFishRC4 cipher("tunnel key");
  TzbSecuredPacket packet;
  // Opened with the text flag set, since a reply carries a text count behind its data even if
  // there is no text.
  ASSERT_TRUE(zbOpenSecuredPacket(cipher, reply.Data.data(), reply.Data.size(), true, packet));
  EXPECT_EQ(packet.Code, 0u);
  ASSERT_EQ(packet.DataLen, 4);
  EXPECT_EQ(zbGetUInt32(packet.Data), static_cast<uint32_t>(zbVersionNumber));
  // A second tunnel logon changes nothing and is not answered by the tunnel.
  reply = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, LogonPacket(), carrier);
  EXPECT_EQ(reply.ErrorCode, zbErr::MessageUnrecognized);
  EXPECT_EQ(fServerTunnel->SessionCount(), 1);
  // Other outer ids and bad lengths are dropped as well.
  reply = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFD, logon, carrier);
  EXPECT_EQ(reply.ErrorCode, zbErr::MessageUnrecognized);
  // One byte short is no multiple of 8. The carrying session survives all of these drops with its
  // tunnel session intact.
  reply = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, Bytes(logon.begin(), logon.end() - 1), carrier);
  EXPECT_EQ(reply.ErrorCode, zbErr::MessageUnrecognized);
}

// The size limit protects the server from large packets by peers that have not yet logged on to
// the tunnel. Above it the tunnel is ended; at or below it a bad packet is merely dropped; after
// the logon larger packets are taken.
TEST_F(Tunnel, BeforeItsLogonATunnelTakesNoPacketBeyondTheCarriersLogonLimit) {
  Start();
  // The carrier's own logon does not open the tunnel: a packet larger than
  // the carrier's limit before a logon ends the tunnel with a coded error.
  const TzbSessionID carrier = CarrierLogOn();
  const uint32_t limit = fPair.Server->MaxLogonMessageSize();
  TTestReply reply = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, Bytes(limit + 1, 0x5A), carrier);
  EXPECT_EQ(reply.ErrorCode, zbErr::InvalidParameter);
  // A proper logon now fails too, which shows that the oversized packet removed the tunnel and did
  // not just get refused itself.
  EXPECT_EQ(zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, LogonPacket(), carrier).ErrorCode,
            zbErr::LostCommunication);
  EXPECT_EQ(fServerTunnel->SessionCount(), 0);
  // Up to the limit a packet is only dropped; after the logon the tunnel
  // takes more.
  const TzbSessionID second = CarrierLogOn();
  // Exactly the limit: the size is allowed, and the drop comes from the content, which is no valid
  // packet. One byte more gave InvalidParameter above.
  reply = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, Bytes(limit, 0x5A), second);
  EXPECT_EQ(reply.ErrorCode, zbErr::MessageUnrecognized);
  TzbSessionID session = 0;
  ASSERT_EQ(LogOn(session), 0u);
  // Three times the limit, so that the enciphered packet is well past it whatever the padding
  // adds.
  const Bytes body(3 * limit, 0x33);
  EXPECT_EQ(Request(session, 778, body).Data, body);
}

// Shows what remains usable after a tunnel has been removed while others still hold references:
// requests and callbacks must end with a code, never wait or touch the removed tunnel, and the
// session's data store keeps working.
TEST_F(Tunnel, ARemovedTunnelAnswersLostCommunicationAlsoToLateCallbacks) {
  Start();
  TzbSessionID session = 0;
  ASSERT_EQ(LogOn(session), 0u);
  uint32_t proxyID = 0;
  TzbIntf<IzbSessionCallback> callback;
  fReal->OnProcess = [&](TzbDataMessage& aMsg) {
    // Current() is read inside the handler, while the proxy is processing this request. The id and
    // the callback reference are carried out for use after the request has ended.
    proxyID = TzbBaseSecuredConnectionProxy::Current()->ID();
    Supports(TzbBaseTransport::GetSessionCallback().Get(), callback);
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0);
  };
  ASSERT_EQ(Request(session, 5, {}).ErrorCode, 0u);
  ASSERT_NE(proxyID, 0u);
  ASSERT_TRUE(callback);
  // Only the carrier the tunnel came on may remove it.
  EXPECT_EQ(fServerTunnel->bstRemoveSession(fPair.Client.get(), proxyID), 9990u);
  EXPECT_EQ(fServerTunnel->bstRemoveSession(fPair.Server.get(), proxyID), 0u);
  // A second removal finds nothing and gives a code, so a repeated logoff does no harm.
  EXPECT_EQ(fServerTunnel->bstRemoveSession(fPair.Server.get(), proxyID), zbErr::LostCommunication);
  EXPECT_EQ(fReal->RemovedSessions().size(), 1u);  // the real session is closed
  // The carrying session still names the proxy: the packet finds none.
  EXPECT_EQ(Request(session, 5, {}).ErrorCode, zbErr::LostCommunication);
  TTestReply late;
  // The held reference keeps the callback object alive although its tunnel is gone. The reply
  // function must still be called, exactly once, or a caller waiting for it would hang.
  callback->Request(0, 42, 1000, nullptr, 0, zbTestMedium::zbTestReplyInto, &late);
  EXPECT_EQ(late.Calls, 1);
  EXPECT_EQ(late.ErrorCode, zbErr::LostCommunication);
  TzbIntf<IzbSessionRequests> requests;
  ASSERT_TRUE(Supports(callback.Get(), requests));
  // This way of asking has no reply function that could carry the failure, so the code comes as
  // the return value.
  EXPECT_EQ(requests->ProcessRequestWithoutSender(0, 42, 1000, nullptr, 0, nullptr, nullptr, nmdByteArray),
            zbErr::LostCommunication);
  // The session's store outlives the tunnel; names are compared without case.
  TzbIntf<IzbSessionDataStore> store;
  ASSERT_TRUE(Supports(callback.Get(), store));
  // The reply object merely serves as something with an identity to store. The cast picks the
  // interface by which it is converted to IInterface, and the comparisons below are of that same
  // pointer.
  TzbIntf<IInterface> value(static_cast<IzbBroadcastReply*>(zbNew<TzbBroadcastReply>("v", TGUID{}, 1)));
  // An empty result means that the name was new and the value was added; an existing one would
  // have been returned.
  EXPECT_FALSE(store->GetOrAdd("Name", value.Get()));
  EXPECT_EQ(store->Find("NAME").Get(), value.Get());
  // Take() returns the value and removes it in one step, which the lookup after it confirms.
  EXPECT_EQ(store->Take("name").Get(), value.Get());
  EXPECT_FALSE(store->Find("Name"));
}

// A proxy id alone must not open a tunnel: the packet has to arrive on the carrier the proxy
// belongs to. The answer equals that for an id that does not exist, so a sender cannot learn which
// ids are in use.
TEST_F(Tunnel, APacketForAProxyOfAnotherCarrierIsAnsweredLikeAnUnknownOne) {
  Start();
  TzbSessionID session = 0;
  ASSERT_EQ(LogOn(session), 0u);
  uint32_t proxyID = 0;
  fReal->OnProcess = [&](TzbDataMessage& aMsg) {
    proxyID = TzbBaseSecuredConnectionProxy::Current()->ID();
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0);
  };
  ASSERT_EQ(Request(session, 5, {}).ErrorCode, 0u);
  // A second carrier hands the secured transport a packet that names the
  // first carrier's proxy.
  zbTestMedium::TTestPair other;
  // Stands in for the secured handler of the second carrier: it overwrites the session with the
  // foreign proxy's id and passes the message straight to the server's tunnel.
  other.ServerHandler->OnProcess = [&](TzbDataMessage& aMsg) {
    aMsg.dmSessionID = proxyID;
    fServerTunnel->bstProcess(aMsg);
  };
  other.Start();
  int32_t version = 0;
  TzbSessionID carrier = 0;
  ASSERT_EQ(other.Client->EstablishConnection(0, "bob", "pw", 5000, zbVersionNumber, version, carrier), 0u);
  TzbBlowFishRC4 cipher("tunnel key");
  // Sealed with the right key, so that the refusal can be due only to the carrier and not to a
  // failed check value.
  const Bytes packet = zbSealSecuredPacket(cipher, 5, 0, nullptr, 0, nullptr);
  const TTestReply reply = zbTestMedium::zbTestRequest(*other.Client, 0xFFFF, packet, carrier);
  EXPECT_EQ(reply.ErrorCode, zbErr::LostCommunication);
  EXPECT_TRUE(reply.Data.empty());
  // Still the one request from before: the packet did not reach the real handler.
  EXPECT_EQ(fReal->Processed.load(), 1);
}

// The counterpart of the reader's fuzz, for the client's side: whatever a server puts into its
// reply, the request must be answered once and with no more data than the packet held.
TEST_F(Tunnel, SeededFuzzOfTheReplyWrapperWithTheDefaultKey) {
  // The client's carrier reaches a handler that answers with forged packets
  // under the default (empty) key: valid check values, lengths of any kind.
  fClientTunnel->SetKey("");
  // The carrier now calls the real handler directly, past the server's tunnel. Its handler
  // therefore receives enciphered packets and decides byte for byte what the client's tunnel gets
  // back.
  fPair.Server->SetCommandHandler(fReal.get());
  std::mt19937 random(4040);
  std::mutex lock;
  Bytes next;
  // Runs on the carrier's side while the test thread waits, so the packet is handed over by copy
  // under the lock and sent after the lock is released.
  fReal->OnProcess = [&](TzbDataMessage& aMsg) {
    TzbBlowFishRC4 cipher("");
    Bytes packet;
    {
      std::lock_guard guard(lock);
      packet = next;
    }
    // `next` stays empty until the first round, which is how the logon is recognised. A round that
    // cuts its packet down to nothing also gets this answer; its 4 data bytes still satisfy the
    // bound at the end, as length is never below 32.
    if (packet.empty()) {  // the tunnel logon: a proper answer
      uint8_t version[4];
      zbPutUInt32(version, zbVersionNumber);
      packet = zbSealSecuredPacket(cipher, 0, 0, version, 4, nullptr);
    }
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, packet.data(), static_cast<int32_t>(packet.size()));
  };
  Start();
  TzbSessionID session = 0;
  ASSERT_EQ(LogOn(session), 0u);
  TzbBlowFishRC4 cipher("");
  int valid = 0;
  for (int round = 0; round < 600; ++round) {
    // Gives 32 to 88 bytes, all multiples of 8 and none below the minimum, so most packets fail or
    // pass on their inner lengths.
    const size_t length = 32 + 8 * (random() % 8);
    Bytes plain(length, 0);
    for (auto& b : plain) b = static_cast<uint8_t>(random());
    // length - 32 is the largest data length that leaves room for a text count, length - 28 the
    // largest without one. For 40 bytes these are 8 and 12.
    const int32_t edges[] = {0, 1, 4, static_cast<int32_t>(length) - 32, static_cast<int32_t>(length) - 28, -1,
                             INT32_MAX, INT32_MIN};
    zbPutUInt32(plain.data() + 8, static_cast<uint32_t>(edges[random() % 8]));
    const int32_t n = static_cast<int32_t>(zbGetUInt32(plain.data() + 8));
    // The sign is tested before the conversion, since a negative length would become a huge
    // unsigned one. The count stands at 12 + n of the plain part, which is 28 + n of the packet.
    // Its value is halved because it counts characters of two bytes: with n = 0 and length 40, (40
    // - 32) / 2 = 4 characters fill the packet exactly.
    if (n >= 0 && static_cast<size_t>(n) + 32 <= length)  // the text count behind the data
      zbPutUInt32(plain.data() + 12 + n, static_cast<uint32_t>(edges[random() % 8] / 2));
    {
      std::lock_guard guard(lock);
      next = Forge(cipher, plain, length);
      // Cut after sealing, so that the packet arrives truncated with a check value made for the
      // full length.
      if (random() % 5 == 0) next.resize(random() % next.size());
    }
    const TTestReply reply = Request(session, 9, {});
    ASSERT_EQ(reply.Calls, 1);
    // The form a dropped reply takes. Everything else counts as accepted, including forged packets
    // whose random code reports an error.
    if (reply.ErrorCode == zbErr::LostCommunication && reply.Data.empty()) continue;
    ++valid;
    ASSERT_LE(reply.Data.size() + 28, length);
  }
  // Guards against a fuzz that proves nothing: if every packet were dropped, the bound above would
  // never be tested.
  EXPECT_GT(valid, 0);
}

// The discovery replies a transport hands on.
class TReplies : public TzbInterfacedObject, public IzbBroadcastReplyHandler {
 public:
  // Offers the reply handler interface first and leaves all other ids to the base class.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbBroadcastReplyHandler>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Both base classes declare the counting methods. Forwarding them to the one implementation
  // gives the object a single count, whichever interface it is held by.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  // The three lists grow together, so the same index in each belongs to the same reply.
  void ReplyReceived(IzbBroadcastReply* aReply) override {
    Names.push_back(aReply->GetServerName());
    Guids.push_back(aReply->GetServerID());
    Versions.push_back(aReply->GetServerVersion());
  }
  std::vector<std::string> Names;
  std::vector<TGUID> Guids;
  std::vector<int32_t> Versions;
};

// The code of an answer and the text a caller raising it would show: the
// thread's pending text for that code, else the code's standard text.
struct TAnswer {
  uint32_t Code = 0;
  std::string Text;
};
// Treats a returned code and a thrown exception alike. For a returned code the exception is built
// at once and on the same thread, because the pending text belongs to that thread and a later call
// could replace it.
TAnswer AnswerOf(const std::function<uint32_t()>& aCall) {
  try {
    const uint32_t code = aCall();
    return {code, EzbBaseException(code).GetProcessedErrorString()};
  } catch (const EzbBaseException& e) {
    return {e.GetErrorCode(), e.GetProcessedErrorString()};
  }
}

// Pins codes together with the texts users see. The calls differ in how they report: some return a
// code, others throw, and AnswerOf() brings both into one form.
TEST_F(Tunnel, FixedAnswersCarryTheirTextsAsGiven) {
  TzbSecuredCommandHandler lone(nullptr);
  TzbSessionID session = 0;
  // A variable of its own keeps `session` intact, which the case with session + 1 needs as a known
  // id to step away from.
  TzbSessionID scratch = 0;  // what the refused calls may write
  int32_t version = 0;
  Start();
  ASSERT_EQ(LogOn(session), 0u);
  uint32_t proxyID = 0;
  fReal->OnProcess = [&](TzbDataMessage& aMsg) {
    proxyID = TzbBaseSecuredConnectionProxy::Current()->ID();
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0);
  };
  ASSERT_EQ(Request(session, 5, {}).ErrorCode, 0u);
  // The calls are stored and run later in the loop, in this order. They capture by reference, so
  // they see proxyID as the request above left it; the refused removal by the wrong carrier does
  // not use it up.
  const struct {
    const char* What;
    std::function<uint32_t()> Call;
    uint32_t Code;
    std::string Text;
  } cases[] = {
      {"carrying logon with a wrong password",
       [&] { return fSecured->bchAddSession(nullptr, "SecuredUser", "shieldedKeyText", "", 0, 0, scratch, version); },
       10036, "Unknown user name or password."},
      {"carrying logon over the carrier",
       [&] {
         return fPair.Client->EstablishConnection(0, "SecuredUser", "SHIELDEDKEYTEXT", 5000, zbVersionNumber, version,
                                                  scratch);
       },
       10036, "Unknown user name or password."},
      {"carrying logon without a secured transport",
       [&] { return lone.bchAddSession(nullptr, "SecuredUser", "ShieldedKeyText", "", 0, 0, scratch, version); }, 11114,
       "No ServerEngine is connected to the CommandHandler."},
      {"carrying logoff without a secured transport", [&] { return lone.bchRemoveSession(nullptr, 1); }, 11114,
       "No ServerEngine is connected to the CommandHandler."},
      {"a carrying logon reaching a sending secured transport",
       [&] { return fClientTunnel->bstAddSession(nullptr, "", 0, zbVersionNumber, scratch, version); }, 12289,
       "bstAddSession is supported by TzbBlowfishRC4SecuredTransport only in listen mode"},
      {"removal by another carrier", [&] { return fServerTunnel->bstRemoveSession(fPair.Client.get(), proxyID); }, 9990,
       "Invalid handle to the function."},
      {"removal of an unknown proxy", [&] { return fServerTunnel->bstRemoveSession(fPair.Server.get(), 0); },
       zbErr::LostCommunication, "Lost communication with network server."},
      {"a request for an unknown session", [&] { return Request(session + 1, 5, {}).ErrorCode; },
       zbErr::LostCommunication, "Lost communication with network server."},
      {"an outgoing tunnel of a listener",
       [&] { return fServerTunnel->EstablishConnection(0, "alice", "pw", 5000, zbVersionNumber, version, scratch); },
       zbErr::LostCommunication, "Lost communication with network server."},
      {"a broadcast",
       [&]() -> uint32_t {
         // Has no return value, so the code can reach the table only by an exception; coming back
         // normally would give 0 and fail the case.
         fClientTunnel->Broadcast(5, 0, nullptr, 0, 1000);
         return 0;
       },
       12289, "Broadcast is not supported by TzbBlowfishRC4SecuredTransport"},
  };
  for (const auto& c : cases) {
    const TAnswer answer = AnswerOf(c.Call);
    EXPECT_EQ(answer.Code, c.Code) << c.What;
    EXPECT_EQ(answer.Text, c.Text) << c.What;
  }
  // The fixed names.
  EXPECT_EQ(fServerTunnel->GetName(), "Base Secured Transport");
  EXPECT_EQ(fServerTunnel->DisplayCategory(), "Transports,Secured");
  // Any name given becomes the one fixed name, while an empty name stays empty.
  EXPECT_EQ(fServerTunnel->btAdjustServerName("Anything"), "Tunnel");
  EXPECT_EQ(fServerTunnel->btAdjustServerName(""), "");
  TStringList names;
  fClientTunnel->GetServerNames(names, 0);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "Tunnel");
  TReplies* replies = zbNew<TReplies>();
  // Takes a reference before the object is passed on, so that it survives the broadcast releasing
  // its own and the lists can still be read.
  TzbIntf<IzbBroadcastReplyHandler> hold(replies);
  fClientTunnel->BeginBroadcast(replies, 100);
  // Checked without waiting: the single fixed reply has to be delivered before BeginBroadcast()
  // returns. Its id and version are zero, as no real server was asked.
  EXPECT_EQ(replies->Names, std::vector<std::string>{"Tunnel"});
  EXPECT_EQ(replies->Versions, std::vector<int32_t>{0});
  EXPECT_EQ(replies->Guids, std::vector<TGUID>{TGUID{}});
  // Both ends must start out with the same password, or a tunnel with default settings could not
  // log on.
  for (const std::string& password :
       {TzbBlowfishRC4SecuredTransport(nullptr).TunnelPassword(), TzbSecuredCommandHandler(nullptr).TunnelPassword()})
    EXPECT_EQ(password, "ShieldedKeyText");
}

// A pending text is stored with the code it was set for. If it travelled with any reply, the
// client would show the explanation of one error beside the code of another.
TEST_F(Tunnel, AReplysErrorTextTravelsOnlyWithItsOwnCode) {
  Start();
  TzbSessionID session = 0;
  ASSERT_EQ(LogOn(session), 0u);
  fReal->OnProcess = [&](TzbDataMessage& aMsg) {
    // The text was set for 4711; message 2 answers another code.
    EzbBaseException::zbSetMessage(4711, "Only for its own code");
    // Message 1 answers the code the text was set for, message 2 a neighbouring one, so the text
    // has to stay behind on the server.
    TzbBaseTransport::Reply(aMsg.dmMsg, aMsg.dmMsg == 1 ? 4711 : 4712, nullptr, 0);
  };
  const struct {
    TzbMsgID MsgID;
    uint32_t Code;
    const char* Text;
  } cases[] = {{1, 4711, "Only for its own code"}, {2, 4712, ""}};
  for (const auto& c : cases) {
    // Leaves a foreign text on the client's thread before the request. With message 2 both code
    // and text must come back empty, which shows that the reply clears what was there and does not
    // just add to it.
    EzbBaseException::SetLastConvertedException(99, "stale");
    const TTestReply reply = Request(session, c.MsgID, {});
    EXPECT_EQ(reply.ErrorCode, c.Code);
    uint32_t code = 0;
    std::string text;
    EzbBaseException::GetLastConvertedException(code, text);
    EXPECT_EQ(text, c.Text) << c.MsgID;
    // An empty text goes with code 0, although the reply itself reports 4712.
    EXPECT_EQ(code, c.Text[0] ? c.Code : 0u) << c.MsgID;
  }
}

// Follows messages that start at the server and end at the client's handler, and looks at the
// carrier's headers underneath: a post and a request each have their own outer id, while the inner
// ids 66 and 77 stay hidden in the packets.
TEST_F(Tunnel, CallsFromTheServerTravelAsPostsAndRequestsOfTheirOwnOuterIds) {
  // The client's carrier hands what the server sends to a secured handler
  // of the client's tunnel, which finds the tunnel by the carrying session.
  TzbSecuredCommandHandler clientSecured(nullptr);
  clientSecured.SetName("ClientSecuredHandler");
  clientSecured.SetSecuredTransport(fClientTunnel.get());
  // Without this handler the carrier would have nowhere to deliver what the server sends of its
  // own accord. It is local to the test, so the carriers have to be stopped before the test ends.
  fPair.Client->SetCommandHandler(&clientSecured);
  // The test thread sits in Request() while the server calls back, so the callbacks are given
  // threads of their own.
  fPair.Client->SetCallbackThreadCount(2);
  std::mutex lock;
  std::vector<std::pair<uint32_t, uint8_t>> toClient, toServer;  // outer id, message type
  // The hook just looks on: by returning false it lets the message take its normal way, as the
  // answers further down show.
  fPair.Client->OnMessage = [&](TzbBaseConnection*, const TzbBaseHeader& aHeader, const uint8_t*, uint64_t) {
    std::lock_guard guard(lock);
    toClient.emplace_back(aHeader.bhMsgID, aHeader.bhMsgType);
    return false;
  };
  fPair.Server->OnMessage = [&](TzbBaseConnection*, const TzbBaseHeader& aHeader, const uint8_t*, uint64_t) {
    std::lock_guard guard(lock);
    toServer.emplace_back(aHeader.bhMsgID, aHeader.bhMsgType);
    return false;
  };
  std::atomic<int> posts{0};
  Bytes posted;
  fClientHandler->OnProcess = [&](TzbDataMessage& aMsg) {
    const Bytes body(static_cast<uint8_t*>(aMsg.dmData), static_cast<uint8_t*>(aMsg.dmData) + aMsg.dmDataLen);
    // A post expects no answer, hence the return without Reply(). The counter is raised after the
    // body is stored, so whoever sees 1 can rely on the body being there.
    if (aMsg.dmMsg == 66) {
      {
        std::lock_guard guard(lock);
        posted = body;
      }
      posts.fetch_add(1);
      return;
    }
    Bytes answer = body;
    // The added byte proves that the answer came from this handler and is not an echo made on the
    // way.
    answer.push_back(0xAA);
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, answer.data(), static_cast<int32_t>(answer.size()));
  };
  TTestReply callback;
  std::atomic<uint32_t> proxyID{0};  // the server's engine session of the carrier
  // Calls back to the client while the client's own request is still open. The request to the
  // client has to be answered before this one is, so a tunnel that handled one message at a time
  // would block here.
  fReal->OnProcess = [&](TzbDataMessage& aMsg) {
    proxyID = TzbBaseSecuredConnectionProxy::Current()->ID();
    TzbIntf<IzbSessionCallback> client;
    ASSERT_TRUE(Supports(TzbBaseTransport::GetSessionCallback().Get(), client));
    const uint8_t post[] = {6, 6};
    client->Post(0, 66, post, 2, 1000);
    const uint8_t ask[] = {7};
    client->Request(0, 77, 5000, ask, 1, zbTestMedium::zbTestReplyInto, &callback);
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0);
  };
  Start();
  TzbSessionID session = 0;
  ASSERT_EQ(LogOn(session), 0u);
  // Waits until the client is ready to receive callbacks, and clears the lists after that, so that
  // the messages of logon and set-up do not count.
  ASSERT_TRUE(zbTestMedium::zbTestCallbacksReady(*fPair.Client));
  {
    std::lock_guard guard(lock);
    toClient.clear();
    toServer.clear();
  }
  ASSERT_EQ(Request(session, 5, {}).ErrorCode, 0u);
  EXPECT_EQ(callback.Calls, 1);
  EXPECT_EQ(callback.MsgID, 77u);
  EXPECT_EQ(callback.ErrorCode, 0u);
  EXPECT_EQ(callback.Data, (Bytes{7, 0xAA}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The post is not waited for by the request, so it may arrive later. The deadline turns a lost
  // post into a failure instead of a hang.
  while (posts.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(posts.load(), 1);
  // Replies go back on the connection that asked, past the hooks: a packet
  // the server's carrier sends itself shows the outer id of the reply.
  TzbBlowFishRC4 cipher("tunnel key");
  // Goes out from the server's carrier itself with a handmade packet, addressed by the proxy id,
  // because the hooks do not see replies.
  const TTestReply outer =
      zbTestMedium::zbTestRequest(*fPair.Server, 0xFFFF, zbSealSecuredPacket(cipher, 78, 0, nullptr, 0, nullptr), proxyID.load());
  EXPECT_EQ(outer.MsgID, 0xFFFFu);
  EXPECT_EQ(outer.ErrorCode, 0u);
  TzbSecuredPacket answer;
  Bytes answerBytes = outer.Data;
  ASSERT_TRUE(zbOpenSecuredPacket(cipher, answerBytes.data(), answerBytes.size(), true, answer));
  EXPECT_EQ(answer.MsgID, 78u);
  // The request had no data, so the one byte is the 0xAA that the client's handler adds.
  EXPECT_EQ(answer.DataLen, 1);
  // Nothing travels once the carriers stop: the hooks' locals may go.
  fClientTunnel->SetActive(false);
  fPair.Client->SetActive(false);
  fPair.Server->SetActive(false);
  EXPECT_EQ(posted, (Bytes{6, 6}));
  // The client heard a post of 0xFFFE and requests of 0xFFFF; the server
  // the tunnelled request of 0xFFFF.
  auto sorted = [](std::vector<std::pair<uint32_t, uint8_t>> aSeen) {
    std::sort(aSeen.begin(), aSeen.end());
    return aSeen;
  };
  using TSeen = std::vector<std::pair<uint32_t, uint8_t>>;
  // The lists are sorted because post and request may arrive in either order. The two requests are
  // 77, sent by the handler, and 78, sent by the test.
  EXPECT_EQ(sorted(toClient), sorted(TSeen{{0xFFFE, zbmtPost}, {0xFFFF, zbmtRequest}, {0xFFFF, zbmtRequest}}));
  EXPECT_EQ(sorted(toServer), sorted(TSeen{{0xFFFF, zbmtRequest}}));
  // The hooks hold references to locals of this test, while the carriers belong to the fixture and
  // live on.
  fPair.Client->OnMessage = nullptr;
  fPair.Server->OnMessage = nullptr;
}

// A listening secured transport whose proxies cannot be made.
class TNoProxySecuredTransport : public TzbBlowfishRC4SecuredTransport {
 public:
  using TzbBlowfishRC4SecuredTransport::TzbBlowfishRC4SecuredTransport;

 protected:
  // Throws at the moment a carrying logon needs its proxy, so that a test can see how
  // bstAddSession() reports it.
  TzbSecuredProxyRef NewProxy() override { throw EzbBaseException(4713, "No proxy today"); }
};

// A failed tunnel logon is warned of, once a minute per user and address. As
// failures from an address repeat, that address gets one checked logon per
// turn; the others are refused unchecked, since the answer travels in the
// carrier's request, which no worker may wait for. The right password works
// again once the turn comes.
TEST_F(Tunnel, RepeatedFailedTunnelLogonsAreWarnedOfAndCheckedOncePerTurn) {
  TRecordingLog log;
  fServerTunnel->SetEventLog(&log);
  // A clock that moves only when the test says so, which makes the delays exact and the test
  // quick. Atomic, since the transport may read it from another thread.
  std::atomic<uint64_t> now{1000000};
  fServerTunnel->LogonThrottle().SetClock([&] { return now.load(); });
  std::atomic<int> checked{0};
  // Decides the logons in place of the usual check and counts them, which separates a logon that
  // was examined and refused from one refused unexamined: both answer 10036.
  fServerTunnel->SetOnAddSession([&](TzbBaseTransport*, const std::string& aUser, const std::string&, uint32_t,
                                     int32_t, TzbSessionID& aSession, int32_t&) -> uint32_t {
    ++checked;
    if (aUser != "alice") return 10036u;
    aSession = 4242;
    return 0u;
  });
  Start();
  TzbSessionID session = 0;
  // Runs one time more than kFreeFailures, and every one of these is still checked. All the
  // failures come from one address, which is what the throttle counts.
  for (int i = 0; i <= TzbLogonThrottle::kFreeFailures; ++i) EXPECT_EQ(LogOn(session, "mallory"), 10036u);
  EXPECT_EQ(checked.load(), TzbLogonThrottle::kFreeFailures + 1);
  int warned = 0;
  for (const std::string& line : log.Snapshot())
    warned += line.find("Tunnel: Failed logon of user \"mallory\"") != std::string::npos ? 1 : 0;
  // Several failures, one warning: the clock has not moved, so they all fall within the same
  // minute.
  EXPECT_EQ(warned, 1);
  // The first logon past the free failures takes the address's turn.
  EXPECT_EQ(LogOn(session, "mallory"), 10036u);
  EXPECT_EQ(checked.load(), TzbLogonThrottle::kFreeFailures + 2);
  // Even the right user is refused, because the address's turn is taken. The unchanged counter
  // shows that the logon was not examined.
  EXPECT_EQ(LogOn(session, "alice"), 10036u);
  EXPECT_EQ(checked.load(), TzbLogonThrottle::kFreeFailures + 2);
  // Moves exactly to the end of the first delay; the turn must be free then, not one tick later.
  now += TzbLogonThrottle::kFirstDelay;
  EXPECT_EQ(LogOn(session, "alice"), 0u);
  EXPECT_EQ(checked.load(), TzbLogonThrottle::kFreeFailures + 3);
  // The hook and the log refer to locals of this test and are taken off before those go, as the
  // fixture's tunnel lives longer.
  fServerTunnel->SetOnAddSession(nullptr);
  fServerTunnel->SetEventLog(nullptr);
}


// Takes each failure along its whole way: what is thrown or refused inside must come out as a
// return code and leave its text in the log, and must not keep a tunnel alive.
TEST_F(Tunnel, FailuresOfLogonAndLogoffAreConvertedAndLogged) {
  TRecordingLog log;
  for (TzbBaseSecuredTransport* t : {static_cast<TzbBaseSecuredTransport*>(fServerTunnel.get()),
                                     static_cast<TzbBaseSecuredTransport*>(fClientTunnel.get())}) {
    t->SetEventLog(&log);
    t->SetEventLogEnabled(true);
  }
  auto logged = [&](const std::string& aText) {
    for (const std::string& line : log.Snapshot())
      if (line.find(aText) != std::string::npos) return true;
    return false;
  };
  TzbSessionID session = 0;
  // Not started yet: the outgoing tunnel is refused with a code, and logged.
  const uint32_t inactive = LogOn(session);
  EXPECT_NE(inactive, 0u);
  EXPECT_FALSE(log.Snapshot().empty());
  Start();
  // The log already holds the line from the inactive try, so the next check asks for growth beyond
  // this size.
  const size_t before = log.Snapshot().size();
  // A wrong tunnel password: the carrier's 10036 comes back as the code.
  fClientTunnel->SetActive(false);
  // Changed while the tunnel is stopped and the carriers run on, so the server still expects the
  // former password.
  fClientTunnel->SetTunnelPassword("not the password");
  fClientTunnel->SetActive(true);
  EXPECT_EQ(LogOn(session), 10036u);
  EXPECT_GT(log.Snapshot().size(), before);
  EXPECT_TRUE(logged("Unknown user name or password."));
  EXPECT_EQ(fClientTunnel->ConnectionCount(), 0);
  fClientTunnel->SetActive(false);
  fClientTunnel->SetTunnelPassword("ShieldedKeyText");
  fClientTunnel->SetActive(true);
  // Closing the real session fails: the tunnel goes anyway, the failure is
  // the answer and is logged.
  ASSERT_EQ(LogOn(session), 0u);
  // Makes closing the real session throw. Without a conversion the exception would leave
  // bstRemoveSession() and the proxy would never be taken off.
  fServerTunnel->SetOnRemoveSession(
      [](TzbBaseTransport*, TzbSessionID) -> uint32_t { throw EzbBaseException(4714, "The session will not close"); });
  TzbSessionID proxyID = 0;
  fReal->OnProcess = [&](TzbDataMessage& aMsg) {
    proxyID = TzbBaseSecuredConnectionProxy::Current()->ID();
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0);
  };
  ASSERT_EQ(Request(session, 5, {}).ErrorCode, 0u);
  // The failure is reported although the removal itself is complete, which the two counts of 0
  // below confirm.
  EXPECT_EQ(fServerTunnel->bstRemoveSession(fPair.Server.get(), proxyID), 4714u);
  EXPECT_TRUE(logged("The session will not close"));
  EXPECT_EQ(fServerTunnel->ConnectionCount(), 0);
  EXPECT_EQ(fServerTunnel->SessionCount(), 0);
  fServerTunnel->SetOnRemoveSession(nullptr);
  // A carrying logon whose proxy cannot be made.
  zbTestMedium::TTestHandler real("Real");
  TNoProxySecuredTransport broken(nullptr);
  broken.SetMode(zbtmListen);
  broken.SetCommandHandler(&real);
  broken.SetEventLog(&log);
  broken.SetEventLogEnabled(true);
  broken.SetActive(true);
  int32_t version = 0;
  // The exception thrown by NewProxy() arrives as the return value, with its own code, and does
  // not pass to the caller.
  EXPECT_EQ(broken.bstAddSession(nullptr, "", 0, zbVersionNumber, session, version), 4713u);
  EXPECT_TRUE(logged("No proxy today"));
  broken.SetActive(false);
  broken.SetEventLog(nullptr);
  // No line names the key.
  for (const std::string& line : log.Snapshot()) EXPECT_EQ(line.find("tunnel key"), std::string::npos) << line;
  fClientTunnel->SetActive(false);
  fServerTunnel->SetActive(false);
  // Both tunnels are stopped before the log is taken off, so that nothing still writes to it; it
  // is a local and goes before the fixture does.
  fServerTunnel->SetEventLog(nullptr);
  fClientTunnel->SetEventLog(nullptr);
}

// Three rules of the settings: they survive a round trip through a stream, an unknown stream
// version is refused with a clear error, and the key is fixed while the transport is active.
TEST(SecuredTransportSettings, KeyChangesOnlyWhileInactiveAndTheStreamHasVersionOne) {
  TzbBlowfishRC4SecuredTransport transport(nullptr);
  transport.SetMode(zbtmListen);
  transport.SetKey("first");
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    transport.SaveSettingsToStream(writer);
  }
  TzbBlowfishRC4SecuredTransport copy(nullptr);
  // Writing left the position at the end; without going back the reader would find nothing.
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    copy.LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy.Key(), "first");
  // Version 2 is refused.
  TzbMemoryStream head;
  {
    TzbWriter writer(head);
    TzbBlowfishRC4SecuredTransport plain(nullptr);
    // The qualified call writes the base class's part alone. The derived part is then written by
    // hand, in the order version, key, with a version the loader does not know.
    plain.TzbBaseSecuredTransport::SaveSettingsToStream(writer);
    writer.WriteInteger(int32_t{2});
    writer.WriteAnsiString("x");
  }
  head.SetPosition(0);
  try {
    TzbReader reader(head);
    copy.LoadSettingsFromStream(reader);
    // Reached only if nothing was thrown; without it a loader that accepts version 2 would pass
    // unnoticed.
    ADD_FAILURE() << "version 2 was taken";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream);
    EXPECT_EQ(e.GetProcessedErrorString(), "Incompatible stream");
  }
  // The key changes only while inactive.
  transport.SetActive(true);
  EXPECT_ANY_THROW(transport.SetKey("second"));
  // Must not throw though the transport is active, so the refusal applies to a change of value and
  // not to the call.
  transport.SetKey("first");  // the same value is no change
  transport.SetActive(false);
  transport.SetKey("second");
  EXPECT_EQ(transport.Key(), "second");
  // The secrets are password settings, never shown on a settings page.
  TzbSettings declared;
  transport.GetConfigSettings(declared);
  int secrets = 0;
  for (int i = 0; i < declared.Count(); ++i)
    if (declared.Setting(i).Name() == "Key" || declared.Setting(i).Name() == "TunnelPassword") {
      EXPECT_TRUE(zbIsPasswordSettingType(declared.Setting(i).SettingType())) << declared.Setting(i).Name();
      ++secrets;
    }
  // Makes sure that both settings were met: under another name they would be skipped in the loop
  // and the check inside it would never run.
  EXPECT_EQ(secrets, 2);
  // No servers without an inner transport.
  TStringList names;
  transport.GetServerNames(names, 0);
  EXPECT_EQ(names.Count(), 0);
}

TEST(SecuredTransportSettings, BuiltInSecretsAreWarnedOfOnceAtStartAndTheKeyIsNeverLogged) {
  // One built-in secret or two, the start gives a single warning; with both replaced it gives
  // none. The rows try all four combinations.
  const struct {
    std::string Key, Password;
    int Warnings;
  } cases[] = {{"", "ShieldedKeyText", 1}, {"my own key", "ShieldedKeyText", 1}, {"", "own", 1},
               {"my own key", "own", 0}};
  for (const auto& c : cases) {
    TRecordingLog log;
    zbTestMedium::TTestHandler real("Real");
    TzbBlowfishRC4SecuredTransport tunnel(nullptr);
    tunnel.SetMode(zbtmListen);
    tunnel.SetCommandHandler(&real);
    tunnel.SetKey(c.Key);
    tunnel.SetTunnelPassword(c.Password);
    tunnel.SetEventLog(&log);
    tunnel.SetEventLogEnabled(true);
    tunnel.SetActive(true);
    ASSERT_EQ(tunnel.State(), zbsStarted);
    EXPECT_EQ(log.Warnings, c.Warnings) << c.Key << "/" << c.Password;
    // "Total Connections" closes the statistics.
    TStringList captions, values;
    // Captions and values are two lists matched by index, so the last value belongs to the last
    // caption. Nothing has connected, hence "0".
    tunnel.GetStatsCaptions(captions);
    tunnel.GetStatsValues(values);
    ASSERT_GT(captions.Count(), 0);
    EXPECT_EQ(captions.Strings(captions.Count() - 1), "Total Connections");
    EXPECT_EQ(values.Strings(values.Count() - 1), "0");
    tunnel.SetActive(false);
    for (const std::string& line : log.Lines)
      if (!c.Key.empty()) {
        EXPECT_EQ(line.find(c.Key), std::string::npos) << line;
      }
    tunnel.SetEventLog(nullptr);
  }
  // The handler warns of its own built-in password.
  TRecordingLog log;
  zbTestMedium::TTestHandler real("Real");
  TzbBlowfishRC4SecuredTransport tunnel(nullptr);
  tunnel.SetMode(zbtmListen);
  tunnel.SetCommandHandler(&real);
  TzbSecuredCommandHandler handler(nullptr);
  handler.SetSecuredTransport(&tunnel);
  // The log is given to the handler and not to the tunnel, which also has its built-in secrets
  // here. The one warning counted is therefore the handler's own.
  handler.SetEventLog(&log);
  handler.SetEventLogEnabled(true);
  handler.SetActive(true);
  EXPECT_EQ(log.Warnings, 1);
  handler.SetActive(false);
  handler.SetEventLog(nullptr);
}

}  // namespace
