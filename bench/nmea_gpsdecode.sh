#!/bin/sh
# gpsd's own decoding of the sentences of bench/nmea_bench.cpp, for comparison: CPU time
# (user + system) of Debian gpsd-clients' gpsdecode over a file of 1,000,000 of them
# (GGA, RMC, MWV and XDR in turn), per sentence. gpsdecode lexes each packet, tests its
# checksum and runs gpsd's NMEA 0183 driver on it, then echoes it (to /dev/null here).
set -eu
count=${1:-250000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/four.nmea" <<'END'
$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47
$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
$WIMWV,045.0,R,12.5,N,A*14
$IIXDR,C,19.5,C,AIRTEMP,P,1.013,B,BARO*2A
END
sed 's/$/\r/' "$dir/four.nmea" > "$dir/crlf.nmea"
awk -v n="$count" '{ line[NR] = $0 } END { for (i = 0; i < n; i++) for (j = 1; j <= NR; j++) print line[j] }' \
    "$dir/crlf.nmea" > "$dir/many.nmea"
sentences=$((count * 4))
/usr/bin/time -f "%U %S" -o "$dir/time" gpsdecode < "$dir/many.nmea" > /dev/null
read -r user system < "$dir/time"
echo "gpsdecode $(gpsdecode -V 2>&1 | awk '{print $NF}'): $sentences sentences, user ${user} s, system ${system} s"
awk -v u="$user" -v s="$system" -v n="$sentences" \
    'BEGIN { printf "CPU per sentence: %.0f ns (user %.0f ns)\n", (u + s) * 1e9 / n, u * 1e9 / n }'
