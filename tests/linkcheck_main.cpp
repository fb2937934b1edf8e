// linkcheck_main.cpp -- entry of the link checks: each is one layer linked whole
// with only the layers below it (CMakeLists.txt), so it links only when that
// layer calls nothing above it.  It is never run.
int main() { return 0; }
