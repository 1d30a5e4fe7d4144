# Forms that join with later work: each that this side refuses is marked with the reason this side
# refuses it today, and SQLite does not run it either so the tables stay
# equal. Remove a mark once the form runs here.
@table p (id int, x int, y int)
@generate p 20 21
@table q (qid int, x int, z int)
@generate q 12 22
@table none (id int, x int)

SELECT p.id, q.qid FROM p JOIN q ON p.x = q.x;
SELECT p.id, q.qid FROM p LEFT JOIN q ON p.x = q.x;
SELECT p.id, q.qid FROM p RIGHT JOIN q ON p.x = q.x;
SELECT p.id, q.qid FROM p FULL JOIN q ON p.x = q.x;
SELECT p.id, q.qid FROM p CROSS JOIN q;
SELECT x FROM p UNION SELECT x FROM q;
SELECT x FROM p UNION ALL SELECT x FROM q;
SELECT x FROM p EXCEPT SELECT x FROM q;
SELECT x FROM p INTERSECT SELECT x FROM q;
SELECT x, COUNT(*), SUM(y), MIN(y), MAX(y) FROM p GROUP BY x;
SELECT x, COUNT(y) FROM p GROUP BY x HAVING COUNT(*) > 2;
SELECT COUNT(*) FROM none;
SELECT id FROM p WHERE x IN (SELECT x FROM q);
SELECT id FROM p WHERE x NOT IN (SELECT x FROM q WHERE x IS NOT NULL);
SELECT id FROM p WHERE EXISTS (SELECT * FROM q WHERE q.x = p.x);
# SQLite has no ALL or ANY: its text says the same with EXISTS, where a
# NULL on either side keeps a row from passing ALL.
@sqlite SELECT id FROM p WHERE NOT EXISTS (SELECT 1 FROM q WHERE q.x IS NOT NULL AND (p.x <= q.x OR p.x IS NULL))
SELECT id FROM p WHERE x > ALL (SELECT x FROM q WHERE x IS NOT NULL);
@sqlite SELECT id FROM p WHERE NOT EXISTS (SELECT 1 FROM q WHERE q.x = p.x AND (p.y <> q.z OR p.y IS NULL OR q.z IS NULL))
SELECT id FROM p WHERE y = ALL (SELECT z FROM q WHERE q.x = p.x);
@sqlite SELECT id FROM p
SELECT id FROM p WHERE x > ALL (SELECT x FROM none);
@sqlite SELECT id FROM p WHERE EXISTS (SELECT 1 FROM q WHERE q.x = p.x)
SELECT id FROM p WHERE x = ANY (SELECT x FROM q);
@sqlite SELECT id FROM p WHERE EXISTS (SELECT 1 FROM q WHERE q.x = p.x AND p.y < q.z)
SELECT id FROM p WHERE y < ANY (SELECT z FROM q WHERE q.x = p.x);
@sqlite SELECT id FROM p WHERE 1 = 0
SELECT id FROM p WHERE x = ANY (SELECT x FROM none);
SELECT id, (SELECT MAX(z) FROM q WHERE q.x = p.x) FROM p;
INSERT INTO none VALUES (1, 2);
INSERT INTO none SELECT id, x FROM p WHERE x > 1;
UPDATE p SET y = y + 1 WHERE x = 2;
DELETE FROM p WHERE x IS NULL;
# The tables after the changes above, equal while both sides skip them.
SELECT * FROM p;
SELECT * FROM none;
