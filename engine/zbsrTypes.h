#pragma once
// Types of the server engine shared by its units: the explanation of a
// refused lock. (The server exception roots live with the abstract server
// objects in dictionary/zbsdServerServices.h.)

#include "platform/zbStringList.h"

// Text lines explaining why a lock was refused; SameSession tells that the
// conflicting lock belongs to the requesting session.
class TzbLockFailureReason : public TStringList {
 public:
  bool SameSession = false;
  void Clear() override {
    TStringList::Clear();
    SameSession = false;
  }
};
