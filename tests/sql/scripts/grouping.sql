# GROUP BY and DISTINCT over text keys: spellings that differ in case or
# trailing blanks are groups and rows of their own (VARCHAR counts its
# blanks), NULLs form one group, and the rows are the same whether they
# are hashed or sorted.
@table w (id int, s text(6), t text(6), x int, f float)
@row w 1, 'ab', 'x', 1, 0.5
@row w 2, 'AB', 'x', 2, 0.5
@row w 3, 'ab ', 'X', 3, 1.5
@row w 4, 'ab', 'x', 4, NULL
@row w 5, NULL, 'x', 5, 0.5
@row w 6, 'Ab', NULL, NULL, 2.5
@row w 7, 'ab  ', 'x', 7, 1.5
@row w 8, NULL, NULL, 8, NULL
@row w 9, 'AB', 'X', 9, 2.5
@row w 10, 'ab ', 'x', 10, 0.5
@row w 11, '', 'x', 11, 0.5
@row w 12, 'b', '', 12, 1.5
@generate w 60 7

SELECT s, COUNT(*), MIN(id), MAX(id), SUM(x) FROM w GROUP BY s;
SELECT s, t, COUNT(*), MIN(x) FROM w GROUP BY s, t;
SELECT t, COUNT(*), COUNT(s), MIN(s), MAX(s) FROM w GROUP BY t;
SELECT f, COUNT(*), MAX(s) FROM w GROUP BY f;
SELECT s, COUNT(DISTINCT t), SUM(f) FROM w GROUP BY s HAVING COUNT(*) > 1;
SELECT DISTINCT s FROM w;
SELECT DISTINCT s, t FROM w;
SELECT DISTINCT t, f FROM w;
SELECT DISTINCT x, s FROM w WHERE id < 40;
@ordered
SELECT s, COUNT(*) FROM w GROUP BY s ORDER BY 2 DESC, 1 NULLS FIRST;
@ordered
SELECT DISTINCT s, t FROM w ORDER BY 1 NULLS FIRST, 2 NULLS FIRST;
