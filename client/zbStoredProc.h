#pragma once
// The stored procedure: a statement dataset that calls a stored procedure
// or stored function by name. Its parameters come from the database's
// catalogue when the program declares none.

#include <string>

#include "client/zbStatementDataSet.h"

class TzbStoredProc : public TzbStatementDataSet {
  ZB_CLASS(TzbStoredProc, TzbStatementDataSet)

 public:
  explicit TzbStoredProc(TComponent* aOwner = nullptr) : TzbStatementDataSet(aOwner) {}

  void ExecProc() { InternalExecute(); }
  // Prepares, then discovers the parameters when Params is empty.
  void Prepare() override;
  // Params cleared and discovered again.
  virtual void RefreshParam();
  const std::string& StoredProcName() const noexcept { return spStoredProcName; }
  // A new name on an inactive dataset unprepares and clears Params.
  void SetStoredProcName(const std::string& aValue);
  void PSSetCommandText(const std::string& aText) {
    if (!aText.empty()) SetStoredProcName(aText);
  }

 protected:
  TzbStatementType GetStatementText(std::string& aText) override {
    aText = spStoredProcName;
    return stStoredProcedure;
  }

 private:
  // Appends the routine's parameters from the catalogue: the procedure's,
  // or the function's of that name when the procedure has none.
  void LoadServerParams();

  std::string spStoredProcName;
};
