// The factory test program on the device: the platform layer's device backend.
#include "core/startup.h"

int main() { factorytest_main(); }
