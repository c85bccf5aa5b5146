// libx265 keeps a few of its own allocations past x265_encoder_close (seen
// with a bare open and close, without FFmpeg); they are not this code's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}
