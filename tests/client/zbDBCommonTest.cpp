/*
 * Runs one table of SQL texts through two text routines: one names the single table a SELECT
 * reads, the other turns its ORDER BY into index fields. Both get the same text in one loop, so a
 * row of the table states both answers.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/zbDB.h"
#include "client/zbDBCommon.h"

namespace {

TEST(SqlTextRoutines, TableNameAndDefaultOrderOfSelects) {
  struct TCase {
    const char* Sql;
    const char* Table;       // "" when there is no single table
    const char* OrderBy;     // nil when there is no usable ORDER BY
    const char* Descending;  // the DESC fields
  };
  // Quotes and brackets stay in the table name, but quotes and aliases go from the order fields:
  // o."Unit Price" DESC, o.Qty gives Unit Price;Qty with Unit Price descending. ORDER BY 2 and
  // ORDER BY Total * 2 name no plain field, so they expect false.
  const TCase cases[] = {
      {"SELECT * FROM Customers", "Customers", nullptr, ""},
      {"select Name, City from Customers where City = 'FROM x' order by Name", "Customers", "Name", ""},
      {"SELECT * FROM \"Order Items\" o ORDER BY o.\"Unit Price\" DESC, o.Qty", "\"Order Items\"",
       "Unit Price;Qty", "Unit Price"},
      {"SELECT * FROM Sales.Orders AS ord ORDER BY Shipped DESC, Id ASC, Total DESC;", "Sales.Orders",
       "Shipped;Id;Total", "Shipped;Total"},
      {"SELECT * FROM [Old Table]", "[Old Table]", nullptr, ""},
      {"SELECT a.Id FROM Orders a JOIN Items b ON a.Id = b.OrderId ORDER BY a.Id", "", "Id", ""},
      {"SELECT * FROM Orders, Items", "", nullptr, ""},
      {"SELECT * FROM Orders LEFT OUTER JOIN Items ON 1 = 1", "", nullptr, ""},
      {"SELECT * FROM (SELECT * FROM Orders ORDER BY Id) s", "", nullptr, ""},
      {"SELECT (SELECT MAX(Id) FROM Items) FROM Orders -- FROM Other\nWHERE Id > 1", "Orders", nullptr, ""},
      {"/* SELECT * FROM Hidden */ SELECT Id FROM Visible ORDER BY Id DESC", "Visible", "Id", "Id"},
      {"SELECT * FROM Orders ORDER BY 2", "Orders", nullptr, ""},
      {"SELECT * FROM Orders ORDER BY Total * 2", "Orders", nullptr, ""},
      {"UPDATE Orders SET Total = 0", "", nullptr, ""},
      {"", "", nullptr, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(GetTableNameFromSQL(c.Sql), c.Table);
    TIndexDef index;
    // A marker set before the call, so that the else branch can show that a false result leaves
    // Fields unwritten.
    index.Fields = "untouched";
    const bool found = GetIndexForOrderBy(c.Sql, index);
    EXPECT_EQ(found, c.OrderBy != nullptr);
    if (c.OrderBy) {
      EXPECT_EQ(index.Fields, c.OrderBy);
      EXPECT_EQ(index.DescFields, c.Descending);
    } else {
      EXPECT_EQ(index.Fields, "untouched");
    }
  }
}

}  // namespace
