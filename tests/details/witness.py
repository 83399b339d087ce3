#!/usr/bin/env python3
"""Compares the details catalogue with its witnesses.

  witness.py fiwalk OURS.xml INDEX FIWALK.xml
      Volume INDEX (from 0) of our DFXML against fiwalk's DFXML of the same
      raw image: the same allocated files and directories, and each file's
      size, times and digests the same.
  witness.py twins OURS.jsonl
      Every disk of a JSON Lines catalogue against the first: the same
      entries and the same disk record apart from the image's own facts.

Prints what it compared; a difference ends it with status 1.
"""
import json
import sys
import xml.etree.ElementTree as ET

NS = '{http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML}'
# fiwalk's times are those of a 32-bit clock: a FAT time after it is not
# shown at all.
LAST_32_BIT_TIME = '2038-01-19T03:14:07'
failures = []


def fail(what):
    failures.append(what)


def objects(volume):
    """The allocated files and directories of a volume, by filename."""
    found = {}
    for fo in volume.findall(NS + 'fileobject'):
        get = lambda tag: fo.findtext(NS + tag)
        name = get('filename')
        if get('alloc') != '1' or get('name_type') not in ('r', 'd'):
            continue
        # fiwalk's own objects: the label, each directory's . and .., and
        # its virtual files ($MBR, $FAT1, ...).
        if name.endswith('(Volume Label Entry)') or name.startswith('$'):
            continue
        if name.split('/')[-1] in ('.', '..'):
            continue
        digests = {h.attrib['type']: h.text for h in fo.findall(NS + 'hashdigest')}
        found[name] = {
            'name_type': get('name_type'), 'filesize': get('filesize'), 'mtime': get('mtime'),
            'crtime': get('crtime'), 'atime': get('atime'), 'md5': digests.get('md5'),
            'sha1': digests.get('sha1')}
    return found


def deleted_files(volume):
    """The size and time of each deleted file of a volume, in order."""
    found = []
    for fo in volume.findall(NS + 'fileobject'):
        if fo.findtext(NS + 'unalloc') == '1' and fo.findtext(NS + 'name_type') == 'r':
            found.append((int(fo.findtext(NS + 'filesize')), fo.findtext(NS + 'mtime')))
    return sorted(found)


def short_name_form(ours, theirs):
    """fiwalk writes each character past ASCII of a short name as ^: our name
    in that form where fiwalk's level has one."""
    levels = []
    for mine, its in zip(ours.split('/'), theirs.split('/')):
        if '^' in its and '^' not in mine:
            mine = ''.join(c if ord(c) < 128 else '^' for c in mine)
        levels.append(mine)
    return '/'.join(levels)


def fiwalk(ours_path, index, theirs_path):
    volumes = ET.parse(ours_path).getroot().findall(NS + 'volume')
    if index >= len(volumes):
        sys.exit('%s has %d volumes, not %d' % (ours_path, len(volumes), index + 1))
    ours = objects(volumes[index])
    theirs = objects(ET.parse(theirs_path).getroot().find(NS + 'volume'))
    # Names by fiwalk's form of them.
    by_theirs = {}
    for name in ours:
        match = [t for t in theirs if short_name_form(name, t) == t and
                 t.count('/') == name.count('/')]
        by_theirs[match[0] if len(match) == 1 else name] = name
    for name in sorted(set(theirs) - set(by_theirs)):
        fail('fiwalk has %r, we have not' % name)
    for name in sorted(set(by_theirs) - set(theirs)):
        fail('we have %r, fiwalk has not' % by_theirs[name])
    files = directories = 0
    for name in sorted(set(theirs) & set(by_theirs)):
        t, o = theirs[name], ours[by_theirs[name]]
        keys = ['name_type', 'mtime', 'crtime', 'atime']
        if t['name_type'] == 'r':
            files += 1
            keys += ['filesize', 'md5', 'sha1']
        else:
            directories += 1
        for key in keys:
            if t[key] is None and o[key] is not None and o[key] > LAST_32_BIT_TIME:
                continue
            if t[key] != o[key]:
                fail('%s: %s %r, fiwalk %r' % (name, key, o[key], t[key]))
    # A deleted entry's name has lost its first character, which each tool
    # stands in for in its own way: its size and time are compared.
    theirs_deleted = deleted_files(ET.parse(theirs_path).getroot().find(NS + 'volume'))
    ours_deleted = deleted_files(volumes[index])
    if ours_deleted != theirs_deleted:
        fail('deleted files %r, fiwalk %r' % (ours_deleted, theirs_deleted))
    print('%d files and %d directories agree with fiwalk, and %d deleted files' %
          (files, directories, len(theirs_deleted)))


# The facts of a disk that are the image's own, not the disk's.
IMAGE_FACTS = {'number', 'image', 'within', 'forms', 'image_size'}


def twins(path):
    disks = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            record = json.loads(line)
            if record['type'] == 'disk':
                disks.append((record, []))
            elif record['type'] == 'entry':
                record.pop('disk')
                disks[-1][1].append(record)
    if len(disks) < 2:
        sys.exit('%d disks, no twins' % len(disks))
    first, first_entries = disks[0]
    if not first_entries:
        sys.exit('the first disk has no entries')
    # Twins that agree in nothing would agree too.
    if not first.get('sectors_digests'):
        fail('the raw twin has no digest of its sectors')
    if not any(entry.get('digests') for entry in first_entries):
        fail('no entry of the raw twin has digests')
    for disk, entries in disks[1:]:
        what = '%s (disk %d)' % (disk['image'], disk['number'])
        for key in sorted(set(first) | set(disk)):
            if key not in IMAGE_FACTS and first.get(key) != disk.get(key):
                fail('%s: %s %r, its raw twin %r' % (what, key, disk.get(key), first.get(key)))
        if len(entries) != len(first_entries):
            fail('%s: %d entries, its raw twin %d' % (what, len(entries), len(first_entries)))
        for mine, raw in zip(entries, first_entries):
            if mine != raw:
                fail('%s: %r, its raw twin %r' % (what, mine, raw))
    print('%d twins agree in %d entries' % (len(disks) - 1, len(first_entries)))


if __name__ == '__main__':
    if sys.argv[1] == 'fiwalk':
        fiwalk(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        twins(sys.argv[2])
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)
