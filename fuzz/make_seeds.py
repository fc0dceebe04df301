#!/usr/bin/env python3
# Writes the small seed corpus of every fuzz target into fuzz/corpus/<target>/. The seeds are
# committed; run this again only to change them.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# --- exchange: FuzzedDataProvider takes whole chunks from the front and integers from the back.
# The front holds reply reports, the back the choices: framing, report length, box delay and the
# step codes (read from the end backwards).
def exchange_seed(adapter, reports, ops):
    front = b''.join(reports)
    back = bytes(reversed([1 if adapter else 0, 63, 0, 0] + ops))
    return front + back


def direct(text):
    return (text + b'\r').ljust(64, b'\0')


def adapter(text):
    return bytes([len(text)]) + b'\0\0\0' + text.ljust(60, b'\0')


cycle = [b'0 0 25.30', b'0 0 24.10', b'0 0 12', b'0 0 0', b'0 0 1']
put('exchange', 'direct_cycle',
    exchange_seed(False, [direct(t) for t in cycle], [0, 63] * 5 + [7, 0xF0]))
put('exchange', 'adapter_cycle',
    exchange_seed(True, [adapter(t + b'\r') for t in cycle], [0, 63] * 5))
put('exchange', 'adapter_two_lines',
    exchange_seed(True, [adapter(b'A 0 1\rB 0 2\r')], [0, 63, 8, 6, 7]))
put('exchange', 'split_reply',
    exchange_seed(False, [b' ' * 64, direct(b'0 0 5')], [0, 64, 0, 64, 9, 9]))

# --- reply: kind, a byte choosing Latin-1 or UTF-8 (both from the back), then the line.
for name, kind, line in [
        ('inner', 0, b':00000000 0 25.30'), ('status3_ready', 4, b'x 3'),
        ('off', 1, b'a 6'), ('console', 7, b'"a b" 0 "c""d"'), ('hex', 5, b'z $1F 7'),
        ('empty', 2, b''), ('setwrite', 3, b'r 0')]:
    put('reply', name, line + bytes([0, kind]))

# --- number: a byte choosing the separator (0 ".", 1 ",", 2 U+066B), then the text.
for name, sep, text in [
        ('point', 0, '25.3'), ('comma', 1, '-1,5e3'), ('inf', 0, '-INF'), ('nan', 0, 'NAN'),
        ('extended', 0, '1.18973149535723176502e4932'), ('tiny', 1, '4,9e-324'),
        ('arabic', 2, '12\u066b5'), ('blanks', 0, '  +0.000123  ')]:
    put('number', name, bytes([sep]) + text.encode('utf-8'))

# --- datetime: the text itself (its first eight bytes are also a date-time for formatting).
for name, text in [
        ('time', b'12:30:05'), ('hour', b'7'), ('stamp', b' 15/03/2024 10:00:00'),
        ('day', b'-31'), ('stampdate', b'29/02/2024'),
        ('format', struct.pack('<d', 46387.25) + b'dd/mm/yyyy hh:nn:ss.zzz')]:
    put('datetime', name, text)

# --- datafile: a byte choosing the separator (0 ",", 1 ".", 2 U+066B), then the file.
current = (b'>15/03/2024 10:00:00\r\n'
           b'15;10:00:00; 25,30; 24,10; 12,00\r\n'
           b'15;10:00:02; 25,31; NAN; -INF\r\n'
           b'>15/03/2024 11:00:00\r\n'
           b'15;11:00:00; 25,40\r\n')
previous = b'10:00:00; 25.30; 24.10; 12.00\r\n10:00:02; 25.31; 24.11; 12.50\n'
put('datafile', 'current', b'\0' + current)
put('datafile', 'previous', b'\1' + previous)
put('datafile', 'utf8_bom', b'\0' + b'\xef\xbb\xbf' + current)
put('datafile', 'utf16le_bom', b'\0' + b'\xff\xfe' + current.decode().encode('utf-16-le'))
put('datafile', 'utf16be_bom', b'\1' + b'\xfe\xff' + previous.decode().encode('utf-16-be'))
put('datafile', 'ansi_text', b'\2' + current + '\u0417\u0430\u043f\u0438\u0441\u044c'.encode('cp1251') + b'\r')
put('datafile', 'quoted', b'\0>01/12/2026 00:00\r1;"0:00:01"; "1,5"";"\r')

# --- inifile: key index and value from the back, then the file.
settings = (b'[MainFrm]\r\nLeft=10\r\nTop=$20\r\nWidth=0x300\r\nHeight=600\r\nState=0\r\n'
            b'PollTime=2000\r\n\r\n[Chart]\r\nScale=4\r\nAuto=1\r\nFrame=2\r\n'
            b'[usb]\r\npname="velquin|thermostat|(usb.{0,}adapter)"\r\n')
put('inifile', 'settings', settings + b'\0\0\0\7\3')
put('inifile', 'bom_dup', b'\xef\xbb\xbf[usb]\npname = x\n[USB]\npname=y\n[mainfrm\nleft= -5 \n' + b'\1\0\0\0\x0a')
put('inifile', 'cp1251_crlf', b'; \xea\xee\xec\r\n[usb]\r\npname=\xd2\xc5\xd0\xcc|lab\r\n[Chart]\r\nFrame=1' + b'\0\0\0\5\6')

# --- settingsfile: the nine values the close writes from the front, then the file's bytes.
values = struct.pack('<9i', 0, 986, 667, 240, 328, 0, 1, 2000, 2000)
put('settingsfile', 'windows_crlf', values + b'[MainFrm]\r\nmaximized=0\r\nwidth=986\r\n'
    b'[usb]\r\npname=\xd2\xc5\xd0\xcc\xce\xd1\xd2\xc0\xd2|lab\r\n')
put('settingsfile', 'utf8_bom', values + '\ufeff; комментарий\n[Chart]\nFrame=3\n\n[usb]\n'
    'pname=ТЕРМОСТАТ|lab\n[Chart]\nRAxis=1'.encode())
put('settingsfile', 'empty', values)

# --- descriptor: the bytes of the descriptors the tests know.
data = os.path.join(here, '..', 'tests', 'hid', 'data')
for f in sorted(os.listdir(data)):
    if f.endswith('.hex'):
        hexes = []
        for line in open(os.path.join(data, f)):
            hexes += line.split('#')[0].split()
        put('descriptor', f[:-4], bytes(int(h, 16) for h in hexes))


# --- devicename: pattern, subject (random-length strings end at a lone backslash), vendor
# choice and product from the front, report length from the back.
def rls(s):
    return s.replace(b'\\', b'\\\\') + b'\\ '


for name, pattern, subject, known, product, length in [
        ('default', b'velquin|thermostat|(usb.{0,}adapter)', b'lab thermostat', 1,
         b'Lab Thermostat', 64),
        ('adapter', b'usb.*adapter', b'USB Serial Adapter', 1, b'USB Serial Adapter', 64),
        ('backtrack', b'(a+)+$', b'a' * 40 + b'b', 1, b'a' * 40 + b'!', 64),
        ('invalid', b'(', b'x', 1, b'Thermostat', 64),
        ('cyrillic', 'термостат'.encode(), 'Термостат'.encode(), 1, 'ТЕРМОСТАТ'.encode(), 3)]:
    put('devicename', name, rls(pattern) + rls(subject) + rls(product) + bytes([length, known]))


# --- programfile: the file itself.
put('programfile', 'every_step',
    b'# heat, hold, step, cool\nlimits; 10; 80\nramp; 37; 2\nband; 0,2; 0:10:00\n'
    b'dwell; 0:30:00\nstep; 60\nramptime; 20,5; 1:00:00\nrepeat; 1; 3\nend; 25.5\n')
put('programfile', 'cp1251_crlf',
    b'\xef\xbb\xbf# \xed\xe0\xe3\xf0\xe5\xe2\r\nLIMITS ; -10 ; 80\r\nramp; -5; 100\r\nend\r\n')
put('programfile', 'nested_repeats',
    b'limits; 0; 100\nstep; 20\nstep; 30\nrepeat; 2; 999\nrepeat; 1; 999\nend\n')
put('programfile', 'refused', b'limits; 80; 10\nramp; 20; 0\n')

# --- programstate: a kept position, as the program writes it.
put('programstate', 'dwell',
    b'{"version": 1, "name": "soak.vtp", "program": "limits; 0; 90\\nstep; 26\\n'
    b'dwell; 0:30:00\\nrepeat; 1; 2\\nend\\n", "step": 1, "spentMs": 720000, '
    b'"repeatsLeft": [0, 0, 2, 0], "setPoint": 26, "rampFrom": 26, "band": 0.2, '
    b'"bandWaitMs": 3600000, "paused": false, "cause": 0}\n')
put('programstate', 'paused_ramp',
    b'{"version": 1, "name": "", "program": "limits; 10; 80\\nramp; 60; 2\\n", "step": 0, '
    b'"spentMs": 60000, "repeatsLeft": [0], "setPoint": 27, "rampFrom": 25, "band": 0, '
    b'"bandWaitMs": 3600000, "paused": true, "cause": 3}\n')
