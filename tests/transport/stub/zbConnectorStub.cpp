// A stand-in for the external connector library: it records every call the
// host makes and answers as the test tells it. Built twice, once without a
// "Start" entry point (ZB_STUB_WITHOUT_START), for a library that is found
// but incomplete.

#include <cstdint>
#include <cstring>
#include <string>

namespace {
std::string gLog;
int32_t gStartResult = 0;
int32_t gStopResult = 0;
int32_t gStatsVersion = 1;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void Initialize(const char* aText) {
  gLog += "Initialize(" + std::string(aText ? aText : "<nil>") + ");";
}
__attribute__((visibility("default"))) void Finalize() { gLog += "Finalize;"; }
__attribute__((visibility("default"))) void ChangeSetup(const char* aSetup) {
  gLog += "ChangeSetup(" + std::string(aSetup ? aSetup : "<nil>") + ");";
}
__attribute__((visibility("default"))) int32_t IsActive() {
  gLog += "IsActive;";
  return 0;
}
#ifndef ZB_STUB_WITHOUT_START
__attribute__((visibility("default"))) int32_t Start() {
  gLog += "Start;";
  return gStartResult;
}
#endif
__attribute__((visibility("default"))) int32_t Stop() {
  gLog += "Stop;";
  return gStopResult;
}
__attribute__((visibility("default"))) void GetStatsValues(void* aRecord, int32_t aVersion) {
  gLog += "GetStatsValues(" + std::to_string(aVersion) + ");";
  const int32_t unused = 0;
  const int64_t counts[3] = {7, 1234567890123, -2};
  auto* bytes = static_cast<uint8_t*>(aRecord);
  std::memcpy(bytes, &gStatsVersion, 4);
  std::memcpy(bytes + 4, &unused, 4);
  std::memcpy(bytes + 8, counts, sizeof counts);
}

// The test's side.
__attribute__((visibility("default"))) const char* StubLog() { return gLog.c_str(); }
__attribute__((visibility("default"))) void StubReset(int32_t aStartResult, int32_t aStopResult,
                                                      int32_t aStatsVersion) {
  gLog.clear();
  gStartResult = aStartResult;
  gStopResult = aStopResult;
  gStatsVersion = aStatsVersion;
}
}
