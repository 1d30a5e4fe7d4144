# Outer joins whose operand is a join or a derived table, derived tables in
# any join, and ranges planned over a BETWEEN beside an IN list: over empty
# tables first, then over rows with NULLs and an index.
@table t0 (c0 int, c1 int)
@table t3 (c0 int)
@table a (x int)
@table b (y int, w int)
@table c (z int, s text(5))

SELECT 1 FROM (SELECT ABS(t0.c0) AS c0 FROM t0) AS x LEFT JOIN t3 ON TRUE;
@sqlite SELECT 1 FROM (SELECT t0.c0 % 2 AS c0 FROM t0) AS x LEFT JOIN t3 ON TRUE
SELECT 1 FROM (SELECT MOD(t0.c0, 2) AS c0 FROM t0) AS x LEFT JOIN t3 ON TRUE;
SELECT 1 FROM (SELECT UPPER(c.s) AS c0 FROM c) AS x LEFT JOIN t3 ON TRUE;
SELECT 1 FROM a LEFT JOIN b ON (ABS(1) > 0) LEFT JOIN c ON TRUE;
SELECT 1 FROM a JOIN b ON a.x = b.y FULL JOIN c ON TRUE WHERE b.y = c.z;
@sqlite SELECT 1 FROM a JOIN b ON a.x = b.y LEFT JOIN c ON FALSE WHERE b.w = LENGTH(c.s)
SELECT 1 FROM a JOIN b ON a.x = b.y LEFT JOIN c ON FALSE WHERE b.w = CHAR_LENGTH(c.s);
SELECT 1 FROM t0 a JOIN t0 b ON ((a.c1 = b.c1) AND (b.c0 BETWEEN CAST(b.c0 AS DOUBLE PRECISION) AND 3.25)) WHERE (b.c0 IN (NULL, 5));
SELECT x.c0, t3.c0 FROM (SELECT t0.c0 FROM t0) AS x JOIN t3 ON x.c0 = t3.c0;
SELECT 1 FROM a LEFT JOIN b ON TRUE JOIN c ON TRUE;

@generate t0 12 41
@generate t3 6 42
@generate a 8 43
@generate b 8 44
@generate c 6 45
CREATE INDEX t3c0 ON t3 (c0);
CREATE INDEX bwy ON b (w, y);

SELECT x.c0, t3.c0 FROM (SELECT ABS(t0.c0) AS c0 FROM t0) AS x LEFT JOIN t3 ON TRUE;
@sqlite SELECT x.c0, t3.c0 FROM (SELECT t0.c0 % 2 AS c0 FROM t0) AS x LEFT JOIN t3 ON x.c0 = t3.c0
SELECT x.c0, t3.c0 FROM (SELECT MOD(t0.c0, 2) AS c0 FROM t0) AS x LEFT JOIN t3 ON x.c0 = t3.c0;
SELECT x.c0 FROM (SELECT UPPER(c.s) AS c0 FROM c) AS x LEFT JOIN t3 ON TRUE;
SELECT a.x, b.y, c.z FROM a LEFT JOIN b ON (ABS(1) > 0) LEFT JOIN c ON TRUE;
SELECT a.x, b.w, c.z FROM a JOIN b ON a.x = b.y FULL JOIN c ON TRUE WHERE b.y = c.z;
@sqlite SELECT a.x, c.s FROM a JOIN b ON a.x = b.y LEFT JOIN c ON FALSE WHERE b.w = LENGTH(c.s)
SELECT a.x, c.s FROM a JOIN b ON a.x = b.y LEFT JOIN c ON FALSE WHERE b.w = CHAR_LENGTH(c.s);
SELECT a.c0, b.c0 FROM t0 a JOIN t0 b ON ((a.c1 = b.c1) AND (b.c0 BETWEEN CAST(b.c0 AS DOUBLE PRECISION) AND 3.25)) WHERE (b.c0 IN (NULL, 5));
SELECT x.c0, t3.c0 FROM (SELECT t0.c0 FROM t0) AS x JOIN t3 ON x.c0 = t3.c0;
SELECT c.z, b.w FROM c LEFT JOIN (a JOIN b ON a.x = b.y) ON c.z = b.w;
SELECT a.x, b.y, c.z FROM a LEFT JOIN b ON TRUE JOIN c ON TRUE;
SELECT a.x FROM a LEFT JOIN b ON a.x = b.y JOIN c ON c.z = b.w;
