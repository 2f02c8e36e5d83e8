// The entry point of the helper linked static-pie, run before the C library's _start.
//
// A static-pie start relocates the executable itself: every pointer in ICU's, libical's and the
// C library's tables (some 46 pages of them) gets the load address added. Each page written is
// a copy-on-write fault of its own, and on a virtual machine with page-table isolation one
// fault costs several microseconds: together about a third of a run that answers at once. One
// madvise(MADV_POPULATE_WRITE) over the writable segment makes all those private copies in one
// system call, so the relocations then write pages already there. A kernel without it (before
// Linux 5.14) answers EINVAL, and the start goes on as it would have: the pages are then
// faulted in one by one, as before.
//
// The code runs before anything is set up: the executable is not relocated yet, there is no
// thread pointer (so no errno and no stack protector) and the C library is not initialised. It
// therefore reads only the ELF header through a hidden symbol (a PC-relative address, no
// relocation) and makes the system call itself.
#include <elf.h>
#include <link.h>
#include <stdint.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

#if defined(__has_attribute)
#if __has_attribute(no_stack_protector)
#define REMINDERS_NO_STACK_PROTECTOR __attribute__((no_stack_protector))
#endif
#endif
#ifndef REMINDERS_NO_STACK_PROTECTOR
#define REMINDERS_NO_STACK_PROTECTOR
#endif

// The first byte of the executable's image: its ELF header, at the load address.
extern const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

__attribute__((used, visibility("hidden"), noinline)) REMINDERS_NO_STACK_PROTECTOR void
reminders_populate_writable_segment(void) {
  const uintptr_t base = (uintptr_t)&__ehdr_start;
  const ElfW(Phdr)* headers = (const ElfW(Phdr)*)(base + __ehdr_start.e_phoff);
  const uintptr_t page = 4096;  // the smallest page: a larger one only widens the range
  for (unsigned i = 0; i < __ehdr_start.e_phnum; ++i) {
    const ElfW(Phdr)* h = &headers[i];
    if (h->p_type != PT_LOAD || (h->p_flags & PF_W) == 0 || h->p_filesz == 0) continue;
    // The part backed by the file, which holds every relocated pointer; the zero-filled rest
    // (.bss) is left to be faulted in as it is used.
    const uintptr_t begin = (base + h->p_vaddr) & ~(page - 1);
    const uintptr_t end = (base + h->p_vaddr + h->p_filesz + page - 1) & ~(page - 1);
    long result;
    register long advice __asm__("rdx") = MADV_POPULATE_WRITE;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "0"(28L /* SYS_madvise */), "D"(begin), "S"(end - begin), "r"(advice)
                     : "rcx", "r11", "memory");
    (void)result;  // nothing to do on failure: the pages then fault in as they are written
  }
}

// The kernel enters here with the stack pointer at argc (16-byte aligned) and %rdx holding the
// function to register with atexit (none for a static executable). Both go to _start unchanged:
// %r12 and %r13 are preserved across the call.
__asm__(
    "  .text\n"
    "  .globl reminders_static_pie_start\n"
    "  .type reminders_static_pie_start, @function\n"
    "reminders_static_pie_start:\n"
#if defined(__CET__)
    "  endbr64\n"
#endif
    "  mov %rdx, %r12\n"
    "  mov %rsp, %r13\n"
    "  and $-16, %rsp\n"
    "  call reminders_populate_writable_segment\n"
    "  mov %r13, %rsp\n"
    "  mov %r12, %rdx\n"
    "  xor %ebp, %ebp\n"
    "  jmp _start\n"
    "  .size reminders_static_pie_start, . - reminders_static_pie_start\n");
