// Every truncation and every flipped byte of a written client list state,
// fed to the reader under the sanitizers (tests/remoting/fuzz holds the
// checks, shared with the fuzzer).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/remoting/fuzz/zbmrClientListFuzzEntries.h"

namespace {

std::vector<uint8_t> WrittenState() {
  struct TFilled : TzbMessageRelayClientList {
    using TzbMessageRelayClientList::TzbMessageRelayClientList;
    void Fill() {
      mrclInfos = {{zbCreateGUID(), u"first", false}, {zbCreateGUID(), u"", true}, {zbCreateGUID(), u"\u00e9", false}};
    }
  };
  TzbIntf<TFilled> list(zbNew<TFilled>(&zbMessageRelayClientListClassID, nullptr, nullptr, false));
  list->Fill();
  TzbMemoryStream stream;
  {
    TzbIntf<IzbWriter> writer(static_cast<IzbWriter*>(zbNew<TzbTaggedWriter>(stream)));
    EXPECT_EQ(list->WriteState(writer.Get()), S_OK);
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(bytes, bytes + stream.Size());
}

TEST(MessageRelayClientListState, EveryTruncationAndFlippedByteIsReadRefusedOrACodedError) {
  const std::vector<uint8_t> state = WrittenState();
  ASSERT_FALSE(state.empty());
  for (size_t length = 0; length <= state.size(); ++length) zbmrFuzz::State(state.data(), length);
  for (size_t at = 0; at < state.size(); ++at)
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> flipped = state;
      flipped[at] ^= mask;
      zbmrFuzz::State(flipped.data(), flipped.size());
    }
}

}  // namespace
