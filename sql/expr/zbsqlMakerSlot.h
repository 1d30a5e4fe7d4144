#pragma once
// One installable maker: units of the program install theirs while it
// starts, any thread may swap or call it later.

#include <mutex>
#include <utility>

template <class TMaker>
class TzbMakerSlot {
 public:
  // The maker before aMaker.
  TMaker Swap(TMaker aMaker) {
    std::lock_guard guard(fLock);
    std::swap(fMaker, aMaker);
    return aMaker;
  }
  // A copy, called outside the lock.
  TMaker Get() const {
    std::lock_guard guard(fLock);
    return fMaker;
  }

 private:
  mutable std::mutex fLock;
  TMaker fMaker;
};
