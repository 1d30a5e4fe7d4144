#include "remoting/zbrbCallContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/zbCriticalSection.h"
#include "tests/remoting/zbrbRemotingTestSupport.h"

namespace {

using zbrbTest::TReadFrom;
using zbrbTest::Written;

std::vector<uint8_t> BlockOf(IzbCallContext* aContext) {
  return Written([&](IzbWriter& aWriter) { EXPECT_EQ(aContext->WriteTo(&aWriter), S_OK); });
}

TzbObjectIdentity Identity(uint32_t aID) { return {zbrbTest::Guid(aID), zbrbTest::Guid(aID + 1)}; }

class TPathObject : public TzbInterfacedObject, public IzbRoutingPath {
 public:
  explicit TPathObject(TzbRoutingPath aPath) : fPath(std::move(aPath)) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbRoutingPath>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  TzbRoutingPath GetPath() override { return fPath; }

 private:
  TzbRoutingPath fPath;
};

TEST(CallContext, ARootContextWritesTheBlockWithItsOwnIdentity) {
  ASSERT_FALSE(zbHasCallContext());
  TzbIntf<IzbCallContext> context;
  ASSERT_EQ(zbGetCallContext(context), S_OK);
  EXPECT_TRUE(zbHasCallContext());
  const TzbRoutingPath path = context->GetPath();
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].oiServerID, zbLocalServerID());
  EXPECT_EQ(context->ThreadID(), zbGetCurrentThreadId());
  // The instance ID's first word checks the other three.
  uint32_t words[4];
  std::memcpy(words, &path[0].oiInstanceID, sizeof words);
  EXPECT_EQ(words[0], words[1] ^ words[2] ^ words[3]);
  EXPECT_EQ(words[2], zbGetCurrentThreadId());

  const std::vector<uint8_t> expected = Written([&](IzbWriter& aWriter) {
    aWriter.WriteGuid(TGUID("{4BD403B6-C79E-47A3-BAAF-7DF5577E773C}"));
    aWriter.WriteInteger(int32_t{1});
    zbWriteRoutingPath(aWriter, path);
  });
  EXPECT_EQ(BlockOf(context.Get()), expected);

  // The same thread asking again gets the same context.
  TzbIntf<IzbCallContext> again;
  zbGetCallContext(again);
  EXPECT_EQ(again, context);
  again.Reset();
  context.Reset();
  EXPECT_FALSE(zbHasCallContext());
}

TEST(CallContext, ABlockIsReadOnlyWithTheContextIDAndAKnownVersion) {
  const TzbRoutingPath path{Identity(10)};
  struct TCase {
    const char* Name;
    TGUID ID;
    int32_t Version;
    HRESULT Result;
  };
  const TCase cases[] = {
      {"version 1", IzbCallContext::IID, 1, S_OK},
      {"version 0", IzbCallContext::IID, 0, S_OK},
      {"version 2", IzbCallContext::IID, 2, RPC_E_VERSION_MISMATCH},
      {"version 70000", IzbCallContext::IID, 70000, RPC_E_VERSION_MISMATCH},
      {"another GUID", IzbRoutingPath::IID, 1, RPC_E_INVALID_HEADER},
  };
  // With and without an outer context: a refused block leaves it current.
  for (bool outer : {false, true}) {
    TzbIntf<IzbCallContext> outerContext;
    if (outer) zbGetCallContext(outerContext);
    for (const TCase& c : cases) {
      TReadFrom from(Written([&](IzbWriter& aWriter) {
        aWriter.WriteGuid(c.ID);
        aWriter.WriteInteger(c.Version);
        zbWriteRoutingPath(aWriter, path);
      }));
      TzbIntf<IzbCallContext> read;
      EXPECT_EQ(zbReadCallContext(&from.Reader(), read), c.Result) << c.Name;
      if (c.Result == S_OK) {
        ASSERT_TRUE(read) << c.Name;
        const TzbRoutingPath got = read->GetPath();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], path[0]);
        TzbIntf<IzbCallContext> current;
        zbGetCallContext(current);
        EXPECT_EQ(current, read) << c.Name;
      } else {
        EXPECT_FALSE(read) << c.Name;
      }
      read.Reset();
      EXPECT_EQ(zbHasCallContext(), outer) << c.Name;
      if (outer) {
        TzbIntf<IzbCallContext> current;
        zbGetCallContext(current);
        EXPECT_EQ(current, outerContext) << c.Name;
      }
    }
  }
}

TEST(CallContext, APathCountThatCannotFitIsTheReadersError) {
  const std::vector<uint8_t> block = Written([](IzbWriter& aWriter) {
    aWriter.WriteGuid(IzbCallContext::IID);
    aWriter.WriteInteger(int32_t{1});
    aWriter.WriteListBegin();
    aWriter.WriteInteger(int32_t{0x7FFFFFFF});
    zbWriteObjectIdentity(aWriter, Identity(20));
    aWriter.WriteListEnd();
  });
  TReadFrom from(block);
  TzbIntf<IzbCallContext> read;
  EXPECT_THROW(zbReadCallContext(&from.Reader(), read), EReadError);
  EXPECT_FALSE(read);
  EXPECT_FALSE(zbHasCallContext());
}

TEST(CallContext, IsCallerOfComparesTheLastElementAtItsPlace) {
  const TzbRoutingPath own{Identity(1), Identity(3), Identity(5)};
  TReadFrom from(Written([&](IzbWriter& aWriter) {
    aWriter.WriteGuid(IzbCallContext::IID);
    aWriter.WriteInteger(int32_t{1});
    zbWriteRoutingPath(aWriter, own);
  }));
  TzbIntf<IzbCallContext> context;
  ASSERT_EQ(zbReadCallContext(&from.Reader(), context), S_OK);
  auto* concrete = static_cast<TzbCallContext*>(context.Get());
  TzbRoutingPath full = context->GetPath();

  struct TCase {
    const char* Name;
    TzbRoutingPath Path;
    HRESULT Result;
  };
  const TCase cases[] = {
      {"a prefix", {Identity(1), Identity(3)}, S_OK},
      {"the first hop", {Identity(1)}, S_OK},
      {"itself", full, S_OK},
      {"same length, other end", {Identity(1), Identity(3), Identity(7)}, S_FALSE},
      {"same end, other place", {Identity(3)}, S_FALSE},
      {"longer", {Identity(1), Identity(3), Identity(5), full.back(), Identity(9)}, S_FALSE},
      {"no path", {}, S_FALSE},
  };
  for (const TCase& c : cases) {
    TzbIntf<IzbRoutingPath> object(zbNew<TPathObject>(c.Path));
    EXPECT_EQ(concrete->IsCallerOf(object.Get()), c.Result) << c.Name;
  }
  // Between contexts: the one a call came from is the caller.
  TzbIntf<IzbCallContext> nested;
  {
    TReadFrom again(BlockOf(context.Get()));
    ASSERT_EQ(zbReadCallContext(&again.Reader(), nested), S_OK);
  }
  EXPECT_TRUE(nested->IsCallerOf(context.Get()));
  EXPECT_FALSE(context->IsCallerOf(nested.Get()));
}

TEST(CallContext, EnterAndLeaveCountOutgoingCalls) {
  TzbIntf<IzbCallContext> context;
  zbGetCallContext(context);
  EXPECT_FALSE(context->InCall());
  context->Enter();
  context->Enter();
  context->Leave();
  EXPECT_TRUE(context->InCall());
  context->Leave();
  EXPECT_FALSE(context->InCall());
}

#ifndef NDEBUG
TEST(CallContextDeathTest, DyingOnAnotherThreadIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TzbIntf<IzbCallContext> context;
        zbGetCallContext(context);
        std::thread other([held = std::move(context)]() mutable { held.Reset(); });
        other.join();
      },
      "Assertion failure \\(zbrbCallContext");
}
#endif

// --- Across threads -------------------------------------------------------------

// One hop: the handler thread reads the block, answers the block of its own
// context (what a call made from the handler carries) and the path length
// it saw, then lets its context go.
struct THop {
  size_t Seen = 0;
  std::vector<uint8_t> Onward;
  bool ContextAfter = true;
};

THop Handle(const std::vector<uint8_t>& aBlock) {
  THop hop;
  std::thread worker([&] {
    {
      TReadFrom from(aBlock);
      TzbIntf<IzbCallContext> context;
      if (zbReadCallContext(&from.Reader(), context) != S_OK) return;
      hop.Seen = context->GetPath().size();
      TzbIntf<IzbCallContext> current;  // what a request writer takes
      zbGetCallContext(current);
      hop.Onward = BlockOf(current.Get());
    }
    hop.ContextAfter = zbHasCallContext();
  });
  worker.join();
  return hop;
}

size_t PathLength(const std::vector<uint8_t>& aBlock) {
  TReadFrom from(aBlock);
  from.Reader().ReadGuid();
  from.Reader().ReadInteger();
  TzbRoutingPath path;
  zbReadRoutingPath(from.Reader(), path);
  return path.size();
}

TEST(CallContextThreads, EachHopAddsOneElementAndTheWorkerEndsAsItBegan) {
  std::vector<uint8_t> block;
  {
    TzbIntf<IzbCallContext> root;  // a thread without an outer context
    zbGetCallContext(root);
    block = BlockOf(root.Get());
  }
  EXPECT_FALSE(zbHasCallContext());
  EXPECT_EQ(PathLength(block), 1u);
  for (size_t carried = 1; carried <= 3; ++carried) {
    const THop hop = Handle(block);
    EXPECT_EQ(hop.Seen, carried + 1);
    EXPECT_FALSE(hop.ContextAfter);
    EXPECT_EQ(PathLength(hop.Onward), carried + 1);
    block = hop.Onward;
  }
}

TEST(CallContextThreads, AWorkerWithAContextGetsItBackAfterAMessage) {
  std::thread worker([] {
    TzbIntf<IzbCallContext> own;
    zbGetCallContext(own);
    for (int message = 0; message < 3; ++message) {
      TReadFrom from(BlockOf(own.Get()));
      TzbIntf<IzbCallContext> handling;
      ASSERT_EQ(zbReadCallContext(&from.Reader(), handling), S_OK);
      handling.Reset();
      TzbIntf<IzbCallContext> current;
      zbGetCallContext(current);
      EXPECT_EQ(current, own);
    }
    own.Reset();
    EXPECT_FALSE(zbHasCallContext());
  });
  worker.join();
}

}  // namespace
