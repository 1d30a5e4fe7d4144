# Joins written in WHERE and derived tables in the FROM list, over tables
# with NULLs and duplicates, self joins and an empty table.
@table p (id int, x int, y int)
@generate p 25 3
@table q (qid int, x int, z int, s text(2))
@generate q 15 5
@table none (id int, x int)

SELECT p.id, q.qid FROM p, q WHERE p.x = q.x;
SELECT p.id, q.qid FROM p, q WHERE p.x = q.x AND q.z > 1;
SELECT p.id, q.qid, q.s FROM p, q WHERE p.y < q.z AND q.s = 'a';
SELECT a.id, b.id FROM p a, p b WHERE a.x = b.y AND a.id < b.id;
SELECT DISTINCT p.y, q.z FROM p, q WHERE p.x = q.x;
SELECT p.id FROM p, none WHERE p.x = none.x;
@refused aggregates come with grouping
SELECT COUNT(*) FROM p, q;
@ordered
SELECT p.id, q.qid FROM p, q WHERE p.x = q.x ORDER BY p.id, q.qid DESC;
@ordered
SELECT TOP 6, 2 p.id, q.qid FROM p, q WHERE p.x = q.x ORDER BY q.qid, p.id;
@ordered
SELECT TOP 500 p.id, q.qid, q.z FROM p, q WHERE p.x = q.x ORDER BY q.z DESC NULLS LAST, p.id, q.qid;
@ordered
SELECT TOP 4, 3 p.id, q.qid FROM p, q WHERE p.y < q.z ORDER BY q.s NULLS FIRST, p.id DESC, q.qid;
SELECT TOP 3, 400 p.id FROM p, q WHERE p.x = q.x ORDER BY p.id;
SELECT TOP 0 p.id FROM p, q WHERE p.x = q.x ORDER BY p.id;
SELECT * FROM (SELECT id, x FROM p WHERE x > 0) d;
SELECT d.x, q.qid FROM (SELECT DISTINCT x FROM p) d, q WHERE d.x = q.x;
@ordered
SELECT d.id FROM (SELECT id, y FROM p WHERE y IS NOT NULL) AS d ORDER BY d.id DESC;
SELECT p.id, q.qid, r.id FROM p, q, p r WHERE p.x = q.x AND q.z = r.y AND r.id < 5;
# An order column of one table, not selected, beside a selected column of
# the same name from the other.
@ordered
SELECT p.y, q.qid FROM p, q WHERE p.x = q.x ORDER BY p.id DESC, q.qid;
@ordered
SELECT a.y, b.id FROM p a, p b WHERE a.x = b.x ORDER BY a.id DESC, b.id;
