# SELECT over one table: WHERE, DISTINCT, ORDER BY, TOP and START AT, on
# rows with NULLs and duplicates, and over an empty table.
@table p (id int, x int, y int, f float, s text(4))
@generate p 40 11
@row p 41, 2, 2, 0.5, 'ab'
@row p 42, 2, 2, 0.5, 'ab'
@row p 43, NULL, NULL, NULL, NULL
@table none (id int, x int)

SELECT * FROM p;
SELECT id, x FROM p WHERE x > 1;
SELECT id FROM p WHERE x IS NULL OR y = 0;
SELECT id, s FROM p WHERE s = 'ab' AND NOT (x = 2);
SELECT id FROM p WHERE x BETWEEN -1 AND 2 AND y IN (0, 3, 4);
SELECT id, f FROM p WHERE f >= 0.25;
SELECT x + y, x * 2, f + 1 FROM p;
SELECT DISTINCT x FROM p;
SELECT DISTINCT x, y FROM p;
SELECT DISTINCT s FROM p;
SELECT DISTINCT f FROM p WHERE f IS NOT NULL;
@ordered
SELECT id, x FROM p ORDER BY x NULLS FIRST, id;
@ordered
SELECT id, y FROM p ORDER BY y DESC NULLS LAST, id DESC;
@ordered
SELECT DISTINCT x, y FROM p ORDER BY 1 NULLS FIRST, 2 DESC NULLS LAST;
@ordered
SELECT TOP 5 id FROM p ORDER BY x DESC NULLS LAST, id;
@ordered
SELECT TOP 4, 3 id, y FROM p ORDER BY y NULLS FIRST, id;
@ordered
SELECT DISTINCT TOP 3 y FROM p ORDER BY y DESC NULLS LAST;
@ordered
SELECT TOP 0 id FROM p ORDER BY id;
@ordered
SELECT TOP 5, 100 id FROM p ORDER BY id;
@ordered
@sqlite SELECT id FROM p ORDER BY id LIMIT 5
SELECT TOP 12 PERCENT id FROM p ORDER BY id;
SELECT * FROM none;
SELECT DISTINCT x FROM none;
@ordered
SELECT TOP 3 id FROM none ORDER BY id;
SELECT id FROM p WHERE 1 = 0;
SELECT id FROM p WHERE x > 1 AND x < 1;

# Grouping and sorting without an index: NULL groups, an expression over the
# grouping columns, HAVING, TOP and START AT over the sorted rows and
# groups, DISTINCT over several columns, DESC with NULLs first.
@ordered
SELECT x, COUNT(*), SUM(y) FROM p GROUP BY x ORDER BY x NULLS FIRST;
SELECT x * 2 + 1, y, COUNT(*) FROM p GROUP BY x, y;
SELECT s, COUNT(*), MIN(id) FROM p GROUP BY s;
SELECT x, MAX(id) FROM p GROUP BY x HAVING COUNT(*) > 2 AND MIN(y) IS NOT NULL;
@ordered
SELECT TOP 3 x, COUNT(*) FROM p GROUP BY x ORDER BY 2 DESC, 1 NULLS FIRST;
@ordered
SELECT TOP 3, 2 id, x FROM p ORDER BY x DESC NULLS FIRST, id;
@ordered
SELECT TOP 6 id, s FROM p ORDER BY s DESC NULLS FIRST, id DESC;
@ordered
SELECT DISTINCT x, s FROM p ORDER BY 2 DESC NULLS FIRST, 1 NULLS FIRST;
