# The package and the cards of the checks that stop a run part-way (tests/checks/card_kill.sh,
# tests/checks/power_cut.sh): WORK/zulp.zip, a package of version 2.0, and three cards below
# WORK/cards: two of the older layout, one with a manifest and one without, and one that a run cut
# short before its manifest left behind.
#
#   python3 card_fixture.py WORK
import os, sys, time, zipfile
work = sys.argv[1]
def add(z, name, data, mode=0o644, when=(2025, 3, 1, 10, 0, 0)):
    info = zipfile.ZipInfo(name, when)
    info.external_attr = ((0o040000 if name.endswith('/') else 0o100000) | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)
# Small enough to arrive in one piece, so that the calls before the card's are the same in every
# run; the loader still takes several writes on the card.
with zipfile.ZipFile(os.path.join(work, 'zulp.zip'), 'w') as z:
    add(z, 'zulp.dol', (b'PELMO-LOADER-2.0 ' * 3000)[:40000])
    add(z, 'private/zulp/', b'', 0o755)
    add(z, 'private/zulp/readme.txt', b'The files of the new loader.\n')
    add(z, 'private/zulp/settings.ini', b'channel=zulp\n', 0o444, (2025, 3, 2, 11, 30, 0))
    add(z, 'private/zulp/saves/', b'', 0o755)
    add(z, 'zulp.xml', b'<?xml version="1.0"?>\r\n<ZULP>\r\n<VERSION>2.0</VERSION>\r\n</ZULP>\r\n')
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
for card, manifest in (('with-manifest', True), ('without-manifest', False)):
    root = os.path.join(work, 'cards', card)
    write(os.path.join(root, 'korvane.dol'), b'loader of the older layout')
    write(os.path.join(root, 'private/wii/title/rupe/content.bin'), bytes(1024))
    write(os.path.join(root, 'private/notes.txt'), b'the user\'s own\n')
    if manifest:
        write(os.path.join(root, 'zulp.xml'), b'<VERSION>1.0</VERSION>')
        write(os.path.join(root, 'private/zulp/readme.txt'), b'The files of the old loader.\n')
# A run cut short before its manifest: the package's files are there, the loader with its own
# time (left as it is), the readme with another time (only its time is set), the settings with
# other bytes of the same length (replaced); the older layout is gone.
root = os.path.join(work, 'cards', 'files-without-manifest')
with zipfile.ZipFile(os.path.join(work, 'zulp.zip')) as z:
    for name in ('zulp.dol', 'private/zulp/readme.txt', 'private/zulp/settings.ini'):
        write(os.path.join(root, name), z.read(name))
write(os.path.join(root, 'private/zulp/settings.ini'), b'channel=ZULP\n')
write(os.path.join(root, 'zulp.xml'), b'<VERSION>1.0</VERSION>')
os.makedirs(os.path.join(root, 'private/zulp/saves'))
when = time.mktime((2025, 3, 1, 10, 0, 0, 0, 0, -1))
os.utime(os.path.join(root, 'zulp.dol'), (when, when))
