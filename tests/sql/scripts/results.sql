# Results that once came out wrong: signs on aggregates and key columns,
# sums of integers, text staged for grouping, outer joins read through
# indices and correlated sub-queries over indexed columns.
@table t (a int, b int)
@row t -3, 1
@row t 0, 1
@row t 2, 2
@row t NULL, 2

# A sign before an aggregate or a key column is kept.
SELECT -COUNT(*) FROM t;
SELECT -COUNT(*), COUNT(*) FROM t;
SELECT b, -COUNT(*) FROM t GROUP BY b;
SELECT -SUM(a), -MAX(a) FROM t;
# A sum of integers divides as an integer wherever it is read.
SELECT SUM(a) / 2 FROM t WHERE b = 1;
SELECT CAST(SUM(a) / 2 AS VARCHAR(20)) FROM t WHERE b = 1;
SELECT b, SUM(a), SUM(a) / 2 FROM t GROUP BY b;
# Text staged for grouping reads back as it was computed.
SELECT b, MAX(COALESCE('ab', 'a_b')) FROM t GROUP BY b;
SELECT b, MIN(COALESCE('ab', 'a_bcd')), COUNT(DISTINCT COALESCE('ab', 'a_bcd')) FROM t GROUP BY b;

# A column under a sign is no key column: neither a key range nor a join
# reads it as the column itself.
@table a (c0 int, c1 int)
@row a -2, 1
@row a 3, 1
@table b (c0 int)
@row b 2
@row b -3
SELECT b.c0 FROM b JOIN a ON (-a.c0) = b.c0;
SELECT b.c0, a.c0 FROM b LEFT JOIN a ON b.c0 = -a.c0;
SELECT b.c0 FROM b WHERE EXISTS (SELECT 1 FROM a WHERE a.c0 = -b.c0);
CREATE INDEX ia ON a (c0);
CREATE INDEX ib ON b (c0);
SELECT a.c0 FROM a WHERE -a.c0 = 2;
SELECT a.c0 FROM a WHERE -a.c0 > 0;
SELECT a.c0 FROM a WHERE -a.c0 IN (2, 5);
SELECT b.c0 FROM b JOIN a ON (-a.c0) = b.c0;
SELECT b.c0, a.c0 FROM b, a WHERE b.c0 = -a.c0;
SELECT b.c0, a.c0 FROM b LEFT JOIN a ON b.c0 = -a.c0;

# A wildcard over outer joins gives the columns of every operand: a join
# nested in another and a derived table alike.
@table p (x int)
@row p 1
@table q (y int)
@row q 2
@table r (z int, s text(4))
@row r 3, 'q'
SELECT * FROM p LEFT JOIN q ON TRUE LEFT JOIN r ON TRUE;
SELECT * FROM p LEFT JOIN (q LEFT JOIN r ON TRUE) ON TRUE;
SELECT * FROM p JOIN q ON TRUE LEFT JOIN r ON TRUE;
SELECT * FROM p FULL JOIN q ON p.x = q.y RIGHT JOIN r ON r.z = q.y;
SELECT q.*, r.* FROM p LEFT JOIN q ON TRUE LEFT JOIN r ON TRUE;
SELECT * FROM q LEFT JOIN (SELECT p.x AS k FROM p) d ON TRUE;
SELECT * FROM (SELECT p.x AS k FROM p) d LEFT JOIN q ON TRUE;
SELECT d.* FROM q LEFT JOIN (SELECT p.x AS k FROM p) d ON TRUE;

# An index read backwards puts its nulls at the other end: it serves a
# descending order only where the order wants the nulls there.
@table n (k int, v int)
@row n 1, 1
@row n NULL, 2
@row n 2, 3
@row n NULL, 4
CREATE INDEX ink ON n (k);
@ordered
SELECT k FROM n ORDER BY k DESC NULLS FIRST;
@ordered
SELECT TOP 2 k FROM n ORDER BY k DESC NULLS FIRST;
@ordered
SELECT k FROM n ORDER BY k DESC NULLS LAST;
@ordered
SELECT k FROM n ORDER BY k NULLS FIRST;
@ordered
SELECT k FROM n ORDER BY k NULLS LAST;
@ordered
SELECT k, v FROM n ORDER BY k DESC NULLS FIRST, v;

# An outer join whose ON holds an OR, with an index on the inner column:
# a row that one term matches is not also extended with nulls by another.
@table o0 (c0 int, c1 int)
@row o0 1, 1
@row o0 2, NULL
@row o0 3, 4
@table o1 (c0 int, c1 int)
@row o1 1, 5
@row o1 3, 6
@row o1 NULL, 7
CREATE INDEX io1 ON o1 (c0);
SELECT * FROM o0 LEFT JOIN o1 ON o0.c0 = o1.c0 OR o1.c0 = 7;
SELECT * FROM o0 LEFT JOIN o1 ON o1.c0 = o0.c0 OR o0.c1 = 9;
SELECT * FROM o0 LEFT JOIN o1 ON (o0.c0 = o1.c0 AND o1.c1 = 5) OR (o1.c0 = 3 AND o0.c1 IS NULL);
SELECT * FROM o1 RIGHT JOIN o0 ON o0.c0 = o1.c0 OR o1.c1 = 6;
SELECT * FROM o0 FULL JOIN o1 ON o0.c0 = o1.c0 OR o1.c0 = 7;

# IS NULL over a grouping column in HAVING tests the group's own key.
@table g (k int, v int)
@row g 1, NULL
@row g 2, 5
@row g NULL, 3
@row g -3, 2
SELECT x.k FROM g x GROUP BY x.k HAVING x.k IS NULL;
SELECT x.k FROM g x GROUP BY x.k HAVING x.k IS NOT NULL;
SELECT x.k, COUNT(*) FROM g x GROUP BY x.k HAVING NOT (x.k IS NULL);
SELECT x.k, SUM(v) FROM g x GROUP BY x.k HAVING x.k IS NULL OR SUM(v) > 2;
SELECT k, v FROM g GROUP BY k, v HAVING v IS NULL;

# IN over a sub-query that refers to the outer row, the outer column
# indexed and rows added after the index: the sub-query's values change
# with the row and give no key range.
@table s0 (c0 int, c1 int, c2 int)
@row s0 1, NULL, 3
@row s0 2, 5, 4
@table s1 (c0 int, c1 int, c2 int)
@row s1 1, NULL, 3
@row s1 3, 6, 1
CREATE INDEX is0 ON s0 (c0);
INSERT INTO s0 VALUES (3, NULL, 1);
INSERT INTO s0 VALUES (4, 7, 4);
SELECT * FROM s0 WHERE s0.c0 IN (SELECT x.c0 FROM s0 x WHERE s0.c1 IS NULL);
SELECT * FROM s0 WHERE s0.c0 IN (SELECT y.c0 FROM s1 y WHERE s0.c1 IS NULL);
SELECT * FROM s0 x WHERE x.c0 IN (SELECT y.c0 FROM s0 y WHERE y.c2 NOT IN (y.c0, 3, x.c0));
SELECT * FROM s0 x WHERE x.c0 IN (SELECT y.c0 FROM s0 y WHERE y.c2 BETWEEN x.c0 AND 5);
SELECT * FROM s0 x WHERE x.c0 IN (SELECT y.c0 FROM s0 y WHERE COALESCE(x.c1, 0) = 0);
SELECT * FROM s0 x WHERE x.c0 IN (SELECT y.c0 FROM s0 y GROUP BY y.c0 HAVING x.c1 IS NULL);
DELETE FROM s0 WHERE s0.c0 IN (SELECT x.c0 FROM s0 x WHERE s0.c1 IS NULL);
SELECT * FROM s0;

# HAVING [NOT] EXISTS over a sub-query tied to the group's column: each
# group asks with its own key, with and without an index on the tie.
@table h0 (c0 int, c1 int, c2 int)
@row h0 1, NULL, 3
@row h0 2, 5, 4
@row h0 3, NULL, 1
@row h0 4, 7, 4
SELECT c2, COUNT(*) FROM h0 GROUP BY c2 HAVING EXISTS (SELECT 1 FROM h0 y WHERE y.c0 = h0.c2);
SELECT c2 FROM h0 x GROUP BY c2 HAVING EXISTS (SELECT 1 FROM h0 y WHERE y.c0 > x.c2);
SELECT c2 FROM h0 x GROUP BY c2 HAVING EXISTS (SELECT 1 FROM h0 y WHERE y.c0 = x.c2 + 0);
SELECT c2, COUNT(*) FROM h0 GROUP BY c2 HAVING NOT EXISTS (SELECT 1 FROM h0 y WHERE y.c0 = h0.c2);
CREATE INDEX ih0 ON h0 (c0);
SELECT c2, COUNT(*) FROM h0 GROUP BY c2 HAVING EXISTS (SELECT 1 FROM h0 y WHERE y.c0 = h0.c2);
SELECT c2, COUNT(*) FROM h0 GROUP BY c2 HAVING NOT EXISTS (SELECT 1 FROM h0 y WHERE y.c0 = h0.c2);
SELECT c2 FROM h0 x GROUP BY c2 HAVING c2 IN (SELECT y.c0 FROM h0 y WHERE y.c2 <> x.c2);

# Queries once refused that run: grouping over outer joins.
@table j0 (c0 int, c1 int, c2 text(3))
@row j0 1, NULL, 'a'
@row j0 2, 5, 'b'
@row j0 NULL, 4, 'b'
@table j1 (c0 int, c1 int, c2 text(3))
@row j1 1, 3, 'a'
@row j1 1, 2, 'c'
@row j1 3, 4, 'c'
SELECT j0.c0, COUNT(j1.c1) FROM j0 LEFT JOIN j1 ON j0.c0 = j1.c0 GROUP BY j0.c0;
SELECT j1.c0, COUNT(*) FROM j0 RIGHT JOIN j1 ON j0.c0 = j1.c0 GROUP BY j1.c0;
SELECT j1.c0, j0.c0, COUNT(*) FROM j0 FULL JOIN j1 ON j0.c0 = j1.c0 GROUP BY j1.c0, j0.c0;
SELECT x.c0, SUM(y.c1) FROM j0 x LEFT JOIN j1 y ON x.c0 = y.c0 GROUP BY x.c0;
SELECT j1.c2, MAX(j0.c1) FROM j0 LEFT JOIN j1 ON j0.c0 = j1.c0 GROUP BY j1.c2 HAVING COUNT(*) > 0;
# Correlated scalar sub-queries in the select list of a grouped query
# (over the group's columns) and in its WHERE (over any column).
SELECT c0, (SELECT MAX(y.c1) FROM j1 y WHERE y.c0 = j0.c0) FROM j0 GROUP BY c0;
SELECT j0.c0, COUNT(*), (SELECT COUNT(*) FROM j1 y WHERE y.c0 >= j0.c0) FROM j0 GROUP BY j0.c0;
SELECT c2, (SELECT COUNT(*) FROM j1 y WHERE y.c2 = j0.c2) FROM j0 GROUP BY c2;
SELECT c0, COUNT(*) FROM j0 WHERE c0 = (SELECT MIN(y.c0) FROM j1 y WHERE y.c2 = j0.c2) GROUP BY c0;
SELECT c0, COUNT(*) FROM j0 WHERE EXISTS (SELECT 1 FROM j1 y WHERE y.c2 = j0.c2) GROUP BY c0;
SELECT c0, COUNT(*) FROM j0 WHERE c1 IS NULL OR c1 < (SELECT MAX(y.c1) FROM j1 y WHERE y.c0 <= j0.c1) GROUP BY c0;

# A WHERE filter on one of two like-named columns of a join result passes
# through the join only on the column the join ties.
@table k0 (c0 int, c2 text(3))
@row k0 1, 'a'
@row k0 2, 'b'
@table k1 (c0 int, c2 int)
@row k1 1, 3
@row k1 3, 4
SELECT x1.c0, x2.c0, x3.c0 FROM k1 x1 CROSS JOIN k0 x2 LEFT JOIN k1 x3 ON x1.c2 = x3.c2 WHERE x2.c2 < 'z';
SELECT x1.c0, x2.c0, x3.c0 FROM k1 x1 CROSS JOIN k0 x2 LEFT JOIN k1 x3 ON x1.c2 = x3.c2 WHERE x1.c2 < 4;
SELECT x1.c0, x2.c0, x3.c0 FROM k1 x1 CROSS JOIN k1 x2 LEFT JOIN k1 x3 ON x1.c2 = x3.c2 WHERE x2.c2 < 4;
# A NULL branch of CASE takes its type from the other branches.
SELECT CASE WHEN c1 IS NULL THEN NULL ELSE c1 END FROM j0;
SELECT CASE WHEN c1 > 4 THEN NULL WHEN c1 < 0 THEN NULL ELSE c2 END FROM j0;
SELECT CASE c0 WHEN 1 THEN NULL ELSE c0 + 1 END FROM j0;
SELECT c0 FROM j0 WHERE CASE WHEN c1 IS NULL THEN NULL ELSE c1 END > 2;
# A NULL argument of COALESCE, or of a routine's parameter of a known type,
# takes its type from its context.
SELECT COALESCE(NULL, c1) FROM j0;
SELECT COALESCE(NULL, NULL, c2) FROM j0;
SELECT COALESCE(c1, NULL, 3) FROM j0;
SELECT c0 FROM j0 WHERE COALESCE(NULL, c1) > 1;
@sqlite CREATE TABLE fx_stands_for_the_function (n INTEGER)
CREATE FUNCTION fx(n INTEGER) RETURNS INTEGER RETURN COALESCE(n, 0) + 1;
@sqlite SELECT COALESCE(NULL, 0) + 1 FROM j0
SELECT fx(NULL) FROM j0;
@sqlite SELECT c0 FROM j0 WHERE COALESCE(c1, 0) + 1 > 1
SELECT c0 FROM j0 WHERE fx(c1) > 1;

# An outer join under a WHERE that does not reject nulls: a comparison
# whose other side reads the null-extended table is no filter to apply
# before the join. The rows of p, NOT p and p IS NULL add up to the join's.
@table oa (c1 int, c3 int)
@row oa 1, 2
@row oa NULL, 0
@row oa 0, 1
@table ob (c1 int, c3 int)
@row ob 1, 6
@row ob 0, NULL
@row ob 3, 0
@row ob NULL, 1
SELECT * FROM oa RIGHT JOIN ob ON oa.c3 = ob.c3;
SELECT * FROM oa RIGHT JOIN ob ON oa.c3 = ob.c3 WHERE ob.c1 = CASE WHEN oa.c1 <> ob.c3 THEN 0 WHEN TRUE THEN 1 ELSE 3 END;
SELECT * FROM oa RIGHT JOIN ob ON oa.c3 = ob.c3 WHERE NOT (ob.c1 = CASE WHEN oa.c1 <> ob.c3 THEN 0 WHEN TRUE THEN 1 ELSE 3 END);
SELECT * FROM oa RIGHT JOIN ob ON oa.c3 = ob.c3 WHERE (ob.c1 = CASE WHEN oa.c1 <> ob.c3 THEN 0 WHEN TRUE THEN 1 ELSE 3 END) IS NULL;
SELECT * FROM oa RIGHT JOIN ob ON oa.c1 = ob.c1 WHERE NOT (ob.c1 = CASE WHEN oa.c1 <> ob.c3 THEN 0 WHEN TRUE THEN 1 ELSE 3 END);
SELECT * FROM ob LEFT JOIN oa ON oa.c1 = ob.c1 WHERE NOT (ob.c1 = CASE WHEN oa.c1 <> ob.c3 THEN 0 WHEN TRUE THEN 1 ELSE 3 END);
SELECT * FROM oa RIGHT JOIN ob ON oa.c3 = ob.c3 WHERE ob.c1 = CASE WHEN oa.c1 IS NULL THEN 1 ELSE 0 END;
SELECT * FROM oa RIGHT JOIN ob ON oa.c3 = ob.c3 WHERE ob.c1 = 1;

# An IN sub-query over an indexed column whose own WHERE nests a query that
# reads the outer row gives no key range.
@table tn (c0 int, c1 int, c2 int)
@generate tn 12 41
SELECT x.c0 FROM tn x WHERE x.c0 IN (SELECT y.c1 FROM tn y WHERE EXISTS (SELECT 1 FROM tn z WHERE z.c0 = x.c2));
CREATE INDEX tnc0 ON tn (c0);
SELECT x.c0 FROM tn x WHERE x.c0 IN (SELECT y.c1 FROM tn y WHERE EXISTS (SELECT 1 FROM tn z WHERE z.c0 = x.c2));
SELECT x.c0 FROM tn x WHERE x.c0 IN (SELECT y.c1 FROM tn y WHERE y.c2 IN (SELECT z.c1 FROM tn z WHERE z.c0 = x.c2));
SELECT x.c0 FROM tn x WHERE x.c0 = (SELECT MAX(y.c1) FROM tn y WHERE EXISTS (SELECT 1 FROM tn z WHERE z.c0 = x.c2));
SELECT x.c0 FROM tn x WHERE x.c0 > (SELECT MIN(y.c1) FROM tn y WHERE EXISTS (SELECT 1 FROM tn z WHERE z.c0 = x.c2));
SELECT x.c0 FROM tn x WHERE x.c0 BETWEEN (SELECT MIN(y.c1) FROM tn y WHERE EXISTS (SELECT 1 FROM tn z WHERE z.c0 = x.c2)) AND 100;

# An IN list whose numbers are one key (2 and 2.0) reads the key's rows once.
@table td (id int, s text(3))
@row td 1, 'a'
@row td 2, 'b'
@row td 3, NULL
CREATE INDEX tdi ON td (id, s);
SELECT id FROM td WHERE id IN (-1, 2, 2.0);
SELECT id FROM td WHERE id IN (2, 2.0, 1, 1.0, 3);
