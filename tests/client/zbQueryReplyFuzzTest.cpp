// The statement dataset's readers of the server's replies over scripted
// streams: every cut of a good reply and seeded random damage give a coded
// error or a whole reply, never a read outside the bytes received.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/zbStatementDataSet.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutInt32(Bytes& aBytes, int32_t aValue) {
  const auto* p = reinterpret_cast<const uint8_t*>(&aValue);
  aBytes.insert(aBytes.end(), p, p + 4);
}

void PutText(Bytes& aBytes, const std::string& aText) {
  PutInt32(aBytes, static_cast<int32_t>(aText.size()));
  aBytes.insert(aBytes.end(), aText.begin(), aText.end());
}

// An exec reply as the server writes it after the dictionary.
Bytes ExecReply(bool aWithCursor) {
  Bytes bytes;
  if (aWithCursor) {
    bytes.push_back(1);
    PutInt32(bytes, 7);
  } else {
    PutInt32(bytes, 42);
  }
  PutInt32(bytes, 5);
  PutInt32(bytes, 3);
  PutText(bytes, "first");
  PutInt32(bytes, 0);  // an empty line adds nothing
  PutText(bytes, "third line");
  return bytes;
}

uint32_t Read(const Bytes& aBytes, bool aWithCursor, TzbExecReply& aReply) {
  TzbMemoryStream stream;
  if (!aBytes.empty()) stream.WriteBuffer(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  stream.SetPosition(0);
  std::string damage;
  return zbReadExecReply(stream, aWithCursor, aReply, damage);
}

TEST(QueryReplyReaders, AWholeExecReplyReadsAndEveryCutOfItIsDamage) {
  for (const bool withCursor : {true, false}) {
    SCOPED_TRACE(withCursor);
    const Bytes good = ExecReply(withCursor);
    TzbExecReply reply;
    ASSERT_EQ(Read(good, withCursor, reply), 0u);
    EXPECT_EQ(reply.Live, withCursor);
    EXPECT_EQ(reply.RowsAffected, withCursor ? -1 : 42);
    EXPECT_EQ(reply.RecordsRead, 5);
    EXPECT_EQ(reply.Log, (std::vector<std::string>{"first", "third line"}));
    for (size_t cut = 0; cut < good.size(); ++cut)
      EXPECT_EQ(Read(Bytes(good.begin(), good.begin() + static_cast<long>(cut)), withCursor, reply),
                zbErr::InvalidParameter)
          << cut;
  }
}

TEST(QueryReplyReaders, LengthsAndCountsBeyondTheBytesReceivedAreDamage) {
  struct Case {
    const char* Name;
    int32_t Lines;
    int32_t Length;
  };
  const Case cases[] = {
      {"huge line count", 0x7fffffff, 1},
      {"negative line count", -1, 1},
      {"line past the end", 1, 1000},
      {"huge line", 1, 0x7fffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes bytes;
    PutInt32(bytes, 1);  // rows affected
    PutInt32(bytes, 0);  // records read
    PutInt32(bytes, c.Lines);
    PutInt32(bytes, c.Length);
    bytes.push_back('x');
    TzbExecReply reply;
    EXPECT_EQ(Read(bytes, false, reply), zbErr::InvalidParameter);
  }
}

TEST(QueryReplyReaders, SeededRandomDamageNeverReadsOutsideTheReply) {
  std::mt19937 random(92);
  for (const bool withCursor : {true, false}) {
    const Bytes good = ExecReply(withCursor);
    for (int round = 0; round < 2000; ++round) {
      Bytes bytes = good;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      bytes.resize(random() % (bytes.size() + 1));
      TzbExecReply reply;
      const uint32_t result = Read(bytes, withCursor, reply);
      EXPECT_TRUE(result == 0 || result == zbErr::InvalidParameter);
    }
  }
}

TEST(QueryReplyReaders, AnErrorReplyGivesItsTextOnlyWhenItsLengthFits) {
  struct Case {
    Bytes Stream;
    std::string Text;
  };
  Bytes good;
  PutText(good, "Table is busy");
  Bytes tooLong;
  PutInt32(tooLong, 100);
  tooLong.push_back('a');
  Bytes negative;
  PutInt32(negative, -5);
  const Case cases[] = {
      {good, "Table is busy"}, {tooLong, ""}, {negative, ""}, {Bytes{1, 0}, ""}, {Bytes{}, ""},
  };
  for (const Case& c : cases) {
    TzbMemoryStream stream;
    if (!c.Stream.empty()) stream.WriteBuffer(c.Stream.data(), static_cast<int32_t>(c.Stream.size()));
    EXPECT_EQ(zbReadErrorReply(stream), c.Text);
  }
}

TEST(QueryReplyReaders, AGetParametersReplyMustMatchTheListSent) {
  auto write = [](int32_t aCount, int32_t aType, int32_t aLength, const Bytes& aData) {
    auto stream = std::make_unique<TzbMemoryStream>();
    TzbWriter writer(*stream);
    writer.WriteInteger(aCount);
    writer.WriteInteger(static_cast<int32_t>(zbtInt32));
    writer.WriteInteger(0);  // the input
    writer.WriteInteger(aType);
    writer.WriteInteger(aLength);
    if (!aData.empty()) {
      writer.WriteListBegin();
      writer.Write(aData.data(), static_cast<int32_t>(aData.size()));
      writer.WriteListEnd();
    }
    writer.FlushBuffer();
    return stream;
  };
  auto list = [] {
    TzbSqlParamList params(2);
    params[0].piParamType = zbptInput;
    params[0].piDataType = zbtInt32;
    params[1].piParamType = zbptOutput;
    params[1].piDataType = zbtInt32;
    return params;
  };
  const Bytes value{42, 0, 0, 0};
  TzbSqlParamList params = list();
  ASSERT_EQ(zbReadGetParamsReply(*write(2, zbtInt32, 4, value), params), 0u);
  EXPECT_EQ(params[1].piData, value);
  struct Case {
    const char* Name;
    int32_t Count, Type, Length;
    Bytes Data;
  };
  const Case cases[] = {
      {"count", 3, zbtInt32, 4, value},
      {"type", 2, zbtInt64, 4, value},
      {"length past the end", 2, zbtInt32, 0x7ffffff0, value},
      {"negative length", 2, zbtInt32, -1, value},
      {"fewer bytes than said", 2, zbtInt32, 8, value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    params = list();
    EXPECT_EQ(zbReadGetParamsReply(*write(c.Count, c.Type, c.Length, c.Data), params), zbErr::InvalidParameter);
  }
}

}  // namespace
