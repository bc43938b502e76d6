# The seed inputs of the fuzz corpora (tests/fuzz/corpus/<target>): a few good messages of
# each parser, from which the fuzzers start. Run from the top of the tree; the fuzzers'
# merged corpora (scripts/fuzz.sh with OZP_FUZZ_MERGE=1) then replace what it wrote.
import os, random, struct, urllib.parse, shutil, zlib
root = 'tests/fuzz/corpus'
random.seed(58)
def put(target, name, data):
    d = os.path.join(root, target); os.makedirs(d, exist_ok=True)
    if isinstance(data, str): data = data.encode()
    open(os.path.join(d, name), 'wb').write(data)

# Board-link datagrams: a header addressed to everyone, then fields (id, type, size<<4) or blobs.
def datagram(link, mtype, fields, blob=None):
    payload = b''
    for fid, ftype, value in fields:
        payload += bytes([fid & 0xFF, ftype, (len(value) << 4) | 0]) + value
    if blob is not None:
        payload += bytes([len(blob), 0xFF]) + blob
    n = len(payload)
    count = len(fields) + (1 if blob is not None else 0)
    head = bytes([link, 1, 1, 2, 3, 4, 0, 5, 0, 0xFF, 0xFF, mtype, 0, count, n & 0xFF, n >> 8])
    return head + payload
links = b'A3CDEFMNZ'
types = b'ACDIPRSWZ'
for link in links:
    for t in (ord('D'), ord('R'), ord('C')):
        fields = [(0x01, 0x05, struct.pack('>i', random.randint(-1000, 1000))),
                  (0x02, 0x20, struct.pack('>h', random.randint(-100, 100)))]
        put('board_link', 'link_%c_%c' % (link, t), datagram(link, t, fields))
    put('board_link', 'link_%c_blob' % link, datagram(link, ord('D'), [], bytes(range(20))))
for t in types:
    put('board_link', 'type_%c' % t, datagram(ord('A'), t, [(0x10, 0x01, b'\x01')]))

# NMEA 2000: frames of 4 bytes identifier, a length byte and the data.
def can_id(prio, pgn, src, dst=255):
    pf = (pgn >> 8) & 0xFF
    if pf < 240:
        pgn = (pgn & 0x3FF00) | dst
    return (prio << 26) | (pgn << 8) | src
def frame(cid, data):
    return struct.pack('>I', cid) + bytes([len(data)]) + data
def fast(cid, payload, seq=1):
    out = frame(cid, bytes([seq << 5, len(payload)]) + payload[:6])
    rest, n = payload[6:], 1
    while rest:
        out += frame(cid, bytes([(seq << 5) | n]) + rest[:7].ljust(7, b'\xff'))
        rest, n = rest[7:], n + 1
    return out
put('n2k_frames', 'wind_130306', frame(can_id(2, 130306, 20), bytes([0, 0x10, 0x02, 0x20, 0x4e, 2, 0xff, 0xff])))
put('n2k_frames', 'depth_128267', frame(can_id(3, 128267, 21), bytes([0, 0xe8, 0x03, 0, 0, 0x32, 0, 0xff])))
put('n2k_frames', 'speed_128259', frame(can_id(2, 128259, 22), bytes([0, 0x2c, 0x01, 0xff, 0xff, 0, 0xff, 0xff])))
put('n2k_frames', 'heading_127250', frame(can_id(2, 127250, 23), bytes([0, 0x10, 0x27, 0xff, 0x7f, 0xff, 0x7f, 0xfd])))
put('n2k_frames', 'position_129025', frame(can_id(2, 129025, 24), struct.pack('<ii', 504000000, -12000000)))
put('n2k_frames', 'cogsog_129026', frame(can_id(2, 129026, 24), bytes([0, 0xfc, 0x10, 0x27, 0xe8, 0x03, 0xff, 0xff])))
put('n2k_frames', 'address_claim_60928', frame(can_id(6, 60928, 30), bytes([1, 2, 3, 4, 5, 0x82, 0xa0, 0xc0])))
put('n2k_frames', 'iso_request_59904', frame(can_id(6, 59904, 30, 255), bytes([0x00, 0xee, 0x00])))
put('n2k_frames', 'gnss_129029', fast(can_id(3, 129029, 24), bytes(range(43))))
put('n2k_frames', 'product_126996', fast(can_id(6, 126996, 30), bytes([0x4c, 0x08]) + b'model'.ljust(132, b'\xff') + bytes([1, 1])))
put('n2k_frames', 'xte_129283', frame(can_id(3, 129283, 25), bytes([0, 0, 0x10, 0, 0, 0, 0xff, 0xff])))
put('n2k_frames', 'attitude_127257', frame(can_id(3, 127257, 26), bytes([0, 0xff, 0x7f, 0x10, 0x00, 0x20, 0x00, 0xff])))

# MIP: the raw packet, and (the entry's second half) descriptor set + fields.
def mip_packet(setb, fields):
    p = bytes([0x75, 0x65, setb, len(fields)]) + fields
    s1 = s2 = 0
    for b in p:
        s1 = (s1 + b) & 0xFF; s2 = (s2 + s1) & 0xFF
    return p + bytes([s1, s2])
def field(desc, data): return bytes([len(data) + 2, desc]) + data
euler = field(0x05, struct.pack('>fffH', 0.1, -0.05, 1.5, 1))
vel = field(0x05, struct.pack('>ffffffffH', 0, 0, 0, 0, 3.2, 1.1, 0, 0, 1))
pos = field(0x03, struct.pack('>ddddffH', 50.4, -1.2, 0, 0, 0, 0, 1))
utc = field(0x09, struct.pack('>HBBBBBIH', 2026, 12, 13, 12, 0, 0, 0, 1))
gyro = field(0x05, struct.pack('>fffH', 0.01, 0.02, 0.03, 1))
for name, setb, f in (('euler', 0x82, euler), ('velocity', 0x81, vel), ('position', 0x81, pos),
                      ('utc', 0x81, utc), ('gyro', 0x80, gyro), ('all', 0x82, euler + gyro)):
    put('mip_packet', name + '_raw', mip_packet(setb, f))
    put('mip_packet', name + '_fields', bytes([setb]) + f)

# HTTP request heads.
def get(q): return 'GET /?%s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n' % q
for i, q in enumerate(['fieldid=0x0501', 'fieldid=0x0501,0,,0x0502&senderid=wind', 'fieldid=0x0501&senderid=%20Wind%20&senderinstance=2',
                       'fieldid=status', 'fieldid=0x0501 HTTP/1.1', 'a=1&b=%41%zz&c', 'version=1', '']):
    put('http_request', 'query_%d' % i, get(q))
for i, doc in enumerate(['{"wind":[{"0":[{"id":"0x0501","pr":1,"da":""}]}]}',
                         '{ "wind" : [ { "2" : [ {"id":"1281","pr":[1],"da":null,"x":2}, {"id":"0x0603","pr":0,"da":""} ] } ] }',
                         '{"nosuch":[{"0":[{"id":"0x0501","pr":1,"da":"x"}]}], "":[], "wind":{"0":1}, "speed":[2,{"":[],"0":[3]}]}',
                         '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]']):
    put('http_request', 'json_%d' % i, get('fieldidjson=' + urllib.parse.quote(doc)))
put('http_request', 'bad_line', 'POST\r\n\r\n')
put('http_request', 'no_query', 'GET / HTTP/1.0\r\n\r\n')

# INI defaults and backups: the shipped files and a few odd lines.
os.makedirs(os.path.join(root, 'ini_defaults'), exist_ok=True)
shutil.copy('dist/home/OZProc/conf/OZ_Config.cfg', os.path.join(root, 'ini_defaults', 'shipped_defaults'))
put('ini_defaults', 'odd_lines', 'loose=1\n[Wind]\nOffset = -2.5\nList=a,b,,c\n[]\nx=1\n[A]]\nkey\n=v\nBool=true\r\n#c\n;c\n/c\nBig=99999999999999999999\n')
os.makedirs(os.path.join(root, 'backup_file'), exist_ok=True)
shutil.copy('dist/home/www/FactoryReset.dbbackup', os.path.join(root, 'backup_file', 'factory_reset'))
put('backup_file', 'odd_backup', '\r\n[Settings]\r\nVersion=1.0\r\nSerialNumber=123\r\n[ChartData]\r\nA=1\r\n[Names]\r\nK=a=b\r\nL= spaced \r\n')
marked = '# O+Z Processor configuration backup\r\n\r\n[Settings]\r\nName=Blue Boat\r\n\r\n[Wind]\r\nNumberMHU=2\r\n'
put('backup_file', 'marked_backup', marked + '# End of backup: 2 rows, CRC-32 %08X\r\n' % zlib.crc32(marked.encode()))

# NMEA 0183 lines: raw items cut at 0xFF, each led by its source byte (0 and 1 board ports,
# 2 the LAN inputs); a good sentence of every kind the codec parses, a line cut between
# two items of a port, two ports interleaved.
def nmea(body):
    s = 0
    for c in body[1:].encode():
        s ^= c
    return '%s*%02X\r\n' % (body, s)
nmea_bodies = [
    '$PASHR,085335.000,224.19,T,-01.26,+00.83,+00.00,0.101,0.113,0.267,1,0',
    '$GPBWC,220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N,EGLM',
    '$GPBWR,220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N,EGLM',
    '$SDDBT,7.8,f,2.4,M,1.3,F', '$SDDPT,2.4,0.5', '$INDYN,1,2,3,4,5,6,7,8,9,10', '$PFEC,GPatt,12.5,1.5,-2.0',
    '$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,', '$GPGLL,4916.45,N,12311.12,W,225444.5,A,D',
    '$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1', '$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45',
    '$HCHDG,98.3,0.5,E,12.6,W', '$IIHDM,120.5,M', '$IIHDT,123.4,T',
    '$GPMOB,00001,A,142034,1,010126,142035.50,5130.50,N,00007.25,W,123.4,5.6,235099999,1',
    '$IIMTA,19.5,C', '$IIMTW,14.2,C', '$WIMWD,270.0,T,268.0,M,12.5,N,6.4,M', '$IIMWV,190.0,T,12.00,N,A',
    '$WIMWV,35.0,R,15.3,N,A', '$GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,V',
    '$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W', '$TIROT,-12.5,A', '$IIRSA,-4.3,A,,V',
    '$GPRTE,2,1,c,0,W1,W2,W3', '$PTCF,1.5,X,2.5,3.5,4.5,5.5', '$IITSN,10,20,30', '$IIVBW,5.00,,A,,,,,,,',
    '$IIVDR,123.0,T,125.0,M,1.5,N', '$IIVHW,45.0,T,47.0,M,6.5,N,12.0,K', '$IIVLW,1234.50,N,1.50,N',
    '$IIVPW,4.5,N,2.3,M', '$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A', '$IIVWR,35.0,L,15.3,N,7.9,M,28.3,K',
    '$IIVWT,170.0,L,12.0,N,6.2,M,22.2,K', '$GPWPL,4917.16,N,12310.64,W,003', '$GPXTE,A,A,0.67,L,N',
    '$GPZDA,120000.00,01,01,2026,00,00', '$GPZTG,145832.12,042359.17,12',
    '$IIXDR,C,30.0,C,AirTemp,A,5.0,D,ROLL,P,1.013,B,Baro', '!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26']
for body in nmea_bodies:
    line = body if body.startswith('!') else nmea(body)
    kind = body[3:6] if body[1] != 'P' else body[2:6]
    put('nmea_lines', 'port_' + kind.lower(), b'\x00' + line.encode())
put('nmea_lines', 'lan_all', b'\x02' + ''.join(nmea(b) for b in nmea_bodies[:12]).encode())
hdg = nmea('$HCHDG,98.3,0.5,E,12.6,W')
put('nmea_lines', 'cut_line', b'\x00' + hdg[:12].encode() + b'\xff\x01' + nmea('$IIMTA,19.5,C').encode() +
    b'\xff\x00' + hdg[12:].encode())
put('nmea_lines', 'bad_checksum', b'\x01' + nmea('$IIHDT,123.4,T').replace('*', '*F').encode())

# Fastnet frames: a length byte (bit 6: the processor's own), then destination, source,
# size, command, header checksum, data and its checksum.
def fastnet(dest, src, cmd, data, own=False):
    head = bytes([dest, src, len(data), cmd])
    head += bytes([(-sum(head)) & 0xFF])
    body = data + bytes([(-sum(data)) & 0xFF])
    frame = head + body
    return bytes([len(frame) | (0x40 if own else 0)]) + frame
speed = bytes([0x41, 0x61, 0x00, 0x41])  # boat speed, 2-byte value
heading = bytes([0x49, 0x52, 0x00, 0x4d, 0x00])
rudder = bytes([0x42, 0x51, 0xff, 0xe0])
latlon = bytes([0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08])
put('fastnet_frames', 'data_speed', fastnet(0xff, 0x05, 0x01, speed))
put('fastnet_frames', 'data_many', fastnet(0xff, 0x05, 0x01, speed + heading + rudder + bytes([0x0a, 0x82, 0, 0, 1, 0])))
put('fastnet_frames', 'data_own', fastnet(0xff, 0x05, 0x01, speed, own=True))
put('fastnet_frames', 'latlon', fastnet(0xff, 0x05, 0x03, latlon))
for cmd, data in ((0x04, bytes([1, 2])), (0x0a, bytes([0x10])), (0xc8, b''), (0xcc, bytes([1, ord('u')])),
                  (0xcc, bytes([1, 0xcf])), (0xcf, bytes([3, ord('i')])), (0xd0, bytes([3, ord('u')])),
                  (0xd0, bytes([3, ord('I')])), (0xd4, bytes([3, ord('u'), 0, 5])), (0xd4, bytes([3, ord('I'), 0, 1])),
                  (0xdb, bytes([3, ord('u')])), (0xdc, bytes([3, ord('u')])), (0xe7, bytes([1, 2])),
                  (0xe8, bytes([1, 2]))):
    put('fastnet_frames', 'cmd_%02x_%d' % (cmd, data[1] if len(data) > 1 else 0), fastnet(0x01, 0x12 if cmd == 0xe8 else 0x10, cmd, data))

# Expedition packets: boat data, the start gun, a man-overboard mark, two packets in one.
def expedition(body):
    s = 0
    for c in body.encode():
        s ^= c
    return '%s*%02X\r\n' % (body, s)
put('expedition_packets', 'boat_data', expedition('#0,1,6.52,2,-35.0,5,12.3,88,0.0104,91,0.12,105,1.5,106,220,161,50.5,162,-1.25'))
put('expedition_packets', 'gun', expedition('#G,5'))
put('expedition_packets', 'gun_stop', expedition('#G,0'))
put('expedition_packets', 'mark', expedition('#M,1,50.5,-1.2,0,X'))
put('expedition_packets', 'two', expedition('#0,1,6.5') + expedition('#1,2,3'))
put('expedition_packets', 'bad_checksum', '#0,1,6.5*00\r\n')
