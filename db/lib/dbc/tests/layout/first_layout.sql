-- The store of qacus100 as a driver of the first layout kept it: its rows
-- (with their row ids) in a table that keeps them unique by company and
-- key bytes, and the index of key 1's text part (code, 8 bytes) under the
-- TVX collation. Run on a file that a driver of today made, it leaves that
-- layout with today's rows.
BEGIN;
CREATE TABLE "t_qacus100_was" AS SELECT rowid AS id, _compnr, _key, _row FROM "t_qacus100";
DROP TABLE "t_qacus100";
CREATE TABLE "t_qacus100"(_compnr INTEGER NOT NULL, _key BLOB NOT NULL, _row BLOB NOT NULL, UNIQUE(_compnr, _key));
INSERT INTO "t_qacus100"(rowid, _compnr, _key, _row) SELECT id, _compnr, _key, _row FROM "t_qacus100_was";
DROP TABLE "t_qacus100_was";
CREATE INDEX "t_qacus100_k1" ON "t_qacus100"(_compnr, CAST(substr(_key, 1, 8) AS TEXT) COLLATE TVX);
COMMIT;
