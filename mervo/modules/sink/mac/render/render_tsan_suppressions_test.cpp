// Debian's Qt is not built for ThreadSanitizer: its mutexes are futexes the
// checker cannot see, so the posted-event list that the GUI thread and the
// frame threads both append to (main-queue blocks, deleteLater, update) looks
// unguarded. Accesses made inside Qt Core are left out of this binary's
// checks; every access of our own code is still checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libQt6Core.so.6\n"; }
