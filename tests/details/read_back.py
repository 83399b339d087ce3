#!/usr/bin/env python3
"""Reads a details catalogue in one of its text forms with the form's own
reader (csv, json, xml.etree) and prints what it holds, a line a record:
`disk` lines and `entry` lines of key=value, each text value as the hex of
its exact bytes, so that the test compares bytes and not characters.

  read_back.py csv|jsonl|xml FILE
  read_back.py order OURS.xml FIWALK.xml   the elements of each volume and
      fileobject of OURS appear in the order FIWALK gives them
"""
import csv
import json
import sys
import xml.etree.ElementTree as ET

NS = '{http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML}'


def hexed(text):
    return text.encode('utf-8', 'surrogateescape').hex()


def line(kind, pairs):
    print(kind + ''.join(' %s=%s' % (k, v) for k, v in pairs))


def read_csv(path):
    with open(path, newline='', encoding='utf-8', errors='surrogateescape') as f:
        rows = list(csv.reader(f, strict=True))
    header = rows[0]
    for row in rows[1:]:
        if len(row) != len(header):
            sys.exit('a row of %d fields under a header of %d' % (len(row), len(header)))
        line('entry', [(k, hexed(v)) for k, v in zip(header, row)])


def read_jsonl(path):
    with open(path, encoding='utf-8', newline='\n') as f:
        text = f.read()
    if text and not text.endswith('\n'):
        sys.exit('the last line has no end')
    for raw in text.split('\n')[:-1]:
        record = json.loads(raw)
        kind = record.pop('type')
        pairs = []
        for k, v in record.items():
            if isinstance(v, str):
                pairs.append((k, hexed(v)))
            elif isinstance(v, dict):
                pairs += [('%s.%s' % (k, dk), hexed(dv)) for dk, dv in v.items()]
            else:
                pairs.append((k, json.dumps(v, separators=(',', ':'))))
        line(kind, pairs)


def exact(element):
    """An element's text as bytes: from its hex attribute where it has one."""
    if 'hex' in element.attrib:
        return element.attrib['hex']
    return hexed(element.text or '')


def read_xml(path):
    root = ET.parse(path).getroot()
    if root.tag != NS + 'dfxml':
        sys.exit('the root is ' + root.tag)
    creator = root.find(NS + 'creator')
    line('run', [('program', exact(creator.find(NS + 'program'))),
                 ('command_line', exact(creator.find('.//' + NS + 'command_line')))])
    sources = root.findall(NS + 'source')
    volumes = root.findall(NS + 'volume')
    if len(sources) != len(volumes):
        sys.exit('%d sources for %d volumes' % (len(sources), len(volumes)))
    for source, volume in zip(sources, volumes):
        pairs = [('image', exact(source.find(NS + 'image_filename')))]
        for child in volume:
            if child.tag != NS + 'fileobject':
                pairs.append((child.tag[len(NS):], exact(child)))
        line('disk', pairs)
        for fileobject in volume.findall(NS + 'fileobject'):
            pairs = []
            for child in fileobject:
                key = child.tag[len(NS):]
                if key == 'hashdigest':
                    key += '.' + child.attrib['type']
                pairs.append((key, exact(child)))
            line('entry', pairs)


def tags(element):
    return [child.tag for child in element if child.tag != NS + 'fileobject']


def in_order(ours, theirs, what):
    """Every tag of ours is one of theirs, and they come in their order."""
    place = {tag: i for i, tag in enumerate(theirs)}
    missing = [t for t in ours if t not in place]
    if missing:
        sys.exit('%s: %s not in the witness' % (what, missing))
    order = [place[t] for t in ours]
    if order != sorted(order):
        sys.exit('%s: %s against %s' % (what, ours, theirs))


def order(ours_path, theirs_path):
    ours, theirs = ET.parse(ours_path).getroot(), ET.parse(theirs_path).getroot()
    in_order(tags(ours), tags(theirs), 'dfxml')
    in_order(tags(ours.find(NS + 'creator')), tags(theirs.find(NS + 'creator')), 'creator')
    theirs_volume = theirs.find(NS + 'volume')
    theirs_fileobject = [c.tag for c in theirs_volume.find(NS + 'fileobject[' + NS + 'hashdigest]')]
    for volume in ours.findall(NS + 'volume'):
        # A volume's error (left out, a root that cannot be read) is ours alone.
        in_order([t for t in tags(volume) if t != NS + 'error'], tags(theirs_volume), 'volume')
        for fileobject in volume.findall(NS + 'fileobject'):
            # The error of an entry that could not be read is ours alone.
            # A deleted entry's unalloc stands where alloc stands.
            mine = [NS + 'alloc' if c.tag == NS + 'unalloc' else c.tag
                    for c in fileobject if c.tag != NS + 'error']
            in_order(mine, theirs_fileobject, 'fileobject')
    print('in order')


if __name__ == '__main__':
    form = sys.argv[1]
    if form == 'order':
        order(sys.argv[2], sys.argv[3])
    else:
        {'csv': read_csv, 'jsonl': read_jsonl, 'xml': read_xml}[form](sys.argv[2])
