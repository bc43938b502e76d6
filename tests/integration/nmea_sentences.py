#!/usr/bin/env python3
"""NMEA 0183 sentences made by Debian's python3-nmea2 (pynmea2), a maker independent of
the processor's own codec, for the whole-process input tests.

usage: nmea_sentences.py HEADING
Prints one sentence a line, each with its checksum:
  HDG  magnetic heading HEADING, no deviation or variation
  MWV  relative wind angle HEADING - 70, 12.5 kn
  GGA  a fix at 50 30.000 N 1 15.000 W, 8 satellites
  RMC  the same position, 6.5 kn over ground on 90 degrees
  VTG  90 degrees true, 6.5 kn
  XDR  air temperature HEADING / 10 degrees C, transducer "AirTemp"
"""
import sys

import pynmea2


def sentences(heading):
    return [
        pynmea2.HDG("II", "HDG", ("%.1f" % heading, "", "", "", "")),
        pynmea2.MWV("WI", "MWV", ("%.1f" % (heading - 70), "R", "12.5", "N", "A")),
        pynmea2.GGA("GP", "GGA", ("120000.00", "5030.000", "N", "00115.000", "W", "1", "08", "0.9", "10.0", "M",
                                  "45.0", "M", "", "")),
        pynmea2.RMC("GP", "RMC", ("120000.00", "A", "5030.000", "N", "00115.000", "W", "6.5", "90.0", "010126",
                                  "2.0", "W")),
        pynmea2.VTG("GP", "VTG", ("90.0", "T", "92.0", "M", "6.5", "N", "12.0", "K")),
        pynmea2.XDR("II", "XDR", ("C", "%.1f" % (heading / 10), "C", "AirTemp")),
    ]


def main():
    heading = float(sys.argv[1])
    for sentence in sentences(heading):
        # pynmea2 renders "$" + body + "*" + checksum; the line end is the caller's.
        print(str(sentence))


if __name__ == "__main__":
    main()
