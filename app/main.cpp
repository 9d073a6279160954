// Process entry of nuvio.
#include "app/shell.h"

int main(int argc, char** argv) { return NuvioMain(argc, argv); }
