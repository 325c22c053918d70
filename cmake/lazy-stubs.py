#!/usr/bin/env python3
"""Writes x86-64 assembly that stands in for every function a shared library exports.

The program then needs the library only when one of those functions is first called, not
when the program starts: each stand-in jumps through a slot that first leads to the loader
(lazy-load.cpp), which opens the library once, points the slot at the real function and goes
on into it, with every argument register as it was.

    lazy-stubs.py OUT TAG LIBRARY.so [LIBRARY.so ...]

writes OUT.S (stand-ins, slots, names) and OUT.cpp (the library's entry for the loader, named
quillo_lazy_TAG). The first library is opened by its name for the dynamic loader (its SONAME);
the functions of every LIBRARY given are taken (the first library's dependencies, whose
symbols dlsym also finds through it). Weak symbols (inline functions and templates the program
compiles itself) are left alone. Virtual tables and type identities cannot be stood in for:
the few the program needs are written here by hand (TYPES) and checked against the library.
"""
import re
import subprocess
import sys

# Classes whose type identity (and, with entries, virtual table) lives in the library but is
# named by the program. None of them has a base class. Entries are those of the table after
# offset and type.
TYPES = {
    "N4vips7VOptionE": ["_ZN4vips7VOptionD1Ev", "_ZN4vips7VOptionD0Ev"],
    "16QPDFObjectHelper": ["_ZN16QPDFObjectHelperD1Ev", "_ZN16QPDFObjectHelperD0Ev"],
    "18QPDFDocumentHelper": None,
    "N16QPDFObjectHandle18StreamDataProviderE": None,
}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def symbols(library):
    """Every defined dynamic symbol: name -> (kind, address, size)."""
    found = {}
    for line in run("nm", "-D", "-S", "--defined-only", library).splitlines():
        parts = line.split()
        if len(parts) == 4:
            found[parts[3].split("@")[0]] = (parts[2], int(parts[0], 16), int(parts[1], 16))
        elif len(parts) == 3:
            found[parts[2].split("@")[0]] = (parts[1], int(parts[0], 16), 0)
    return found


def words(library, address, size):
    """What the dynamic loader writes into each 8-byte word of a data object: symbol+addend.
    A word it leaves alone shows as 0 (the only such word written here: a table's offset)."""
    out = {}
    for line in run("readelf", "-rW", library).splitlines():
        parts = line.split()
        if len(parts) >= 4 and re.fullmatch("[0-9a-f]{16}", parts[0]):
            offset = int(parts[0], 16)
            if address <= offset < address + size:
                if len(parts) == 7:  # type, value, symbol, sign, addend
                    addend = int(parts[6], 16) * (-1 if parts[5] == "-" else 1)
                    out[(offset - address) // 8] = f"{parts[4].split('@')[0]}+{addend}"
                else:  # a relocation against no symbol: never one of the words written here
                    out[(offset - address) // 8] = " ".join(parts[2:])
    return [out.get(k, "0") for k in range(size // 8)]


def check(library, exported, table, expected):
    if table not in exported:
        sys.exit(f"{library} has no {table}")
    _, address, size = exported[table]
    real = words(library, address, size)
    if real != expected:
        sys.exit(f"{table} in {library} is {real}, written here as {expected}")


def soname(library):
    for line in run("readelf", "-d", library).splitlines():
        if "(SONAME)" in line:
            return line.split("[", 1)[1].split("]", 1)[0]
    sys.exit(f"{library} has no SONAME")


def main():
    out, tag, libraries = sys.argv[1], sys.argv[2], sys.argv[3:]
    exported = {lib: symbols(lib) for lib in libraries}
    names = sorted({n for lib in libraries for n, (kind, _, _) in exported[lib].items() if kind == "T"})
    # The hand-written data of this library, checked word by word against the library's own.
    types = {}
    for typename, entries in TYPES.items():
        owner = next((lib for lib in libraries if f"_ZTI{typename}" in exported[lib]), None)
        if owner is None:
            continue
        check(owner, exported[owner], f"_ZTI{typename}",
              ["_ZTVN10__cxxabiv117__class_type_infoE+16", f"_ZTS{typename}+0"])
        if entries is not None:
            for e in entries:
                if e not in names:
                    sys.exit(f"_ZTV{typename}: {e} is not a function of {libraries}")
            check(owner, exported[owner], f"_ZTV{typename}", ["0", f"_ZTI{typename}+0"] + [f"{e}+0" for e in entries])
        types[typename] = entries

    entry = f"quillo_lazy_{tag}"
    lines = ['\t.section .note.GNU-stack,"",@progbits', "", "\t.text"]
    for i, name in enumerate(names):
        lines += [
            f"\t.globl {name}",
            f"\t.type {name}, @function",
            "\t.p2align 4",
            f"{name}:",
            f"\tjmp *({entry}_slots+{8 * i})(%rip)",
            f"\t.size {name}, .-{name}",
            f".Llazy{i}:",
            f"\tmovl ${i}, %r11d",
            "\tjmp .Lcommon",
        ]
    # The first call of a function: argument registers (and %al, the vector count of a
    # variadic call) are kept across the loader; the stack is 16-byte aligned for its call.
    lines += [
        "\t.p2align 4",
        ".Lcommon:",
        "\tpushq %rdi", "\tpushq %rsi", "\tpushq %rdx", "\tpushq %rcx",
        "\tpushq %r8", "\tpushq %r9", "\tpushq %rax", "\tpushq %r11",
        "\tsubq $136, %rsp",
    ]
    lines += [f"\tmovdqu %xmm{k}, {16 * k}(%rsp)" for k in range(8)]
    lines += [f"\tleaq {entry}(%rip), %rdi", "\tmovq %r11, %rsi", "\tcall quillo_lazy_resolve"]
    lines += [f"\tmovdqu {16 * k}(%rsp), %xmm{k}" for k in range(8)]
    lines += [
        "\taddq $136, %rsp",
        "\tpopq %r11", "\tpopq %rax", "\tpopq %r9", "\tpopq %r8",
        "\tpopq %rcx", "\tpopq %rdx", "\tpopq %rsi", "\tpopq %rdi",
        f"\tleaq {entry}_slots(%rip), %r10",
        "\tjmp *(%r10,%r11,8)",
        "",
        "\t.data",
        "\t.p2align 3",
        f"\t.globl {entry}_slots",
        f"\t.hidden {entry}_slots",
        f"{entry}_slots:",
    ]
    lines += [f"\t.quad .Llazy{i}" for i in range(len(names))]
    # Names are found by their offset in one block, which needs no relocation at start.
    lines += [
        "",
        "\t.section .rodata",
        "\t.p2align 2",
        f"\t.globl {entry}_offsets",
        f"\t.hidden {entry}_offsets",
        f"{entry}_offsets:",
    ]
    lines += [f"\t.long .Lname{i}-{entry}_names" for i in range(len(names))]
    lines += [f"\t.globl {entry}_names", f"\t.hidden {entry}_names", f"{entry}_names:"]
    for i, name in enumerate(names):
        lines += [f".Lname{i}:", f'\t.asciz "{name}"']
    for typename, entries in types.items():
        if entries is not None:
            table = f"_ZTV{typename}"
            lines += [
                "",
                "\t.section .data.rel.ro",
                "\t.p2align 3",
                f"\t.globl {table}",
                f"\t.type {table}, @object",
                f"{table}:",
                "\t.quad 0",
                f"\t.quad _ZTI{typename}",
            ]
            lines += [f"\t.quad {e}" for e in entries]
            lines += [f"\t.size {table}, .-{table}"]
        # Weak and global like the compiler's own: checks of dynamic types (UBSan's vptr)
        # link against it, and a copy the program emits itself is the same object.
        lines += [
            "",
            "\t.section .data.rel.ro",
            "\t.p2align 3",
            f"\t.weak _ZTI{typename}",
            f"\t.type _ZTI{typename}, @object",
            f"_ZTI{typename}:",
            "\t.quad _ZTVN10__cxxabiv117__class_type_infoE+16",
            f"\t.quad _ZTS{typename}",
            f"\t.size _ZTI{typename}, 16",
            "\t.section .rodata",
            f"\t.weak _ZTS{typename}",
            f"\t.type _ZTS{typename}, @object",
            f"_ZTS{typename}:",
            f'\t.asciz "{typename}"',
            f"\t.size _ZTS{typename}, {len(typename) + 1}",
        ]
    with open(out + ".S", "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(out + ".cpp", "w") as f:
        f.write(
            '#include "lazy-load.h"\n\n'
            f'extern "C" {{\n'
            f"extern void *{entry}_slots[];\n"
            f"extern const unsigned {entry}_offsets[];\n"
            f"extern const char {entry}_names[];\n"
            f'[[gnu::visibility("hidden")]] constinit QuilloLazyLibrary {entry}{{"{soname(libraries[0])}", '
            f"{entry}_slots, {entry}_offsets, {entry}_names}};\n"
            "}\n"
        )


if __name__ == "__main__":
    main()
