#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# The operation tables and the handlers cannot drift apart: the daemon is rebuilt with one
# of them changed (a renamed handler, a renamed row, a row that says unserved beside its
# handler) and must fail to build, with the build's own compile and link commands.
"""usage: operation_table_test.py NINJA BUILD_DIR SOURCE_DIR DAEMON_TARGET"""
import importlib.util
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

ninja, build_dir, source_dir, target = sys.argv[1:5]
onvifd_dir = os.path.join(source_dir, 'onvifd')
failures = []


def check(ok, what):
    print('%s: %s' % ('ok' if ok else 'FAIL', what))
    if not ok:
        failures.append(what)


def run(argv):
    return subprocess.run(argv, cwd=build_dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


commands = run([ninja, '-t', 'commands', target])
if commands.returncode != 0:
    sys.exit('ninja -t commands failed:\n' + commands.stdout)
lines = [shlex.split(line) for line in commands.stdout.splitlines() if line.strip()]
link = next(a for a in lines if '-o' in a and a[a.index('-o') + 1] == target)


def compile_command(source):
    """The build's command for @source (a file of onvifd/), without its dependency file."""
    for argv in lines:
        if '-c' in argv and os.path.basename(argv[argv.index('-c') + 1]) == source:
            out, dropped = [], 0
            for i, a in enumerate(argv):
                if dropped:
                    dropped -= 1
                elif a in ('-MQ', '-MF'):
                    dropped = 1
                elif a != '-MD':
                    out.append(a)
            return out
    sys.exit('no compile command for ' + source)


def compile_copy(work, source, text):
    """Compiles @text as onvifd/@source would be: (object path, compiler output)."""
    path = os.path.join(work, source)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    argv = compile_command(source)
    obj = path + '.o'
    argv[argv.index('-o') + 1] = obj
    argv[argv.index('-c') + 1] = path
    done = run(argv)
    return (obj if done.returncode == 0 else None), done.stdout


def replaced(path, objects):
    """Whether the object file @path is one of onvifd/@source for a source of @objects."""
    return next((obj for source, obj in objects.items()
                 if path.endswith('/' + source + '.o') or path.endswith('_' + source + '.o')), None)


def relink(work, objects):
    """The daemon's link with the objects of @objects (source name -> object) replaced, in the
    link line itself or inside the daemon's own archives (a copy of each, with those members
    swapped)."""
    argv = list(link)
    argv[argv.index('-o') + 1] = os.path.join(work, 'daemon')
    for i, a in enumerate(argv):
        if a.endswith('.o'):
            argv[i] = replaced(a, objects) or a
        elif a.endswith('.a') and os.path.basename(a).startswith('libonvifd'):
            members = run(['ar', 't', a]).stdout.split()
            swapped = [replaced(m, objects) or m for m in members]
            if swapped != members:
                archive = os.path.join(work, os.path.basename(a))
                made = run(['ar', 'rcs', archive] + [m if os.path.isabs(m) else os.path.join(build_dir, m)
                                                     for m in swapped])
                if made.returncode != 0:
                    sys.exit('ar failed:\n' + made.stdout)
                argv[i] = archive
    return run(argv)


def read(name):
    with open(os.path.join(onvifd_dir, name), encoding='utf-8') as f:
        return f.read()


def mutate(text, old, new):
    if text.count(old) != 1:
        sys.exit('the fixture no longer matches: %r' % old)
    return text.replace(old, new)


def generated_unserved(work, tables):
    """unserved.c as generate.py writes it for @tables (file name -> text), or its refusal."""
    spec = importlib.util.spec_from_file_location('generate', os.path.join(onvifd_dir, 'generate.py'))
    generate = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generate)
    tables_dir = os.path.join(work, 'tables')
    os.makedirs(tables_dir, exist_ok=True)
    for name, _ in generate.TABLES:
        with open(os.path.join(tables_dir, name), 'w', encoding='utf-8') as f:
            f.write(tables.get(name, read(name)))
    shutil.copy(os.path.join(build_dir, os.path.dirname(target), 'soapStub.h'), work)
    try:
        generate.write_unserved(work, generate.served_operations(tables_dir))
    except SystemExit as e:
        return None, str(e)
    with open(os.path.join(work, 'unserved.c'), encoding='utf-8') as f:
        return f.read(), ''


TABLE = 'imaging_operations.def'
ROW = 'SERVED(GetStatus, READ_MEDIA, LOCAL)'
HANDLER = 'int __timg__GetStatus('

# What is changed, what of the build must refuse it, and the symbol its message names.
CASES = [
    ('nothing changed', {}, None, None),
    # The renamed function has no prototype of the generated interface's (-Wmissing-prototypes).
    ('the handler renamed', {'imaging.c': (HANDLER, 'int __timg__GetStatuz(')}, 'compile', '__timg__GetStatuz'),
    ('the row renamed', {TABLE: (ROW, 'SERVED(GetStatuz, READ_MEDIA, LOCAL)')}, 'compile', '__timg__GetStatuz'),
    ('the row saying unserved beside its handler', {TABLE: (ROW, 'UNSERVED(GetStatus, READ_MEDIA)')},
     'link', '__timg__GetStatus'),
]

with tempfile.TemporaryDirectory(prefix='onvifd-table-') as top:
    for what, changes, refused_by, symbol in CASES:
        work = tempfile.mkdtemp(dir=top)
        tables = {name: mutate(read(name), *change) for name, change in changes.items() if name.endswith('.def')}
        # operations.c takes its tables from beside itself: the copies, changed or not.
        for name in sorted(n for n in os.listdir(onvifd_dir) if n.endswith('_operations.def')):
            with open(os.path.join(work, name), 'w', encoding='utf-8') as f:
                f.write(tables.get(name, read(name)))
        objects, output = {}, ''
        for source in ('operations.c', 'imaging.c'):
            text = read(source)
            if source in changes:
                text = mutate(text, *changes[source])
            obj, out = compile_copy(work, source, text)
            output += out
            if obj:
                objects[source] = obj
        unserved, refusal = generated_unserved(work, tables)
        if unserved is not None:
            obj, out = compile_copy(work, 'unserved.c', unserved)
            output += out
            if obj:
                objects['unserved.c'] = obj
        compiled = len(objects) == 3
        if compiled:
            linked = relink(work, objects)
            output += linked.stdout
        built = compiled and linked.returncode == 0
        if refused_by is None:
            check(built, what + ': the daemon builds\n' + ('' if built else output))
            continue
        check(not built, what + ': the build fails')
        if built:
            continue
        stage = 'compile' if not compiled else 'link'
        check(stage == refused_by, '%s: refused by the %s (was: %s)' % (what, refused_by, stage))
        check(symbol in output, '%s: the message names %s\n%s' % (what, symbol, output[-2000:]))
        if refused_by == 'compile' and changes.get(TABLE):
            # The generator refuses a served row that the WSDLs lack before anything compiles.
            check(unserved is None and 'GetStatuz' in refusal, what + ': generate.py refuses it: ' + refusal)

sys.exit(1 if failures else 0)
