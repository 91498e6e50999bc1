# A blob shorter than its header: it installs, but nothing in it can be called.
        .text
        .quad 1, 2, 3, 4
