# A blob without string constants ends with an empty relocation table.
        .p2align 4
reloc_table:
reloc_end:
