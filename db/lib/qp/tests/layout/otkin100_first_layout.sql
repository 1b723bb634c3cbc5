-- The store of otkin100 as a driver of the first layout kept it: its rows
-- (with their row ids) in a table that keeps them unique by company and
-- key bytes, and one index, of key 1's part (id, a long of 4 bytes); the
-- keys after the first had none. Run on a file that a driver of today
-- made, it leaves that layout with today's rows.
BEGIN;
CREATE TABLE "t_otkin100_was" AS SELECT rowid AS id, _compnr, _key, _row FROM "t_otkin100";
DROP TABLE "t_otkin100";
CREATE TABLE "t_otkin100"(_compnr INTEGER NOT NULL, _key BLOB NOT NULL, _row BLOB NOT NULL, UNIQUE(_compnr, _key));
INSERT INTO "t_otkin100"(rowid, _compnr, _key, _row) SELECT id, _compnr, _key, _row FROM "t_otkin100_was";
DROP TABLE "t_otkin100_was";
CREATE INDEX IF NOT EXISTS "t_otkin100_k1" ON "t_otkin100"(_compnr, tvx_int(substr(_key, 1, 4)));
COMMIT;
