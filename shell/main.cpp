/* main.cpp -- entry of the hxi program */
#include "shell/shell.h"

int main(int argc, char **argv) { return hxi_main(argc, argv); }
