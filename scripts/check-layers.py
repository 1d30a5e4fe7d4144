#!/usr/bin/env python3
"""Checks that every folder includes only its own layer and those below it.

The libraries stand in LAYERS, lowest first; the SQL library's stages stand
in SQL_STAGES, lowest first. A header of a layer (or stage) includes only
headers of its own and the lower ones. A source may also include a header of
a higher SQL stage where the statement tree calls up into the stage that
implements a node (a sub-query's value, the query a cursor holds): those
includes are listed in SQL_CALLS_UP, each once, and a new one fails the
check until it is listed there with its reason, or better, until what it
needs moves down.

Usage: check-layers.py [root]   (exit status 1 on a violation)
"""
import os
import re
import sys

LAYERS = ['platform', 'foundation/memory', 'foundation', 'script', 'dictionary', 'storage', 'engine',
          'sql', 'transport', 'command', 'client', 'remoting', 'host', 'bindings', 'web', 'host/main']
SQL_STAGES = ['parse', 'tree', 'access', 'expr', 'routines', 'exec', 'define', 'catalog', 'builder',
              'engine']

# Sources of a lower SQL stage that include a header of a higher one, as
# "source -> header" (paths below sql/), grouped by why the call goes up.
SQL_CALLS_UP = {
}

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer a path below the root belongs to: the longest that prefixes it."""
    best = None
    for layer in LAYERS:
        if path == layer or path.startswith(layer + '/'):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def stage_of(path):
    parts = path.split('/')
    if len(parts) >= 3 and parts[0] == 'sql' and parts[1] in SQL_STAGES:
        return parts[1]
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    layer_rank = {name: i for i, name in enumerate(LAYERS)}
    stage_rank = {name: i for i, name in enumerate(SQL_STAGES)}
    allowed = {(src, hdr) for pairs in SQL_CALLS_UP.values() for src, hdr in pairs}
    used = set()
    faults = []
    for layer in LAYERS:
        top = os.path.join(root, layer)
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            rel_folder = os.path.relpath(folder, root)
            if layer_of(rel_folder) != layer:
                continue
            if layer == 'sql' and rel_folder != 'sql' and stage_of(rel_folder + '/x') is None:
                faults.append(f'{rel_folder}: a folder of sql/ that is no stage of SQL_STAGES')
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                rel = os.path.join(rel_folder, name)
                if layer == 'sql' and stage_of(rel) is None:
                    faults.append(f'{rel}: a unit of sql/ outside its stage folders')
                with open(os.path.join(folder, name), encoding='utf-8') as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        target_layer = layer_of(os.path.dirname(target))
                        if target_layer is None:
                            continue
                        if layer_rank[target_layer] > layer_rank[layer]:
                            faults.append(f'{rel}:{number}: includes {target} of the higher layer {target_layer}/')
                            continue
                        if layer != 'sql' or target_layer != 'sql':
                            continue
                        here, there = stage_of(rel), stage_of(target)
                        if here is None or there is None or stage_rank[there] <= stage_rank[here]:
                            continue
                        pair = (rel[len('sql/'):], target[len('sql/'):])
                        if name.endswith('.cpp') and pair in allowed:
                            used.add(pair)
                            continue
                        faults.append(f'{rel}:{number}: includes {target} of the higher stage sql/{there}/')
    for src, hdr in sorted(allowed - used):
        faults.append(f'SQL_CALLS_UP lists {src} -> {hdr}, which no longer goes up: remove it')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
