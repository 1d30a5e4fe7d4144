# Nested outer joins of derived tables and joins whose columns share names
# (id, c2), with WHERE filters the joins take before joining and carry
# over to the other operand through an equality: first as the generated
# query found it, then near shapes.
@table g1 (id int, a int, b int, s text(3))
@row g1 1, 4, 0, 'a'
@row g1 2, -2, 4, 'B'
@row g1 3, 2, 3, 'ba'
@row g1 4, 3, 3, 'b'
@row g1 5, 0, 1, ''
@row g1 6, 0, 1, ''
@row g1 7, -1, -2, 'ba'
@row g1 8, -2, 3, ''
@row g1 9, -2, 1, 'b'
@row g1 10, 2, -2, 'ba'
@row g1 11, 0, NULL, ''
CREATE INDEX g1i0 ON g1 (a);
@table g2 (id int, a int, f float)
@row g2 1, 3, 0.75
@row g2 2, 4, -0.25
@row g2 3, 2, -1
@row g2 4, 1, -0.25
@row g2 5, 2, -1
@row g2 6, NULL, -0.75
@row g2 7, 2, 0
@row g2 8, 2, 0.25
@row g2 9, 1, -0.75
@row g2 10, -2, NULL
@row g2 11, 4, 1
CREATE INDEX g2i0 ON g2 (f);
CREATE INDEX g2i1 ON g2 (a, f);
@table g3 (id int, a int, s text(3))
@row g3 1, 1, ''
@row g3 2, -2, 'ab'
@row g3 3, NULL, 'a'
@row g3 4, 3, 'ab'
@row g3 5, 1, NULL
CREATE INDEX g3i0 ON g3 (s);
CREATE INDEX g3i1 ON g3 (s);
@table g4 (id int, b int, f float, s text(2))
CREATE INDEX g4i0 ON g4 (f);
SELECT d4.s FROM (SELECT x1.id AS id FROM g4 x1) AS d2 FULL JOIN (SELECT x3.id AS id, x3.s AS c2 FROM g1 x3) AS d4 ON d4.id = 3 LEFT JOIN (g2 x5 RIGHT JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g2 x6) AS d7 ON d7.id = 1) ON d7.c2 = d4.id WHERE d7.c2 <> -2;
SELECT d4.c2 FROM (SELECT x1.id AS id FROM g4 x1) AS d2 FULL JOIN (SELECT x3.id AS id, x3.s AS c2 FROM g1 x3) AS d4 ON d4.id = 3 LEFT JOIN (g2 x5 RIGHT JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g2 x6) AS d7 ON d7.id = 1) ON d7.c2 = d4.id WHERE d7.c2 <> -2;
SELECT d4.s FROM g4 d2 FULL JOIN g1 d4 ON d4.id = 3 LEFT JOIN (g2 x5 RIGHT JOIN g3 d7 ON d7.id = 1) ON d7.a = d4.id WHERE d7.a <> -2;
SELECT d4.s FROM g4 d2 JOIN g1 d4 ON d4.id = 3 LEFT JOIN (g2 x5 RIGHT JOIN g3 d7 ON d7.id = 1) ON d7.a = d4.id WHERE d7.a <> -2;
SELECT d4.s FROM g4 d2 FULL JOIN g1 d4 ON d4.id = 3 LEFT JOIN g3 d7 ON d7.a = d4.id WHERE d7.a <> -2;

SELECT d4.c2 FROM (SELECT x1.id AS id FROM g3 x1) AS d2 FULL JOIN (SELECT x3.id AS id, x3.s AS c2 FROM g1 x3) AS d4 ON d4.id = 3 LEFT JOIN (g2 x5 RIGHT JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g2 x6) AS d7 ON d7.id = 1) ON d7.c2 = d4.id WHERE d7.c2 <> -2;
SELECT d4.c2, d7.id FROM (SELECT x1.id AS id FROM g3 x1) AS d2 RIGHT JOIN (SELECT x3.id AS id, x3.s AS c2 FROM g1 x3) AS d4 ON d4.id = d2.id LEFT JOIN (g2 x5 RIGHT JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g2 x6) AS d7 ON d7.id = x5.id) ON d7.c2 = d4.id WHERE d7.c2 > 1;
SELECT d4.c2, d7.id FROM (SELECT x1.id AS id FROM g3 x1) AS d2 LEFT JOIN (SELECT x3.id AS id, x3.s AS c2 FROM g1 x3) AS d4 ON d4.id = d2.id LEFT JOIN (g2 x5 LEFT JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g2 x6) AS d7 ON d7.id = x5.id) ON d7.c2 = d4.id WHERE d7.c2 BETWEEN 2 AND 3;
SELECT d2.id, d7.id FROM (SELECT x1.id AS id FROM g3 x1) AS d2 LEFT JOIN (SELECT x3.id AS id, x3.s AS c2 FROM g1 x3) AS d4 ON d4.id = d2.id RIGHT JOIN (g2 x5 LEFT JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g2 x6) AS d7 ON d7.id = x5.id) ON d7.id = d4.id WHERE d4.id < 4;
SELECT d4.id, d7.c2 FROM (g3 x1 FULL JOIN (SELECT x3.id AS id, x3.a AS c2 FROM g1 x3) AS d4 ON x1.id = d4.id) LEFT JOIN (g2 x5 RIGHT JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g3 x6) AS d7 ON x5.id = d7.id) ON d7.c2 = d4.c2 WHERE d7.c2 = 1;
SELECT d4.id, d8.id FROM ((SELECT x1.id AS id FROM g1 x1) AS d2 LEFT JOIN (SELECT x3.id AS id, x3.a AS c2 FROM g1 x3) AS d4 ON d2.id = d4.id) LEFT JOIN ((SELECT x5.id AS id FROM g2 x5) AS d7 LEFT JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g3 x6) AS d8 ON d7.id = d8.id) ON d4.id = d8.id WHERE d8.id <> 2;
SELECT d2.id, d4.id, d7.id, d8.id FROM ((SELECT x1.id AS id FROM g1 x1) AS d2 JOIN (SELECT x3.id AS id, x3.a AS c2 FROM g1 x3) AS d4 ON d2.id = d4.id) JOIN ((SELECT x5.id AS id FROM g2 x5) AS d7 JOIN (SELECT x6.id AS id, x6.a AS c2 FROM g3 x6) AS d8 ON d7.id = d8.id) ON d4.id = d8.id WHERE d8.id < 4;

# A filter carried over an equality of an integer and a float column, where
# CHAR_LENGTH compares with integers only.
@sqlite SELECT d.id FROM g2 y LEFT JOIN g1 d ON d.id = y.f WHERE LENGTH('b') <= d.id
SELECT d.id FROM g2 y LEFT JOIN g1 d ON d.id = y.f WHERE CHAR_LENGTH('b') <= d.id;
@sqlite SELECT d.id, y.id FROM g2 y JOIN g1 d ON d.id = y.f WHERE LENGTH(d.s) <= d.id
SELECT d.id, y.id FROM g2 y JOIN g1 d ON d.id = y.f WHERE CHAR_LENGTH(d.s) <= d.id;
@sqlite SELECT d2.id, d5.id FROM (SELECT x1.id AS id, x1.a AS c1 FROM g3 x1 WHERE x1.id = 1) AS d2 LEFT JOIN g2 x3 ON x3.f <> 1 LEFT JOIN (SELECT x4.id AS id, x4.a AS c1 FROM g1 x4 WHERE TRUE) AS d5 ON d5.id = x3.f WHERE LENGTH('b') BETWEEN -2 AND d5.id
SELECT d2.id, d5.id FROM (SELECT x1.id AS id, x1.a AS c1 FROM g3 x1 WHERE x1.id = 1) AS d2 LEFT JOIN g2 x3 ON x3.f <> 1 LEFT JOIN (SELECT x4.id AS id, x4.a AS c1 FROM g1 x4 WHERE TRUE) AS d5 ON d5.id = x3.f WHERE CHAR_LENGTH('b') BETWEEN -2 AND d5.id;
@sqlite SELECT d.id, y.id FROM g2 y, g1 d WHERE d.id = y.f AND d.id >= LENGTH('b')
SELECT d.id, y.id FROM g2 y, g1 d WHERE d.id = y.f AND d.id >= CHAR_LENGTH('b');
SELECT d.id, y.f FROM g2 y JOIN g1 d ON d.id = y.f WHERE d.id < 2.5;
SELECT d.id, y.f FROM g2 y LEFT JOIN g1 d ON y.f = d.id WHERE y.f >= 0.5;
