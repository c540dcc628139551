#!/usr/bin/env python3
"""Writes a realistic Fraymark SavedVariables file, laid out the way the game
writes one: `FraymarkDB = {`, tab-indented `["key"] = value,` lines, and list
items followed by `-- [n]` comments.

Each match holds "matchId", "schemaVersion", a ~4 KB base64 "ciphertext",
a few numbers and a list of six player tables. 10,000 matches make about
48 MB. With --small, a match holds only its ID and a few numbers, as a
long-time player's history of many small matches: 100,000 of them hold
more distinct constants than one Lua chunk may (262,143). The output
depends only on the arguments (fixed random seed).

Usage: gen_savedvariables.py --matches N --out FILE [--seed S] [--small]
"""

import argparse
import base64
import random
import sys

CLASSES = ["WARRIOR", "PALADIN", "HUNTER", "ROGUE", "PRIEST", "DEATHKNIGHT",
           "SHAMAN", "MAGE", "WARLOCK", "MONK", "DRUID", "DEMONHUNTER",
           "EVOKER"]
REALMS = ["Silvermoon", "Draenor", "Kazzak", "TwistingNether", "Ravencrest",
          "Stormscale", "Tarren Mill", "Ragnaros", "Argent Dawn", "Sylvanas"]
SYLLABLES = ["ka", "ra", "zul", "mor", "thi", "el", "dra", "vek", "lin", "sha",
             "gor", "ny", "ae", "lith", "ba", "ro", "qu", "ix", "an", "dor"]


def lua_string(s):
    out = ['"']
    for ch in s:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def lua_number(x):
    if isinstance(x, int):
        return str(x)
    text = "%.14g" % x
    return text


def make_name(rng):
    n = rng.randint(2, 4)
    name = "".join(rng.choice(SYLLABLES) for _ in range(n)).capitalize()
    return name + "-" + rng.choice(REALMS).replace(" ", "")


def make_match(rng, index, names):
    started = 1718000000 + index * 731 + rng.randint(0, 600)
    match_id = "%08X-%04X-%d-%d" % (rng.getrandbits(32), rng.getrandbits(16),
                                    started, index + 1)
    players = []
    for slot in range(6):
        players.append([
            ("name", names[rng.randrange(len(names))]),
            ("class", CLASSES[rng.randrange(len(CLASSES))]),
            ("team", slot // 3),
            ("rating", rng.randint(1400, 2900)),
            ("damage", rng.randint(200000, 40000000)),
            ("healing", rng.randint(0, 30000000)),
            ("kills", rng.randint(0, 3)),
        ])
    return [
        ("matchId", match_id),
        ("schemaVersion", 3),
        ("startedAt", started),
        ("duration", round(rng.uniform(90, 1200), 3)),
        ("mapId", rng.choice([572, 617, 980, 1134, 1504, 1505, 1552, 1672,
                              1825, 1911, 2167, 2373, 2509, 2547])),
        ("bracket", rng.choice(["2v2", "3v3", "shuffle"])),
        ("winner", rng.randint(0, 1)),
        ("ciphertext",
         base64.b64encode(rng.randbytes(2520)).decode("ascii")),
        ("players", players),
    ]


def make_small_match(rng, index):
    started = 1718000000 + index * 731 + rng.randint(0, 600)
    return [
        ("matchId", "%08X-%d-%d" % (rng.getrandbits(32), started, index + 1)),
        ("startedAt", started),
        ("duration", round(rng.uniform(90, 1200), 3)),
        ("mapId", rng.choice([572, 617, 980, 1134, 1504, 1505, 1552])),
        ("winner", rng.randint(0, 1)),
    ]


def write_value(out, value, indent):
    if isinstance(value, str):
        out.append(lua_string(value))
    elif isinstance(value, bool):
        out.append("true" if value else "false")
    elif isinstance(value, (int, float)):
        out.append(lua_number(value))
    elif isinstance(value, list) and value and isinstance(value[0], tuple):
        write_map(out, value, indent)
    else:
        write_list(out, value, indent)


def write_map(out, entries, indent):
    out.append("{\n")
    tabs = "\t" * (indent + 1)
    for key, value in entries:
        out.append('%s[%s] = ' % (tabs, lua_string(key)))
        write_value(out, value, indent + 1)
        out.append(",\n")
    out.append("\t" * indent + "}")


def write_list(out, items, indent):
    out.append("{\n")
    tabs = "\t" * (indent + 1)
    for i, value in enumerate(items, 1):
        out.append(tabs)
        write_value(out, value, indent + 1)
        out.append(", -- [%d]\n" % i)
    out.append("\t" * indent + "}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--matches", type=int, default=10000)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--small", action="store_true",
                        help="small matches: ID and a few numbers only")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    names = [make_name(rng) for _ in range(800)]
    with open(args.out, "w", encoding="ascii", newline="\n") as f:
        f.write("\nFraymarkDB = {\n")
        f.write('\t["version"] = "1.4.2",\n')
        f.write('\t["settings"] = {\n\t\t["enabled"] = true,\n'
                '\t\t["minimap"] = {\n\t\t\t["hide"] = false,\n'
                '\t\t\t["angle"] = 212.53,\n\t\t},\n\t},\n')
        f.write('\t["matches"] = {\n')
        for i in range(args.matches):
            out = ["\t\t"]
            match = (make_small_match(rng, i) if args.small
                     else make_match(rng, i, names))
            write_map(out, match, 2)
            out.append(", -- [%d]\n" % (i + 1))
            f.write("".join(out))
        f.write("\t},\n}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
