/*
 * The write overloads reduce what they get to a text and a priority and hand it to one private
 * append, which stores it under the lock. Readers get a copy taken under the same lock, so a test
 * may look at the entries while other threads still log.
 */
#pragma once
// A log that records every entry with its priority, for host tests that
// check what a component logs.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllComponent.h"

class THostTestLog : public TzbBaseLog {
  ZB_CLASS(THostTestLog, TzbBaseLog)

 public:
  struct TEntry {
    std::string Text;
    TzbLogPriority Priority;
  };

  THostTestLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string& aMsg, const void*, int32_t, uint32_t, TzbLogPriority aPriority,
                  const std::string&, TDateTime, int32_t) override {
    Add(aMsg, aPriority);
  }
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority aPriority, const std::string&, TDateTime,
                   int32_t) override {
    Add(aMsg, aPriority);
  }
  // Formatted here, so that tests compare the finished text instead of a pattern.
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t, TzbLogPriority aPriority,
                   const std::string&, TDateTime, int32_t) override {
    Add(Format(aMsg, aArgs), aPriority);
  }
  // Three strings give three entries of one priority. The lock is taken anew for each, so another
  // thread's entry may fall between them.
  void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t, TzbLogPriority aPriority, const std::string&,
                    TDateTime, int32_t) override {
    for (const std::string& line : aMsgs) Add(line, aPriority);
  }
  std::vector<TEntry> Entries() {
    std::lock_guard guard(fLock);
    return fEntries;
  }
  // The entries of one priority.
  std::vector<std::string> Texts(TzbLogPriority aPriority) {
    std::vector<std::string> result;
    // Loops over a copy: Entries has already let go of the lock, which is not recursive.
    for (const TEntry& entry : Entries())
      if (entry.Priority == aPriority) result.push_back(entry.Text);
    return result;
  }

 private:
  void Add(std::string aText, TzbLogPriority aPriority) {
    std::lock_guard guard(fLock);
    fEntries.push_back({std::move(aText), aPriority});
  }
  std::mutex fLock;
  std::vector<TEntry> fEntries;
};
