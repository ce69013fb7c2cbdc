#!/usr/bin/env python3
"""Builds the seed corpora from the string literals of the unit tests.

Every literal of the tests named for a target becomes one seed, shaped the way
that target reads its input (control bytes in front, a header block, a reply).
Literals written in UTF-8 (the Sjis("...") texts) are stored in Shift_JIS.
Run again after adding test cases: fuzz/make_seeds.py
"""
import hashlib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        n = body[i + 1]
        i += 2
        if n == 'x':
            m = re.match(r'[0-9a-fA-F]+', body[i:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += len(m.group(0))
        elif n in '01234567':
            m = re.match(r'[0-7]{1,3}', body[i - 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += len(m.group(0)) - 1
        else:
            out += {'n': b'\n', 'r': b'\r', 't': b'\t', '"': b'"', '\\': b'\\', "'": b"'", '?': b'?',
                    'a': b'\a', 'b': b'\b', 'f': b'\f', 'v': b'\v', 'e': b'\x1b'}.get(n, n.encode())
    try:
        text = out.decode('utf-8')
        if any(ord(ch) > 0x7F for ch in text):
            return text.encode('cp932')
    except (UnicodeDecodeError, UnicodeEncodeError):
        pass
    return bytes(out)


def literals(*paths):
    seen = []
    for path in paths:
        with open(os.path.join(ROOT, path), encoding='utf-8', errors='replace') as f:
            src = f.read()
        src = re.sub(r'//[^\n]*', '', src)
        src = re.sub(r'#include[^\n]*', '', src)
        for m in LITERAL.finditer(src):
            value = unescape(m.group(1))
            if value and value not in seen:
                seen.append(value)
    return seen


def write(target, seeds):
    folder = os.path.join(ROOT, 'fuzz', 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(seed)
    print(f'{target}: {len(set(seeds))} seeds')


def tests(module, *names):
    return [f'tests/{module}/{n}' for n in names]


def main():
    jc = literals(*tests('jconvert', 'base64_test.cpp', 'codecs_test.cpp', 'converters_test.cpp',
                         'detection_test.cpp', 'line_breaks_test.cpp', 'wide_steps_test.cpp'))
    write('jconvert_codes', [bytes([t, s, 0xA4, 0xA2]) + v for v in jc for t, s in ((0, 5), (3, 2), (6, 4))])
    write('jconvert_codecs', [bytes([k]) + v for v in jc for k in (0, 1)])

    mail_values = literals(*tests('mail', 'header_test.cpp', 'address_test.cpp'),
                           *tests('main_window', 'subject_decoding_test.cpp'))
    write('header_words', mail_values)
    write('address', literals(*tests('mail', 'address_test.cpp')))

    header_lines = [v for v in literals(*tests('mail', 'header_test.cpp', 'pop3_session_test.cpp'),
                                        *tests('main_window', 'sweep_test.cpp'))
                    if re.match(rb'^[A-Za-z-]+:', v) or v.startswith((b' ', b'\t'))]
    blocks = [v.rstrip(b'\r\n') + b'\r\n.\r\n' for v in header_lines]
    blocks.append(b''.join(v.rstrip(b'\r\n') + b'\r\n' for v in header_lines[:40]) + b'.\r\n')
    write('header_block', blocks)

    replies = [v for v in literals(*tests('mail', 'pop3_session_test.cpp', 'connection_test.cpp'),
                                   *tests('main_window', 'sweep_test.cpp'))
               if v[:1] in (b'+', b'-')]
    write('reply', [bytes([k]) + v.rstrip(b'\r\n') + b'\r\n' for v in replies for k in (0, 1)] +
          [b'\x00' + b''.join(v.rstrip(b'\r\n') + b'\r\n' for v in replies)])
    # Mode 2: a +OK reply followed by a RETR body.
    write('reply', [b'\x02+OK\r\nSubject: x\r\n\r\n..dot\r\nbare LF\nlast\r\n.\r\n',
                    b'\x02+OK\r\nSubject: x\r\n\r\nno end'])

    subjects = literals(*tests('main_window', 'subject_decoding_test.cpp', 'screening_test.cpp'))
    write('subject_screening', [bytes([flags]) + s + b'\0a@b.example\0multipart/mixed\0virus\n$B\0.example'
                                for s in subjects for flags in (0x0F, 0x13)])
    write('list_files', literals(*tests('main_window', 'list_files_test.cpp')))


if __name__ == '__main__':
    sys.exit(main())
