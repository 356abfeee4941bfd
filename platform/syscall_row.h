// A row of a layer's table of system calls (platform/posix_syscall.h,
// platform/win32_syscall.h): the call, and its name as a test names it. A
// row is called, read and set as the function pointer it holds.
#ifndef DIRPLOT_SYSCALL_ROW_H
#define DIRPLOT_SYSCALL_ROW_H

template <class F> struct syscall_row {
    F *call;
    const char *name;
    operator F *() const { return call; }
    syscall_row &operator=(F *f)
    {
        call = f;
        return *this;
    }
};

#endif
