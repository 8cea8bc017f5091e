# What the checks that stop a run part-way compare: a card's tree after a rerun against a clean
# run's (tests/checks/lib/card_kill.py, tests/checks/lib/power_cut.py).
import hashlib
import os
import stat


def snapshot(root, times):
    """Every entry below the card's root: its kind, and for a file its bytes, whether it is
    read-only and, with `times`, its modification time (a folder's own time changes with every
    entry made)."""
    tree = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            relative = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                tree[relative] = ('link', os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                tree[relative] = ('folder',)
            else:
                with open(path, 'rb') as f:
                    digest = hashlib.sha256(f.read()).hexdigest()[:16]
                readonly = 'read-only' if st.st_mode & 0o222 == 0 else 'writable'
                tree[relative] = ('file', digest, readonly) + ((st.st_mtime_ns,) if times else ())
    return tree


def differences(expected, actual):
    return '\n'.join('  %s: clean run %s, rerun %s' % (name, expected.get(name, 'missing'),
                                                        actual.get(name, 'missing'))
                     for name in sorted(set(expected) | set(actual))
                     if expected.get(name) != actual.get(name))
