// Linked into every libFuzzer binary: LeakSanitizer reads the project's
// suppressions of system libraries' leaks, as the sanitizer test runs do, so
// that a leak inside such a library does not stop a fuzzing run. A
// suppressions= in LSAN_OPTIONS still takes its place.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" TARN_LSAN_SUPPRESSIONS;
}
