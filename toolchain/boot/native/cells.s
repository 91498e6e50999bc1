# Cells over numbers, lists and strings, and code that runs into each of the three stubs.
        .include "blob_head.s"

# sumsq(a, b) = a*a + b*b
        .globl sumsq
sumsq:
        mulsd %xmm0, %xmm0
        mulsd %xmm1, %xmm1
        addsd %xmm1, %xmm0
        ret

# deep(x): calls itself without end; the stack limit stops it.
        .globl deep
deep:
1:      cmp stack_limit(%rip), %rsp
        jb stack_stub
        sub $8, %rsp
        call 1b                         # a global name would leave a relocation
        add $8, %rsp
        ret

# spin(): loops for ever, paying 4096 steps a round out of the budget in r10.
        .globl spin
spin:
        sub $4096, %r10
        jbe budget_stub
        jmp spin

# twice(x) = 2x, but gives up on a negative x (the interpreter then answers).
        .globl twice
twice:
        xorpd %xmm1, %xmm1
        ucomisd %xmm1, %xmm0
        jb giveup_stub
        addsd %xmm0, %xmm0
        ret

# clobber(x): scribbles over every register the convention asks a callee to keep (rbx holds the
# trampoline's stack pointer) and sets SSE rounding toward zero, then gives up through the stub
# without putting anything back.
        .globl clobber
clobber:
        sub $8, %rsp
        stmxcsr (%rsp)
        orl $0x6000, (%rsp)
        ldmxcsr (%rsp)
        add $8, %rsp
        mov $0x1111, %rbp
        mov $0x2222, %r12
        mov $0x3333, %r13
        mov $0x4444, %r14
        mov $0x5555, %r15
        jmp giveup_stub

# count(n): the list [0, 1, ..., n-1], made through nl_new and nl_push.
        .globl count
count:
        cmp stack_limit(%rip), %rsp
        jb stack_stub
        push %r10
        push %r12
        push %r13
        sub $16, %rsp
        cvttsd2si %xmm0, %r13
        mov %r13, %rdi
        call *slot_nl_new(%rip)
        test %rax, %rax
        jz giveup_stub
        mov %rax, %r12
        movq $0, (%rsp)
1:      mov (%rsp), %rax
        cmp %r13, %rax
        jge 2f
        mov %r12, %rdi
        cvtsi2sd %rax, %xmm0
        call *slot_nl_push(%rip)
        test %rax, %rax
        jz giveup_stub
        incq (%rsp)
        jmp 1b
2:      movq %r12, %xmm0
        add $16, %rsp
        pop %r13
        pop %r12
        pop %r10
        ret

# first(l) = l[0], giving up on an empty list or an item that is not a number.
        .globl first
first:
        movq %xmm0, %rax
        cmpq $0, (%rax)
        je giveup_stub
        mov 16(%rax), %rax
        cmpl $0, (%rax)
        jne giveup_stub
        movsd 8(%rax), %xmm0
        ret

# same(l): answers its own list argument, which it does not own.
        .globl same
same:
        ret

# leak(n): makes lists and strings it never answers; answers n.
        .globl leak
leak:
        push %r10
        sub $16, %rsp
        movsd %xmm0, (%rsp)
        mov $3, %rdi
        call *slot_nl_new(%rip)
        mov $65, %eax
        cvtsi2sd %eax, %xmm0
        call *slot_ns_chr(%rip)
        movsd (%rsp), %xmm0
        add $16, %rsp
        pop %r10
        ret

# bump(): counts its calls in a word of its own and answers the count, so a call made twice or
# never shows.
        .globl bump
bump:
        incq bump_count(%rip)
        cvtsi2sdq bump_count(%rip), %xmm0
        ret
        .p2align 3
bump_count:
        .quad 0

        .include "blob_tail.s"
