#!/usr/bin/env python3
"""Writes x86-64 assembly that stands in for every function a shared library exports.

The program then needs the library only when one of those functions is first called, not
when the program starts: each stand-in jumps through a slot that first leads to a loader
(lazy-load.cpp), which opens the library once, fills every slot with the real address and
goes on into the function that was called, with every argument register as it was.

    lazy-stubs.py OUT.S LIBRARY.so [LIBRARY.so ...]

The first library is opened by its name for the dynamic loader (its SONAME); the functions of
every LIBRARY given are taken (the first library's dependencies, whose symbols dlsym also
finds through it). Weak symbols (inline functions and templates the program compiles itself)
are left alone. Virtual tables and other data cannot be stood in for: the few the program
needs are written here by hand (VTABLES).
"""
import subprocess
import sys

# Classes whose key function (and so whose virtual table) lives in the library, with the
# entries of the table after offset and type: the destructors of the class.
VTABLES = {
    "_ZTVN4vips7VOptionE": ("N4vips7VOptionE", ["_ZN4vips7VOptionD1Ev", "_ZN4vips7VOptionD0Ev"]),
}


def functions(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "T":
            names.append(parts[2].split("@")[0])
    return names


def soname(library):
    out = subprocess.run(["readelf", "-d", library], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(SONAME)" in line:
            return line.split("[", 1)[1].split("]", 1)[0]
    sys.exit(f"{library} has no SONAME")


def main():
    out_path, libraries = sys.argv[1], sys.argv[2:]
    opened = soname(libraries[0])
    names = sorted({n for lib in libraries for n in functions(lib)})
    for table, (_, entries) in VTABLES.items():
        for e in entries:
            if e not in names:
                sys.exit(f"{table}: {e} is not exported by {libraries}")
    lines = ['\t.section .note.GNU-stack,"",@progbits', "", "\t.text"]
    for i, name in enumerate(names):
        lines += [
            f"\t.globl {name}",
            f"\t.type {name}, @function",
            "\t.p2align 4",
            f"{name}:",
            f"\tjmp *(quillo_lazy_slots+{8 * i})(%rip)",
            f"\t.size {name}, .-{name}",
            f".Llazy{i}:",
            f"\tmovl ${i}, %r11d",
            "\tjmp .Lcommon",
        ]
    # The first call of any function: argument registers (and %al, the vector count of a
    # variadic call) are kept across the loader; the stack is 16-byte aligned for its call.
    lines += [
        "\t.p2align 4",
        ".Lcommon:",
        "\tpushq %rdi", "\tpushq %rsi", "\tpushq %rdx", "\tpushq %rcx",
        "\tpushq %r8", "\tpushq %r9", "\tpushq %rax", "\tpushq %r11",
        "\tsubq $136, %rsp",
    ]
    lines += [f"\tmovdqu %xmm{k}, {16 * k}(%rsp)" for k in range(8)]
    lines += ["\tcall quillo_lazy_resolve"]
    lines += [f"\tmovdqu {16 * k}(%rsp), %xmm{k}" for k in range(8)]
    lines += [
        "\taddq $136, %rsp",
        "\tpopq %r11", "\tpopq %rax", "\tpopq %r9", "\tpopq %r8",
        "\tpopq %rcx", "\tpopq %rdx", "\tpopq %rsi", "\tpopq %rdi",
        "\tleaq quillo_lazy_slots(%rip), %r10",
        "\tjmp *(%r10,%r11,8)",
        "",
        "\t.data",
        "\t.p2align 3",
        "\t.globl quillo_lazy_slots",
        "\t.hidden quillo_lazy_slots",
        "quillo_lazy_slots:",
    ]
    lines += [f"\t.quad .Llazy{i}" for i in range(len(names))]
    lines += [
        "",
        "\t.section .rodata",
        "\t.p2align 3",
        "\t.globl quillo_lazy_count",
        "\t.hidden quillo_lazy_count",
        "quillo_lazy_count:",
        f"\t.quad {len(names)}",
        "\t.globl quillo_lazy_soname",
        "\t.hidden quillo_lazy_soname",
        "quillo_lazy_soname:",
        f'\t.asciz "{opened}"',
        "\t.globl quillo_lazy_names",
        "\t.hidden quillo_lazy_names",
        "quillo_lazy_names:",
    ]
    lines += [f'\t.asciz "{n}"' for n in names]
    for k, (table, (typename, entries)) in enumerate(VTABLES.items()):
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
        lines += [
            f"\t.size {table}, .-{table}",
            # The type's identity is global too: checks of dynamic types (UBSan's vptr) name it.
            "\t.p2align 3",
            f"\t.weak _ZTI{typename}",
            f"\t.type _ZTI{typename}, @object",
            f"_ZTI{typename}:",
            "\t.quad _ZTVN10__cxxabiv117__class_type_infoE+16",
            f"\t.quad _ZTS{typename}",
            f"\t.size _ZTI{typename}, 16",
            f"\t.weak _ZTS{typename}",
            f"\t.type _ZTS{typename}, @object",
            f"_ZTS{typename}:",
            f'\t.asciz "{typename}"',
        ]
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
