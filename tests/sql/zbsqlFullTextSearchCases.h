#pragma once
// What the CONTAINS tests share: a statement compiled from text with its
// CONTAINS predicate, and one table of searches with the records they find
// over five titles, run against a stand-in index and against the stored
// full-text indices, which must agree.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "tests/sql/zbSQLParseTestSupport.h"

namespace zbFullTextTest {

using TBuilt = TzbSqlCompiled;

// The first node of class T in aRoot, in traversal order.
template <class T>
T* FindFirst(TzbSqlNode& aRoot) {
  T* found = nullptr;
  aRoot.Traverse(
      [&found](TzbSqlNode* aNode, TObject*) {
        if (!found) found = dynamic_cast<T*>(aNode);
      },
      nullptr, true);
  return found;
}

inline TzbSqlCPContains& ContainsOf(TzbSqlNode& aRoot) {
  TzbSqlCPContains* contains = FindFirst<TzbSqlCPContains>(aRoot);
  if (!contains) throw std::runtime_error("no CONTAINS in the tree");
  return *contains;
}

// The records' titles; words compare without regard to case.
inline const std::map<int64_t, std::string> kTitles = {
    {1, "database systems"}, {2, "data mining"}, {3, "systems design"}, {4, "Mining data database"}, {5, "cooking"},
};

struct TSearchCase {
  const char* Search;
  std::vector<int64_t> Rows;
};

// The set algebra over kTitles: terms united, factors intersected, NOT
// removing, a leading NOT starting from every entry, STARTS WITH a prefix.
inline const std::vector<TSearchCase> kSearchCases = {
    {"'data'", {2, 4}},
    {"'DATA'", {2, 4}},
    {"'cook'", {}},
    {"'data' AND 'mining'", {2, 4}},
    {"'systems' AND 'design'", {3}},
    {"'data' OR 'cooking'", {2, 4, 5}},
    {"'design' OR 'systems'", {1, 3}},
    {"'mining' AND NOT 'database'", {2}},
    {"NOT 'systems'", {2, 4, 5}},
    {"NOT 'systems' AND 'mining'", {2, 4}},
    {"NOT 'systems' AND NOT 'data'", {5}},
    {"'database' OR NOT 'data'", {1, 3, 4, 5}},
    {"STARTS WITH 'data'", {1, 2, 4}},
    {"STARTS WITH 'Data' AND NOT 'mining'", {1}},
    {"NOT STARTS WITH 'data'", {3, 5}},
    {"STARTS WITH 'sys' AND STARTS WITH 'des' OR STARTS WITH 'coo'", {3, 5}},
    {"STARTS WITH ''", {1, 2, 3, 4, 5}},
    {"'nothing' OR 'cooking' AND 'data'", {}},
};

}  // namespace zbFullTextTest
