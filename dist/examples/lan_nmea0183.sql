-- First data: NMEA 0183 on the LAN, on this machine's loopback adaptor (127.0.0.1).
--   nmea-in   "UDP Input"  on 127.0.0.1:10110 takes HDT and MWV (datagrams from 127.0.0.1
--             itself are ignored: send from another address, e.g. 127.0.0.2);
--   nmea-out  "UDP Output" sends HDT and MWV to 127.0.0.1:10111;
--   nmea-tcp  "TCP Server" on 127.0.0.1:10112 sends them to its clients (and takes
--             HDT and MWV from them).
-- The heading and the wind are taken from the LAN input (sender NMEA0183, instance 20).
-- Apply it with the daemon stopped:  sqlite3 home/OZProcessor.db < dist/examples/lan_nmea0183.sql
-- Applying it again changes nothing. On the boat, put the LAN adaptor's address in
-- AdaptorAddress and the receiver's (or the broadcast) address in UDPAddress.
BEGIN;
CREATE TEMP TABLE example (section TEXT, key TEXT, value TEXT);
INSERT INTO example VALUES
  ('Distribution', 'NetworkConnections', 'nmea-in,nmea-out,nmea-tcp'),
  ('NetworkConnection:nmea-in', 'Enabled', 'true'),
  ('NetworkConnection:nmea-in', 'Format', 'NMEA0183'),
  ('NetworkConnection:nmea-in', 'ConnectionType', 'UDP Input'),
  ('NetworkConnection:nmea-in', 'AdaptorAddress', '127.0.0.1'),
  ('NetworkConnection:nmea-in', 'Port', '10110'),
  ('NetworkConnection:nmea-out', 'Enabled', 'true'),
  ('NetworkConnection:nmea-out', 'Format', 'NMEA0183'),
  ('NetworkConnection:nmea-out', 'ConnectionType', 'UDP Output'),
  ('NetworkConnection:nmea-out', 'AdaptorAddress', '127.0.0.1'),
  ('NetworkConnection:nmea-out', 'UDPAddress', '127.0.0.1'),
  ('NetworkConnection:nmea-out', 'Port', '10111'),
  ('NetworkConnection:nmea-tcp', 'Enabled', 'true'),
  ('NetworkConnection:nmea-tcp', 'Format', 'NMEA0183'),
  ('NetworkConnection:nmea-tcp', 'ConnectionType', 'TCP Server'),
  ('NetworkConnection:nmea-tcp', 'AdaptorAddress', '127.0.0.1'),
  ('NetworkConnection:nmea-tcp', 'Port', '10112'),
  -- Sentence types: 0 is the key of the LAN inputs and outputs.
  ('NMEA', 'NmeaRxFilter0', 'HDT,MWV'),
  ('NMEA', 'NmeaTxFilter0', 'HDT,MWV'),
  -- Sources: the LAN's NMEA 0183 (instance 20) for the heading and the wind.
  ('Heading', 'Default', 'HeadingSource0'),
  ('HeadingSource0', 'Source', 'NMEA0183'),
  ('HeadingSource0', 'Instance', '20'),
  ('Wind', 'Default', 'WindSource0'),
  ('WindSource0', 'Source', 'NMEA0183'),
  ('WindSource0', 'Instance', '20');
-- Section and key names compare case-blind: an older row of the same setting goes first.
DELETE FROM tblConfig WHERE EXISTS (SELECT 1 FROM example
  WHERE example.section = tblConfig.section COLLATE NOCASE AND example.key = tblConfig.key COLLATE NOCASE);
INSERT INTO tblConfig (section, key, value) SELECT section, key, value FROM example;
DROP TABLE example;
COMMIT;
