// GLib is not built with ThreadSanitizer: its own atomics order the hand-over between the D-Bus
// worker thread and its callers, which TSan cannot see, so it reports races inside GLib's
// allocator and main loop. Those reports are about GLib, not about our code, and are suppressed
// for this test binary. Races in our own code are still reported.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n";
}
#endif
