SELECT a
FROM t
  x y z