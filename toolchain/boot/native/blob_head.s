# The header every test blob begins with, as the back end lays it out. The floor writes the stack
# limit, flag, budget and helper slots before each call; the code reads them rip-relative.
        .text
blob:
stack_limit:    .quad 0                 # 0
                .quad 0                 # 8
flag:           .quad 0                 # 16
budget:         .quad 0                 # 24
        .org 32
trampoline:                             # rdi = entry, xmm0..7 = arguments
        push %rbx
        mov %rsp, %rbx
        mov budget(%rip), %r10
        call *%rdi
        pop %rbx
        ret
        .org 56
        .byte 0                         # 1 would mark the privileged mode
        .org 64
stack_stub:
        mov %rbx, %rsp
        movq $1, flag(%rip)
        xorpd %xmm0, %xmm0
        pop %rbx
        ret
        .org 96
budget_stub:
        mov %rbx, %rsp
        movq $2, flag(%rip)
        xorpd %xmm0, %xmm0
        pop %rbx
        ret
        .org 128
giveup_stub:
        mov %rbx, %rsp
        movq $4, flag(%rip)
        xorpd %xmm0, %xmm0
        pop %rbx
        ret
        .org 160
strcount:                               # rcx = string Val, answer in rax
        mov 16(%rcx), %rsi
        mov -24(%rsi), %rax
        cmp $-1, %rax
        jne 3f
        mov 24(%rcx), %rdx
        xor %eax, %eax
1:      sub $1, %rdx
        jc 2f
        movsbl (%rsi,%rdx), %r8d
        cmp $-65, %r8d                  # 0x80..0xbf continue a character
        jle 1b
        inc %rax
        jmp 1b
2:      mov %rax, -24(%rsi)
3:      ret
        .org 224
slot_nl_new:     .quad 0
slot_nl_push:    .quad 0
slot_ns_concat:  .quad 0
slot_ns_slice:   .quad 0
slot_ns_chr:     .quad 0
slot_ns_find:    .quad 0
        .quad reloc_table - blob        # 272
        .quad (reloc_end - reloc_table) / 4
slot_ns_retain:  .quad 0
slot_ns_release: .quad 0
slot_nl_free:    .quad 0
slot_ns_link:    .quad 0
        .org 320
