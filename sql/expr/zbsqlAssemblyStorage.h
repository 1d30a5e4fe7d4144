#pragma once
// Where the .NET hub keeps its list of assemblies: the table
// "$SQL$ASSEMBLIES" of the server's system database. The system storage
// lies in host/, above sql/, so the hub reaches it through this seam; the
// host installs its maker when its unit starts. Without a maker the hub
// finds no storage and keeps nothing.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TzbDataDictionary;

inline constexpr const char* zbSqlAssembliesTableName = "$SQL$ASSEMBLIES";

// One row, its four fields in table order.
struct TzbAssemblyRow {
  std::string Assembly;   // the assembly as stored
  std::string SQLName;    // written empty, not read
  bool Load = true;       // written true, not read
  std::string Functions;  // the enabled map: NAME=1 / NAME=0 lines

  bool operator==(const TzbAssemblyRow&) const = default;
};

// The table within one opened system database; used by one thread at a
// time and freed when done.
class TzbAssemblyStorage {
 public:
  virtual ~TzbAssemblyStorage() = default;

  virtual bool TableExists() = 0;
  // Builds the table from aDict when it is missing; true when it built it.
  virtual bool EnsureTable(TzbDataDictionary& aDict) = 0;
  // Every row in table order.
  virtual std::vector<TzbAssemblyRow> ReadRows() = 0;
  // Replaces every row by aRows.
  virtual void WriteRows(const std::vector<TzbAssemblyRow>& aRows) = 0;
};

// Opens the storage; nil when there is none (no system database).
using TzbAssemblyStorageMaker = std::function<std::unique_ptr<TzbAssemblyStorage>()>;

// Installs the maker (empty: none); returns the one it replaces.
TzbAssemblyStorageMaker zbSetAssemblyStorageMaker(TzbAssemblyStorageMaker aMaker);
// The storage, or nil when no maker is installed or it gives none.
std::unique_ptr<TzbAssemblyStorage> zbOpenAssemblyStorage();

// The table's dictionary: "Assembly" and "SQLName" (wide strings of 100),
// "Load" (Boolean) and "Functions" (text memo), each required.
void zbBuildAssembliesDictionary(TzbDataDictionary& aDict);
