// A short, repeatable run of the reply fuzz entry: every reply reader of the
// remote session, transaction context and database gets replies built from
// a seeded generator (tagged values whose sizes and counts lie, fixed
// records of about the sizes read, valid replies cut short or with a byte
// changed), each also as a combined reply.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/client/fuzz/zbreReplyFuzzEntries.h"
#include "tests/client/zbreTestValues.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

using namespace zbreTest;

// Replies the readers accept, to cut and change.
std::vector<Bytes> ValidReplies() {
  TzbDataDictionary dictionary;
  FillDictionary(dictionary);
  dictionary.CheckValid(true);
  const Bytes dict = Tagged({Dict(&dictionary, 30900)});
  auto block = [](const Bytes& aBytes) { return Packed({U32(static_cast<uint32_t>(aBytes.size())), aBytes}); };
  return {
      Tagged({ListBegin(), S("Data"), S("/srv/data"), S("Other"), S("/o"), ListEnd()}),
      Tagged({S("value")}),
      Tagged({B(true), I(5), I(6)}),
      Tagged({B(false), I(6)}),
      U32(7),
      U64(8),
      Bytes{1},
      Bytes{'/', 0, 'p', 0},
      dict,
      Packed({Tagged({I(3), I(1)}), dict}),
      Packed({{sedGetParams}, block({1}), block({2}), block(Packed({U32(1), dict, {1}, U32(0)})),
              block(Tagged({I(3), I(zbtInt32), I(0), I(zbtInt32), I(2), ListBegin(), Raw({7, 8}), ListEnd(),
                            I(zbtShortString), I(1), ListBegin(), Raw({'x'}), ListEnd()}))}),
  };
}

void Feed(uint8_t aOperation, uint8_t aHow, const Bytes& aBody) {
  Bytes input = {aOperation, aHow};
  input.insert(input.end(), aBody.begin(), aBody.end());
  zbreFuzz::Reply(input.data(), input.size());
}

TValue RandomValue(TGenerator& aGen) {
  switch (aGen.Below(9)) {
    case 0: return I(static_cast<int32_t>(aGen.Next()));
    case 1: return I(static_cast<int32_t>(aGen.Below(8)));
    case 2: return B(aGen.Below(2) != 0);
    case 3: return S(std::string(aGen.Below(40), 'a'));
    case 4: return W(std::u16string(aGen.Below(20), u'w'));
    case 5: return ListBegin();
    case 6: return ListEnd();
    case 7: return Raw(U32(aGen.Below(3) ? aGen.Below(64) : aGen.Next()));  // a block length
    default: {  // a tag with a length that claims far more than follows
      Bytes claim = {static_cast<uint8_t>(aGen.Below(24))};
      const Bytes size = U32(aGen.Next());
      claim.insert(claim.end(), size.begin(), size.end());
      return Raw(claim);
    }
  }
}

TEST(RemoteReplyFuzz, EveryReaderWithEveryCutOfAValidReply) {
  const size_t operations = zbreFuzz::World().Operations.size();
  const std::vector<Bytes> replies = ValidReplies();
  for (unsigned op = 0; op < operations; ++op)
    for (const Bytes& reply : replies)
      // Every cut through the short layouts and the heads of the long ones,
      // then every third; plain and as a combined reply's part in turn.
      for (size_t cut = 0; cut <= reply.size(); cut += cut < 48 ? 1 : 3) {
        const Bytes body(reply.begin(), reply.begin() + cut);
        Feed(static_cast<uint8_t>(op), cut % 2 ? 0x20 : 0x00, body);
        if (cut == reply.size())
          for (uint8_t how : {0x40, 0x80}) Feed(static_cast<uint8_t>(op), how, body);
      }
}

TEST(RemoteReplyFuzz, EveryReaderWithGeneratedReplies) {
  const size_t operations = zbreFuzz::World().Operations.size();
  const std::vector<Bytes> replies = ValidReplies();
  TGenerator gen(20261228);
  for (int i = 0; i < 6000; ++i) {
    Bytes body;
    switch (gen.Below(3)) {
      case 0: {  // tagged values
        std::vector<TValue> values;
        for (uint32_t n = gen.Below(10); n > 0; --n) values.push_back(RandomValue(gen));
        body = Tagged(values);
        break;
      }
      case 1: {  // a valid reply with bytes changed
        body = replies[gen.Below(static_cast<uint32_t>(replies.size()))];
        for (uint32_t n = 1 + gen.Below(3); n > 0 && !body.empty(); --n)
          body[gen.Below(static_cast<uint32_t>(body.size()))] = static_cast<uint8_t>(gen.Next());
        break;
      }
      default:  // noise of about a fixed record's size
        for (uint32_t n = gen.Below(3) ? gen.Below(10) : gen.Below(200); n > 0; --n)
          body.push_back(static_cast<uint8_t>(gen.Below(4) ? gen.Below(4) : gen.Next()));
        break;
    }
    static const uint8_t kHows[] = {0x00, 0x00, 0x20, 0x40, 0x80};
    const uint8_t how = gen.Pick(kHows);
    Feed(static_cast<uint8_t>(gen.Below(static_cast<uint32_t>(operations))), how, body);
  }
}

}  // namespace
