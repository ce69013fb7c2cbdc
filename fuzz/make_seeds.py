#!/usr/bin/env python3
"""Builds the seed corpora from the string literals of the unit tests.

Every literal of the tests named for a target becomes one seed, shaped the way
that target reads its input (control bytes in front, a header block, a reply).
Literals written in UTF-8 (the Sjis("...") texts) are stored in Shift_JIS.
Run again after adding test cases: fuzz/make_seeds.py

  fuzz/make_seeds.py --long TARGET DIR   writes long repetitive inputs for the
  slow-input runs into DIR instead (built at run time, never stored): each is
  a shape that makes a parser loop scan again what it already scanned.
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


def imap_seeds():
    # IMAP: mode 0 reads the responses whole and in reads of 4 bytes; mode 1
    # is a session whose server side is the rest (5 and 13: headers sent ahead).
    imap_lines = [v for v in literals(*tests('mail', 'imap_reader_test.cpp', 'imap_session_test.cpp'))
                  if re.match(rb'^(\* |\+|[Aa][0-9])', v)]
    imap_wire = [v if v.endswith(b'\n') else v + b'\r\n' for v in imap_lines]
    imap_session = (b'* CAPABILITY IMAP4rev1 MOVE UIDPLUS\r\nA1 OK\r\nA2 OK Logged in\r\n'
                    b'* LIST (\\HasNoChildren \\Trash) "/" Trash\r\nA3 OK\r\n'
                    b'* 2 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\nA4 OK [READ-WRITE] x\r\n'
                    b'* 1 FETCH (UID 5)\r\n* 2 FETCH (UID 9)\r\nA5 OK\r\n'
                    b'* 1 FETCH (UID 5 BODY[HEADER] {13}\r\nSubject: a\r\n\r\n)\r\n'
                    b'* 2 FETCH (UID 9 BODY[HEADER] "")\r\nA6 OK\r\nA7 OK\r\n* BYE\r\nA8 OK\r\n')
    write('imap_reader', [b'\x00\x00\x03' + w for w in imap_wire] + [b'\x00\x00\x03' + b''.join(imap_wire)] +
          [b'\x02\x20\x40\x08\x40\x08\x03\xff\x01\x02\x05' + b''.join(imap_wire)] +
          [b'\x01' + imap_session, b'\x03' + imap_session, b'\x05' + imap_session, b'\x0d' + imap_session])


def main():
    jc = literals(*tests('jconvert', 'base64_test.cpp', 'codecs_test.cpp', 'converters_test.cpp',
                         'detection_test.cpp', 'line_breaks_test.cpp', 'wide_steps_test.cpp'))
    write('jconvert_codes', [bytes([t, s, 0xA4, 0xA2]) + v for v in jc for t, s in ((0, 5), (3, 2), (6, 4))])
    write('jconvert_codecs', [bytes([k]) + v for v in jc for k in (0, 1)])

    mail_values = literals(*tests('mail', 'header_test.cpp', 'address_test.cpp'),
                           *tests('header_text', 'subject_decoding_test.cpp'))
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
    # Mode 0xE0: a RETR body alone, read in pieces of the sizes after the count.
    bodies = [b'..\r\n.x\r\n.\r\r\n.\rx\nbare\n.\r\n+OK next\r\n', b'.\r\n', b'a\r.\r\n.\n', b'a\r\n.']
    write('reply', [bytes([0xE0, 2, 1, 3]) + b for b in bodies] + [bytes([0xE0, 0, 15]) + b for b in bodies])

    subjects = literals(*tests('header_text', 'subject_decoding_test.cpp'), *tests('sweep', 'screening_test.cpp'))
    write('subject_screening', [bytes([flags]) + s + b'\0a@b.example\0multipart/mixed\0virus\n$B\0.example'
                                for s in subjects for flags in (0x0F, 0x13)])
    write('list_files', literals(*tests('main_window', 'list_files_test.cpp')))

    write('date', [v for v in mail_values if re.search(rb'\d', v)])
    write('header_screening', [bytes([k]) + v[:-3] for v in blocks for k in (0x0F, 0x08)])
    session = b'+OK hi\r\n+OK\r\n+OK\r\n+OK 2 20\r\n'
    tops = [b'+OK\r\n' + v.rstrip(b'\r\n') + b'\r\n.\r\n' for v in header_lines[:20]]
    write('pop3_session', [session + t + t + b'+OK\r\n' for t in tops] +
          [session[:k] + r.rstrip(b'\r\n') + b'\r\n' for r in replies for k in (0, 8, 16)])
    write('header_strings', jc)

    imap_seeds()

    # Display name, subject, address, Authentication-Results values.
    brand_texts = literals(*tests('brands', 'brand_rule_test.cpp', 'auth_results_test.cpp'))
    ar = [v for v in brand_texts if b';' in v]
    write('brands', [b'\x01' + v + b'\0' + v + b'\0' + v for v in brand_texts if b';' not in v] +
          [bytes([k]) + b'Amazon\0[Amazon]\0x@amazon.co.jp\0' + v for v in ar for k in (0, 1)])


LONG = 256 * 1024


def fill(unit, head=b'', size=LONG):
    reps = (size - len(head)) // len(unit) + 1
    return (head + unit * reps)[:size]


def half(first, unit):
    return first * (LONG // 2) + fill(unit, size=LONG - LONG // 2)


def folded(name, value):
    lines = [value[i:i + 8000] for i in range(0, len(value), 8000)]
    return name + b': ' + b'\r\n '.join(lines) + b'\r\n'


ADDRESS = [half(b'X', b'<>'), fill(b' ;', b'x'), b' ' * (LONG // 2) + b';' * (LONG // 2),
           b'(' * (LONG // 2) + b')' * (LONG // 2), fill(b'"\\"a'), fill(b'a \t'), fill(b'. ', b'<a@b'),
           fill(b'\x81<'), fill(b'g: a;'), fill(b'a@b, '), fill(b'"a" <>')]
WORDS = [fill(b'=?ISO'), fill(b'=?ISO-2022-JP?B?x'), fill(b'=?ISO?B?x?'), fill(b'=?ISO-2022-JP?B?GyRCJCIbKEI=?='),
         fill(b'=?windows-1252?Q?=41_b?='), b'=?ISO-2022-JP?Q?' + fill(b'\x1b$B\x1b(B') + b'?=',
         fill(b'=?a=?B?'), b'=?x?B?' + fill(b'a')]
DATES = [fill(b'1', b'1 Jan 2024 12:00:0'), b'1 Jan 2024 ' + fill(b'9') + b':00', fill(b'1-'),
         b'(' * (LONG // 2) + b')' * (LONG // 2), fill(b'Jan ')]
JIS = [fill(b'\x1b$B\x1b(B'), fill(b'\x1b$B!\x1b(I!'), fill(b'\x1b$B!!!\n'), fill(b'\x82\xa0a\xb6\xde'),
       fill(b'\xa1\xe0'), fill(b'=?ISO-2022-JP?B?x'), fill(b'\x8f\xa1\xa1\x8e'), fill(b'\r\ra'), fill(b'A=\r*')]


def blocks():
    out = [folded(b'From', v) for v in ADDRESS[:4]] + [folded(b'To', v) for v in ADDRESS[1:3]]
    out += [folded(b'Subject', v) for v in WORDS] + [folded(b'Date', v) for v in DATES[:3]]
    out += [fill(b'X-A: b\r\n'), fill(b' b\r\n', b'Subject: a\r\n'), fill(b' \r\n', b'Subject: a\r\n'),
            fill(b'Subject: a\r\n'), fill(b'a' * 8000 + b'\r\n'), folded(b'Newsgroups', fill(b'a,",')),
            folded(b'Content-Type', fill(b'; boundary="a'))]
    return out


def long_seeds(target):
    if target == 'address':
        return ADDRESS
    if target in ('header_words',):
        return WORDS + ADDRESS[:3]
    if target == 'date':
        return DATES
    if target == 'header_text':
        return WORDS + [fill(b'=?UTF-8?B?44E=?= '), fill(b'=?x-none?B?44GC?= '), fill(b'\xe3\x81\x82'),
                        fill(b'=?UTF-8?Q?=F0=9F=98=80?='), fill(b'=?' + b'a' * 70 + b'?'), fill(b'\x1b$B-!')]
    if target == 'header_block':
        return [b + b'.\r\n' for b in blocks()]
    if target in ('header_screening', 'subject_screening'):
        return [b'\x0f' + b for b in blocks()] if target == 'header_screening' else \
               [b'\x0f' + v + b'\0' + ADDRESS[0][:1000] + b'\0multipart\0virus' for v in WORDS + JIS]
    if target in ('reply', 'pop3_session'):
        return [b'\0' + fill(b'+OK-' + b'a' * 194 + b'\r\n'), b'\0' + fill(b'\r\n', b'+OK'),
                b'+OK hi\r\n+OK\r\n+OK\r\n+OK 1 1\r\n+OK\r\n' + fill(b'X-A: b\r\n') + b'.\r\n',
                fill(b' ' * 100 + b'\r\n', b'+OK\r\n'), b'\x02+OK\r\n' + fill(b'..\r\n'),
                bytes([0xE0, 0, 15]) + fill(b'.\r\r\n'), bytes([0xE0, 0, 15]) + fill(b'a' * 100000 + b'\n')]
    if target.startswith('jconvert'):
        return [bytes([0, 5, 0xA4, 0xA2]) + v for v in JIS] if target == 'jconvert_codes' else [b'\0' + v for v in JIS]
    if target == 'header_strings':
        return JIS + WORDS
    if target == 'list_files':
        return [fill(b'\r\n'), fill(b'a'), fill(b'\x1a\r\n'), fill(b' \t\x81\x40'), fill(b'\xe3\x80\x80@')]
    if target == 'brands':
        return [b'\x01' + fill(b'(') , b'\x01\0\0\0' + fill(b'id; dmarc=fail (a) header.from="x\\" ;'),
                b'\x01' + fill(b'A\xc2\xadm') + b'\0' + fill(b'[a]') + b'\0' + fill(b'a.') + b'@' + fill(b'b.'),
                b'\x01\0' + fill(b'\xe3\x80\x90') + b'\0' + fill(b'x', b'amazon.co.jp') + b'@x',
                b'\x00\0\0\0' + fill(b'a; b=c\0')]
    if target == 'imap_reader':
        return [b'\x00\x00\x0f' + fill(b'('), fill(b'a ', b'\x00\x00\x0f* 1 FETCH ('), fill(b'x', b'\x00\x00\x0f* OK '),
                b'\x00\x00\x0f' + fill(b'* 1 EXISTS\r\n'), fill(b'\\"', b'\x00\x00\x0f* 1 X "'),
                fill(b'a', b'\x00\x00\x0f* LIST () "/" {262144}\r\n'), fill(b'{0}\r\n', b'\x00\x00\x0f* 1 X '),
                fill(b'x', b'\x00\x00\x0f* 1 FETCH (BODY['), fill(b'x', b'\x00\x00\x0f* OK ['),
                b'\x01' + fill(b'* 1 FETCH (FLAGS (\\Seen))\r\n')]
    if target == 'log_reader':
        return [b'\x07\x01' + fill(b'\r'), b'\x07\x01' + fill(b'\x82'), b'\x40\x01' + fill(b'\x82\xa0\r\r\n'),
                b'\x07\x00' + fill(b'\x83}'), b'\x07\x01' + fill(b'a')]
    return []


def write_long(target, folder):
    os.makedirs(folder, exist_ok=True)
    for seed in long_seeds(target):
        with open(os.path.join(folder, hashlib.sha1(seed).hexdigest()[:16]), 'wb') as f:
            f.write(seed)


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == '--long':
        sys.exit(write_long(sys.argv[2], sys.argv[3]))
    sys.exit(main())
