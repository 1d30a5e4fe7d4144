// A call of a two-argument method (SetUserPassword of the administrator
// interface) through the invoke layer in process: invoke stub, dispatcher,
// call frame and invoker, against the direct virtual call of the same
// method on the same object.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/zbsdServerEngine.h"
#include "remoting/zbivRegistry.h"

namespace {

// Measures what the invoke layer adds to a call by running one loop against either a wrapper's
// interface or the object itself. InvokeRun creates the object and its wrapper, picks the target,
// and calls SetUserPassword until the benchmark ends. The object adds up argument lengths, and
// Check aborts the program if the sum does not match the calls made.
void Check(bool aOk, const char* aWhat) {
  if (!aOk) {
    std::fprintf(stderr, "benchmark result wrong: %s\n", aWhat);
    std::abort();
  }
}

// Keeps the length of the last password it was given.
class TAdmin : public TzbInterfacedObject, public IzbLoggedInAdministrator31000 {
 public:
  // Answers the administrator interface here and leaves other identifiers to the base class.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbLoggedInAdministrator31000>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  std::vector<std::string> UserList() override { return {}; }
  std::vector<std::string> AdminList() override { return {}; }
  bool UserExists(const std::string&) override { return false; }
  void AddUser(const std::string&, const std::string&, bool, bool, bool) override {}
  void RemoveUser(const std::string&) override {}
  TzbIntf<IzbModifyUser31000> ModifyUser(const std::string&) override { return nullptr; }
  void GrantAdminKey(const std::string&) override {}
  void RevokeAdminKey(const std::string&) override {}
  void SetUserDisabled(const std::string&, bool) override {}
  void SetUserPassword(const std::string& aUserName, const std::string& aPassword) override {
    // Sums both lengths over all calls: "alice" and "secret" add 5 + 6 = 11, so three calls leave
    // 33.
    fCalls += aUserName.size() + aPassword.size();
  }
  size_t fCalls = 0;
};

void InvokeRun(benchmark::State& aState, bool aThroughStub) {
  TzbIntf<TAdmin> admin(zbNew<TAdmin>());
  TzbIntf<IInterface> wrapper;
  // The wrapper is made for the direct run too, so both runs share the same setup. The cast
  // selects the administrator base, as TAdmin has two bases.
  zbGetInvokeRegistry()->CreateInvokeWrapper(static_cast<IzbLoggedInAdministrator31000*>(admin.Get()), nullptr,
                                             wrapper);
  TzbIntf<IzbLoggedInAdministrator31000> target =
      aThroughStub ? wrapper.Query<IzbLoggedInAdministrator31000>() : TzbIntf<IzbLoggedInAdministrator31000>(admin.Get());
  Check(static_cast<bool>(target), "no stub");
  // Built once outside the loop, so constructing the strings is not timed.
  const std::string user = "alice", password = "secret";
  size_t calls = 0;
  for (auto _ : aState) {
    target->SetUserPassword(user, password);
    ++calls;
  }
  // Read from the object itself, so a stub call that never arrived, or arrived with arguments of
  // other lengths, shows up in the sum.
  Check(admin->fCalls == calls * (user.size() + password.size()), "calls lost");
  aState.SetItemsProcessed(static_cast<int64_t>(calls));
}

void BM_InvokeStubCall(benchmark::State& aState) { InvokeRun(aState, true); }
void BM_DirectVirtualCall(benchmark::State& aState) { InvokeRun(aState, false); }

BENCHMARK(BM_InvokeStubCall);
BENCHMARK(BM_DirectVirtualCall);

}  // namespace
