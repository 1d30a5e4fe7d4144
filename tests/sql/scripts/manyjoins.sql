# Equi-joins of many ten-row tables, written in WHERE: chains, stars and
# trees of equalities over t1 .. t17, some sharing a column. Column a of
# each table holds 1 .. 10 and column b a permutation of them, so each
# joined row is found through one row of every table.
@table t1 (a1 int, b1 int, x1 text(12))
@table t2 (a2 int, b2 int, x2 text(12))
@table t3 (a3 int, b3 int, x3 text(12))
@table t4 (a4 int, b4 int, x4 text(12))
@table t5 (a5 int, b5 int, x5 text(12))
@table t6 (a6 int, b6 int, x6 text(12))
@table t7 (a7 int, b7 int, x7 text(12))
@table t8 (a8 int, b8 int, x8 text(12))
@table t9 (a9 int, b9 int, x9 text(12))
@table t10 (a10 int, b10 int, x10 text(12))
@table t11 (a11 int, b11 int, x11 text(12))
@table t12 (a12 int, b12 int, x12 text(12))
@table t13 (a13 int, b13 int, x13 text(12))
@table t14 (a14 int, b14 int, x14 text(12))
@table t15 (a15 int, b15 int, x15 text(12))
@table t16 (a16 int, b16 int, x16 text(12))
@table t17 (a17 int, b17 int, x17 text(12))
@row t1 1, 3, 't1 row 1'
@row t1 2, 7, 't1 row 2'
@row t1 3, 1, 't1 row 3'
@row t1 4, 2, 't1 row 4'
@row t1 5, 6, 't1 row 5'
@row t1 6, 5, 't1 row 6'
@row t1 7, 4, 't1 row 7'
@row t1 8, 10, 't1 row 8'
@row t1 9, 9, 't1 row 9'
@row t1 10, 8, 't1 row 10'
@row t2 1, 5, 't2 row 1'
@row t2 2, 7, 't2 row 2'
@row t2 3, 6, 't2 row 3'
@row t2 4, 1, 't2 row 4'
@row t2 5, 8, 't2 row 5'
@row t2 6, 9, 't2 row 6'
@row t2 7, 4, 't2 row 7'
@row t2 8, 2, 't2 row 8'
@row t2 9, 3, 't2 row 9'
@row t2 10, 10, 't2 row 10'
@row t3 1, 4, 't3 row 1'
@row t3 2, 1, 't3 row 2'
@row t3 3, 3, 't3 row 3'
@row t3 4, 2, 't3 row 4'
@row t3 5, 5, 't3 row 5'
@row t3 6, 9, 't3 row 6'
@row t3 7, 6, 't3 row 7'
@row t3 8, 8, 't3 row 8'
@row t3 9, 7, 't3 row 9'
@row t3 10, 10, 't3 row 10'
@row t4 1, 4, 't4 row 1'
@row t4 2, 3, 't4 row 2'
@row t4 3, 5, 't4 row 3'
@row t4 4, 7, 't4 row 4'
@row t4 5, 6, 't4 row 5'
@row t4 6, 10, 't4 row 6'
@row t4 7, 8, 't4 row 7'
@row t4 8, 1, 't4 row 8'
@row t4 9, 2, 't4 row 9'
@row t4 10, 9, 't4 row 10'
@row t5 1, 2, 't5 row 1'
@row t5 2, 5, 't5 row 2'
@row t5 3, 7, 't5 row 3'
@row t5 4, 1, 't5 row 4'
@row t5 5, 10, 't5 row 5'
@row t5 6, 3, 't5 row 6'
@row t5 7, 6, 't5 row 7'
@row t5 8, 9, 't5 row 8'
@row t5 9, 4, 't5 row 9'
@row t5 10, 8, 't5 row 10'
@row t6 1, 4, 't6 row 1'
@row t6 2, 2, 't6 row 2'
@row t6 3, 6, 't6 row 3'
@row t6 4, 10, 't6 row 4'
@row t6 5, 3, 't6 row 5'
@row t6 6, 1, 't6 row 6'
@row t6 7, 9, 't6 row 7'
@row t6 8, 7, 't6 row 8'
@row t6 9, 5, 't6 row 9'
@row t6 10, 8, 't6 row 10'
@row t7 1, 8, 't7 row 1'
@row t7 2, 5, 't7 row 2'
@row t7 3, 6, 't7 row 3'
@row t7 4, 7, 't7 row 4'
@row t7 5, 3, 't7 row 5'
@row t7 6, 10, 't7 row 6'
@row t7 7, 4, 't7 row 7'
@row t7 8, 9, 't7 row 8'
@row t7 9, 2, 't7 row 9'
@row t7 10, 1, 't7 row 10'
@row t8 1, 3, 't8 row 1'
@row t8 2, 7, 't8 row 2'
@row t8 3, 2, 't8 row 3'
@row t8 4, 5, 't8 row 4'
@row t8 5, 6, 't8 row 5'
@row t8 6, 8, 't8 row 6'
@row t8 7, 10, 't8 row 7'
@row t8 8, 9, 't8 row 8'
@row t8 9, 4, 't8 row 9'
@row t8 10, 1, 't8 row 10'
@row t9 1, 9, 't9 row 1'
@row t9 2, 2, 't9 row 2'
@row t9 3, 6, 't9 row 3'
@row t9 4, 8, 't9 row 4'
@row t9 5, 7, 't9 row 5'
@row t9 6, 1, 't9 row 6'
@row t9 7, 3, 't9 row 7'
@row t9 8, 5, 't9 row 8'
@row t9 9, 4, 't9 row 9'
@row t9 10, 10, 't9 row 10'
@row t10 1, 8, 't10 row 1'
@row t10 2, 9, 't10 row 2'
@row t10 3, 10, 't10 row 3'
@row t10 4, 5, 't10 row 4'
@row t10 5, 7, 't10 row 5'
@row t10 6, 1, 't10 row 6'
@row t10 7, 6, 't10 row 7'
@row t10 8, 4, 't10 row 8'
@row t10 9, 3, 't10 row 9'
@row t10 10, 2, 't10 row 10'
@row t11 1, 1, 't11 row 1'
@row t11 2, 10, 't11 row 2'
@row t11 3, 7, 't11 row 3'
@row t11 4, 6, 't11 row 4'
@row t11 5, 2, 't11 row 5'
@row t11 6, 5, 't11 row 6'
@row t11 7, 8, 't11 row 7'
@row t11 8, 4, 't11 row 8'
@row t11 9, 9, 't11 row 9'
@row t11 10, 3, 't11 row 10'
@row t12 1, 8, 't12 row 1'
@row t12 2, 4, 't12 row 2'
@row t12 3, 6, 't12 row 3'
@row t12 4, 5, 't12 row 4'
@row t12 5, 3, 't12 row 5'
@row t12 6, 1, 't12 row 6'
@row t12 7, 10, 't12 row 7'
@row t12 8, 9, 't12 row 8'
@row t12 9, 7, 't12 row 9'
@row t12 10, 2, 't12 row 10'
@row t13 1, 10, 't13 row 1'
@row t13 2, 9, 't13 row 2'
@row t13 3, 5, 't13 row 3'
@row t13 4, 4, 't13 row 4'
@row t13 5, 6, 't13 row 5'
@row t13 6, 8, 't13 row 6'
@row t13 7, 1, 't13 row 7'
@row t13 8, 2, 't13 row 8'
@row t13 9, 7, 't13 row 9'
@row t13 10, 3, 't13 row 10'
@row t14 1, 2, 't14 row 1'
@row t14 2, 3, 't14 row 2'
@row t14 3, 7, 't14 row 3'
@row t14 4, 8, 't14 row 4'
@row t14 5, 9, 't14 row 5'
@row t14 6, 1, 't14 row 6'
@row t14 7, 4, 't14 row 7'
@row t14 8, 5, 't14 row 8'
@row t14 9, 6, 't14 row 9'
@row t14 10, 10, 't14 row 10'
@row t15 1, 7, 't15 row 1'
@row t15 2, 10, 't15 row 2'
@row t15 3, 3, 't15 row 3'
@row t15 4, 8, 't15 row 4'
@row t15 5, 2, 't15 row 5'
@row t15 6, 4, 't15 row 6'
@row t15 7, 5, 't15 row 7'
@row t15 8, 9, 't15 row 8'
@row t15 9, 6, 't15 row 9'
@row t15 10, 1, 't15 row 10'
@row t16 1, 4, 't16 row 1'
@row t16 2, 1, 't16 row 2'
@row t16 3, 10, 't16 row 3'
@row t16 4, 6, 't16 row 4'
@row t16 5, 5, 't16 row 5'
@row t16 6, 2, 't16 row 6'
@row t16 7, 8, 't16 row 7'
@row t16 8, 9, 't16 row 8'
@row t16 9, 3, 't16 row 9'
@row t16 10, 7, 't16 row 10'
@row t17 1, 10, 't17 row 1'
@row t17 2, 5, 't17 row 2'
@row t17 3, 2, 't17 row 3'
@row t17 4, 1, 't17 row 4'
@row t17 5, 7, 't17 row 5'
@row t17 6, 8, 't17 row 6'
@row t17 7, 6, 't17 row 7'
@row t17 8, 4, 't17 row 8'
@row t17 9, 9, 't17 row 9'
@row t17 10, 3, 't17 row 10'
SELECT x4, x8, x6, x3 FROM t1, t2, t3, t4, t5, t6, t7, t8 WHERE b8 = a6 AND a7 = b1 AND b2 = a1 AND
  a7 = b5 AND a3 = b5 AND b3 = a6 AND b4 = a8;
SELECT x5, x4, x8, x7 FROM t1, t2, t3, t4, t5, t6, t7, t8 WHERE a5 = b8 AND b2 = a5 AND b1 = a5 AND
  b3 = a5 AND a5 = b7 AND b6 = a5 AND a5 = b4;
SELECT x8, x7, x6, x5 FROM t1, t2, t3, t4, t5, t6, t7, t8 WHERE b6 = a8 AND b3 = a5 AND b7 = a5 AND
  a2 = b5 AND b4 = a3 AND a7 = b8 AND b1 = a5;
SELECT x1, x2, x8, x7 FROM t1, t2, t3, t4, t5, t6, t7, t8 WHERE b8 = a4 AND a1 = b8 AND a2 = b1 AND
  a6 = b7 AND a3 = b1 AND b1 = a7 AND b5 = a3 AND a4 < 6;
SELECT x3, x1, x5, x16 FROM t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16
  WHERE b2 = a6 AND b4 = a9 AND a8 = b16 AND b8 = a10 AND b13 = a14 AND a12 = b13 AND b4 = a11 AND
  a2 = b10 AND b7 = a15 AND a6 = b14 AND a5 = b1 AND a15 = b12 AND b1 = a3 AND b7 = a11 AND a5 =
  b16;
SELECT x16, x10, x15, x2 FROM t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16
  WHERE b14 = a16 AND a16 = b3 AND a16 = b6 AND b11 = a16 AND a16 = b7 AND b2 = a16 AND a16 = b10
  AND b4 = a16 AND b9 = a16 AND a16 = b5 AND b15 = a16 AND b8 = a16 AND a16 = b1 AND b12 = a16 AND
  b13 = a16;
SELECT x3, x10, x16, x11 FROM t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16
  WHERE b3 = a16 AND a6 = b11 AND a10 = b3 AND a15 = b16 AND b7 = a12 AND a8 = b9 AND b1 = a3 AND
  b4 = a14 AND a11 = b16 AND b8 = a7 AND a4 = b7 AND b14 = a11 AND a13 = b11 AND b4 = a5 AND a4 =
  b2;
SELECT x6, x7, x9, x13 FROM t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16
  WHERE a16 = b10 AND b9 = a13 AND b15 = a8 AND a13 = b16 AND a4 = b15 AND b6 = a7 AND a12 = b15
  AND b8 = a13 AND a2 = b1 AND a14 = b11 AND b3 = a13 AND b11 = a13 AND b8 = a5 AND a9 = b6 AND a8
  = b2 AND a14 < 6;
SELECT x11, x16, x10, x8 FROM t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15,
  t16, t17 WHERE b13 = a8 AND b5 = a7 AND a13 = b6 AND b11 = a16 AND a1 = b14 AND a15 = b12 AND b16
  = a10 AND b12 = a17 AND b7 = a3 AND a1 = b9 AND b2 = a3 AND b4 = a15 AND a14 = b17 AND a9 = b6
  AND b10 = a8 AND a2 = b4;
SELECT x8, x13, x7, x14 FROM t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16,
  t17 WHERE b14 = a8 AND b12 = a8 AND a8 = b16 AND b2 = a8 AND a8 = b13 AND b3 = a8 AND a8 = b11
  AND b5 = a8 AND b7 = a8 AND a8 = b15 AND a8 = b6 AND a8 = b9 AND a8 = b1 AND a8 = b4 AND b17 = a8
  AND a8 = b10;
SELECT x12, x2, x5, x6 FROM t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16,
  t17 WHERE b12 = a2 AND b2 = a3 AND b2 = a10 AND a14 = b12 AND b5 = a4 AND a6 = b9 AND b17 = a7
  AND b10 = a16 AND a15 = b11 AND a5 = b2 AND a1 = b6 AND b15 = a2 AND b5 = a6 AND b4 = a8 AND b1 =
  a13 AND b6 = a17;
SELECT x2, x5, x17, x10 FROM t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16,
  t17 WHERE a15 = b14 AND a3 = b4 AND a7 = b13 AND a12 = b6 AND b10 = a2 AND a2 = b11 AND b8 = a3
  AND b10 = a1 AND b13 = a3 AND a9 = b8 AND b16 = a3 AND b12 = a15 AND b17 = a6 AND b5 = a3 AND b17
  = a2 AND b5 = a2 AND a15 < 6;

# The same chains written as JOIN ... ON, one column shared by every
# table, and a chain of a to b.
SELECT COUNT(*) FROM t1 JOIN t2 ON t2.a2 = t1.a1 JOIN t3 ON t3.a3 = t2.a2 JOIN t4 ON t4.a4 = t3.a3
  JOIN t5 ON t5.a5 = t4.a4 JOIN t6 ON t6.a6 = t5.a5 JOIN t7 ON t7.a7 = t6.a6 JOIN t8 ON t8.a8 =
  t7.a7 JOIN t9 ON t9.a9 = t8.a8 JOIN t10 ON t10.a10 = t9.a9 JOIN t11 ON t11.a11 = t10.a10 JOIN t12
  ON t12.a12 = t11.a11 JOIN t13 ON t13.a13 = t12.a12 JOIN t14 ON t14.a14 = t13.a13 JOIN t15 ON
  t15.a15 = t14.a14 JOIN t16 ON t16.a16 = t15.a15 JOIN t17 ON t17.a17 = t16.a16;
SELECT x1, x9, x16 FROM t1 JOIN t2 ON t2.a2 = t1.a1 JOIN t3 ON t3.a3 = t2.a2 JOIN t4 ON t4.a4 =
  t3.a3 JOIN t5 ON t5.a5 = t4.a4 JOIN t6 ON t6.a6 = t5.a5 JOIN t7 ON t7.a7 = t6.a6 JOIN t8 ON t8.a8
  = t7.a7 JOIN t9 ON t9.a9 = t8.a8 JOIN t10 ON t10.a10 = t9.a9 JOIN t11 ON t11.a11 = t10.a10 JOIN
  t12 ON t12.a12 = t11.a11 JOIN t13 ON t13.a13 = t12.a12 JOIN t14 ON t14.a14 = t13.a13 JOIN t15 ON
  t15.a15 = t14.a14 JOIN t16 ON t16.a16 = t15.a15;
SELECT x1, x17 FROM t1 JOIN t2 ON t2.b2 = t1.a1 JOIN t3 ON t3.b3 = t2.a2 JOIN t4 ON t4.b4 = t3.a3
  JOIN t5 ON t5.b5 = t4.a4 JOIN t6 ON t6.b6 = t5.a5 JOIN t7 ON t7.b7 = t6.a6 JOIN t8 ON t8.b8 =
  t7.a7 JOIN t9 ON t9.b9 = t8.a8 JOIN t10 ON t10.b10 = t9.a9 JOIN t11 ON t11.b11 = t10.a10 JOIN t12
  ON t12.b12 = t11.a11 JOIN t13 ON t13.b13 = t12.a12 JOIN t14 ON t14.b14 = t13.a13 JOIN t15 ON
  t15.b15 = t14.a14 JOIN t16 ON t16.b16 = t15.a15 JOIN t17 ON t17.b17 = t16.a16;
