// Stands in for a module named "Convert" loaded in the process.
extern "C" __attribute__((visibility("default"))) int ConvertModuleMarker() { return 1; }
