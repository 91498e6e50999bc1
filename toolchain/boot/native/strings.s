# Cells over strings: a constant that needs its relocation, the string helpers, and answers that
# are an argument or a constant.
        .include "blob_head.s"

# greet(s) = "hello, " + s, through ns_concat with the constant.
        .globl greet
greet:
        push %r10
        movq %xmm0, %rsi
        lea hello_val(%rip), %rdi
        xor %edx, %edx
        call *slot_ns_concat(%rip)
        pop %r10
        test %rax, %rax
        jz giveup_stub
        movq %rax, %xmm0
        ret

# hello() answers the constant itself.
        .globl hello
hello:
        lea hello_val(%rip), %rax
        movq %rax, %xmm0
        ret

# echo(s) answers its argument.
        .globl echo
echo:
        ret

# letters(n): "abc..." of n letters, one ns_chr and one ns_link (in place) a letter.
        .globl letters
letters:
        push %r10
        push %r12
        push %r13
        push %r14
        sub $8, %rsp
        cvttsd2si %xmm0, %r13
        mov $97, %eax
        cvtsi2sd %eax, %xmm0
        call *slot_ns_chr(%rip)
        mov %rax, %r12
        mov $1, %r14
1:      cmp %r13, %r14
        jge 2f
        lea 97(%r14), %rax
        cvtsi2sd %rax, %xmm0
        call *slot_ns_chr(%rip)
        mov %rax, %rsi
        push %rax
        sub $8, %rsp
        mov %r12, %rdi
        xor %edx, %edx
        call *slot_ns_link(%rip)
        mov %rax, %r12
        add $8, %rsp
        pop %rdi
        call *slot_ns_release(%rip)
        inc %r14
        jmp 1b
2:      movq %r12, %xmm0
        add $8, %rsp
        pop %r14
        pop %r13
        pop %r12
        pop %r10
        ret

# where(s, needle) = ns_find(s, needle, 0)
        .globl where
where:
        push %r10
        movq %xmm0, %rdi
        movq %xmm1, %rsi
        xorpd %xmm0, %xmm0
        call *slot_ns_find(%rip)
        pop %r10
        ret

# The constant "hello, ": a box header (count 2^40, not counted), the bytes, a NUL, padding to
# 16, then its Val, whose string pointer holds the blob offset of the bytes until relocated.
        .p2align 4
hello_box:
        .quad 1 << 40, -1, 0, 0
hello_bytes:
        .ascii "hello, "
        .byte 0
        .p2align 4
hello_val:
        .long 1, 0                      # tag string, owned 0
        .quad 0                         # f
hello_ptr:
        .quad hello_bytes - blob        # s
        .quad 7                         # slen
        .quad 0, 0
        .p2align 4
reloc_table:
        .long hello_ptr - blob
reloc_end:
