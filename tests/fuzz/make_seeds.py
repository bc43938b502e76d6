# The seed inputs of the fuzz corpora (tests/fuzz/corpus/<target>): a few good messages of
# each parser, from which the fuzzers start. Run from the top of the tree; the fuzzers'
# merged corpora (scripts/fuzz.sh with OZP_FUZZ_MERGE=1) then replace what it wrote.
import os, random, struct, urllib.parse, shutil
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
