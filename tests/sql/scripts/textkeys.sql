# Text keys with trailing blanks: a VARCHAR column counts them in every
# comparison, and its index, plain or unique, reads the rows a full scan
# reads (fixed-length CHAR compares without them: tests/sql, SqlValueRules).
@table v (id int, k text(3))
@row v 1, 'a'
@row v 2, 'a '
@row v 3, 'a  '
@row v 4, 'ab'
@row v 5, ''
@row v 6, NULL
@row v 7, 'a'
@table u (id int, k text(3))
@row u 1, 'a'
@row u 2, 'a '
@row u 3, 'a  '
@row u 4, 'ab'
@row u 5, ''
@row u 6, NULL
@table j (id int, s text(3))
@row j 1, 'a'
@row j 2, 'a '
@row j 3, 'ab '
@row j 4, NULL
CREATE INDEX vk ON v (k);
CREATE UNIQUE INDEX uk ON u (k);

SELECT id FROM v WHERE k = 'a';
SELECT id FROM v WHERE k = 'a ';
SELECT id FROM v WHERE k = 'a  ';
SELECT id FROM v WHERE k = '';
SELECT id FROM v WHERE k < 'a ';
SELECT id FROM v WHERE k <= 'a ';
SELECT id FROM v WHERE k > 'a';
SELECT id FROM v WHERE k >= 'a  ';
SELECT id FROM v WHERE k BETWEEN 'a ' AND 'ab';
SELECT id FROM v WHERE k IN ('a ', 'ab');
SELECT id FROM v WHERE k IN ('a', 'a  ', '');
SELECT id FROM v WHERE k IN (SELECT s FROM j);
SELECT id FROM v WHERE k LIKE 'a%';
SELECT id FROM v WHERE k LIKE 'a %';
SELECT id FROM v WHERE k IS NULL;
@ordered
SELECT k, id FROM v ORDER BY k, id;
SELECT j.id, v.id FROM j JOIN v ON v.k = j.s;
SELECT id FROM u WHERE k = 'a ';
SELECT id FROM u WHERE k < 'a  ';
SELECT id FROM u WHERE k IN ('a', 'a ');
SELECT id FROM u WHERE k LIKE 'a%';
SELECT j.id, u.id FROM j JOIN u ON u.k = j.s;
