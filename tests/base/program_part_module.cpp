// A module for the loader's tests, built beside them: one entry that says it
// was reached.

extern "C" __attribute__((visibility("default"))) int quorvex_test_module_answer() {
  return 42;
}
