// 2560 bodies mutated from a fixed seed: each is refused or fails with the
// reader's coded error, without reading outside its block.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/remoting/fuzz/zbrcExecBodyFuzzEntries.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Mutate(const Bytes& aSeed, std::mt19937& aRandom) {
  Bytes body = aSeed;
  const int changes = 1 + static_cast<int>(aRandom() % 4);
  for (int i = 0; i < changes; ++i) {
    switch (aRandom() % 4) {
      case 0:
        if (!body.empty()) body[aRandom() % body.size()] = static_cast<uint8_t>(aRandom());
        break;
      case 1:
        if (!body.empty()) body.resize(aRandom() % body.size());
        break;
      case 2:
        body.push_back(static_cast<uint8_t>(aRandom()));
        break;
      default:
        // A string's length in place of another's, or a large one.
        if (body.size() >= 5) {
          const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, static_cast<uint32_t>(body.size())};
          const uint32_t value = values[aRandom() % 4];
          std::memcpy(body.data() + 1 + aRandom() % (body.size() - 4), &value, 4);
        }
    }
  }
  return body;
}

TEST(RemoteCommandBodies, MutatedRequestsAreRefusedOrTheReadersErrorWithoutReadingOutsideThem) {
  zbrcFuzz::TWorld& world = zbrcFuzz::World();
  const Bytes seeds[] = {
      zbCommandFake::TValues().String("cmdEcho").String("a").String("b"),
      zbCommandFake::TValues().String("cmdExecScript").String("").String("/Script=../job.rops\r\n/Direct=x"),
      zbCommandFake::TValues().String("cmdExecScript").String("job.rops").String("key=value")};
  std::mt19937 random(20240611);
  world.Transport.OnThread([&] {
    for (const Bytes& seed : seeds) {
      for (int round = 0; round < 300; ++round) {
        const Bytes body = round == 0 ? seed : Mutate(seed, random);
        zbrcFuzz::Body(body.data(), body.size());
      }
    }
  });
}

}  // namespace
