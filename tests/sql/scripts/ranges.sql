# Key ranges that answer a WHERE factor for every row they read (integer
# equalities, IN lists, ranges closed on both ends) and those that do not
# (one open end, Doubles, text with blanks and case, Nulls): the rows read
# through an index are the rows of the same WHERE over a copy without one.
@table r (id int, k int, f float, s text(4))
@row r 1, NULL, NULL, NULL
@row r 2, -3, -0.5, 'a'
@row r 3, 0, 0, 'a '
@row r 4, 1, 0.5, 'A'
@row r 5, 2, 2, 'ab'
@row r 6, 2, 2.5, 'ab '
@row r 7, 5, 5, 'b'
@row r 8, 7, 7.25, 'B'
@row r 9, 10, 10, ''
@row r 10, NULL, 1, 'a'
@row r 11, 5, NULL, NULL
@row r 12, 3, 3, 'c'
@table u (id int, k int, f float, s text(4))
@row u 1, NULL, NULL, NULL
@row u 2, -3, -0.5, 'a'
@row u 3, 0, 0, 'a '
@row u 4, 1, 0.5, 'A'
@row u 5, 2, 2, 'ab'
@row u 6, 2, 2.5, 'ab '
@row u 7, 5, 5, 'b'
@row u 8, 7, 7.25, 'B'
@row u 9, 10, 10, ''
@row u 10, NULL, 1, 'a'
@row u 11, 5, NULL, NULL
@row u 12, 3, 3, 'c'
CREATE INDEX rk ON r (k);
CREATE INDEX rf ON r (f);
CREATE INDEX rs ON r (s);
CREATE INDEX rks ON r (k, s);

SELECT id FROM r WHERE k = 5;
SELECT id FROM u WHERE k = 5;
SELECT id FROM r WHERE k < 2;
SELECT id FROM r WHERE k <= 2;
SELECT id FROM r WHERE k > 2;
SELECT id FROM r WHERE k >= 2;
SELECT id FROM r WHERE k BETWEEN 1 AND 5;
SELECT id FROM u WHERE k BETWEEN 1 AND 5;
SELECT id FROM r WHERE k > 0 AND k < 7;
SELECT id FROM r WHERE k >= 0 AND k <= 7 AND k <> 2;
SELECT id FROM r WHERE k BETWEEN 0.5 AND 5.5;
SELECT id FROM r WHERE k > 0.5 AND k < 5.0;
SELECT id FROM r WHERE k BETWEEN 5 AND 1;
SELECT id FROM r WHERE k BETWEEN NULL AND 5;
SELECT id FROM r WHERE k BETWEEN 1 AND NULL;
SELECT id FROM r WHERE NOT (k < 2) AND k <= 7;
SELECT id FROM r WHERE k NOT BETWEEN 1 AND 5;
SELECT id FROM r WHERE k IN (1, 5, 7);
SELECT id FROM r WHERE k IN (2, NULL);
SELECT id FROM r WHERE k IN (2.0, 2, 3.5);
SELECT id FROM r WHERE k IS NULL;
SELECT id FROM r WHERE k IS NOT NULL AND k < 3;
SELECT id FROM r WHERE k = 2.5;
SELECT id FROM r WHERE k = 2 AND s = 'ab';
SELECT id FROM r WHERE k = 2 AND s BETWEEN 'a' AND 'ab';
SELECT id FROM r WHERE k BETWEEN -10 AND 100;
SELECT id FROM r WHERE f = 2;
SELECT id FROM r WHERE f BETWEEN 0.5 AND 2.5;
SELECT id FROM r WHERE f > 0.5 AND f < 7.25;
SELECT id FROM r WHERE f IN (0.5, 2, 7.25);
SELECT id FROM r WHERE s = 'a';
SELECT id FROM r WHERE s = 'a ';
SELECT id FROM r WHERE s BETWEEN 'a' AND 'ab';
SELECT id FROM r WHERE s > 'a' AND s <= 'b';
SELECT id FROM r WHERE s IN ('a', 'ab ', 'B');
SELECT id FROM r WHERE s IS NULL;
SELECT r.id, u.id FROM r JOIN u ON r.k = u.k WHERE u.id BETWEEN 2 AND 8 AND r.k BETWEEN 1 AND 5;
SELECT r.id, u.id FROM u JOIN r ON r.k BETWEEN u.k AND u.k + 1 WHERE u.id < 9;
SELECT r.id, u.id FROM u LEFT JOIN r ON r.k = u.k AND r.k BETWEEN 1 AND 5;
