// ICU initialises its shared data once, behind atomics inside libicuuc that
// ThreadSanitizer does not see; the first uses of ICU on two queues (device
// names on the host queue, the pattern's text on the capture queue) then
// look like a race on that data.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libicuuc.so\n";
}
