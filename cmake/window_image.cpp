// The window module's bytes, carried inside the launcher executable so that
// the launcher is one file (a self-update replaces exactly that file). The
// module is written to memory and loaded only when a window is shown
// (platform/gui_module_linux.cpp); until then these pages are never touched.
// DALVO_WINDOW_MODULE is the module's path at build time.
__asm__(
    ".section .rodata.dalvo_window,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl dalvo_window_image_begin\n"
    "dalvo_window_image_begin:\n"
    ".incbin \"" DALVO_WINDOW_MODULE
    "\"\n"
    ".globl dalvo_window_image_end\n"
    "dalvo_window_image_end:\n"
    ".previous\n");
