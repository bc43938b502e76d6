#!/bin/sh
# Makes dist/home/OZProcessor.db, the configuration table a fresh home starts with. It
# holds what the migrations of older layouts (src/config/DatabaseAccessMigrations.cpp)
# write on a first start, so that the shipped home starts current: a first start writes no
# "Found old-style ... Updating" or "Patched ..." line. The values live in the table, not
# in the defaults file: a table restored from an older backup, or an older table put in
# place, lacks them and is migrated at its next start.
#
# The rows are those a first start on dist/home without this file leaves in the table,
# as it leaves them; the whole-process test FreshStartTest checks that they still are.
# The table is made as the daemon makes it (DatabaseAccessImplementation).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
database="$top/dist/home/OZProcessor.db"
rm -f "$database"
sqlite3 "$database" <<'SQL'
CREATE TABLE IF NOT EXISTS "tblConfig" (
         `id`	INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,
         `section`	TEXT NOT NULL,
        `key`	TEXT NOT NULL,
        `value`	TEXT NOT NULL
        );
CREATE INDEX IF NOT EXISTS tblConfigSectionKey ON tblConfig (section COLLATE NOCASE, key COLLATE NOCASE);
BEGIN;
-- The primary depth source sits in DepthSource0 (no older primary to move).
INSERT INTO tblConfig (section, key, value) VALUES ('depth', 'default', 'depthsource0');
INSERT INTO tblConfig (section, key, value) VALUES ('fastnetoutput', 'depthsourceprimary', 'Primary,,true');
-- Rudder data on CAN transmit follows the sensor switch, which is off.
INSERT INTO tblConfig (section, key, value) VALUES ('CanBusTransmit', 'Rudder', '');
INSERT INTO tblConfig (section, key, value) VALUES ('fastnetoutput', 'heeltrim', ',,true');
-- The markers of the migrations that have nothing to change in a fresh home.
INSERT INTO tblConfig (section, key, value) VALUES ('Expedition', 'UserDataPatched', 'true');
INSERT INTO tblConfig (section, key, value) VALUES ('settings', 'multilinearanaloguepatched', 'true');
-- Heel is off: its offsets start at zero.
INSERT INTO tblConfig (section, key, value) VALUES ('Heel', 'Heel Calibration', '0.000000');
INSERT INTO tblConfig (section, key, value) VALUES ('Heel', 'Trim Calibration', '0.000000');
INSERT INTO tblConfig (section, key, value) VALUES ('Heel', 'offsetpatchapplied', 'true');
INSERT INTO tblConfig (section, key, value) VALUES ('Garmin', 'customchannelpatchapplied', 'true');
COMMIT;
SQL
